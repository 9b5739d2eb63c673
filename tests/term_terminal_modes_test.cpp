#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <map>
#include <set>
#include <string>
#include <string_view>

#include "term/terminal_modes.h"

namespace term {
namespace {

using R = ModeReport;

// The reports of 1049, 2004, 7 and 25, the order of kHostModes.
ModeReports Reports(R alternate, R paste, R wrap, R cursor) {
  return ModeReports{{alternate, paste, wrap, cursor}};
}

TEST(TerminalModesTest, TheModesTheHostSets) {
  EXPECT_EQ(ModeQuestionBytes(), "\x1b[?1049$p\x1b[?2004$p\x1b[?7$p\x1b[?25$p");
  EXPECT_EQ(EnterModes({}), "\x1b[?1049h\x1b[?2004h\x1b[?7l\x1b[?25l");
  EXPECT_EQ(ModeReports::IndexOf(25), 3u);
  EXPECT_EQ(ModeReports::IndexOf(1), std::nullopt);
  ModeReports reports;
  reports.Take(7, 2);
  reports.Take(25, 5);
  reports.Take(1, 1);
  EXPECT_EQ(reports.Of(7), R::kReset);
  EXPECT_EQ(reports.Of(25), R::kUnknown) << "no such state";
  EXPECT_EQ(reports.Of(1), R::kUnknown) << "not a mode the host sets";
}

// What goes out on the way in and on the way out for the reports that matter: nothing reported
// is today's full set and xterm's defaults back; a mode found as the host wants it is neither set
// nor put back, the cursor only hidden again where a frame showed it.
TEST(TerminalModesTest, OnlyWhatWasChangedIsPutBack) {
  const R u = R::kUnknown, s = R::kSet, r = R::kReset;
  struct Case {
    const char* what;
    ModeReports reports;
    bool cursor_shown;
    std::string enter, leave;
  };
  const std::string all_in = "\x1b[?1049h\x1b[?2004h\x1b[?7l\x1b[?25l";
  const std::string all_out = "\x1b[?2004l\x1b[?7h\x1b[?25h\x1b[?1049l";
  const Case cases[] = {
      {"nothing reported", {}, true, all_in, all_out},
      {"nothing reported, the cursor never shown", {}, false, all_in, all_out},
      {"xterm's defaults reported", Reports(r, r, s, s), true, all_in, all_out},
      {"the cursor hidden before, never shown", Reports(r, r, s, r), false,
       "\x1b[?1049h\x1b[?2004h\x1b[?7l", "\x1b[?2004l\x1b[?7h\x1b[?1049l"},
      {"the cursor hidden before, shown by a frame", Reports(r, r, s, r), true,
       "\x1b[?1049h\x1b[?2004h\x1b[?7l", "\x1b[?2004l\x1b[?7h\x1b[?25l\x1b[?1049l"},
      {"autowrap off before", Reports(r, r, r, s), true, "\x1b[?1049h\x1b[?2004h\x1b[?25l",
       "\x1b[?2004l\x1b[?25h\x1b[?1049l"},
      {"autowrap off before, the rest not reported", Reports(u, u, r, u), true,
       "\x1b[?1049h\x1b[?2004h\x1b[?25l", "\x1b[?2004l\x1b[?25h\x1b[?1049l"},
      {"bracketed paste on before", Reports(r, s, s, s), true, "\x1b[?1049h\x1b[?7l\x1b[?25l",
       "\x1b[?7h\x1b[?25h\x1b[?1049l"},
      {"in the alternate screen before", Reports(s, r, s, s), true, "\x1b[?2004h\x1b[?7l\x1b[?25l",
       "\x1b[?2004l\x1b[?7h\x1b[?25h"},
      {"everything as the host wants it", Reports(s, s, r, r), false, "", ""},
      {"everything as the host wants it, the cursor shown", Reports(s, s, r, r), true, "",
       "\x1b[?25l"},
      {"permanently set or reset, either way",
       Reports(R::kPermanentlyReset, R::kPermanentlySet, R::kPermanentlySet, R::kPermanentlyReset),
       true, "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(EnterModes(c.reports), c.enter) << c.what;
    EXPECT_EQ(LeaveModes(c.reports, c.cursor_shown), c.leave) << c.what;
  }
}

// A terminal's private modes: DECSET and DECRST of the modes it has, a permanent one unchanged;
// anything else it is sent is an error.
struct ModeModel {
  std::map<int, bool> on;
  std::set<int> permanent;
  std::set<int> touched;  // the modes the last Apply set or reset
  std::string errors;

  void Apply(std::string_view bytes) {
    touched.clear();
    while (!bytes.empty()) {
      const std::size_t end = bytes.find_first_of("hl");
      if (!bytes.starts_with("\x1b[?") || end == std::string_view::npos) {
        errors += "unknown bytes;";
        return;
      }
      const int mode = std::stoi(std::string(bytes.substr(3, end - 3)));
      if (!on.contains(mode)) errors += "unknown mode " + std::to_string(mode) + ";";
      touched.insert(mode);
      if (!permanent.contains(mode)) on[mode] = bytes[end] == 'h';
      bytes.remove_prefix(end + 1);
    }
  }
};

// Every combination of reports, each true to the terminal (a mode not reported has xterm's
// default), with the cursor shown by a frame or not: the way in brings every mode the terminal
// lets change to the host's state and touches no mode already there; the way out brings every
// mode back as it was and touches only what changed at some time (all the host sets, where
// nothing was reported, as before reports were asked for).
TEST(TerminalModesTest, EveryCombinationOfReportsComesBackAsItWas) {
  constexpr std::array<R, 5> kStates = {R::kUnknown, R::kSet, R::kReset, R::kPermanentlySet,
                                        R::kPermanentlyReset};
  int combinations = 0;
  for (int code = 0; code < 5 * 5 * 5 * 5; ++code) {
    ModeReports reports;
    for (std::size_t i = 0, c = static_cast<std::size_t>(code); i < 4; ++i, c /= 5) {
      reports.report[i] = kStates[c % 5];
    }
    for (bool cursor_shown : {false, true}) {
      ++combinations;
      ModeModel terminal;
      for (std::size_t i = 0; i < kHostModes.size(); ++i) {
        const HostMode& mode = kHostModes[i];
        const R report = reports.report[i];
        terminal.on[mode.number] =
            report == R::kUnknown ? !mode.on : report == R::kSet || report == R::kPermanentlySet;
        if (report == R::kPermanentlySet || report == R::kPermanentlyReset) {
          terminal.permanent.insert(mode.number);
        }
      }
      const std::map<int, bool> before = terminal.on;
      const std::string what =
          "combination " + std::to_string(code) + (cursor_shown ? ", the cursor shown" : "");

      terminal.Apply(EnterModes(reports));
      for (std::size_t i = 0; i < kHostModes.size(); ++i) {
        const HostMode& mode = kHostModes[i];
        if (!terminal.permanent.contains(mode.number)) {
          EXPECT_EQ(terminal.on[mode.number], mode.on) << what << ": mode " << mode.number;
        }
        const bool needed =
            reports.report[i] == R::kUnknown ||
            (!terminal.permanent.contains(mode.number) && before.at(mode.number) != mode.on);
        EXPECT_EQ(terminal.touched.contains(mode.number), needed)
            << what << ": mode " << mode.number << " on the way in";
      }
      const std::map<int, bool> entered = terminal.on;
      if (cursor_shown) terminal.Apply("\x1b[?25h");
      const std::map<int, bool> in_use = terminal.on;

      terminal.Apply(LeaveModes(reports, cursor_shown));
      EXPECT_EQ(terminal.on, before) << what;
      for (std::size_t i = 0; i < kHostModes.size(); ++i) {
        const int number = kHostModes[i].number;
        // Changed at any time: the way out is made before the last frame is known.
        const bool changed =
            entered.at(number) != before.at(number) || in_use.at(number) != before.at(number);
        const bool needed = changed || reports.report[i] == R::kUnknown;
        EXPECT_EQ(terminal.touched.contains(number), needed)
            << what << ": mode " << number << " on the way out";
      }
      EXPECT_EQ(terminal.errors, "") << what;
    }
  }
  EXPECT_EQ(combinations, 1250);
}

}  // namespace
}  // namespace term
