// The terminal's private modes the host sets while it has the terminal, what the terminal
// reported of each before (DECRQM, CSI ? Pd $ p, answered CSI ? Pd ; Ps $ y), and the bytes that
// set them and give them back. Only what the host changed is put back, to what was reported; a
// mode the terminal did not report gets xterm's default back, which is also what it had unless
// something before the program changed it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace term {

struct HostMode {
  int number;  // the DEC private mode
  bool on;     // the state the host wants it in; xterm's default is the other one
};

// In the order they are set.
inline constexpr std::array<HostMode, 4> kHostModes = {{
    {1049, true},  // the alternate screen, the cursor saved with it
    {2004, true},  // bracketed paste
    {7, false},    // autowrap: writing the last column must never scroll
    {25, false},   // the cursor, hidden until a frame shows it
}};

// What DECRPM's Ps says of a mode: 0 not recognised, 1 set, 2 reset, 3 permanently set,
// 4 permanently reset.
enum class ModeReport : uint8_t {
  kUnknown = 0,
  kSet = 1,
  kReset = 2,
  kPermanentlySet = 3,
  kPermanentlyReset = 4,
};

// The reports of kHostModes, by index there; kUnknown where none came.
struct ModeReports {
  std::array<ModeReport, kHostModes.size()> report{};

  // The index in kHostModes of a mode, if the host sets it.
  static std::optional<std::size_t> IndexOf(int number);
  // Takes a DECRPM answer; an answer for a mode the host does not set, or with a Ps past 4, is
  // ignored.
  void Take(int number, int state);
  ModeReport Of(int number) const;
};

// The DECRQM questions, one for each mode the host sets. They go before the modes are set, so
// that the answers tell the modes as the host found them.
std::string ModeQuestionBytes();

// The bytes that set every mode not already in the host's state by the reports: all of them
// where nothing was reported. A mode reported permanent is left alone.
std::string EnterModes(const ModeReports& reports);

// The bytes that give the modes back: each one the host changed gets its reported state, one
// not reported xterm's default; a mode that was already in the host's state is not touched,
// unless it is the cursor's visibility and a frame showed the cursor (cursor_shown), which then
// gets hidden again.
std::string LeaveModes(const ModeReports& reports, bool cursor_shown);

}  // namespace term
