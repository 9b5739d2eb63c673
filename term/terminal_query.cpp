#include "term/terminal_query.h"

namespace term {

namespace {

// The 24-bit background that the SGR question sets and reads back.
constexpr std::string_view kProbeSgr = "48;2;1;2;3";

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

char Upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// rgb:h/h/h with 1 to 4 hex digits a component, as XParseColor takes it and terminals report.
bool IsRgbColour(std::string_view colour) {
  if (!colour.starts_with("rgb:")) return false;
  colour.remove_prefix(4);
  for (int component = 0; component < 3; ++component) {
    std::size_t digits = 0;
    while (digits < colour.size() && IsHex(colour[digits])) ++digits;
    if (digits == 0 || digits > 4) return false;
    colour.remove_prefix(digits);
    if (component < 2) {
      if (colour.empty() || colour.front() != '/') return false;
      colour.remove_prefix(1);
    }
  }
  return colour.empty();
}

// A number of one or two digits, 0-15, and the rest after it.
std::optional<int> Entry(std::string_view& s) {
  int value = 0;
  std::size_t digits = 0;
  while (digits < s.size() && digits < 3 && s[digits] >= '0' && s[digits] <= '9') {
    value = value * 10 + (s[digits] - '0');
    ++digits;
  }
  if (digits == 0 || digits > 2 || value > 15) return std::nullopt;
  s.remove_prefix(digits);
  return value;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

// Whether SGR parameters read back hold the probe's colour, in any of the forms terminals use:
// 48;2;1;2;3, 48:2:1:2:3 or 48:2::1:2:3 (an empty colour space).
bool HoldsProbeColour(std::string_view parameters) {
  std::string normal = ";";
  for (char c : parameters) {
    const char d = c == ':' ? ';' : c;
    if (d == ';' && normal.back() == ';') continue;
    normal += d;
  }
  normal += ';';
  return normal.find(";" + std::string(kProbeSgr) + ";") != std::string::npos;
}

}  // namespace

Questions QuestionsFor(const TerminalTraits& traits) {
  Questions q;
  if (!traits.addressable || traits.mode == ColourMode::kLinuxConsole ||
      traits.dialect == Dialect::kAnsiBbs) {
    return q;
  }
  q.cursor_style = true;
  q.modes = true;
  if (!traits.multiplexer) {
    q.palette = true;
    q.true_colour = traits.mode != ColourMode::kTrueColour;
  }
  return q;
}

std::string QuestionBytes(const Questions& questions, std::string_view enter) {
  std::string s = questions.modes ? ModeQuestionBytes() : std::string();
  s += enter;
  if (questions.palette) {
    for (int n = 0; n < 16; ++n) s += "\x1b]4;" + std::to_string(n) + ";?\x1b\\";
  }
  if (questions.true_colour) {
    // XTGETTCAP of RGB and Tc, names in hex; then an SGR with a 24-bit colour read back, and
    // the colours as they were (the first frame starts from SGR 0 anyway).
    s += "\x1bP+q524742\x1b\\\x1bP+q5463\x1b\\";
    s += "\x1b[" + std::string(kProbeSgr) + "m\x1bP$qm\x1b\\\x1b[0m";
  }
  if (questions.cursor_style) s += "\x1bP$q q\x1b\\";
  return s;
}

void TerminalAnswers::ControlString(char introducer, std::string_view body) {
  if (introducer == ']') {
    // 4 ; n ; rgb:...
    if (!body.starts_with("4;")) return;
    body.remove_prefix(2);
    const std::optional<int> n = Entry(body);
    if (!n || body.empty() || body.front() != ';') return;
    body.remove_prefix(1);
    if (IsRgbColour(body)) {
      palette_[static_cast<std::size_t>(*n)] = std::string(body);
      ++palette_updates_;
    }
    return;
  }
  if (introducer != 'P' || body.size() < 3) return;
  // DECRQSS answers 1 $ r (valid; some terminals have had 0 for it) and the setting; XTGETTCAP
  // answers 1 + r and the name in hex, = and the value, for a name it knows.
  const std::string_view kind = body.substr(1, 2);
  const char valid = body[0];
  std::string_view rest = body.substr(3);
  if (kind == "$r" && (valid == '0' || valid == '1')) {
    if (rest.ends_with(" q") && rest.size() == 3 && rest[0] >= '0' && rest[0] <= '6') {
      cursor_style_ = rest[0] - '0';
    } else if (rest.ends_with("m") && HoldsProbeColour(rest.substr(0, rest.size() - 1))) {
      true_colour_ = true;
    }
  } else if (kind == "+r" && valid == '1') {
    const std::string_view name = rest.substr(0, rest.find('='));
    if (EqualsIgnoringCase(name, "524742") || EqualsIgnoringCase(name, "5463")) true_colour_ = true;
  }
}

bool TerminalAnswers::WholePalette() const {
  for (const auto& entry : palette_) {
    if (!entry) return false;
  }
  return true;
}

TerminalTraits WithAnswers(const TerminalTraits& traits, const Questions& asked,
                           const TerminalAnswers& answers) {
  TerminalTraits t = traits;
  if (asked.palette && answers.WholePalette()) {
    t.mode = ColourMode::kPalette;
    t.palette = PaletteForm::kOsc4;
  } else if (asked.true_colour && answers.TrueColour()) {
    t.mode = ColourMode::kTrueColour;
  }
  if (asked.cursor_style) t.cursor_style = answers.CursorStyle();
  return t;
}

ModeReports ModesWithAnswers(const Questions& asked, const TerminalAnswers& answers) {
  return asked.modes ? answers.Modes() : ModeReports{};
}

std::string PaletteRestore(const TerminalAnswers& answers, const std::array<bool, 16>& changed) {
  std::string s;
  for (int n = 0; n < 16; ++n) {
    if (!changed[static_cast<std::size_t>(n)]) continue;
    const std::optional<std::string>& reported = answers.PaletteEntry(n);
    if (reported) {
      s += "\x1b]4;" + std::to_string(n) + ";" + *reported + "\x1b\\";
    } else {
      s += "\x1b]104;" + std::to_string(n) + "\x1b\\";
    }
  }
  return s;
}

}  // namespace term
