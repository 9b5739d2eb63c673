/*
 * Gives ParseDropFile() drop files built in memory and checks what it reads from them, or why it
 * refuses them. Three builders return the lines of a valid file of each kind, with the fields
 * under test as parameters, and Join() makes them into text. Good files are compared field by
 * field; for bad ones a part of the error message is looked for. Several bad files are a builder's
 * lines with something spoiled, so a change to a builder affects both tables.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "door/drop_file.h"

namespace door {
namespace {

// Lines joined with the given line end, the last one ended too.
std::string Join(const std::vector<std::string>& lines, const std::string& end) {
  std::string out;
  for (const std::string& line : lines) out += line + end;
  return out;
}

std::vector<std::string> Door32(const std::string& comm, const std::string& minutes,
                                const std::string& emulation = "1") {
  return {comm,    "5",  "38400", "Synchronet 3.19", "17", "Ann Example",
          "Annie", "50", minutes, emulation,         "3"};
}

// The GAP DOOR.SYS: 52 lines, the ones a door reads filled in.
std::vector<std::string> DoorSys(const std::string& graphics, const std::string& seconds,
                                 const std::string& minutes) {
  std::vector<std::string> lines(52, "0");
  lines[0] = "COM0:";
  lines[3] = "4";
  lines[9] = "Ann Example";
  lines[17] = seconds;
  lines[18] = minutes;
  lines[19] = graphics;
  lines[20] = "25";
  lines[35] = "Annie";
  return lines;
}

std::vector<std::string> DorInfo(const std::string& graphics, const std::string& minutes) {
  return {"Example BBS", "Sys",   "Op",      "COM0",      "38400 BAUD,N,8,1",
          "0",           "Ann",   "Example", "Somewhere", graphics,
          "50",          minutes, "-1"};
}

// One accepted file and the values expected from it. It holds lines, not text, so that the test
// can join them with either line end; what labels a failure.
struct Good {
  const char* what;
  std::string name;
  std::vector<std::string> lines;
  DropKind kind;
  CommType comm;
  int node;
  long seconds;
  std::string real_name, alias;
};

TEST(DropFile, GoodFilesOfEveryKind) {
  // Times are expected in seconds: 30 minutes give 1800, and 108000 in the same field gives 1800
  // as well, being 1800 times 60. For DOOR.SYS the seconds line wins, 1234 over 20 minutes, unless
  // it is 0; then 20 minutes give 1200. The names show that directory and letter case do not
  // matter, and that an unknown name is settled by the content.
  const std::vector<Good> cases = {
      {"DOOR32.SYS, telnet", "DOOR32.SYS", Door32("2", "30"), DropKind::kDoor32, CommType::kTelnet,
       3, 1800, "Ann Example", "Annie"},
      {"DOOR32.SYS, local, any case", "/bbs/node3/door32.Sys", Door32("0", "30"), DropKind::kDoor32,
       CommType::kLocal, 3, 1800, "Ann Example", "Annie"},
      {"WWIV's minutes, which are seconds", "door32.sys", Door32("2", "1800"), DropKind::kDoor32,
       CommType::kTelnet, 3, 1800, "Ann Example", "Annie"},
      {"seconds times 60 again", "door32.sys", Door32("2", "108000"), DropKind::kDoor32,
       CommType::kTelnet, 3, 1800, "Ann Example", "Annie"},
      {"more than a day is a day", "door32.sys", Door32("2", "99999999"), DropKind::kDoor32,
       CommType::kTelnet, 3, kMaxSecondsLeft, "Ann Example", "Annie"},
      {"serial, refused later", "door32.sys", Door32("1", "10"), DropKind::kDoor32,
       CommType::kSerial, 3, 600, "Ann Example", "Annie"},
      {"DOOR32.SYS by content", "drop", Door32("2", " 30 "), DropKind::kDoor32, CommType::kTelnet,
       3, 1800, "Ann Example", "Annie"},
      {"DOOR.SYS, seconds", "DOOR.SYS", DoorSys("GR", "1234", "20"), DropKind::kDoorSys,
       CommType::kLocal, 4, 1234, "Ann Example", "Annie"},
      {"DOOR.SYS, minutes only", "door.sys", DoorSys("GR", "0", "20"), DropKind::kDoorSys,
       CommType::kLocal, 4, 1200, "Ann Example", "Annie"},
      {"DOOR.SYS by content", "call.txt", DoorSys("gr", "60", "1"), DropKind::kDoorSys,
       CommType::kLocal, 4, 60, "Ann Example", "Annie"},
      {"DORINFO1.DEF", "DORINFO1.DEF", DorInfo("1", "45"), DropKind::kDorInfo, CommType::kLocal, 1,
       2700, "Ann Example", "Ann Example"},
      {"DORINFO names its node", "dorinfo7.def", DorInfo("1", "45"), DropKind::kDorInfo,
       CommType::kLocal, 7, 2700, "Ann Example", "Ann Example"},
      {"DORINFOA.DEF is node 10", "DORINFOA.DEF", DorInfo("2", "45"), DropKind::kDorInfo,
       CommType::kLocal, 10, 2700, "Ann Example", "Ann Example"},
  };
  for (const Good& c : cases) {
    // The result must be the same for DOS and Unix line ends.
    for (const std::string end : {"\r\n", "\n"}) {
      const DropResult r = ParseDropFile(c.name, Join(c.lines, end));
      // An assertion, not an expectation, because the checks below dereference r.file.
      ASSERT_TRUE(r.file) << c.what << ": " << r.error;
      EXPECT_EQ(r.file->kind, c.kind) << c.what;
      EXPECT_EQ(r.file->comm, c.comm) << c.what;
      EXPECT_EQ(r.file->node, c.node) << c.what;
      EXPECT_EQ(r.file->seconds_left, c.seconds) << c.what;
      EXPECT_EQ(r.file->real_name, c.real_name) << c.what;
      EXPECT_EQ(r.file->alias, c.alias) << c.what;
      EXPECT_TRUE(r.file->ansi) << c.what;
    }
  }
  EXPECT_EQ(ParseDropFile("door32.sys", Join(Door32("2", "30"), "\n")).file->handle, 5);
}

// Such files are still accepted; only the ansi flag is off. Each kind has its own value for this:
// 0, NG and 0.
TEST(DropFile, EmulationsWithoutAnsiAreTold) {
  EXPECT_FALSE(ParseDropFile("door32.sys", Join(Door32("2", "30", "0"), "\n")).file->ansi);
  EXPECT_FALSE(ParseDropFile("door.sys", Join(DoorSys("NG", "60", "1"), "\n")).file->ansi);
  EXPECT_FALSE(ParseDropFile("dorinfo1.def", Join(DorInfo("0", "45"), "\n")).file->ansi);
}

// One refused file. It holds the whole text, so that it can be empty or contain a NUL, and error
// need only be a part of the message.
struct Bad {
  const char* what;
  std::string name, content, error;
};

TEST(DropFile, BadFilesAreRefusedWithTheirReason) {
  std::vector<std::string> short_door32 = Door32("2", "30");
  short_door32.pop_back();
  std::vector<std::string> short_door_sys = DoorSys("GR", "60", "1");
  short_door_sys.resize(30);
  std::vector<std::string> short_dorinfo = DorInfo("1", "45");
  short_dorinfo.resize(12);
  const std::vector<Bad> cases = {
      {"empty", "door32.sys", "", "DOOR32.SYS has no line 1"},
      {"a line missing", "door32.sys", Join(short_door32, "\r\n"), "DOOR32.SYS has no line 11"},
      {"comm type 3", "door32.sys", Join(Door32("3", "30"), "\n"), "DOOR32.SYS line 1 is not"},
      {"comm type words", "door32.sys", Join(Door32("telnet", "30"), "\n"), "line 1 is not"},
      {"minutes not a number", "door32.sys", Join(Door32("2", "lots"), "\n"), "line 9 is not"},
      {"emulation 5", "door32.sys", Join(Door32("2", "30", "5"), "\n"), "line 10 is not"},
      {"DOOR.SYS short", "door.sys", Join(short_door_sys, "\n"), "DOOR.SYS has no line 31"},
      {"DOOR.SYS without a port", "door.sys",
       Join(
           [] {
             auto l = DoorSys("GR", "60", "1");
             // DoorSys() has no parameter for the port, so its valid first line is overwritten.
             l[0] = "modem";
             return l;
           }(),
           "\n"),
       "DOOR.SYS line 1 is not"},
      {"DOOR.SYS graphics", "door.sys", Join(DoorSys("RIP", "60", "1"), "\n"), "line 20 is not"},
      {"DOOR.SYS time", "door.sys", Join(DoorSys("GR", "x", "y"), "\n"), "line 18 is not"},
      {"DORINFO short", "DORINFO1.DEF", Join(short_dorinfo, "\n"), "DORINFO1.DEF has no line 13"},
      {"DORINFO graphics", "dorinfo1.def", Join(DorInfo("ansi", "45"), "\n"), "line 10 is not"},
      {"a NUL byte", "door32.sys", std::string("2\n\0\n", 4), "NUL byte"},
      {"not a drop file", "notes.txt", "Dear sysop,\nhello\n", "not a drop file"},
      {"too long", "drop", std::string(300, '\n'), "too long"},
  };
  for (const Bad& c : cases) {
    const DropResult r = ParseDropFile(c.name, c.content);
    EXPECT_FALSE(r.file) << c.what;
    // The full message is printed on failure, so that a changed wording can be told from a wrong
    // reason.
    EXPECT_NE(r.error.find(c.error), std::string::npos) << c.what << ": " << r.error;
  }
}

}  // namespace
}  // namespace door
