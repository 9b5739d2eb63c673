// A scripted host: keys come from a script, time is a virtual clock, and every wait can be
// watched. The whole program runs on it in-process, for the tests and for apply-shot.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/posix_files.h"
#include "pc/pc.h"
#include "scripted/temp_dir.h"

namespace testing_host {

// The exit code RunApply returns when the script has no more keys for a key wait.
constexpr int kScriptEnded = -1;

enum class WaitKind { kKey, kDelay };

struct Step {
  pc::Key key{};
  bool is_break = false;
  uint64_t at_ms = 0;  // 0: typed when the program waits for it; else typed at this time
};

class ScriptedHost final : public pc::Host {
 public:
  void WaitForKey(pc::Pc& pc) override;
  void Delay(pc::Pc& pc, uint16_t ms) override;

  // Script building.
  ScriptedHost& Type(std::string_view text);  // ordinary keys, one per byte
  ScriptedHost& Press(pc::Key key, int times = 1);
  ScriptedHost& Break();
  ScriptedHost& At(uint64_t ms);  // the steps added next are typed at that time

  std::deque<Step> script;
  std::vector<uint16_t> delays;  // every delay, in order
  uint64_t clock_ms = 0;
  unsigned key_waits = 0;
  // Called at every wait, before the host acts on it.
  std::function<void(const pc::Pc&, WaitKind)> on_wait;

 private:
  void TypeDue(pc::Pc& pc);
  uint64_t typing_at_ = 0;
};

// Keys by name.
constexpr pc::Key kUp = pc::ExtendedKey(pc::scan::kUp);
constexpr pc::Key kDown = pc::ExtendedKey(pc::scan::kDown);
constexpr pc::Key kLeft = pc::ExtendedKey(pc::scan::kLeft);
constexpr pc::Key kRight = pc::ExtendedKey(pc::scan::kRight);
constexpr pc::Key kEnter = pc::CharKey(13);
constexpr pc::Key kEscape = pc::CharKey(27);

// The process-wide setup that the machines' file services need, for a main to call once.
inline void PrepareProcess() {
  host::PrepareProcessForFiles();
}

// A powered-on PC on a scripted host, with files in a scratch directory.
struct Machine {
  Machine();
  explicit Machine(const host::FileCalls& calls);
  pc::Pc pc;
  ScriptedHost host;
  TempDir dir;
  std::unique_ptr<host::PosixFiles> files;

  std::string closing_notice;  // the host's own closing notice (UTF-8), if any
  int Run();                   // RunApply on this machine

  // Screen text of a row, columns from..to (1-based, inclusive), characters as bytes.
  std::string Row(int row, int from = 1, int to = pc::kColumns) const;
  uint8_t Attr(int column, int row) const;
};

// What the closing notice leaves behind after a form whose file is `name`: the banner line and
// the send line.
std::string ClosingNotice(const std::string& name);

// Keys for one application: the menu entry, then arrows from item to item and typed answers.
// Moves never wrap, so every item passed on the way must be reachable at that point.
class FormSession {
 public:
  // menu_entry: 1 artist, 2 code, 3 site.
  FormSession(ScriptedHost& host, int menu_entry);
  FormSession& Edit(int item, std::string_view answer);
  FormSession& Choose(int item);
  // Up from item 1 wraps to the last reachable item: the finished item once a shortcut is given
  // (and no note lines are open).
  FormSession& WrapToLastAndChoose();

 private:
  void MoveTo(int item);
  ScriptedHost& host_;
  int current_ = 1;
};

}  // namespace testing_host
