// What the page's script does for the web host: the browser side of the screen, the keyboard,
// the clock and the end. Each call crosses from WebAssembly into the page's script.
#pragma once

#include <cstddef>
#include <cstdint>

namespace web::page {

enum class Shown : int { kKeyWait = 0, kDelay = 1, kEnd = 2 };

// Puts a frame on the canvas: 640 x 400 pixels of RGBA, row after row. cursor_off, when not
// null, is the same frame without the cursor, which the page shows in the cursor's off phase.
// Both stay as they are until the next call, which the page may rely on; rgba null: the
// screen is unchanged.
void ShowFrame(const uint8_t* rgba, const uint8_t* cursor_off, Shown shown);

// Copies the next input event the page has taken (a key's bytes as a terminal sends them, or a
// whole paste) into buffer and returns its size; -1 when none is waiting.
int TakeEvent(char* buffer, std::size_t capacity);

// Returns once an input event is waiting; the browser runs meanwhile.
void WaitForEvent();

// Returns after ms milliseconds; the browser runs meanwhile and input events wait.
void Sleep(double ms);

// Milliseconds on a monotonic clock.
double Now();

// Sets the page's title.
void SetTitle(const char* utf8);

// The program has ended with exit_code; file names the application file it wrote (null: none),
// with its bytes; address is where the applicant sends it; message is what the program leaves
// behind as text (its closing lines, or what it said when it stopped), as UTF-8 with CR LF.
void Ended(int exit_code, const char* file, const char* bytes, std::size_t size,
           const char* address, const char* message);

}  // namespace web::page
