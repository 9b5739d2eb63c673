// The calls into the page's script (web/page.js), which keeps the canvas, the input events and
// the end of the run.
#include "web/page.h"

#include <emscripten.h>

#include "pixels/screen_pixels.h"

namespace {

// clang-format off
// The pictures are views of the host's buffers, which keep them until the next frame; the
// memory never grows, so the views stay valid.
EM_JS(void, apply_show_frame, (const uint8_t* rgba, const uint8_t* cursor_off, int shown), {
  const size = 640 * 400 * 4;
  const view = (at) => at ? new Uint8ClampedArray(HEAPU8.buffer, at, size) : null;
  applyPage.showFrame(view(rgba), view(cursor_off), shown);
});

EM_JS(int, apply_take_event, (char* buffer, size_t capacity), {
  const bytes = applyPage.takeEvent();
  if (!bytes) return -1;
  const size = Math.min(bytes.length, capacity);
  HEAPU8.set(bytes.subarray(0, size), buffer);
  return size;
});

EM_ASYNC_JS(void, apply_wait_for_event, (), {
  await applyPage.eventWaiting();
});

EM_ASYNC_JS(void, apply_sleep, (double ms), {
  await new Promise((resolve) => setTimeout(resolve, ms));
});

EM_JS(double, apply_now, (), {
  return performance.now();
});

EM_JS(void, apply_set_title, (const char* utf8), {
  document.title = UTF8ToString(utf8);
});

EM_JS(void, apply_ended, (int exit_code, const char* file, const char* bytes, size_t size,
                          const char* address, const char* message), {
  applyPage.ended({
    exitCode: exit_code,
    file: file ? UTF8ToString(file) : null,
    bytes: file ? HEAPU8.slice(bytes, bytes + size) : null,
    address: UTF8ToString(address),
    message: UTF8ToString(message),
  });
});
// clang-format on

}  // namespace

namespace web::page {

static_assert(pixels::kWidth == 640 && pixels::kHeight == 400, "the page's canvas is 640 x 400");

void ShowFrame(const uint8_t* rgba, const uint8_t* cursor_off, Shown shown) {
  apply_show_frame(rgba, cursor_off, static_cast<int>(shown));
}

int TakeEvent(char* buffer, std::size_t capacity) {
  return apply_take_event(buffer, capacity);
}

void WaitForEvent() {
  apply_wait_for_event();
}

void Sleep(double ms) {
  apply_sleep(ms);
}

double Now() {
  return apply_now();
}

void SetTitle(const char* utf8) {
  apply_set_title(utf8);
}

void Ended(int exit_code, const char* file, const char* bytes, std::size_t size,
           const char* address, const char* message) {
  apply_ended(exit_code, file, bytes, size, address, message);
}

}  // namespace web::page
