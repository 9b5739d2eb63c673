/*
 * Reads the three drop file formats into one DropFile. ParseDropFile splits the content into lines
 * and picks a format by the file's name, or by the content when the name says nothing. The parser
 * for that format then takes its fields from fixed line positions, and the first field that does
 * not hold up ends the parse with an error naming its line. Nothing here touches the disk or the
 * connection.
 */
#include "door/drop_file.h"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

namespace door {

namespace {

// Drop files are small; anything longer is not one.
constexpr std::size_t kMaxLines = 200;

// The views point into `content`, which must outlive them. Blank lines are kept, because fields
// are found by position. "a\r\nb\n" gives "a" and "b", with no empty third line.
std::vector<std::string_view> Lines(std::string_view content) {
  std::vector<std::string_view> lines;
  // The <= lets one line beyond the limit in, and that 201st line is how ParseDropFile sees that
  // the file is too long.
  while (!content.empty() && lines.size() <= kMaxLines) {
    const std::size_t end = content.find('\n');
    std::string_view line = content.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    content.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A whole number, spaces around it allowed; nullopt for anything else.
std::optional<long> Number(std::string_view s) {
  s = Trim(s);
  long value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  // from_chars stops at the first character it cannot use, so "12a" is caught by `end` falling
  // short. A number too big for long comes back as an error. "-5" is accepted, which leaves the
  // range to the callers.
  if (s.empty() || error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// A serial port's name as DOOR.SYS and DORINFO1.DEF write it: COM0 (local) to COM99, maybe with
// a colon.
bool IsComPort(std::string_view s) {
  const std::string port = Lower(Trim(s));
  // With at least four characters, `digits` holds one or more, so back() is valid. "COM1:" leaves
  // "1", while "COM:" leaves nothing and is refused.
  if (port.size() < 4 || !port.starts_with("com")) return false;
  std::string_view digits = std::string_view(port).substr(3);
  if (digits.back() == ':') digits.remove_suffix(1);
  return !digits.empty() && digits.size() <= 2 &&
         std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Minutes left as BBSes write them: WWIV writes seconds there (60 times the minutes), some
// write seconds times 60 again. A count beyond a day is taken as the smaller unit.
long SecondsFromMinutes(long minutes) {
  if (minutes <= 0) return 0;
  // 30 becomes 1800 seconds. 1800 is over 1440, so it is taken as seconds already unless it
  // exceeds kMaxSecondsLeft, in which case it is divided by 60.
  long seconds = minutes;
  if (minutes <= 24L * 60)
    seconds = minutes * 60;
  else if (minutes > kMaxSecondsLeft)
    seconds = minutes / 60;
  return std::min(seconds, kMaxSecondsLeft);
}

std::string Missing(std::string_view kind, std::size_t line, std::string_view what) {
  return std::string(kind) + " has no line " + std::to_string(line) + " (" + std::string(what) +
         ")";
}

std::string Bad(std::string_view kind, std::size_t line, std::string_view what) {
  return std::string(kind) + " line " + std::to_string(line) + " is not " + std::string(what);
}

DropResult Door32(const std::vector<std::string_view>& lines) {
  constexpr std::string_view kKind = "DOOR32.SYS";
  if (lines.size() < 11) return {std::nullopt, Missing(kKind, lines.size() + 1, "11 are needed")};
  DropFile f;
  f.kind = DropKind::kDoor32;
  const auto comm = Number(lines[0]);
  if (!comm || *comm < 0 || *comm > 2) {
    return {std::nullopt, Bad(kKind, 1, "a comm type (0 local, 1 serial, 2 telnet)")};
  }
  f.comm = static_cast<CommType>(*comm);
  const auto handle = Number(lines[1]);
  // The handle is checked for every comm type, so a local call's file needs a number here too.
  if (!handle || *handle < 0 || *handle > 1000000) return {std::nullopt, Bad(kKind, 2, "a handle")};
  f.handle = static_cast<int>(*handle);
  f.real_name = std::string(Trim(lines[5]));
  f.alias = std::string(Trim(lines[6]));
  const auto minutes = Number(lines[8]);
  if (!minutes) return {std::nullopt, Bad(kKind, 9, "the minutes left")};
  f.seconds_left = SecondsFromMinutes(*minutes);
  const auto emulation = Number(lines[9]);
  if (!emulation || *emulation < 0 || *emulation > 4) {
    return {std::nullopt, Bad(kKind, 10, "an emulation (0 to 4)")};
  }
  f.ansi = *emulation != 0;
  const auto node = Number(lines[10]);
  if (!node || *node < 0 || *node > 65535) return {std::nullopt, Bad(kKind, 11, "a node number")};
  f.node = static_cast<int>(*node);
  return {f, {}};
}

DropResult DoorSys(const std::vector<std::string_view>& lines) {
  constexpr std::string_view kKind = "DOOR.SYS";
  // Lines past the alias say nothing a door needs; some BBSes leave them out.
  if (lines.size() < 36) return {std::nullopt, Missing(kKind, lines.size() + 1, "36 are needed")};
  DropFile f;
  f.kind = DropKind::kDoorSys;
  if (!IsComPort(lines[0])) return {std::nullopt, Bad(kKind, 1, "a port such as COM0:")};
  const auto node = Number(lines[3]);
  if (!node || *node < 0 || *node > 65535) return {std::nullopt, Bad(kKind, 4, "a node number")};
  f.node = static_cast<int>(*node);
  f.real_name = std::string(Trim(lines[9]));
  const auto seconds = Number(lines[17]);
  const auto minutes = Number(lines[18]);
  if (!seconds && !minutes) return {std::nullopt, Bad(kKind, 18, "the seconds left")};
  if (seconds && *seconds > 0) {
    f.seconds_left = std::min(*seconds, kMaxSecondsLeft);
  } else {
    f.seconds_left = minutes ? SecondsFromMinutes(*minutes) : 0;
  }
  const std::string graphics = Lower(Trim(lines[19]));
  if (graphics != "gr" && graphics != "ng" && graphics != "7e") {
    return {std::nullopt, Bad(kKind, 20, "GR, NG or 7E")};
  }
  // NG and 7E are valid answers, but both mean no ANSI.
  f.ansi = graphics == "gr";
  f.alias = std::string(Trim(lines[35]));
  // A blank alias line falls back on the real name, so the caller still has something to be called
  // by.
  if (f.alias.empty()) f.alias = f.real_name;
  return {f, {}};
}

DropResult DorInfo(const std::vector<std::string_view>& lines, int node) {
  constexpr std::string_view kKind = "DORINFO1.DEF";
  if (lines.size() < 13) return {std::nullopt, Missing(kKind, lines.size() + 1, "13 are needed")};
  DropFile f;
  f.kind = DropKind::kDorInfo;
  f.node = node;
  if (!IsComPort(lines[3])) return {std::nullopt, Bad(kKind, 4, "a port such as COM0")};
  const std::string_view first = Trim(lines[6]), last = Trim(lines[7]);
  f.real_name = std::string(first);
  // A caller with only a first name gets no trailing space.
  if (!last.empty()) f.real_name += " " + std::string(last);
  // No separate alias is read from this format, so the real name serves as both.
  f.alias = f.real_name;
  const auto graphics = Number(lines[9]);
  if (!graphics || *graphics < 0 || *graphics > 3) {
    return {std::nullopt, Bad(kKind, 10, "a graphics mode (0 ASCII, 1 ANSI)")};
  }
  f.ansi = *graphics != 0;
  const auto minutes = Number(lines[11]);
  if (!minutes) return {std::nullopt, Bad(kKind, 12, "the minutes left")};
  f.seconds_left = SecondsFromMinutes(*minutes);
  return {f, {}};
}

// DORINFOn.DEF names its node: 1 to 9, then A for 10 on. 0 when the name is not one.
int DorInfoNode(std::string_view lower_name) {
  if (lower_name == "dorinfo.def") return 1;
  // "dorinfo3.def" has 12 characters with the node at index 7. '3' gives 3 and 'b' gives 11; '0'
  // gives 0, which sends the file on to be judged by its content.
  if (lower_name.size() != 12 || !lower_name.starts_with("dorinfo") ||
      !lower_name.ends_with(".def")) {
    return 0;
  }
  const char c = lower_name[7];
  if (c >= '1' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  return 0;
}

}  // namespace

// A known name settles the format: a file called door.sys with other content is refused by
// DoorSys, not tried as another kind.
DropResult ParseDropFile(std::string_view name, std::string_view content) {
  const std::size_t slash = name.rfind('/');
  if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
  const std::string lower = Lower(name);
  if (content.find('\0') != std::string_view::npos) {
    return {std::nullopt, "the drop file holds a NUL byte: it is not a drop file"};
  }
  const std::vector<std::string_view> lines = Lines(content);
  if (lines.size() > kMaxLines) return {std::nullopt, "the drop file is too long for one"};
  if (lower == "door32.sys") return Door32(lines);
  if (lower == "door.sys") return DoorSys(lines);
  if (const int node = DorInfoNode(lower); node > 0) return DorInfo(lines, node);
  // Another name: what it holds tells. DOOR.SYS starts with its port, DORINFO1.DEF has it on
  // line 4, DOOR32.SYS starts with a comm type.
  if (!lines.empty() && IsComPort(lines[0])) return DoorSys(lines);
  // The name gives no node here, so 1 stands in. This test comes before the DOOR32.SYS one because
  // a first line that happens to be a number would match there too.
  if (lines.size() >= 4 && IsComPort(lines[3])) return DorInfo(lines, 1);
  if (!lines.empty() && Number(lines[0])) return Door32(lines);
  return {std::nullopt, "not a drop file (DOOR32.SYS, DOOR.SYS or DORINFO1.DEF)"};
}

}  // namespace door
