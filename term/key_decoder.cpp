#include "term/key_decoder.h"

#include <array>
#include <optional>

#include "text/cp437.h"

namespace term {

namespace {

constexpr uint8_t kEsc = 0x1B;
constexpr uint8_t kCtrlC = 0x03;
constexpr uint8_t kCarriageReturn = 0x0D;
constexpr std::string_view kPasteEnd = "\x1b[201~";
constexpr std::size_t kMaxParams = 32;

// PC character codes and scan codes.
constexpr pc::Key kEscapeKey = pc::CharKey(27);
constexpr pc::Key kBackspaceKey = pc::CharKey(8);
constexpr pc::Key kCtrlSpaceKey = pc::ExtendedKey(3);
constexpr uint8_t kShiftTab = 15;

enum Modifier { kPlain, kShift, kCtrl, kAlt };

// The editing and cursor keys, each with its scan code alone, with Ctrl and with Alt. Shift
// leaves them as they are, as on the PC.
struct NavKey {
  uint8_t plain, ctrl, alt;
};
constexpr NavKey kUp{72, 141, 152}, kDown{80, 145, 160}, kRight{77, 116, 157}, kLeft{75, 115, 155},
    kHome{71, 119, 151}, kEnd{79, 117, 159}, kPgUp{73, 132, 153}, kPgDn{81, 118, 161},
    kIns{82, 146, 162}, kDel{83, 147, 163};

pc::Key Nav(const NavKey& key, Modifier m) {
  return pc::ExtendedKey(m == kCtrl ? key.ctrl : m == kAlt ? key.alt : key.plain);
}

// F1 to F10 have consecutive codes in four banks; F11 and F12 came later and sit apart.
pc::Key Function(int n, Modifier m) {
  static constexpr std::array<uint8_t, 4> kBank = {59, 84, 94, 104};  // plain, shift, ctrl, alt
  static constexpr std::array<uint8_t, 4> kF11 = {133, 135, 137, 139};
  const int code = n <= 10 ? kBank[m] + n - 1 : kF11[m] + n - 11;
  return pc::ExtendedKey(static_cast<uint8_t>(code));
}

// The xterm modifier parameter is 1 plus a bit set: 1 Shift, 2 Alt, 4 Ctrl, 8 Meta. A PC key
// has one modifier; Ctrl wins over Alt, Alt over Shift.
Modifier FromParameter(int value) {
  const int bits = value > 1 ? value - 1 : 0;
  if (bits & 4) return kCtrl;
  if (bits & (2 | 8)) return kAlt;
  if (bits & 1) return kShift;
  return kPlain;
}

// The key of a letter final byte, shared by the CSI and SS3 forms.
std::optional<pc::Key> LetterKey(uint8_t final_byte, Modifier m) {
  switch (final_byte) {
    case 'A':
      return Nav(kUp, m);
    case 'B':
      return Nav(kDown, m);
    case 'C':
      return Nav(kRight, m);
    case 'D':
      return Nav(kLeft, m);
    case 'H':
      return Nav(kHome, m);
    case 'F':
      return Nav(kEnd, m);
    case 'P':
      return Function(1, m);
    case 'Q':
      return Function(2, m);
    case 'R':
      return Function(3, m);
    case 'S':
      return Function(4, m);
    default:
      return std::nullopt;
  }
}

// The key of CSI n ~, the VT220 form of the editing and function keys.
std::optional<pc::Key> TildeKey(int n, Modifier m) {
  switch (n) {
    case 1:
    case 7:
      return Nav(kHome, m);
    case 2:
      return Nav(kIns, m);
    case 3:
      return Nav(kDel, m);
    case 4:
    case 8:
      return Nav(kEnd, m);
    case 5:
      return Nav(kPgUp, m);
    case 6:
      return Nav(kPgDn, m);
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
      return Function(n - 10, m);
    case 17:
    case 18:
    case 19:
    case 20:
    case 21:
      return Function(n - 11, m);
    case 23:
    case 24:
      return Function(n - 12, m);
    default:
      return std::nullopt;
  }
}

// The first two numeric parameters of a CSI sequence, an empty or missing one 0, and how many
// there are. Sub-parameters after ':' are ignored. Nothing is allocated: keys come in floods.
struct CsiParameters {
  std::array<int, 2> value{};
  int count = 1;
};

CsiParameters Parameters(std::string_view params) {
  CsiParameters p;
  bool in_sub = false;
  for (char c : params) {
    if (c == ';') {
      ++p.count;
      in_sub = false;
    } else if (c == ':') {
      in_sub = true;
    } else if (c >= '0' && c <= '9' && !in_sub && p.count <= 2) {
      int& v = p.value[static_cast<std::size_t>(p.count - 1)];
      if (v < 100000) v = v * 10 + (c - '0');
    }
  }
  return p;
}

}  // namespace

void KeyDecoder::Feed(std::string_view bytes) {
  for (char c : bytes) Feed(static_cast<uint8_t>(c));
}

void KeyDecoder::Feed(uint8_t b) {
  if (in_paste_) return Paste(b);
  if (answer_.Feed(b) == StatusAnswerScanner::Step::kAnswer) ++status_reports_;
  switch (state_) {
    case State::kGround:
      return Ground(b);
    case State::kEscape:
      return Escape(b);
    case State::kCsi:
      return Csi(b);
    case State::kSs3:
      return Ss3(b);
    case State::kLinuxFunction:
      return LinuxFunction(b);
    case State::kString:
    case State::kStringEscape:
      return String(b);
  }
}

bool KeyDecoder::Pending() const {
  // Inside a paste the bytes that follow always settle what came before, so nothing waits.
  return !in_paste_ && (state_ != State::kGround || !utf8_.empty());
}

bool KeyDecoder::MayBeStatusReport() const {
  // An open control string may be an answer too, and so may CSI ? (a mode report is
  // CSI ? Pd ; Ps $ y).
  const bool report_csi = state_ == State::kCsi && !params_.empty() && params_[0] == '?';
  return !in_paste_ && (answer_.Inside() || report_csi || state_ == State::kString ||
                        state_ == State::kStringEscape);
}

void KeyDecoder::Flush() {
  if (in_paste_) return;
  switch (state_) {
    case State::kGround:
      break;
    case State::kEscape:
      Push(kEscapeKey);
      break;
    // Escape, then O or [, with nothing after them: the keys as typed.
    case State::kSs3:
      if (params_.empty()) PushEscapeThen('O');
      break;
    case State::kCsi:
      if (params_.empty() && !intermediates_) PushEscapeThen('[');
      break;
    case State::kLinuxFunction:
      break;
    case State::kString:
    case State::kStringEscape:
      // Escape and ] or P with nothing after them were typed; anything more was a control
      // string cut off, and is dropped.
      if (string_size_ == 0 && !string_overflow_ && state_ == State::kString &&
          (string_introducer_ == ']' || string_introducer_ == 'P')) {
        PushEscapeThen(static_cast<uint8_t>(string_introducer_));
      }
      break;
  }
  state_ = State::kGround;
  answer_.Reset();
  utf8_.clear();  // a character cut short is dropped
}

int KeyDecoder::TakeStatusReports() {
  const int taken = status_reports_;
  status_reports_ = 0;
  return taken;
}

bool KeyDecoder::TakeBreak() {
  const bool taken = break_;
  break_ = false;
  return taken;
}

void KeyDecoder::Ground(uint8_t b) {
  if (b == kEsc) {
    utf8_.clear();  // a character cut short is dropped
    state_ = State::kEscape;
  } else if (b == kCtrlC) {
    utf8_.clear();
    break_ = true;
  } else {
    Text(b);
  }
}

std::optional<uint32_t> KeyDecoder::TakeCtermAttributes() {
  const std::optional<uint32_t> taken = cterm_attributes_;
  cterm_attributes_.reset();
  return taken;
}

void KeyDecoder::Text(uint8_t b) {
  if (charset_ == Charset::kCp437) {
    if (b == 0x7F) return Push(Nav(kDel, kPlain));
    if (b == 0x00) return Push(kCtrlSpaceKey);
    return Push(pc::CharKey(b));
  }
  if (utf8_.empty()) {
    if (b == 0x7F) return Push(kBackspaceKey);
    if (b == 0x00) return Push(kCtrlSpaceKey);
    if (b < 0x80) return Push(pc::CharKey(b));
  }
  utf8_ += static_cast<char>(b);
  const text::Utf8Char c = text::DecodeUtf8(utf8_);
  if (c.status == text::Utf8Status::kIncomplete) return;
  // Broken bytes are dropped; when they end before b, b may still begin a character.
  const bool retry_b = c.length < utf8_.size();
  utf8_.clear();
  if (c.status == text::Utf8Status::kOk) {
    // The code page's pictures below 20h would reach the program as control keys (an arrow
    // glyph as Esc, a smiley as Ctrl+A), so typed or pasted they count as unmappable.
    const auto ch = text::Cp437FromUnicode(c.code_point);
    if (ch && *ch >= 0x20) Push(pc::CharKey(*ch));
  } else if (retry_b) {
    Text(b);
  }
}

void KeyDecoder::Escape(uint8_t b) {
  state_ = State::kGround;
  if (b == '[' || b == 'O') {
    state_ = b == '[' ? State::kCsi : State::kSs3;
    params_.clear();
    params_overflow_ = false;
    intermediates_ = false;
    intermediate_ = 0;
    return;
  }
  if (b == ']' || b == 'P' || b == '_' || b == '^') {
    state_ = State::kString;
    string_introducer_ = static_cast<char>(b);
    string_size_ = 0;
    string_overflow_ = false;
    return;
  }
  // Any other byte cannot continue a sequence: Escape was a key of its own, typed just before
  // this one (Alt, which a terminal sends the same way, does nothing in the program). Escape
  // pressed twice leaves the second one free to start a sequence.
  Push(kEscapeKey);
  Ground(b);
}

void KeyDecoder::String(uint8_t b) {
  constexpr uint8_t kBell = 0x07, kCancel = 0x18, kSubstitute = 0x1A;
  if (state_ == State::kStringEscape) {
    if (b == '\\') return EndString();
    // An ESC that is no terminator breaks the string off and starts a sequence of its own.
    state_ = State::kEscape;
    return Escape(b);
  }
  if (b == kEsc) {
    state_ = State::kStringEscape;
  } else if (b == kBell && string_introducer_ == ']') {
    EndString();
  } else if (b == kCancel || b == kSubstitute) {
    state_ = State::kGround;  // the string is abandoned
  } else if (string_size_ < string_.size()) {
    string_[string_size_++] = static_cast<char>(b);
  } else {
    string_overflow_ = true;
  }
}

void KeyDecoder::EndString() {
  state_ = State::kGround;
  if (string_overflow_ || sink_ == nullptr) return;
  sink_->ControlString(string_introducer_, std::string_view(string_.data(), string_size_));
}

void KeyDecoder::PushEscapeThen(uint8_t b) {
  Push(kEscapeKey);
  Push(pc::CharKey(b));
}

void KeyDecoder::Csi(uint8_t b) {
  if (b >= 0x30 && b <= 0x3F) {
    // A parameter byte after an intermediate one makes the sequence malformed: it is dropped.
    if (params_.size() < kMaxParams && !intermediates_) {
      params_ += static_cast<char>(b);
    } else {
      params_overflow_ = true;
    }
  } else if (b >= 0x20 && b <= 0x2F) {
    intermediate_ = intermediates_ ? 0 : b;
    intermediates_ = true;
  } else if (b >= 0x40 && b <= 0x7E) {
    state_ = State::kGround;
    DispatchCsi(b);
  } else if (b == 0x7F) {
    // DEL inside a sequence is ignored, as a VT terminal does.
  } else {
    // A control or non-ASCII byte breaks the sequence off; the byte counts on its own. Broken
    // off straight after the bracket, the bytes were typed keys.
    state_ = State::kGround;
    if (params_.empty() && !intermediates_) PushEscapeThen('[');
    Ground(b);
  }
}

void KeyDecoder::DispatchCsi(uint8_t final_byte) {
  if (params_overflow_) return;
  if (intermediates_) {
    // Nothing a key sends; a mode report is an answer.
    if (intermediate_ == '$' && final_byte == 'y') DispatchModeReport();
    return;
  }
  // Private parameters (<, =, >, ?) belong to reports, never to keys.
  if (!params_.empty() && params_[0] >= 0x3C) {
    if (params_[0] == '<' && final_byte == 'c') {
      uint32_t numbers = 0;
      int value = -1;
      for (std::size_t i = 1; i <= params_.size(); ++i) {
        const char c = i < params_.size() ? params_[i] : ';';
        if (c >= '0' && c <= '9') {
          value = (value < 0 ? 0 : value) * 10 + (c - '0');
          if (value > 1000) value = 1000;
        } else {
          if (value >= 0 && value < 32) numbers |= uint32_t{1} << value;
          value = -1;
        }
      }
      cterm_attributes_ = numbers;
    }
    return;
  }
  const CsiParameters p = Parameters(params_);
  const Modifier m = FromParameter(p.count > 1 ? p.value[1] : 1);

  std::optional<pc::Key> key;
  switch (final_byte) {
    case '~':
      if (p.value[0] == 200) {
        in_paste_ = true;
        paste_escape_ = false;
        paste_held_size_ = 0;
        return;
      }
      key = TildeKey(p.value[0], m);
      break;
    // rxvt marks the modifier in the final byte instead: ^ Ctrl, $ Shift, @ Ctrl+Shift.
    case '^':
    case '@':
      // SyncTERM's Insert is CSI @ alone.
      key = charset_ == Charset::kCp437 && params_.empty() ? Nav(kIns, kPlain)
                                                           : TildeKey(p.value[0], kCtrl);
      break;
    case '$':
      key = TildeKey(p.value[0], kShift);
      break;
    // rxvt's shifted arrows.
    case 'a':
    case 'b':
    case 'c':
    case 'd':
      key = LetterKey(static_cast<uint8_t>(final_byte - 'a' + 'A'), kShift);
      break;
    case 'Z':
      key = pc::ExtendedKey(kShiftTab);
      break;
    case 'n':
      // A device status report, counted in Feed when it answers a request; never a key.
      return;
    case '[':
      // The Linux console sends F1 to F5 as ESC [ [ A to ESC [ [ E.
      if (params_.empty()) state_ = State::kLinuxFunction;
      return;
    case 'K':
    case 'V':
    case 'U':
      // SyncTERM's End, Page Up and Page Down; from any other terminal, no key.
      if (charset_ == Charset::kCp437 && params_.empty()) {
        key = Nav(final_byte == 'K' ? kEnd : final_byte == 'V' ? kPgUp : kPgDn, kPlain);
      }
      break;
    default:
      key = LetterKey(final_byte, m);
      break;
  }
  if (key) Push(*key);
}

void KeyDecoder::DispatchModeReport() {
  // ? Pd ; Ps: both numbers present, digits alone; anything else is no report.
  if (sink_ == nullptr || params_.size() < 4 || params_[0] != '?') return;
  std::array<int, 2> value{};
  std::size_t field = 0, digits = 0;
  for (std::size_t i = 1; i < params_.size(); ++i) {
    const char c = params_[i];
    if (c == ';' && field == 0 && digits > 0) {
      field = 1;
      digits = 0;
    } else if (c >= '0' && c <= '9' && digits < 6) {
      value[field] = value[field] * 10 + (c - '0');
      ++digits;
    } else {
      return;
    }
  }
  if (field != 1 || digits == 0) return;
  sink_->ModeReport(value[0], value[1]);
}

void KeyDecoder::Ss3(uint8_t b) {
  if (b >= '0' && b <= '9') {
    // Some terminals put the modifier straight after ESC O, as in ESC O 5 A.
    if (params_.size() < kMaxParams) params_ += static_cast<char>(b);
    return;
  }
  if (b < 0x40 || b > 0x7E) {
    state_ = State::kGround;
    if (params_.empty()) PushEscapeThen('O');
    return Ground(b);
  }
  state_ = State::kGround;
  const Modifier m = FromParameter(params_.empty() ? 1 : Parameters(params_).value[0]);
  if (const auto key = LetterKey(b, m)) return Push(*key);
  // The keypad in application mode: Enter, the operators and digits, rxvt's Ctrl+arrows.
  static constexpr std::string_view kKeypad = "*+,-./0123456789";
  if (b == 'M') return Push(pc::CharKey('\r'));
  if (b == 'X') return Push(pc::CharKey('='));
  if (b >= 'j' && b <= 'y') return Push(pc::CharKey(static_cast<uint8_t>(kKeypad[b - 'j'])));
  if (b >= 'a' && b <= 'd') {
    if (const auto key = LetterKey(static_cast<uint8_t>(b - 'a' + 'A'), kCtrl)) Push(*key);
  }
}

void KeyDecoder::LinuxFunction(uint8_t b) {
  state_ = State::kGround;
  if (b >= 'A' && b <= 'E') return Push(Function(b - 'A' + 1, kPlain));
  if (b < 0x20 || b >= 0x80) Ground(b);
}

void KeyDecoder::Paste(uint8_t b) {
  // Everything up to the end marker is text. Ctrl+C still breaks, so that a paste whose end
  // never comes cannot take it away; other control bytes but CR (Enter) are dropped, since the
  // program would take them for editing keys.
  if (b == kCtrlC) {
    utf8_.clear();
    break_ = true;
    return;
  }
  if (paste_escape_ && b != kEsc) {
    // The terminal's answer to a status request may come while a paste is open (one whose end
    // never comes): it is counted, not typed.
    paste_end_possible_ = paste_end_possible_ && paste_held_size_ + 1 < kPasteEnd.size() &&
                          b == static_cast<uint8_t>(kPasteEnd[paste_held_size_ + 1]);
    if (paste_end_possible_ && paste_held_size_ + 2 == kPasteEnd.size()) {
      paste_escape_ = false;
      paste_held_size_ = 0;
      answer_.Reset();
      in_paste_ = false;
      utf8_.clear();
      return;
    }
    const StatusAnswerScanner::Step step = answer_.Feed(b);
    if (step == StatusAnswerScanner::Step::kAnswer) {
      paste_escape_ = false;
      paste_held_size_ = 0;
      ++status_reports_;
      return;
    }
    if (paste_end_possible_ || step == StatusAnswerScanner::Step::kInside) {
      paste_held_[paste_held_size_++] = static_cast<char>(b);
      return;
    }
  }
  ReleasePasteHeld();
  PasteText(b);
}

void KeyDecoder::ReleasePasteHeld() {
  // The Escape itself is left out: in a paste it would be taken for an editing key.
  for (std::size_t i = 0; i < paste_held_size_; ++i) {
    Text(static_cast<uint8_t>(paste_held_[i]));
  }
  paste_escape_ = false;
  paste_held_size_ = 0;
}

void KeyDecoder::PasteText(uint8_t b) {
  if (b == kEsc) {
    paste_escape_ = true;
    paste_end_possible_ = true;
    answer_.Feed(b);
    return;
  }
  if ((b < 0x20 && b != kCarriageReturn) || b == 0x7F) return;
  Text(b);
}

}  // namespace term
