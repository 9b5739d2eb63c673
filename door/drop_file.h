// The drop file a BBS writes for a call before it starts a door: who the caller is, how they are
// connected and how long they may stay. Three kinds are read: DOOR32.SYS (11 lines), DOOR.SYS
// (the 52-line GAP form) and DORINFOn.DEF (13 lines), told apart by the file's name in any case
// and, under any other name, by what it holds. Lines end in CR LF or LF.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace door {

enum class DropKind { kDoor32, kDoorSys, kDorInfo };

// How the caller's bytes reach the door.
enum class CommType { kLocal = 0, kSerial = 1, kTelnet = 2 };

struct DropFile {
  DropKind kind = DropKind::kDoor32;
  // Local: the caller is on standard input and output. Telnet: on the socket `handle`, which
  // the door inherited. DOOR.SYS and DORINFO1.DEF name a serial port, which on a BBS of today
  // is the door's standard input and output: they count as local.
  CommType comm = CommType::kLocal;
  int handle = -1;
  std::string real_name, alias;  // code page 437, as the BBS wrote them
  int node = 0;
  long seconds_left = 0;
  bool ansi = false;  // the caller's terminal takes ANSI (or more)
};

struct DropResult {
  std::optional<DropFile> file;
  std::string error;  // why the file was refused, when it was
};

// At most this long is a call's time, whatever a drop file says: a day.
inline constexpr long kMaxSecondsLeft = 24L * 60 * 60;

// Reads a drop file's content; `name` is the file's name (its directories are ignored).
DropResult ParseDropFile(std::string_view name, std::string_view content);

}  // namespace door
