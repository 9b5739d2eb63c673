/*
 * Feeds the program scripted keys, simulated time and a temporary directory. Type, Press and Break
 * append steps stamped with the time last given to At. The program's key waits and delays then
 * move clock_ms on and pass due steps to the keyboard, so a run does not depend on real time.
 * Machine joins PC, host and files, and its Row and Attr read the screen back.
 */
#include "scripted_host.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "screen/console.h"
#include "shell/program.h"

namespace testing_host {

void ScriptedHost::TypeDue(pc::Pc& pc) {
  // A step with time 0 is handed over only when a key is waited for, and until then it holds back
  // the steps behind it.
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
  // The callback comes before the test for an empty script, so it can still add the key this wait
  // needs.
  if (on_wait) on_wait(pc, WaitKind::kKey);
  if (script.empty()) throw screen::ProgramExit{kScriptEnded};
  Step& step = script.front();
  if (step.at_ms > clock_ms) clock_ms = step.at_ms;  // idle until the key is typed
  step.at_ms = 0;
  if (step.is_break) {
    pc.break_pending = true;
  } else {
    pc.keyboard.Push(step.key);
  }
  // step refers to the front element, so it may be removed only after its last use.
  script.pop_front();
  TypeDue(pc);
}

void ScriptedHost::Delay(pc::Pc& pc, uint16_t ms) {
  // The callback sees delays without the one now starting.
  if (on_wait) on_wait(pc, WaitKind::kDelay);
  delays.push_back(ms);
  clock_ms += ms;
  TypeDue(pc);
}

ScriptedHost& ScriptedHost::Type(std::string_view text) {
  for (char c : text) script.push_back(Step{pc::CharKey(static_cast<uint8_t>(c)), false, typing_at_});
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

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "apply-test-XXXXXX").string();
  // mkdtemp writes the final name over the X characters in place, so it needs a writable string.
  if (::mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Without owner rights a directory cannot be emptied, so they are restored before the removal.
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(path_, ignored);
}

// A file that cannot be opened reads as an empty string. Binary mode keeps CR LF as stored.
std::string TempDir::Read(const std::string& name) const {
  std::ifstream in(path_ + "/" + name, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool TempDir::Exists(const std::string& name) const {
  return std::filesystem::exists(path_ + "/" + name);
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(path_)) {
    names.push_back(entry.path().filename().string());
  }
  // Directory iteration has no fixed order, and tests compare whole lists.
  std::sort(names.begin(), names.end());
  return names;
}

Machine::Machine() : Machine(pc::RealFileCalls()) {}

Machine::Machine(const pc::FileCalls& calls)
    : files(std::make_unique<pc::PosixFiles>(dir.path(), calls)) {
  pc::PowerOn(pc);
  pc.host = &host;
  pc.files = files.get();
}

int Machine::Run() { return shell::RunApply(pc); }

std::string Machine::Row(int row, int from, int to) const {
  std::string text;
  for (int column = from; column <= to; ++column) {
    text += static_cast<char>(pc.text[pc::Pc::CellOffset(column, row)]);
  }
  return text;
}

uint8_t Machine::Attr(int column, int row) const {
  // A cell is two bytes, the character and then its attribute.
  return pc.text[pc::Pc::CellOffset(column, row) + 1];
}

}  // namespace testing_host
