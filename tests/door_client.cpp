/*
 * Runs a door program as a child process and plays the caller at its other end, so that a test can
 * type, hang up and look at the screen. The constructor writes the drop file, sets up a
 * pseudo-terminal, two pipes or a loopback telnet connection, and forks. Whatever the door writes
 * comes in through Pump(), which hands screen bytes to Received() and keeps error output apart.
 * Received() takes out telnet commands and feeds the rest to output_, the libvterm screen and the
 * strict model. No thread reads in the background, so a test has to wait with WaitUntil() or
 * WaitForEnd() before it looks.
 */
#include "door_client.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utmp.h>
#include <vterm.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "text/cp437.h"
#include "vga/colour.h"

namespace door_e2e {

namespace {

using Clock = std::chrono::steady_clock;

// errno must still be that of the failed call, so nothing may run between that call and this one.
[[noreturn]] void Fail(const char* what) {
  e2e::FailWithErrno(what);
}

// The four option verbs lie directly below IAC, which lets Received() tell a three-byte command
// from a two-byte one with a single compare against kWill.
constexpr uint8_t kIac = 0xFF, kWill = 251, kWont = 252, kDo = 253, kDont = 254;

// Where the bytes can be given to a strict reader: before a sequence still cut off.
std::size_t CompleteEnd(const std::string& s, std::size_t from) {
  // Gives the index of the first unfinished sequence, or the size if there is none. For "ab", ESC,
  // "[3" that is 2: the CSI has no final byte (40h to 7Eh) yet, so the ESC and what follows wait
  // for the next read.
  std::size_t at = from;
  std::size_t end = s.size();
  while (at < s.size()) {
    if (s[at] != '\x1b') {
      ++at;
      continue;
    }
    if (at + 1 >= s.size()) return at;
    if (s[at + 1] == '[') {
      std::size_t k = at + 2;
      while (k < s.size() && !(s[k] >= 0x40 && s[k] <= 0x7E)) ++k;
      if (k >= s.size()) return at;
      at = k + 1;
    } else if (s[at + 1] == ']') {
      // An OSC string counts as finished only at ESC backslash; its text may hold letters that
      // would end a CSI.
      const std::size_t st = s.find("\x1b\\", at + 2);
      if (st == std::string::npos) return at;
      at = st + 2;
    } else {
      at += 2;
    }
  }
  return end;
}

}  // namespace

BbsScreen::BbsScreen() {
  // The size, rows first, has to agree with Dump() and with the window size given to the
  // pseudo-terminal.
  vt_ = vterm_new(25, 80);
  // Feed() turns the door's bytes into UTF-8 before libvterm sees them.
  vterm_set_utf8(vt_, 1);
  screen_ = vterm_obtain_screen(vt_);
  VTermState* state = vterm_obtain_state(vt_);
  vterm_state_set_bold_highbright(state, 1);
  for (int c = 0; c < 16; ++c) {
    const vga::Rgb8 rgb = vga::StandardTextColour(c);
    VTermColor colour;
    vterm_color_rgb(&colour, rgb.r, rgb.g, rgb.b);
    // The loop counts in the order of vga's colours, while libvterm's palette is in ANSI order, so
    // the slot goes through AnsiIndex().
    vterm_state_set_palette_color(state, vga::AnsiIndex(static_cast<uint8_t>(c)), &colour);
  }
  VTermColor fg, bg;
  const vga::Rgb8 grey = vga::StandardTextColour(7);
  vterm_color_rgb(&fg, grey.r, grey.g, grey.b);
  vterm_color_rgb(&bg, 0, 0, 0);
  vterm_state_set_default_colors(state, &fg, &bg);
  // libvterm wants a reset before the screen is first used; a hard one also clears the cells.
  vterm_screen_reset(screen_, 1);
}

BbsScreen::~BbsScreen() {
  vterm_free(vt_);
}

void BbsScreen::Feed(std::string_view bytes) {
  std::string utf8;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b < 0x80) {
      utf8 += c;
    } else {
      // A high byte must not reach libvterm as it is, since alone it would be malformed UTF-8.
      // Sequences split between two calls are no trouble, as libvterm keeps its parser state.
      text::AppendUtf8(utf8, text::kCp437Glyphs[b]);
    }
  }
  vterm_input_write(vt_, utf8.data(), utf8.size());
}

char32_t BbsScreen::Glyph(int row, int column) const {
  VTermScreenCell cell{};
  // libvterm marks an erased cell with a zero character and returns 0 for a position off the
  // screen; both read as a space here.
  if (!vterm_screen_get_cell(screen_, VTermPos{row, column}, &cell) || cell.chars[0] == 0) {
    return U' ';
  }
  return static_cast<char32_t>(cell.chars[0]);
}

namespace {

// The colour a cell shows as its foreground (or background), reverse video taken into account.
e2e::Rgb CellColour(VTermScreen* screen, int row, int column, bool foreground) {
  VTermScreenCell cell{};
  vterm_screen_get_cell(screen, VTermPos{row, column}, &cell);
  // With reverse off, the foreground is fg and the background bg; with reverse on, the two change
  // places. The comparison covers all four cases.
  VTermColor c = (cell.attrs.reverse != 0) == foreground ? cell.bg : cell.fg;
  // The cell may hold a palette index or a default colour, so the rgb members can be read only
  // after this conversion.
  vterm_screen_convert_color_to_rgb(screen, &c);
  return {c.rgb.red, c.rgb.green, c.rgb.blue};
}

}  // namespace

e2e::Rgb BbsScreen::Foreground(int row, int column) const {
  return CellColour(screen_, row, column, true);
}

e2e::Rgb BbsScreen::Background(int row, int column) const {
  return CellColour(screen_, row, column, false);
}

std::string BbsScreen::Text(int row, int column, int length) const {
  std::string out;
  for (int c = column; c < column + length; ++c) text::AppendUtf8(out, Glyph(row, c));
  return out;
}

std::string BbsScreen::Dump() const {
  std::string out;
  for (int row = 0; row < 25; ++row) out += "|" + Text(row, 0, 80) + "|\n";
  return out;
}

DoorCall::DoorCall(const CallSetup& setup, const std::string& directory) : setup_(setup) {
  {
    // The inner block closes the stream, which flushes the file before the door is started and
    // reads it.
    std::ofstream drop(directory + "/" + setup.drop_name, std::ios::binary);
    drop << setup.drop_content;
  }
  int err[2];
  if (::pipe2(err, O_CLOEXEC) != 0) Fail("pipe");
  error_ = err[0];
  ::fcntl(error_, F_SETFL, O_NONBLOCK);

  int child_in = -1, child_out = -1, child_socket = -1;
  switch (setup.via) {
    case Via::kPty: {
      winsize size{};
      size.ws_row = 25;
      size.ws_col = 80;
      int master = -1;
      if (::openpty(&master, &slave_, nullptr, nullptr, &size) != 0) Fail("openpty");
      ::fcntl(master, F_SETFD, FD_CLOEXEC);
      ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
      // One descriptor serves both ways, so the destructor and HangUp() must take care to close it
      // once.
      to_door_ = from_door_ = master;
      ::tcgetattr(slave_, &initial_modes_);
      break;
    }
    case Via::kPipes: {
      int in[2], out[2];
      // Close-on-exec keeps the caller's ends out of the door. If the door inherited the writing
      // end of its own input, it would never see end of file after HangUp().
      if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) Fail("pipe");
      child_in = in[0];
      to_door_ = in[1];
      child_out = out[1];
      from_door_ = out[0];
      break;
    }
    case Via::kTelnetSocket: {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      socklen_t length = sizeof address;
      // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname() reads
      // it back for connect(). The chain stops at the first failure, so errno belongs to the call
      // that failed.
      if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
          ::listen(listener, 1) != 0 ||
          ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        Fail("listen on 127.0.0.1");
      }
      const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      // This completes before accept4() is called, because the kernel queues the connection on the
      // listening socket; one thread can thus play both ends.
      if (client < 0 || ::connect(client, reinterpret_cast<sockaddr*>(&address), length) != 0) {
        Fail("connect to 127.0.0.1");
      }
      child_socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
      ::close(listener);
      if (child_socket < 0) Fail("accept");
      to_door_ = from_door_ = client;
      break;
    }
  }
  ::fcntl(from_door_, F_SETFL, ::fcntl(from_door_, F_GETFL) | O_NONBLOCK);

  // Strings and pointer arrays are made before the fork and must live until execve(). The drop
  // file is passed by its bare name, which works because the child changes into its directory
  // first.
  std::vector<std::string> env = e2e::ChildEnvironment(setup.environment);
  std::vector<char*> envp = e2e::Pointers(env);
  std::vector<std::string> args = {APPLY_E2E_PROGRAM, "--door", setup.drop_name};
  std::vector<char*> argv = e2e::Pointers(args);
  const int err_write = err[1];
  const int slave = slave_;
  if (child_.Fork()) {
    // Every descriptor the door is to get first goes above the ones it gets them at, so that
    // none is overwritten before it has been placed (a test may start with 0, 1 or 2 closed).
    auto high = [](int fd) { return fd < 0 ? -1 : ::fcntl(fd, F_DUPFD_CLOEXEC, 100); };
    // The high copies are close-on-exec, but dup2() clears that flag on its target, so the door
    // keeps just the descriptors placed at their fixed numbers. An end this kind of call does not
    // use stays -1.
    const int err_fd = high(err_write);
    const int in_fd = high(child_in), out_fd = high(child_out), socket_fd = high(child_socket);
    if (setup.via == Via::kPty) {
      // login_tty() starts a new session with the slave as controlling terminal and puts it at 0,
      // 1 and 2. Descriptor 2 is replaced by the error pipe afterwards, so that order matters.
      if (::login_tty(slave) != 0) ::_exit(126);
    } else if (setup.via == Via::kPipes) {
      ::dup2(in_fd, 0);
      ::dup2(out_fd, 1);
    } else {
      // As a BBS starts a door: the caller's socket at a number the drop file names.
      const int null = high(::open("/dev/null", O_RDWR));
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(socket_fd, kSocketHandle);
    }
    ::dup2(err_fd, 2);
    // A signal mask survives execve(), so it has to be put right here.
    e2e::UnblockSignalsInChild();
    if (::chdir(directory.c_str()) != 0) ::_exit(126);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(err_write);
  // While the parent held the door's writing end, reading from_door_ would never report its end.
  // The pseudo-terminal's slave does stay open, for Modes().
  if (child_in >= 0) ::close(child_in);
  if (child_out >= 0) ::close(child_out);
  if (child_socket >= 0) ::close(child_socket);
}

DoorCall::~DoorCall() {
  child_.Kill();
  // A shared descriptor is listed once, and those already closed by HangUp() are -1.
  for (int fd : {to_door_, from_door_ == to_door_ ? -1 : from_door_, error_, slave_}) {
    if (fd >= 0) ::close(fd);
  }
}

void DoorCall::Reply(std::string_view bytes) {
  const Clock::time_point deadline = Clock::now() + e2e::kPatience;
  // to_door_ is tested on each round because Pump() runs the observer, which may hang up in the
  // middle of a reply.
  while (!bytes.empty() && to_door_ >= 0) {
    const ssize_t n = ::write(to_door_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return;  // the door has gone
    } else {
      if (Clock::now() >= deadline) throw std::runtime_error("the door takes no input");
      // Reading while the door takes no input avoids a deadlock in which the door is itself
      // blocked on writing output.
      Pump(20);
    }
  }
}

void DoorCall::Send(std::string_view keys) {
  if (setup_.via != Via::kTelnetSocket) return Reply(keys);
  std::string encoded;
  for (const char c : keys) {
    encoded += c;
    // A Return key thus goes out as 0D 00, and a byte FFh as FF FF so that it is not taken for a
    // command.
    if (c == '\r') encoded += '\0';
    if (static_cast<uint8_t>(c) == kIac) encoded += c;
  }
  Reply(encoded);
}

void DoorCall::HangUp() {
  // Only the input pipe is closed: the door reads end of file, and what it still writes can be
  // received.
  if (setup_.via == Via::kPipes) {
    ::close(to_door_);
    to_door_ = -1;
    return;
  }
  if (setup_.via == Via::kTelnetSocket) {
    ::shutdown(to_door_, SHUT_RDWR);
  }
  ::close(to_door_);
  // poll() skips negative descriptors and Reply() stops on them, so both remain usable after the
  // hang-up.
  to_door_ = from_door_ = -1;
}

void DoorCall::Signal(int signal) {
  child_.Signal(signal);
}

void DoorCall::Received(std::string_view bytes) {
  std::string data;
  if (setup_.via == Via::kTelnetSocket) {
    pending_ += bytes;
    std::size_t i = 0;
    while (i < pending_.size()) {
      const auto b = static_cast<uint8_t>(pending_[i]);
      if (b != kIac) {
        data += pending_[i++];
        continue;
      }
      // The lone IAC stays in pending_ and is looked at again when the next read has brought its
      // verb.
      if (i + 1 >= pending_.size()) break;
      const auto verb = static_cast<uint8_t>(pending_[i + 1]);
      if (verb == kIac) {
        data += pending_[i];
        i += 2;
        continue;
      }
      if (verb < kWill) {
        commands_ += pending_.substr(i, 2);
        i += 2;
        continue;
      }
      if (i + 2 >= pending_.size()) break;
      const auto option = static_cast<uint8_t>(pending_[i + 2]);
      commands_ += pending_.substr(i, 3);
      // A client such as Debian's telnet: binary both ways, the server's echo, no go-ahead.
      const bool wanted = option == 0 || option == 1 || option == 3;
      std::string answer{static_cast<char>(kIac), 0, static_cast<char>(option)};
      // An offer of echo, FF FB 01, is answered with FF FD 01, but a request that the caller echo,
      // FF FD 01, with FF FC 01. WONT and DONT are recorded and get no answer.
      if (verb == kWill) {
        answer[1] = static_cast<char>(wanted ? kDo : kDont);
        Reply(answer);
      } else if (verb == kDo) {
        answer[1] = static_cast<char>(wanted && option != 1 ? kWill : kWont);
        Reply(answer);
      }
      i += 3;
    }
    pending_.erase(0, i);
  } else {
    data = std::string(bytes);
  }
  const std::size_t before = output_.size();
  output_ += data;
  screen_.Feed(data);
  pending_model_ += data;
  // The model may lag behind output_ and the screen by one unfinished sequence, which waits in
  // pending_model_.
  const std::size_t complete = CompleteEnd(pending_model_, 0);
  model_.Apply(std::string_view(pending_model_).substr(0, complete));
  pending_model_.erase(0, complete);
  if (setup_.palette_client) {
    const std::size_t from = before >= 5 ? before - 5 : 0;
    if (output_.find("\x1b[<0c", from) != std::string::npos) Reply("\x1b[<0;1;3;4c");
  }
  // Comes last so that the observer sees the screen and the model with this piece applied. It also
  // runs when the piece held nothing but telnet commands.
  if (observer_) observer_();
}

bool DoorCall::Pump(int timeout_ms) {
  std::array<pollfd, 2> fds = {{{from_door_, POLLIN, 0}, {error_, POLLIN, 0}}};
  if (::poll(fds.data(), fds.size(), timeout_ms) <= 0) return false;
  bool got = false;
  char buffer[16384];
  // A hang-up is read too, since output may still be buffered after the door has closed its end.
  // True is returned only for bytes read, so a closed end alone gives false.
  if (from_door_ >= 0 && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
    const ssize_t n = ::read(from_door_, buffer, sizeof buffer);
    if (n > 0) {
      Received(std::string_view(buffer, static_cast<std::size_t>(n)));
      got = true;
    }
  }
  if (fds[1].revents & (POLLIN | POLLHUP)) {
    const ssize_t n = ::read(error_, buffer, sizeof buffer);
    if (n > 0) {
      errors_.append(buffer, static_cast<std::size_t>(n));
      got = true;
    }
  }
  return got;
}

bool DoorCall::WaitUntil(const std::function<bool()>& condition,
                         std::chrono::milliseconds patience) {
  return e2e::PumpUntil(
      child_, [this](int timeout_ms) { return Pump(timeout_ms); }, condition, patience);
}

std::optional<e2e::Ending> DoorCall::WaitForEnd(std::chrono::milliseconds patience) {
  // Output has to be drained while waiting, or a door blocked on a full pipe could never end.
  return e2e::PumpUntilEnd(
      child_, [this](int timeout_ms) { return Pump(timeout_ms); }, patience);
}

std::string DoorCall::error_output() {
  // Ends at the first round that brings no bytes; screen output met on the way is handled as
  // usual.
  while (Pump(0)) {
  }
  return errors_;
}

termios DoorCall::Modes() const {
  termios t{};
  // The parent's own slave descriptor is asked, so the modes can be read after the door has ended.
  // Without a pseudo-terminal the result is all zeros.
  if (slave_ >= 0) ::tcgetattr(slave_, &t);
  return t;
}

}  // namespace door_e2e
