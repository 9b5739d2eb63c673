// The application file as the whole program leaves it on disk: its name, its bytes, and what
// happens when the file system refuses it.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "forms/form_definitions.h"
#include "host/posix_files.h"
#include "scripted/scripted_host.h"
#include "shell/program.h"

namespace {

using testing_host::kDown;
using testing_host::kEnter;
using testing_host::kRight;
using testing_host::kScriptEnded;
using testing_host::kUp;
using testing_host::Machine;
using testing_host::ScriptedHost;
using testing_host::WaitKind;

struct Form {
  char kind;
  int menu_entry;  // 1 artist, 2 code, 3 site
  int shortcut_item;
  int finished_item;
  const char* suffix;
};
constexpr Form kArtist{'a', 1, 3, 15, "-art.app"};
constexpr Form kCoder{'c', 2, 3, 14, "-code.app"};
constexpr Form kSite{'d', 3, 4, 19, "-site.app"};

// Keys for one application of a form.
testing_host::FormSession Session(ScriptedHost& host, const Form& form) {
  return testing_host::FormSession(host, form.menu_entry);
}

// The file of a form whose items hold their initial texts except those in `texts`.
std::string FileWith(char kind, const std::map<int, std::string>& texts) {
  const forms::FormDefinition& form = *forms::FindForm(static_cast<forms::FormKind>(kind));
  std::string bytes;
  for (int16_t i = 1; i <= form.item_total; ++i) {
    if (i == form.finished_item) continue;
    const auto it = texts.find(i);
    bytes += it != texts.end() ? it->second : std::string(forms::Item(form, i).initial_text);
    bytes += "\r\n";
  }
  return bytes;
}

std::string Lines(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// The runtime-error stop left its message for `error`.
void ExpectRuntimeError(const std::string& exit_message, int error) {
  std::smatch match;
  ASSERT_TRUE(std::regex_match(
      exit_message, match, std::regex("Runtime error (\\d{3}) at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
      << exit_message;
  EXPECT_EQ(std::stoi(match[1].str()), error);
}

std::vector<std::string> Entries(const std::string& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  return names;
}

// ---------------------------------------------------------------------------------------------
// Names

TEST(AppFileName, FromTheShortcutAnswer) {
  struct Case {
    Form form;
    std::string typed;
    std::string name;  // "" when no file may appear
  };
  const Case cases[] = {
      {kArtist, "ab", "ab-art.app"},
      {kArtist, "abcd", "ab-art.app"},  // a longer entry gives its first two characters
      {kArtist, "x", "x]-art.app"},     // "[x]": the closing bracket is the second character
      {kArtist, "", "].-art.app"},      // "[]" has no third character
      {kArtist, "..", ""},              // "[..]" is no shortcut: no file, no way to finish
      {kCoder, "cd", "cd-code.app"},
      {kCoder, "x", "x]-code.app"},
      {kSite, "ef", "ef-site.app"},
      {kSite, "", "].-site.app"},
      {kSite, "..", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(1, c.form.kind) + " \"" + c.typed + "\"");
    Machine m;
    Session(m.host, c.form).Edit(c.form.shortcut_item, c.typed).WrapToLastAndChoose();
    const int code = m.Run();
    if (c.name.empty()) {
      // Up from item 1 reached an ordinary item, whose answer the script never typed.
      EXPECT_EQ(code, kScriptEnded);
      EXPECT_TRUE(m.dir.Names().empty());
      continue;
    }
    EXPECT_EQ(code, 0);
    EXPECT_EQ(m.dir.Names(), std::vector<std::string>{c.name});
    EXPECT_EQ(m.dir.Read(c.name),
              FileWith(c.form.kind, {{c.form.shortcut_item, "[" + c.typed + "]"}}));
    EXPECT_EQ(m.pc.closing_text, testing_host::ClosingNotice(c.name));
  }
}

TEST(AppFileName, ANewShortcutStartsANewFileAndTheOldOneKeepsItsLastContent) {
  Machine m;
  Session(m.host, kArtist)
      .Edit(3, "ab")
      .Edit(1, "Ann")
      .Edit(3, "cd")
      .Edit(2, "annie")
      .WrapToLastAndChoose();
  ASSERT_EQ(m.Run(), 0);
  EXPECT_EQ(m.dir.Names(), (std::vector<std::string>{"ab-art.app", "cd-art.app"}));
  EXPECT_EQ(m.dir.Read("ab-art.app"), FileWith('a', {{1, "[Ann]"}, {3, "[ab]"}}));
  EXPECT_EQ(m.dir.Read("cd-art.app"), FileWith('a', {{1, "[Ann]"}, {2, "[annie]"}, {3, "[cd]"}}));
  EXPECT_EQ(m.pc.closing_text, testing_host::ClosingNotice("cd-art.app"));
}

TEST(AppFileName, AShortcutSetBackToDotsKeepsWritingUnderTheLastName) {
  Machine m;
  Session(m.host, kArtist).Edit(3, "ab").Edit(3, "..").Edit(1, "Ann").WrapToLastAndChoose();
  ASSERT_EQ(m.Run(), 0);  // the finished item stays reachable
  EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});
  EXPECT_EQ(m.dir.Read("ab-art.app"), FileWith('a', {{1, "[Ann]"}, {3, "[..]"}}));
  EXPECT_EQ(m.pc.closing_text, testing_host::ClosingNotice("ab-art.app"));
}

// ---------------------------------------------------------------------------------------------
// Content

TEST(AppFileContent, EveryItemInOrderWithoutTheFinishedItem) {
  const std::string long60(60, 'h');    // past the edit limit: no closing bracket
  const std::string long100(100, 'n');  // a note line past its limit
  struct Case {
    Form form;
    std::vector<std::pair<int, std::string>> edits;  // in this order
    std::string name;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {kArtist,
       {{1, "Ann Example"},
        {2, long60},
        {3, "ab"},
        {4, "1 Main Street"},
        {5,
         "Z\x81"
         "rich"},
        {6, ""},
        {7, "Elsewhere"},
        {8, "+1 555 0100"},
        {9, "42"},
        {10, "x"},
        {11, ""},
        {12, "yes!!!"},
        {13, "v"},
        {14, "o"},
        {16, "pixel art"},
        {17, ""},
        {18, "mostly"},
        {19, long100},
        {20, "n"}},
       "ab-art.app",
       {"[Ann Example]", "[" + long60, "[ab]", "[1 Main Street]",
        "[Z\x81"
        "rich]",
        "[]", "[Elsewhere]", "[+1 555 0100]", "[42]", "[x]", "[]", "[yes!!!", "[v]", "[o]",
        "[pixel art]", "[]", "[mostly]", "[" + long100, "[n]"}},
      {kCoder,
       {{1, "c1"},
        {2, "c2"},
        {3, "cd"},
        {4, "c4"},
        {5, "c5"},
        {6, "c6"},
        {7, "c7"},
        {8, "c8"},
        {9, "c9"},
        {10, "x"},
        {11, "y"},
        {12, "z"},
        {13, "o"},
        {15, "c15"},
        {16, "c16"},
        {17, "c17"},
        {18, "c18"},
        {19, "c19"}},
       "cd-code.app",
       {"[c1]", "[c2]", "[cd]", "[c4]", "[c5]", "[c6]", "[c7]", "[c8]", "[c9]", "[x]", "[y]", "[z]",
        "[o]", "[c15]", "[c16]", "[c17]", "[c18]", "[c19]"}},
      {kSite,
       {{1, "d1"},
        {2, "d2"},
        {3, "d3"},
        {4, "ef"},
        {5, "d5"},
        {6, "8"},
        {7, "d7"},
        {8, "d8"},
        {9, "d9"},
        {10, "d10"},
        {11, "d11"},
        {12, "d12"},
        {13, "d13"},
        {14, "d14"},
        {15, "e"},
        {16, "r"},
        {17, "i"},
        {18, "sysop@board.example"}},
       "ef-site.app",
       {"[d1]", "[d2]", "[d3]", "[ef]", "[d5]", "[8]", "[d7]", "[d8]", "[d9]", "[d10]", "[d11]",
        "[d12]", "[d13]", "[d14]", "[e]", "[r]", "[i]", "[sysop@board.example]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Machine m;
    testing_host::FormSession session(m.host, c.form.menu_entry);
    for (const auto& [item, answer] : c.edits) session.Edit(item, answer);
    session.Choose(c.form.finished_item);
    ASSERT_EQ(m.Run(), 0);
    EXPECT_EQ(m.dir.Names(), std::vector<std::string>{c.name});
    EXPECT_EQ(m.dir.Read(c.name), Lines(c.lines));
  }
}

TEST(AppFileContent, RewrittenInFullAfterEveryEdit) {
  Machine m;
  Session(m.host, kArtist).Edit(1, "Ann").Edit(3, "ab").Edit(10, "x").Edit(1, "Anne").Choose(15);
  // What the file holds at every key wait, repeats dropped.
  std::vector<std::string> versions;
  m.host.on_wait = [&](const pc::Pc&, WaitKind kind) {
    if (kind != WaitKind::kKey) return;
    const std::string now = m.dir.Exists("ab-art.app") ? m.dir.Read("ab-art.app") : "(none)";
    if (versions.empty() || versions.back() != now) versions.push_back(now);
  };
  ASSERT_EQ(m.Run(), 0);
  const std::vector<std::string> expected = {
      "(none)",  // no file before the shortcut, even after the first answer
      FileWith('a', {{1, "[Ann]"}, {3, "[ab]"}}),
      FileWith('a', {{1, "[Ann]"}, {3, "[ab]"}, {10, "[x]"}}),
      FileWith('a', {{1, "[Anne]"}, {3, "[ab]"}, {10, "[x]"}}),
  };
  EXPECT_EQ(versions, expected);
  EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});
}

// ---------------------------------------------------------------------------------------------
// Failures on a real file system

TEST(AppFileFailure, ADirectoryInTheWayOfTheName) {
  Machine m;
  std::filesystem::create_directory(m.dir.path() + "/ab-art.app");
  Session(m.host, kArtist).Edit(3, "ab").WrapToLastAndChoose();
  EXPECT_EQ(m.Run(), pc::fileerror::kAccessDenied);
  ExpectRuntimeError(m.pc.exit_message, pc::fileerror::kAccessDenied);
  EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});
  EXPECT_TRUE(std::filesystem::is_directory(m.dir.path() + "/ab-art.app"));
  EXPECT_TRUE(Entries(m.dir.path() + "/ab-art.app").empty());
}

TEST(AppFileFailure, ANameWithASlashWritesNothingAnywhere) {
  struct Case {
    std::string typed;
    std::string subdirectory;  // made beforehand, where the name would lead; "" for none
    std::string elsewhere;     // an absolute path the name would reach; "" for none
  };
  const Case cases[] = {
      {"/e", "", "/e-art.app"},
      {"e/", "e", ""},  // "e/-art.app" inside the directory e
      {"./", "", ""},   // "./-art.app", the directory itself
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    if (!c.elsewhere.empty()) {
      ASSERT_FALSE(std::filesystem::exists(c.elsewhere)) << "left over";
    }
    Machine m;
    if (!c.subdirectory.empty())
      std::filesystem::create_directory(m.dir.path() + "/" + c.subdirectory);
    Session(m.host, kArtist).Edit(3, c.typed).WrapToLastAndChoose();
    EXPECT_EQ(m.Run(), pc::fileerror::kPathNotFound);
    ExpectRuntimeError(m.pc.exit_message, pc::fileerror::kPathNotFound);
    if (!c.elsewhere.empty()) {
      EXPECT_FALSE(std::filesystem::exists(c.elsewhere));
      std::filesystem::remove(c.elsewhere);
    }
    if (c.subdirectory.empty()) {
      EXPECT_TRUE(m.dir.Names().empty());
    } else {
      EXPECT_EQ(m.dir.Names(), std::vector<std::string>{c.subdirectory});
      EXPECT_TRUE(Entries(m.dir.path() + "/" + c.subdirectory).empty());
    }
  }
}

// What the read-only file scenario leaves, flattened so that a child process can report it.
struct ReadOnlyOutcome {
  int code = 0;
  std::string message, content;
  unsigned mode = 0;
  std::vector<std::string> names;
};

constexpr char kEarlierContent[] = "an earlier application\r\n";

// An earlier version with the file's and the directory's modes given, under the name or, with
// `as_link`, in kept.txt with the name a symbolic link to it; then a shortcut answer that writes
// the file again. The outcome's content and mode are those of the earlier version's file.
ReadOnlyOutcome RunFileScenario(unsigned file_mode, unsigned dir_mode, bool as_link = false) {
  Machine m;
  const std::string name = m.dir.path() + "/ab-art.app";
  const std::string path = as_link ? m.dir.path() + "/kept.txt" : name;
  std::ofstream(path, std::ios::binary) << kEarlierContent;
  ::chmod(path.c_str(), file_mode);
  if (as_link && ::symlink("kept.txt", name.c_str()) != 0) return {};
  ::chmod(m.dir.path().c_str(), dir_mode);
  Session(m.host, kArtist).Edit(3, "ab").WrapToLastAndChoose();
  ReadOnlyOutcome outcome;
  outcome.code = m.Run();
  outcome.message = m.pc.exit_message;
  ::chmod(m.dir.path().c_str(), 0700);
  outcome.content = m.dir.Read(as_link ? "kept.txt" : "ab-art.app");
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) outcome.mode = st.st_mode & 07777;
  outcome.names = m.dir.Names();
  return outcome;
}

void AppendField(std::string& out, const std::string& field) {
  out += std::to_string(field.size()) + ":" + field;
}

std::string TakeField(std::string_view& in) {
  const std::size_t colon = in.find(':');
  if (colon == std::string_view::npos) return {};
  const std::size_t size = std::stoul(std::string(in.substr(0, colon)));
  std::string field(in.substr(colon + 1, size));
  in.remove_prefix(std::min(in.size(), colon + 1 + size));
  return field;
}

std::string Flatten(const ReadOnlyOutcome& o) {
  std::string out;
  AppendField(out, std::to_string(o.code));
  AppendField(out, o.message);
  AppendField(out, o.content);
  AppendField(out, std::to_string(o.mode));
  for (const std::string& name : o.names) AppendField(out, name);
  return out;
}

ReadOnlyOutcome Unflatten(std::string_view in) {
  ReadOnlyOutcome o;
  o.code = std::stoi("0" + TakeField(in));
  o.message = TakeField(in);
  o.content = TakeField(in);
  o.mode = static_cast<unsigned>(std::stoul("0" + TakeField(in)));
  while (!in.empty()) o.names.push_back(TakeField(in));
  return o;
}

constexpr int kChildCannotDropRoot = 77;
constexpr uid_t kUnprivileged = 65534;

// Root may write into any directory, so as root the scenario runs in a child that has given up
// root; it reports through a pipe. Sets `skipped` when root cannot be given up here.
ReadOnlyOutcome AsOrdinaryUser(unsigned file_mode, unsigned dir_mode, bool& skipped,
                               bool as_link = false) {
  skipped = false;
  if (::geteuid() != 0) return RunFileScenario(file_mode, dir_mode, as_link);
  int report[2];
  if (::pipe(report) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child < 0) throw std::system_error(errno, std::generic_category(), "fork");
  if (child == 0) {
    ::close(report[0]);
    const std::string tmp = std::filesystem::temp_directory_path().string();
    if (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivileged) != 0 ||
        ::setuid(kUnprivileged) != 0 || ::setuid(0) == 0 ||
        ::access(tmp.c_str(), W_OK | X_OK) != 0) {
      ::_exit(kChildCannotDropRoot);
    }
    const std::string flat = Flatten(RunFileScenario(file_mode, dir_mode, as_link));
    const bool sent =
        ::write(report[1], flat.data(), flat.size()) == static_cast<ssize_t>(flat.size());
    ::_exit(sent ? 0 : 1);
  }
  ::close(report[1]);
  std::string flat;
  char buffer[4096];
  for (ssize_t n; (n = ::read(report[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    flat.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status) && WEXITSTATUS(status) == kChildCannotDropRoot) {
    skipped = true;
    return {};
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  return Unflatten(flat);
}

TEST(AppFileFailure, AReadOnlyFileForAnOrdinaryUser) {
  bool skipped = false;
  const ReadOnlyOutcome outcome = AsOrdinaryUser(0444, 0700, skipped);
  ASSERT_FALSE(skipped) << "CANNOT RUN: no unprivileged user with a writable temporary directory";
  EXPECT_EQ(outcome.code, pc::fileerror::kAccessDenied);
  ExpectRuntimeError(outcome.message, pc::fileerror::kAccessDenied);
  EXPECT_EQ(outcome.content, kEarlierContent);
  EXPECT_EQ(outcome.mode, 0444u);
  EXPECT_EQ(outcome.names, std::vector<std::string>{"ab-art.app"});
}

// A file without any write permission is read-only for everyone: root, who could write it, is
// refused too, and the file stays as it was.
TEST(AppFileFailure, AFileWithoutWriteBitsIsReadOnlyEvenForRoot) {
  for (unsigned mode : {0444u, 0400u, 0555u}) {
    SCOPED_TRACE(mode);
    const ReadOnlyOutcome outcome = RunFileScenario(mode, 0700);
    EXPECT_EQ(outcome.code, pc::fileerror::kAccessDenied);
    ExpectRuntimeError(outcome.message, pc::fileerror::kAccessDenied);
    EXPECT_EQ(outcome.content, kEarlierContent);
    EXPECT_EQ(outcome.mode, mode);
    EXPECT_EQ(outcome.names, std::vector<std::string>{"ab-art.app"});
  }
}

// In a directory that takes no new file a link cannot be replaced, and it is never written
// through: the program stops and the file it points to stays as it was.
TEST(AppFileFailure, ALinkInADirectoryThatTakesNoNewFiles) {
  bool skipped = false;
  const ReadOnlyOutcome outcome = AsOrdinaryUser(0644, 0500, skipped, true);
  ASSERT_FALSE(skipped) << "CANNOT RUN: no unprivileged user with a writable temporary directory";
  EXPECT_EQ(outcome.code, pc::fileerror::kAccessDenied);
  ExpectRuntimeError(outcome.message, pc::fileerror::kAccessDenied);
  EXPECT_EQ(outcome.content, kEarlierContent);
  EXPECT_EQ(outcome.names, (std::vector<std::string>{"ab-art.app", "kept.txt"}));
}

// A file that may be written in a directory that takes no new files is written, in place, as
// creating it anew would be.
TEST(AppFileInPlace, AWritableFileInADirectoryThatTakesNoNewFiles) {
  bool skipped = false;
  const ReadOnlyOutcome outcome = AsOrdinaryUser(0644, 0500, skipped);
  ASSERT_FALSE(skipped) << "CANNOT RUN: no unprivileged user with a writable temporary directory";
  EXPECT_EQ(outcome.code, 0) << outcome.message;
  EXPECT_EQ(outcome.content, FileWith('a', {{3, "[ab]"}}));
  EXPECT_EQ(outcome.mode, 0644u);
  EXPECT_EQ(outcome.names, std::vector<std::string>{"ab-art.app"});
}

// ---------------------------------------------------------------------------------------------
// Failures by fault injection

// The faults the injected system calls play; the calls are plain function pointers, so the
// fault plan lives here.
struct FaultPlan {
  enum class Write { kNone, kHalfThenNoSpace, kStoresNothing };
  Write write = Write::kNone;
  std::string write_trigger;  // the write fault hits the first write whose bytes hold this
  bool write_hit = false, write_failing = false;
  int open_for_writing_errno = 0;  // opens that may create or write fail with this
  bool open_armed = false;
  // Once armed, the call named fails with the errno: "fsync", "close" or "renameat".
  std::string closing_call;
  int closing_errno = 0;
  bool closing_armed = false;
};
FaultPlan g_plan;

int FaultyOpenat(int dirfd, const char* path, int flags, unsigned mode) {
  const bool for_writing = (flags & (O_WRONLY | O_RDWR | O_CREAT)) != 0;
  if (g_plan.open_armed && for_writing) {
    errno = g_plan.open_for_writing_errno;
    return -1;
  }
  return host::RealFileCalls().openat(dirfd, path, flags, mode);
}

long FaultyWrite(int fd, const void* data, unsigned long size) {
  if (g_plan.write_failing) {
    errno = ENOSPC;
    return -1;
  }
  const std::string_view bytes(static_cast<const char*>(data), size);
  if (g_plan.write != FaultPlan::Write::kNone && !g_plan.write_hit &&
      bytes.find(g_plan.write_trigger) != std::string_view::npos) {
    g_plan.write_hit = true;
    if (g_plan.write == FaultPlan::Write::kStoresNothing) return 0;
    g_plan.write_failing = true;  // the rest of this write finds the disk full
    return host::RealFileCalls().write(fd, data, size / 2);
  }
  return host::RealFileCalls().write(fd, data, size);
}

bool ClosingFault(const char* call) {
  if (!g_plan.closing_armed || g_plan.closing_call != call) return false;
  errno = g_plan.closing_errno;
  return true;
}

int FaultyFsync(int fd) {
  return ClosingFault("fsync") ? -1 : host::RealFileCalls().fsync(fd);
}

int FaultyClose(int fd) {
  if (ClosingFault("close")) {
    host::RealFileCalls().close(fd);  // the descriptor is gone all the same, as after EIO
    return -1;
  }
  return host::RealFileCalls().close(fd);
}

int FaultyRenameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  if (ClosingFault("renameat")) return -1;
  return host::RealFileCalls().renameat(olddirfd, oldpath, newdirfd, newpath);
}

host::FileCalls FaultyCalls() {
  host::FileCalls calls = host::RealFileCalls();
  calls.openat = FaultyOpenat;
  calls.write = FaultyWrite;
  calls.fsync = FaultyFsync;
  calls.close = FaultyClose;
  calls.renameat = FaultyRenameat;
  return calls;
}

struct AppFileFault : ::testing::Test {
  void SetUp() override { g_plan = FaultPlan{}; }
  void TearDown() override { g_plan = FaultPlan{}; }
  const host::FileCalls calls = FaultyCalls();
};

// The first version is written whole; the second fails halfway, inside the line of item 9.
TEST_F(AppFileFault, AFullDiskLeavesThePreviousVersionWhole) {
  struct Case {
    const char* label;
    FaultPlan::Write write;
  };
  const Case cases[] = {
      {"half stored, then no space", FaultPlan::Write::kHalfThenNoSpace},
      {"nothing stored", FaultPlan::Write::kStoresNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_plan = FaultPlan{};
    g_plan.write = c.write;
    g_plan.write_trigger = "[42]";
    Machine m(calls);
    Session(m.host, kArtist).Edit(3, "ab").Edit(1, "Ann").Edit(9, "42").WrapToLastAndChoose();
    EXPECT_EQ(m.Run(), pc::fileerror::kDiskWriteError);
    EXPECT_TRUE(g_plan.write_hit);
    ExpectRuntimeError(m.pc.exit_message, pc::fileerror::kDiskWriteError);
    EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});  // no temporary file
    EXPECT_EQ(m.dir.Read("ab-art.app"), FileWith('a', {{1, "[Ann]"}, {3, "[ab]"}}));
  }
}

TEST_F(AppFileFault, AReadOnlyFileSystem) {
  struct Case {
    const char* label;
    bool after_first_version;  // the file system turns read-only once a version is on disk
    std::vector<std::string> names;
  };
  const Case cases[] = {
      {"from the start", false, {}},
      {"after the first version", true, {"ab-art.app"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    g_plan = FaultPlan{};
    g_plan.open_for_writing_errno = EROFS;
    g_plan.open_armed = !c.after_first_version;
    Machine m(calls);
    m.host.on_wait = [&](const pc::Pc&, WaitKind) {
      if (m.dir.Exists("ab-art.app")) g_plan.open_armed = true;
    };
    Session(m.host, kArtist).Edit(3, "ab").Edit(1, "Ann").WrapToLastAndChoose();
    EXPECT_EQ(m.Run(), pc::fileerror::kWriteProtected);
    ExpectRuntimeError(m.pc.exit_message, pc::fileerror::kWriteProtected);
    EXPECT_EQ(m.dir.Names(), c.names);
    if (c.after_first_version) {
      EXPECT_EQ(m.dir.Read("ab-art.app"), FileWith('a', {{3, "[ab]"}}));
    }
  }
}

// The second version fails while it is being flushed, closed or put in place of the first.
TEST_F(AppFileFault, AFailureWhileFinishingAVersionLeavesThePreviousOneWhole) {
  struct Case {
    const char* call;
    int error;
    int expected;
  };
  const Case cases[] = {
      {"fsync", EIO, pc::fileerror::kWriteFault},
      {"fsync", ENOSPC, pc::fileerror::kDiskWriteError},
      {"close", EIO, pc::fileerror::kWriteFault},
      {"renameat", EBUSY, pc::fileerror::kAccessDenied},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " " + std::to_string(c.error));
    g_plan = FaultPlan{};
    g_plan.closing_call = c.call;
    g_plan.closing_errno = c.error;
    Machine m(calls);
    m.host.on_wait = [&](const pc::Pc&, WaitKind) {
      if (m.dir.Exists("ab-art.app")) g_plan.closing_armed = true;
    };
    Session(m.host, kArtist).Edit(3, "ab").Edit(1, "Ann").WrapToLastAndChoose();
    EXPECT_EQ(m.Run(), c.expected);
    ExpectRuntimeError(m.pc.exit_message, c.expected);
    EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});  // no temporary file
    EXPECT_EQ(m.dir.Read("ab-art.app"), FileWith('a', {{3, "[ab]"}}));
  }
}

// A link under the name is never written through: the name gets a regular file by the same
// replace as always, and whatever the link pointed to, beside it or outside the directory, stays
// as it was.
TEST(AppFileLinks, ALinkedNameGetsARegularFileAndWhatItPointedToIsKept) {
  testing_host::TempDir outside;
  const std::string victim = outside.path() + "/victim.txt";
  struct Case {
    const char* what;
    bool symbolic;
    std::string target;  // what the link names; "" for a hard link to kept.txt
    std::string kept;    // the file that must keep the earlier content; "" for none
  };
  const Case cases[] = {
      {"symbolic link to a file beside it", true, "kept.txt", "kept.txt"},
      {"symbolic link out of the directory", true, victim, victim},
      {"dangling symbolic link", true, "nowhere.txt", ""},
      {"symbolic link to a directory", true, ".", ""},
      {"hard link", false, "", "kept.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    const std::string name = m.dir.path() + "/ab-art.app";
    std::ofstream(m.dir.path() + "/kept.txt", std::ios::binary) << kEarlierContent;
    std::ofstream(victim, std::ios::binary) << kEarlierContent;
    ASSERT_EQ(c.symbolic ? ::symlink(c.target.c_str(), name.c_str())
                         : ::link((m.dir.path() + "/kept.txt").c_str(), name.c_str()),
              0);
    Session(m.host, kArtist).Edit(3, "ab").Edit(1, "Ann").WrapToLastAndChoose();
    ASSERT_EQ(m.Run(), 0) << m.pc.exit_message;
    struct stat st {};
    ASSERT_EQ(::lstat(name.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(m.dir.Read("ab-art.app"), FileWith('a', {{1, "[Ann]"}, {3, "[ab]"}}));
    EXPECT_EQ(m.dir.Read("kept.txt"), kEarlierContent);
    std::ifstream in(victim, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kEarlierContent);
    EXPECT_EQ(m.dir.Names(), (std::vector<std::string>{"ab-art.app", "kept.txt"}));
  }
}

// Every system call the file services make, with what it was given.
struct Call {
  std::string op;
  int fd = -1;  // the descriptor used, or the one openat returned
  int dirfd = -1;
  std::string path;   // openat's path, or renameat's and linkat's old path
  std::string path2;  // renameat's and linkat's new path
  int newdirfd = -1;
  int flags = 0;
  unsigned mode = 0;  // openat's mode; for a write, the permissions of the file written
};
std::vector<Call> g_calls;
bool g_no_unnamed_files = false;  // openat refuses O_TMPFILE, as a file system without it does

int LoggedOpenat(int dirfd, const char* path, int flags, unsigned mode) {
  if (g_no_unnamed_files && (flags & O_TMPFILE) == O_TMPFILE) {
    errno = EOPNOTSUPP;
    return -1;
  }
  const int fd = host::RealFileCalls().openat(dirfd, path, flags, mode);
  g_calls.push_back({"openat", fd, dirfd, path, "", -1, flags, mode});
  return fd;
}
long LoggedWrite(int fd, const void* data, unsigned long size) {
  struct stat st {};
  ::fstat(fd, &st);
  g_calls.push_back({"write", fd, -1, "", "", -1, 0, st.st_mode & 07777u});
  return host::RealFileCalls().write(fd, data, size);
}
int LoggedFsync(int fd) {
  g_calls.push_back({"fsync", fd, -1, "", "", -1, 0, 0});
  return host::RealFileCalls().fsync(fd);
}
int LoggedClose(int fd) {
  g_calls.push_back({"close", fd, -1, "", "", -1, 0, 0});
  return host::RealFileCalls().close(fd);
}
int LoggedRenameat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath) {
  g_calls.push_back({"renameat", -1, olddirfd, oldpath, newpath, newdirfd, 0, 0});
  return host::RealFileCalls().renameat(olddirfd, oldpath, newdirfd, newpath);
}
int LoggedLinkat(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags) {
  int fd = -1;
  std::sscanf(oldpath, "/proc/self/fd/%d", &fd);
  g_calls.push_back({"linkat", fd, olddirfd, oldpath, newpath, newdirfd, flags, 0});
  return host::RealFileCalls().linkat(olddirfd, oldpath, newdirfd, newpath, flags);
}

// A crash at any moment leaves the name with a complete version: the content goes to a file of
// its own in the same directory, unnamed where the file system allows it, readable by its owner
// alone, reaches the disk, and only then gets a name and replaces the name.
TEST(AppFileCrashSafety, EveryVersionIsFlushedBesideTheNameThenRenamedOverIt) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary files" : "named temporary files");
    g_calls.clear();
    g_no_unnamed_files = !unnamed;
    host::FileCalls logged = host::RealFileCalls();
    logged.openat = LoggedOpenat;
    logged.write = LoggedWrite;
    logged.fsync = LoggedFsync;
    logged.close = LoggedClose;
    logged.renameat = LoggedRenameat;
    logged.linkat = LoggedLinkat;
    {
      Machine m(logged);
      Session(m.host, kArtist).Edit(3, "ab").Edit(1, "Ann").Edit(2, "annie").WrapToLastAndChoose();
      ASSERT_EQ(m.Run(), 0);
      EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});
    }
    g_no_unnamed_files = false;
    int renames = 0;
    for (std::size_t i = 0; i < g_calls.size(); ++i) {
      const Call& rename = g_calls[i];
      if (rename.op != "renameat") continue;
      ++renames;
      SCOPED_TRACE("rename " + std::to_string(renames));
      EXPECT_EQ(rename.path2, "ab-art.app");
      EXPECT_EQ(rename.dirfd, rename.newdirfd);  // beside the name
      EXPECT_EQ(rename.path.find('/'), std::string::npos);
      EXPECT_NE(rename.path, rename.path2);
      // The call that gave the renamed file its name, and the open that made it.
      std::size_t named_at = i;
      while (named_at-- > 0) {
        const Call& c = g_calls[named_at];
        if ((c.op == "openat" || c.op == "linkat") &&
            (c.op == "openat" ? c.path : c.path2) == rename.path)
          break;
      }
      ASSERT_LT(named_at, i) << "the renamed file was never made";
      EXPECT_EQ(g_calls[named_at].op, unnamed ? "linkat" : "openat");
      const int fd = g_calls[named_at].fd;
      std::size_t open_at = named_at + (unnamed ? 0 : 1);
      while (open_at-- > 0) {
        if (g_calls[open_at].op == "openat" && g_calls[open_at].fd == fd) break;
      }
      ASSERT_LT(open_at, i);
      const Call& open = g_calls[open_at];
      EXPECT_EQ(open.dirfd, rename.dirfd);
      EXPECT_EQ((open.flags & O_TMPFILE) == O_TMPFILE, unnamed);
      EXPECT_EQ(open.mode, 0600u);
      std::vector<std::string> ops;
      for (std::size_t k = open_at + 1; k < i; ++k) {
        if (g_calls[k].fd != fd || g_calls[k].op == "openat") continue;
        ops.push_back(g_calls[k].op);
        if (g_calls[k].op == "write") {
          EXPECT_EQ(g_calls[k].mode, 0600u) << "permissions while written";
        }
      }
      ASSERT_GE(ops.size(), 3u);
      EXPECT_EQ(ops[0], "write");
      const std::vector<std::string> finish =
          unnamed ? std::vector<std::string>{"fsync", "linkat", "close"}
                  : std::vector<std::string>{"fsync", "close"};
      ASSERT_GE(ops.size(), finish.size() + 1);
      EXPECT_EQ(std::vector<std::string>(ops.end() - static_cast<long>(finish.size()), ops.end()),
                finish)
          << "flushed after the last write, named and closed only then";
    }
    EXPECT_EQ(renames, 3);  // one version per edit once the shortcut is given
  }
  g_calls.clear();
}

// Temporary files are readable by their owner alone; a version takes its permissions (those of
// the file it replaces, or the usual ones of a new file) only once it is in place.
TEST(AppFileTemporaries, AVersionTakesItsPermissionsOnlyOnceInPlace) {
  struct Case {
    const char* what;
    int earlier_mode;  // -1: no earlier file
    mode_t umask;
    unsigned mode;
  };
  const Case cases[] = {
      {"a new file, umask 022", -1, 022, 0644},
      {"a new file, umask 077", -1, 077, 0600},
      {"an earlier file's own permissions", 0640, 022, 0640},
      {"an earlier world-writable file", 0666, 077, 0666},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const mode_t saved = ::umask(c.umask);
    Machine m;
    const std::string name = m.dir.path() + "/ab-art.app";
    if (c.earlier_mode >= 0) {
      std::ofstream(name, std::ios::binary) << kEarlierContent;
      ::chmod(name.c_str(), static_cast<mode_t>(c.earlier_mode));
    }
    Session(m.host, kArtist).Edit(3, "ab").WrapToLastAndChoose();
    EXPECT_EQ(m.Run(), 0);
    ::umask(saved);
    struct stat st {};
    ASSERT_EQ(::stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777u, c.mode);
  }
}

// Runs killed with SIGKILL leave their temporary file behind; a later run that writes in the
// directory removes those of processes that are gone, and nothing else.
TEST(AppFileTemporaries, ALaterRunRemovesTheLeftoversOfProcessesThatAreGone) {
  // A process that has ended and been reaped: its number names no process now.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const long alive = ::getppid();

  Machine m;
  const std::vector<std::string> stale = {host::TemporaryName("ab-art.app", gone, 0),
                                          host::TemporaryName("zz-code.app", gone, 7)};
  const std::vector<std::string> kept = {
      host::TemporaryName("ab-art.app", alive, 0),  // its process may still need it
      ".notes.tmp",                                 // not a name of ours
      ".ab-art.app." + std::to_string(gone) + ".tmp",
      "ab-art.app." + std::to_string(gone) + "-0.tmp",
      host::TemporaryName("cd-art.app", gone, 1)};  // a link, not a file: only its name matches
  for (const std::string& name : stale) std::ofstream(m.dir.path() + "/" + name) << "answers";
  for (std::size_t i = 0; i + 1 < kept.size(); ++i) {
    std::ofstream(m.dir.path() + "/" + kept[i]) << "other";
  }
  ASSERT_EQ(::symlink(".notes.tmp", (m.dir.path() + "/" + kept.back()).c_str()), 0);

  // Until the run writes a file of its own it touches nothing in the directory.
  m.host.on_wait = [&](const pc::Pc&, WaitKind kind) {
    if (kind == WaitKind::kKey && !m.dir.Exists("ab-art.app")) {
      for (const std::string& name : stale) EXPECT_TRUE(m.dir.Exists(name)) << name;
    }
  };
  Session(m.host, kArtist).Edit(1, "Ann").Edit(3, "ab").WrapToLastAndChoose();
  ASSERT_EQ(m.Run(), 0);
  std::vector<std::string> expected = kept;
  expected.push_back("ab-art.app");
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(m.dir.Names(), expected);
}

// A version that cannot be given its name on the way leaves the previous one whole and no
// temporary file behind.
TEST(AppFileTemporaries, AFailureToNameTheNewVersionLeavesThePreviousOneWhole) {
  ASSERT_TRUE(std::filesystem::exists("/proc/self/fd")) << "CANNOT RUN: no /proc here";
  static bool armed = false;
  armed = false;
  host::FileCalls calls = host::RealFileCalls();
  calls.linkat = [](int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                    int flags) {
    if (armed) {
      errno = ENOSPC;
      return -1;
    }
    return host::RealFileCalls().linkat(olddirfd, oldpath, newdirfd, newpath, flags);
  };
  Machine m(calls);
  m.host.on_wait = [&](const pc::Pc&, WaitKind) {
    if (m.dir.Exists("ab-art.app")) armed = true;
  };
  Session(m.host, kArtist).Edit(3, "ab").Edit(1, "Ann").WrapToLastAndChoose();
  EXPECT_EQ(m.Run(), pc::fileerror::kDiskWriteError);
  ExpectRuntimeError(m.pc.exit_message, pc::fileerror::kDiskWriteError);
  EXPECT_EQ(m.dir.Names(), std::vector<std::string>{"ab-art.app"});
  EXPECT_EQ(m.dir.Read("ab-art.app"), FileWith('a', {{3, "[ab]"}}));
}

// Runs an application whose file goes to `directory` under a file-size limit, and ends the
// process with the run's exit code after its exit message on standard error. The machine's own
// scratch directory goes into `temporary`, and the machine is gone before the process ends, so
// that the directory is removed: _Exit runs no destructor.
[[noreturn]] void RunUnderFileSizeLimit(const std::string& directory, rlim_t limit,
                                        const std::string& temporary) {
  ::setenv("TMPDIR", temporary.c_str(), 1);
  host::PrepareProcessForFiles();
  int code = 0;
  std::string message;
  {
    Machine m;
    m.files = std::make_unique<host::PosixFiles>(directory);
    m.pc.files = m.files.get();
    Session(m.host, kArtist).Edit(3, "ab").WrapToLastAndChoose();
    rlimit fsize{};
    ::getrlimit(RLIMIT_FSIZE, &fsize);
    const rlim_t unlimited = fsize.rlim_cur;
    fsize.rlim_cur = limit;
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    code = m.Run();
    fsize.rlim_cur = unlimited;
    ::setrlimit(RLIMIT_FSIZE, &fsize);
    message = m.pc.exit_message;
  }
  // The test framework keeps what is written to standard error in a file.
  std::fputs(message.c_str(), stderr);
  std::_Exit(code);
}

// Under a file-size limit the write that passes it fails instead of ending the process: the
// runtime-error stop with 101, as for a full disk, and the previous version stays whole. The
// child process leaves no scratch directory of its own behind.
TEST(AppFileFailureDeathTest, AFileSizeLimitGivesError101AndKeepsThePreviousVersion) {
  testing_host::TempDir scratch, temporary;
  const std::string earlier = scratch.path() + "/ab-art.app";
  std::ofstream(earlier, std::ios::binary) << kEarlierContent;
  for (rlim_t limit : {rlim_t{0}, rlim_t{100}}) {
    SCOPED_TRACE(limit);
    EXPECT_EXIT(RunUnderFileSizeLimit(scratch.path(), limit, temporary.path()),
                testing::ExitedWithCode(pc::fileerror::kDiskWriteError), "Runtime error 101 at ");
    std::ifstream in(earlier, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kEarlierContent);
    EXPECT_EQ(Entries(scratch.path()), std::vector<std::string>{"ab-art.app"});
    EXPECT_EQ(Entries(temporary.path()), std::vector<std::string>{});
  }
}

}  // namespace
