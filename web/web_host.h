// The emulated PC in a browser: input events through the terminal protocol's key decoder into
// the keyboard queue (so keys, code page 437 and type-ahead behave as on the terminal host),
// frames as the PC's pixels on a canvas, delays on the browser's clock. The program's blocking
// waits return to the browser while they wait; the build makes that possible without the
// program knowing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pc/pc.h"
#include "pixels/screen_pixels.h"
#include "term/key_decoder.h"
#include "web/memory_files.h"
#include "web/page.h"

namespace web {

// When a delay of ms asked for at now ends: counted from the previous delay's deadline when it
// follows that one within catch_up_ms, so that the time spent drawing between the steps of a
// fade does not add up; otherwise from now.
double DelayDeadline(std::optional<double> previous_deadline, double now, double ms,
                     double catch_up_ms);

class WebHost final : public pc::Host {
 public:
  static constexpr double kCatchUpLimitMs = 50;
  // Input events handled in one pass, at most: every event the page holds (it keeps no more),
  // as the terminal host reads all its terminal has sent, so that the decoder and the keyboard
  // queue alone bound the type-ahead, and a Ctrl+C behind a flood of keys is seen.
  static constexpr int kEventsPerPass = 8192;
  // The largest input event taken: a paste of a whole form and more, as UTF-8.
  static constexpr std::size_t kEventCapacity = std::size_t{64} * 1024;

  void WaitForKey(pc::Pc& pc) override;
  void Delay(pc::Pc& pc, uint16_t ms) override;

  // The program has ended with exit_code: its last screen stays, and the page offers what it
  // leaves behind.
  void Finish(pc::Pc& pc, int exit_code, const MemoryFiles& files);

 private:
  // What a frame depends on: when none of it changed, the canvas already shows it.
  struct ScreenState {
    std::array<uint8_t, pc::kTextBytes> text{};
    std::array<pc::Rgb, 256> dac{};
    uint8_t cursor_start = 0, cursor_end = 0, cursor_column = 0, cursor_row = 0;
    friend bool operator==(const ScreenState&, const ScreenState&) = default;
  };

  void Show(pc::Pc& pc, page::Shown shown);
  void TakeInput(pc::Pc& pc);
  void TransferKeys(pc::Pc& pc);

  term::KeyDecoder decoder_;
  std::optional<double> last_deadline_;
  std::optional<ScreenState> shown_;
  std::array<char, kEventCapacity> event_{};
  static constexpr std::size_t kFrameBytes =
      static_cast<std::size_t>(pixels::kWidth) * pixels::kHeight * 4;
  std::array<uint8_t, kFrameBytes> frame_{}, cursor_off_{};
};

}  // namespace web
