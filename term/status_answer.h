// The terminal's answer to a device status request (CSI 5 n): ESC [, a parameter of at most
// kMaxDigits digits whose value is 0 (all is well; left out it is 0) or 3 (a malfunction), and
// n. Recognised a byte at a time, with no allocation and no library call, so that a signal
// handler may use it as well as the key decoder.
#pragma once

#include <cstdint>

namespace term {

class StatusAnswerScanner {
 public:
  // Longer parameters are nothing a terminal answers with; the bound keeps what a caller holds
  // back while a candidate is open small.
  static constexpr int kMaxDigits = 8;

  enum class Step : uint8_t {
    kOutside,  // the bytes so far are no answer, nor the start of one
    kInside,   // the bytes since the last ESC may still become an answer
    kAnswer,   // this byte ended an answer
  };

  // An ESC always starts a new candidate, whatever came before.
  constexpr Step Feed(uint8_t b) {
    if (b == 0x1B) {
      state_ = State::kEscape;
      digits_ = 0;
      value_ = 0;
      return Step::kInside;
    }
    const State state = state_;
    state_ = State::kOutside;
    if (state == State::kEscape) {
      if (b != '[') return Step::kOutside;
      state_ = State::kParameter;
      return Step::kInside;
    }
    if (state != State::kParameter) return Step::kOutside;
    if (b >= '0' && b <= '9' && digits_ < kMaxDigits) {
      ++digits_;
      // Any value past 3 is no answer; it stays at 4 so that it cannot overflow.
      const int value = value_ * 10 + (b - '0');
      value_ = static_cast<uint8_t>(value > 3 ? 4 : value);
      state_ = State::kParameter;
      return Step::kInside;
    }
    if (b == 'n' && (value_ == 0 || value_ == 3)) return Step::kAnswer;
    return Step::kOutside;
  }

  constexpr bool Inside() const { return state_ != State::kOutside; }
  constexpr void Reset() { state_ = State::kOutside; }

 private:
  enum class State : uint8_t { kOutside, kEscape, kParameter };
  State state_ = State::kOutside;
  uint8_t digits_ = 0;
  uint8_t value_ = 0;
};

}  // namespace term
