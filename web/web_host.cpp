#include "web/web_host.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "shell/program.h"
#include "term/cp437.h"

namespace web {

double DelayDeadline(std::optional<double> previous_deadline, double now, double ms,
                     double catch_up_ms) {
  if (previous_deadline && now >= *previous_deadline && now - *previous_deadline <= catch_up_ms) {
    return *previous_deadline + ms;
  }
  return now + ms;
}

namespace {

void ToRgba(const pixels::Image& image, uint8_t* rgba) {
  for (const pixels::Rgb8& p : image.pixels) {
    *rgba++ = p.r;
    *rgba++ = p.g;
    *rgba++ = p.b;
    *rgba++ = 255;
  }
}

}  // namespace

void WebHost::Show(pc::Pc& pc, page::Shown shown) {
  const ScreenState state{pc.text,       pc.dac,           pc.cursor_start,
                          pc.cursor_end, pc.cursor_column, pc.cursor_row};
  if (shown_ && *shown_ == state) {
    page::ShowFrame(nullptr, nullptr, shown);  // the canvas shows it already
    return;
  }
  shown_ = state;
  ToRgba(pixels::Render(pc), frame_.data());
  // The same screen without the cursor, for its off phase: the PC's own state with the cursor
  // hidden for the moment of the picture.
  bool blinks = false;
  const uint8_t start = pc.cursor_start;
  if ((start & pc::kCursorHiddenBit) == 0) {
    pc.cursor_start = static_cast<uint8_t>(start | pc::kCursorHiddenBit);
    ToRgba(pixels::Render(pc), cursor_off_.data());
    pc.cursor_start = start;
    blinks = frame_ != cursor_off_;
  }
  page::ShowFrame(frame_.data(), blinks ? cursor_off_.data() : nullptr, shown);
}

void WebHost::TransferKeys(pc::Pc& pc) {
  if (decoder_.TakeBreak()) pc.break_pending = true;
  // Keys beyond what the queue holds wait in the decoder until the program takes some.
  while (decoder_.HasKey() && !pc.keyboard.Full()) pc.keyboard.Push(decoder_.PopKey());
}

void WebHost::TakeInput(pc::Pc& pc) {
  for (int events = 0; events < kEventsPerPass; ++events) {
    const int size = page::TakeEvent(event_.data(), event_.size());
    if (size < 0) break;
    // The keyboard queue and the decoder's keys are one line of type-ahead, as on the terminal
    // host: the queue takes its share before each slice, so the keys kept are the first typed.
    const std::string_view bytes(event_.data(), static_cast<std::size_t>(size));
    constexpr std::size_t kSlice = term::KeyDecoder::kCapacity / 2;
    for (std::size_t at = 0; at < bytes.size(); at += kSlice) {
      TransferKeys(pc);
      decoder_.Feed(bytes.substr(at, kSlice));
    }
    // A browser hands over each key whole: an Escape left pending is the Escape key itself.
    if (decoder_.Pending()) decoder_.Flush();
  }
  TransferKeys(pc);
}

void WebHost::WaitForKey(pc::Pc& pc) {
  last_deadline_.reset();
  for (;;) {
    TakeInput(pc);
    // Shown before the program goes on: a key is acted on only once the screen it was typed at
    // has been shown.
    Show(pc, page::Shown::kKeyWait);
    if (pc.break_pending || !pc.keyboard.Empty()) return;
    page::WaitForEvent();
  }
}

void WebHost::Delay(pc::Pc& pc, uint16_t ms) {
  const double deadline = DelayDeadline(last_deadline_, page::Now(), ms, kCatchUpLimitMs);
  TakeInput(pc);
  Show(pc, page::Shown::kDelay);
  // A pause is never cut short, not even by Ctrl+Break: the program acts on that at its next
  // key read or text output. Keys typed meanwhile wait in the page until it ends.
  const double left = deadline - page::Now();
  if (left > 0) page::Sleep(left);
  TakeInput(pc);
  last_deadline_ = deadline;
}

void WebHost::Finish(pc::Pc& pc, int exit_code, const MemoryFiles& files) {
  shown_.reset();
  Show(pc, page::Shown::kEnd);
  const std::string address(shell::ContactAddress);
  // What the terminal host leaves on the normal screen, for the page to show as text.
  const std::string message =
      term::Cp437TextToUtf8(exit_code == 0 ? pc.closing_text : pc.exit_message);
  const auto file = files.Files().find(files.LastClosed());
  if (exit_code == 0 && file != files.Files().end()) {
    // The name as the applicant typed it, in code page 437; the page names the download in UTF-8.
    const std::string name = term::Cp437TextToUtf8(file->first);
    page::Ended(exit_code, name.c_str(), file->second.data(), file->second.size(), address.c_str(),
                message.c_str());
  } else {
    page::Ended(exit_code, nullptr, nullptr, 0, address.c_str(), message.c_str());
  }
}

}  // namespace web
