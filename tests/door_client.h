// A BBS caller for the door's end-to-end tests: the built apply run with --door on a drop file,
// reached as a BBS reaches a door (a pseudo-terminal, plain pipes, or a telnet socket on
// 127.0.0.1 handed over as an inherited descriptor), its bytes shown by libvterm as a code
// page 437 terminal with the PC's 16 colours, and by a strict model of a BBS terminal.
#pragma once

#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bbs_terminal_model.h"
#include "e2e_terminal.h"

struct VTerm;
struct VTermScreen;

namespace door_e2e {

// libvterm as a BBS terminal: bytes 80h-FFh are code page 437's glyphs, bold makes the
// foreground bright, and the 16 colours are the PC's standard ones.
class BbsScreen {
 public:
  BbsScreen();
  ~BbsScreen();
  BbsScreen(const BbsScreen&) = delete;
  BbsScreen& operator=(const BbsScreen&) = delete;
  void Feed(std::string_view bytes);
  char32_t Glyph(int row, int column) const;  // 0-based; an empty cell is a space
  e2e::Rgb Foreground(int row, int column) const;
  e2e::Rgb Background(int row, int column) const;
  std::string Text(int row, int column, int length) const;  // UTF-8
  std::string Dump() const;

 private:
  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
};

enum class Via { kPty, kPipes, kTelnetSocket };

struct CallSetup {
  Via via = Via::kPty;
  std::string drop_name = "DOOR32.SYS";
  std::string drop_content;              // written into the directory as drop_name
  bool palette_client = false;           // answers CTerm's device attributes request with 3
  std::vector<std::string> environment;  // NAME=value for the door (TERM=pc3, say)
};

// The descriptor the telnet socket has in the door.
inline constexpr int kSocketHandle = 5;

class DoorCall {
 public:
  DoorCall(const CallSetup& setup, const std::string& directory);
  ~DoorCall();  // kills the door if it still runs
  DoorCall(const DoorCall&) = delete;
  DoorCall& operator=(const DoorCall&) = delete;

  // Keys as a BBS terminal sends them; on telnet Enter goes as CR NUL and FFh doubled.
  void Send(std::string_view keys);
  // The caller goes away: the pseudo-terminal's master, the pipe or the socket is closed.
  void HangUp();
  void Signal(int signal);

  bool WaitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds patience = e2e::kPatience);
  std::optional<e2e::Ending> WaitForEnd(std::chrono::milliseconds patience = e2e::kPatience);

  const BbsScreen& screen() const { return screen_; }
  const testing_bbs::BbsTerminalModel& model() const { return model_; }
  // Every byte of the door's screen, after telnet's commands were taken out.
  const std::string& output() const { return output_; }
  // Telnet's commands the door sent, as they came.
  const std::string& telnet_commands() const { return commands_; }
  std::string error_output();
  termios initial_modes() const { return initial_modes_; }
  termios Modes() const;  // of the pseudo-terminal

  // Called after every piece of output is shown, so that passing states are seen.
  void set_observer(std::function<void()> observer) { observer_ = std::move(observer); }

 private:
  bool Pump(int timeout_ms);
  void Received(std::string_view bytes);
  void Reply(std::string_view bytes);

  CallSetup setup_;
  int to_door_ = -1, from_door_ = -1;  // the same descriptor for a pty or a socket
  int error_ = -1;
  int slave_ = -1;
  e2e::ChildProcess child_;
  BbsScreen screen_;
  testing_bbs::BbsTerminalModel model_;
  std::string output_, commands_, errors_;
  std::string pending_;        // the start of a telnet command split between reads
  std::string pending_model_;  // the start of a sequence the model has not had yet
  termios initial_modes_{};
  std::function<void()> observer_;
};

}  // namespace door_e2e
