#include "term/terminal_modes.h"

namespace term {

namespace {

constexpr int kCursorVisible = 25;
constexpr int kAlternateScreen = 1049;

void AppendMode(std::string& s, int number, bool on) {
  s += "\x1b[?";
  s += std::to_string(number);
  s += on ? 'h' : 'l';
}

// Whether the report says the mode is in state `on` and may be changed.
bool Reported(ModeReport report, bool on) {
  return report == (on ? ModeReport::kSet : ModeReport::kReset);
}

bool Permanent(ModeReport report) {
  return report == ModeReport::kPermanentlySet || report == ModeReport::kPermanentlyReset;
}

}  // namespace

std::optional<std::size_t> ModeReports::IndexOf(int number) {
  for (std::size_t i = 0; i < kHostModes.size(); ++i) {
    if (kHostModes[i].number == number) return i;
  }
  return std::nullopt;
}

void ModeReports::Take(int number, int state) {
  const std::optional<std::size_t> i = IndexOf(number);
  if (!i || state < 0 || state > 4) return;
  report[*i] = static_cast<ModeReport>(state);
}

ModeReport ModeReports::Of(int number) const {
  const std::optional<std::size_t> i = IndexOf(number);
  return i ? report[*i] : ModeReport::kUnknown;
}

std::string ModeQuestionBytes() {
  std::string s;
  for (const HostMode& mode : kHostModes) s += "\x1b[?" + std::to_string(mode.number) + "$p";
  return s;
}

std::string EnterModes(const ModeReports& reports) {
  std::string s;
  for (std::size_t i = 0; i < kHostModes.size(); ++i) {
    const ModeReport report = reports.report[i];
    if (Permanent(report) || Reported(report, kHostModes[i].on)) continue;
    AppendMode(s, kHostModes[i].number, kHostModes[i].on);
  }
  return s;
}

std::string LeaveModes(const ModeReports& reports, bool cursor_shown) {
  std::string s;
  auto leave = [&](std::size_t i) {
    const HostMode& mode = kHostModes[i];
    const ModeReport report = reports.report[i];
    if (Permanent(report)) return;
    if (Reported(report, mode.on)) {
      // Found as the host wants it: only the frames may have changed it since.
      if (mode.number == kCursorVisible && cursor_shown) AppendMode(s, mode.number, mode.on);
      return;
    }
    // Reported in the other state, or not at all: xterm's default, the other state too.
    AppendMode(s, mode.number, !mode.on);
  };
  // The alternate screen is left last, once everything else is back.
  for (std::size_t i = 0; i < kHostModes.size(); ++i) {
    if (kHostModes[i].number != kAlternateScreen) leave(i);
  }
  for (std::size_t i = 0; i < kHostModes.size(); ++i) {
    if (kHostModes[i].number == kAlternateScreen) leave(i);
  }
  return s;
}

}  // namespace term
