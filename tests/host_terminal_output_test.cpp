#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "host/raw_tty.h"
#include "host/terminal_host.h"
#include "host/terminal_output.h"
#include "term/link_pacer.h"

namespace host {
namespace {

// A pseudo-terminal whose master side the test reads only when it says so.
class Pty {
 public:
  Pty() {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    EXPECT_EQ(::grantpt(master_), 0);
    EXPECT_EQ(::unlockpt(master_), 0);
    ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
    slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY);
    EXPECT_GE(slave_, 0);
    // As written: no LF turned into CR LF.
    termios modes{};
    ::tcgetattr(slave_, &modes);
    modes.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    ::tcsetattr(slave_, TCSANOW, &modes);
  }
  ~Pty() {
    ::close(slave_);
    ::close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  int slave() const { return slave_; }

  // What waits at the master side now.
  std::string Read() {
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(master_, buffer, sizeof buffer)) > 0;) {
      out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
  }

 private:
  int master_ = -1, slave_ = -1;
};

// A frame larger than a pseudo-terminal holds, with every byte telling where it stands.
std::string BigFrame() {
  std::string frame;
  for (int i = 0; frame.size() < 256 * 1024; ++i) frame += std::to_string(i) + ",";
  return frame;
}

// The rest of a frame that the terminal could not take at once is the host's own copy: the
// buffer the frame came from may be changed or freed before the rest goes, and the terminal
// still gets the frame as it was, then the status request, which only then counts as sent.
TEST(TerminalOutputTest, TheUnsentRestOfAFrameIsKeptAsItWas) {
  for (bool request : {false, true}) {
    SCOPED_TRACE(request ? "with a status request" : "without");
    Pty pty;
    TerminalOutput output(pty.slave());
    const std::string expected =
        BigFrame() + std::string(request ? term::LinkPacer::kStatusRequest : "");
    {
      std::string frame = BigFrame();
      ASSERT_EQ(output.Send(frame, request, false), 0);
      ASSERT_TRUE(output.Unsent()) << "the terminal took the whole frame at once";
      frame.assign(frame.size(), 'X');
    }
    EXPECT_EQ(output.Pacer().InFlight(), 0);
    std::string received;
    for (int rounds = 0; output.Unsent() && rounds < 100000; ++rounds) {
      received += pty.Read();
      ASSERT_EQ(output.Flush(false), 0);
    }
    received += pty.Read();
    EXPECT_FALSE(output.Unsent());
    EXPECT_TRUE(received == expected)
        << received.size() << " bytes, " << expected.size() << " expected; first difference at "
        << std::mismatch(received.begin(), received.end(), expected.begin(), expected.end()).first -
               received.begin();
    EXPECT_EQ(output.Pacer().InFlight(), request ? 1 : 0);
  }
}

// Runs `body` in a child process and tells how it ended; a child still running after a generous
// bound is killed, and that is reported as a hang.
std::string EndingOf(void (*body)(int), int fd) {
  const pid_t child = ::fork();
  if (child == 0) {
    body(fd);
    ::_exit(0);
  }
  int status = 0;
  for (int waited_ms = 0; waited_ms < 30000; waited_ms += 10) {
    if (::waitpid(child, &status, WNOHANG) == child) {
      if (WIFEXITED(status)) return "exit " + std::to_string(WEXITSTATUS(status));
      return "signal " + std::to_string(WTERMSIG(status));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(child, SIGKILL);
  ::waitpid(child, &status, 0);
  return "hung";
}

// With the terminal's output stopped (as by XOFF) a write that has to go out waits a while,
// then gives up, and leaves the descriptor's flags as they were.
TEST(RawTtyTest, AWriteToAStoppedTerminalGivesUp) {
  for (bool blocking : {true, false}) {
    SCOPED_TRACE(blocking ? "blocking descriptor" : "non-blocking descriptor");
    Pty pty;
    const int flags = ::fcntl(pty.slave(), F_GETFL);
    ::fcntl(pty.slave(), F_SETFL, blocking ? flags & ~O_NONBLOCK : flags | O_NONBLOCK);
    const int before = ::fcntl(pty.slave(), F_GETFL);
    ASSERT_EQ(::tcflow(pty.slave(), TCOOFF), 0);
    EXPECT_EQ(EndingOf(
                  [](int fd) {
                    const std::string bytes(64, 'x');
                    ::_exit(WriteWithin(fd, bytes.data(), bytes.size(), 100) ? 1 : 0);
                  },
                  pty.slave()),
              "exit 0");
    EXPECT_EQ(::fcntl(pty.slave(), F_GETFL), before);
    EXPECT_EQ(pty.Read(), "") << "written although the output is stopped";
    ::tcflow(pty.slave(), TCOON);
    const std::string bytes = "resumed";
    EXPECT_TRUE(WriteWithin(pty.slave(), bytes.data(), bytes.size(), 1000));
    EXPECT_EQ(pty.Read(), bytes);
  }
}

// A terminal host whose terminal stops taking output still gives it back and returns: the modes
// come back, and what could not be written is given up.
TEST(TerminalHostTest, GivingBackAStoppedTerminalEnds) {
  Pty pty;
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &before), 0);
  EXPECT_EQ(EndingOf(
                [](int fd) {
                  TerminalHost terminal(fd, fd, term::ColourMode::kTrueColour);
                  ::tcflow(fd, TCOOFF);
                },
                pty.slave()),
            "exit 0");
  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  ::tcflow(pty.slave(), TCOON);
}

}  // namespace
}  // namespace host
