/*
 * Runs the program without real time: Delay and WaitForKey move clock_ms forward and hand over the
 * script's steps from the front. A step with time 0 goes out when the program waits for a key, a
 * timed one once the clock reaches it. FormSession turns form items into such steps, and it counts
 * on the program's selection moving exactly as its own current_ does.
 */
#include "scripted/scripted_host.h"

#include "screen/console.h"
#include "shell/program.h"

namespace testing_host {

void ScriptedHost::TypeDue(pc::Pc& pc) {
  // Steps leave strictly in order, so an untimed step at the front holds back the timed ones
  // behind it.
  while (!script.empty() && script.front().at_ms != 0 && script.front().at_ms <= clock_ms) {
    const Step step = script.front();
    if (step.is_break) {
      pc.break_pending = true;
    } else if (!pc.keyboard.Push(step.key)) {
      return;  // queue full: the key waits in the script, as a typist's would
    }
    script.pop_front();
  }
}

void ScriptedHost::WaitForKey(pc::Pc& pc) {
  ++key_waits;
  if (on_wait) on_wait(pc, WaitKind::kKey);
  // on_wait has already run here, so a watcher sees the final screen before the halt.
  if (script.empty()) pc::Halt(kScriptEnded);
  Step& step = script.front();
  if (step.at_ms > clock_ms) clock_ms = step.at_ms;  // idle until the key is typed
  step.at_ms = 0;
  if (step.is_break) {
    pc.break_pending = true;
  } else {
    pc.keyboard.Push(step.key);
  }
  script.pop_front();
  TypeDue(pc);
}

void ScriptedHost::Delay(pc::Pc& pc, uint16_t ms) {
  if (on_wait) on_wait(pc, WaitKind::kDelay);
  delays.push_back(ms);
  clock_ms += ms;
  TypeDue(pc);
}

ScriptedHost& ScriptedHost::Type(std::string_view text) {
  for (char c : text)
    script.push_back(Step{pc::CharKey(static_cast<uint8_t>(c)), false, typing_at_});
  return *this;
}

ScriptedHost& ScriptedHost::Press(pc::Key key, int times) {
  for (int i = 0; i < times; ++i) script.push_back(Step{key, false, typing_at_});
  return *this;
}

ScriptedHost& ScriptedHost::Break() {
  script.push_back(Step{{}, true, typing_at_});
  return *this;
}

ScriptedHost& ScriptedHost::At(uint64_t ms) {
  typing_at_ = ms;
  return *this;
}

Machine::Machine() : Machine(host::RealFileCalls()) {}

// PosixFiles needs the path, and dir is declared before files, so the directory is made first and
// outlives them.
Machine::Machine(const host::FileCalls& calls)
    : files(std::make_unique<host::PosixFiles>(dir.path(), calls)) {
  pc::PowerOn(pc);
  pc.host = &host;
  pc.files = files.get();
}

int Machine::Run() {
  return shell::RunApply(pc, closing_notice);
}

std::string Machine::Row(int row, int from, int to) const {
  std::string text;
  for (int column = from; column <= to; ++column) {
    text += static_cast<char>(pc.text[pc::Pc::CellOffset(column, row)]);
  }
  return text;
}

uint8_t Machine::Attr(int column, int row) const {
  return pc.text[pc::Pc::CellOffset(column, row) + 1];
}

FormSession::FormSession(ScriptedHost& host, int menu_entry) : host_(host) {
  host_.Press(kRight, menu_entry - 1).Press(kEnter);
}

FormSession& FormSession::Edit(int item, std::string_view answer) {
  MoveTo(item);
  host_.Press(kEnter).Type(answer).Press(kEnter);
  return *this;
}

FormSession& FormSession::Choose(int item) {
  MoveTo(item);
  host_.Press(kEnter);
  return *this;
}

FormSession& FormSession::WrapToLastAndChoose() {
  // current_ stays 1 although the selection then wraps, so this belongs at the end of a session's
  // moves.
  MoveTo(1);
  host_.Press(kUp).Press(kEnter);
  return *this;
}

void FormSession::MoveTo(int item) {
  if (item > current_) host_.Press(kDown, item - current_);
  if (item < current_) host_.Press(kUp, current_ - item);
  current_ = item;
}

// Has to match what ShowSendNotice writes, line ends included.
std::string ClosingNotice(const std::string& name) {
  return std::string(shell::kBannerLine) + "\r\nsend the file " + name + " to " +
         std::string(shell::ContactAddress) + " with some of your work\r\n";
}

}  // namespace testing_host
