// apply-shot: pictures of the program. Runs it on the scripted host, presses the given keys and,
// once it waits for the next key, writes what the screen shows.
//
//   apply-shot OUT.png [KEY...]             the screen then, 640 x 400
//   apply-shot --animate OUT.png [KEY...]   every screen from the start until then, each shown
//                                           as long as the program showed it, as animated PNG
//
// KEY: Up, Down, Left, Right, Enter, Esc or Backspace, or any other text, typed as its characters.
//
// The work is done by a child process in a private directory, where the program's files and the
// frames of an animation are kept until the picture is written; whatever ends the child (an
// error, a lack of memory, a crash, a signal, which the parent passes on), the parent removes the
// directory. An animation holds no more than two screens at a time, however many keys there are.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <map>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "pc/pc.h"
#include "pixels/screen_pixels.h"
#include "scripted/scripted_host.h"
#include "shot/png_file.h"

namespace {

// How long the last screen of an animation stays before it begins again.
constexpr unsigned kLastFrameMilliseconds = 3000;

// The signals that end apply-shot and are passed on to the child.
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

const std::map<std::string, pc::Key> kKeyNames = {
    {"Up", testing_host::kUp},       {"Down", testing_host::kDown},
    {"Left", testing_host::kLeft},   {"Right", testing_host::kRight},
    {"Enter", testing_host::kEnter}, {"Esc", testing_host::kEscape},
    {"Backspace", pc::CharKey(8)},
};

int Usage() {
  std::cerr << "usage: apply-shot [--animate] OUT.png [KEY...]\n"
               "  KEY: Up, Down, Left, Right, Enter, Esc, Backspace, or text to type\n";
  return 2;
}

// Turns the screens at the program's waits into frames as they come: a screen shown for no time
// (a key that was there at once) is no frame, and the same screen over several waits is one.
class Frames {
 public:
  explicit Frames(shot::AnimationWriter& writer) : writer_(writer) {}

  void Screen(shot::Image image, uint64_t since_ms) {
    if (previous_) Shown(previous_->image, since_ms - previous_->since_ms);
    previous_ = Timed{std::move(image), since_ms};
  }
  // The last screen stays for last_ms.
  void End(uint64_t last_ms) {
    if (previous_) Shown(previous_->image, last_ms);
    if (pending_) Add(*pending_);
  }

 private:
  struct Timed {
    shot::Image image;
    uint64_t since_ms;  // the screen's time, or the frame's length
  };
  void Shown(const shot::Image& image, uint64_t ms) {
    if (ms == 0) return;
    if (pending_ && pending_->image == image && pending_->since_ms + ms <= 0xFFFF) {
      pending_->since_ms += ms;
      return;
    }
    if (pending_) Add(*pending_);
    pending_ = Timed{image, ms};
  }
  void Add(const Timed& frame) {
    // A frame longer than the format allows is refused by the writer.
    writer_.Add(frame.image, static_cast<unsigned>(std::min<uint64_t>(frame.since_ms, 0x10000)));
  }

  shot::AnimationWriter& writer_;
  std::optional<Timed> previous_, pending_;
};

// The picture into out, made in dir first, so that a run cut short leaves no part of it.
void Deliver(const std::string& made, const std::string& out) {
  if (std::rename(made.c_str(), out.c_str()) == 0) return;
  if (errno != EXDEV) throw shot::PngError(out + ": cannot be written: " + std::strerror(errno));
  std::error_code error;
  std::filesystem::copy_file(made, out, std::filesystem::copy_options::overwrite_existing, error);
  if (error) throw shot::PngError(out + ": cannot be written: " + error.message());
}

// The child's work, in the private directory dir.
int Shoot(bool animate, const std::string& out, const std::vector<std::string>& keys,
          const std::string& dir) {
  // The program's scratch directory goes into dir too.
  ::setenv("TMPDIR", dir.c_str(), 1);
  try {
    testing_host::PrepareProcess();
    testing_host::Machine machine;
    for (const std::string& key : keys) {
      const auto named = kKeyNames.find(key);
      if (named != kKeyNames.end()) {
        machine.host.Press(named->second);
      } else {
        machine.host.Type(key);
      }
    }
    std::optional<shot::AnimationWriter> animation;
    std::optional<Frames> frames;
    if (animate) frames.emplace(animation.emplace(dir + "/frames"));
    // The screen when the program waits for a key that the script does not have.
    std::optional<shot::Image> still;
    bool waiting = false;
    machine.host.on_wait = [&](const pc::Pc& pc, testing_host::WaitKind kind) {
      waiting = kind == testing_host::WaitKind::kKey && machine.host.script.empty();
      if (animate) frames->Screen(pixels::Render(pc), machine.host.clock_ms);
      if (!animate && waiting) still = pixels::Render(pc);
    };
    const int code = machine.Run();
    if (!waiting) {
      if (!machine.host.script.empty()) {
        std::cerr << "apply-shot: the program ended (exit code " << code << ") with "
                  << machine.host.script.size() << " keys not pressed\n";
        return 1;
      }
      if (animate) frames->Screen(pixels::Render(machine.pc), machine.host.clock_ms);
      if (!animate) still = pixels::Render(machine.pc);
    }
    const std::string made = dir + "/picture.png";
    if (animate) {
      frames->End(kLastFrameMilliseconds);
      animation->Finish(made);
    } else {
      shot::WriteFile(made, shot::EncodePng(*still));
    }
    Deliver(made, out);
    return 0;
  } catch (const std::bad_alloc&) {
    std::cerr << "apply-shot: out of memory\n";
  } catch (const std::exception& e) {
    std::cerr << "apply-shot: " << e.what() << "\n";
  }
  return 1;
}

volatile std::sig_atomic_t g_child = 0;
volatile std::sig_atomic_t g_signal = 0;

void PassOn(int signal) {
  g_signal = signal;
  if (g_child > 0) ::kill(static_cast<pid_t>(g_child), signal);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool animate = !args.empty() && args[0] == "--animate";
  if (animate) args.erase(args.begin());
  if (args.empty() || args[0].empty() || args[0][0] == '-') return Usage();
  const std::string out = args[0];
  const std::vector<std::string> keys(args.begin() + 1, args.end());

  std::string dir;
  try {
    dir = (std::filesystem::temp_directory_path() / "apply-shot-XXXXXX").string();
  } catch (const std::exception& e) {
    std::cerr << "apply-shot: no directory for temporary files: " << e.what() << "\n";
    return 1;
  }
  if (::mkdtemp(dir.data()) == nullptr) {
    std::cerr << "apply-shot: " << dir << ": cannot be made: " << std::strerror(errno) << "\n";
    return 1;
  }
  struct sigaction pass_on {};
  pass_on.sa_handler = PassOn;
  sigemptyset(&pass_on.sa_mask);
  for (int signal : kEndingSignals) ::sigaction(signal, &pass_on, nullptr);

  // The ending signals wait while the child is made: one that reached the child before it had
  // its own default actions would run the handler copied from here, which passes nothing on,
  // and the child would go on to the end as if nothing had come.
  sigset_t ending;
  sigemptyset(&ending);
  for (int signal : kEndingSignals) sigaddset(&ending, signal);
  sigset_t before;
  ::sigprocmask(SIG_BLOCK, &ending, &before);
  const pid_t child = ::fork();
  if (child == 0) {
    for (int signal : kEndingSignals) std::signal(signal, SIG_DFL);
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
    std::exit(Shoot(animate, out, keys, dir));
  }
  if (child > 0) g_child = child;
  ::sigprocmask(SIG_SETMASK, &before, nullptr);  // one that came meanwhile is passed on now
  int status = 0;
  if (child < 0) {
    std::cerr << "apply-shot: cannot start: " << std::strerror(errno) << "\n";
  } else {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  std::error_code ignored;
  std::filesystem::remove_all(dir, ignored);
  if (child < 0) return 1;
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  const int signal = WTERMSIG(status);
  if (signal == g_signal) {
    // Ended by a signal that came from outside: end by it too.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
  }
  std::cerr << "apply-shot: the picture was not made: " << strsignal(signal) << "\n";
  return 1;
}
