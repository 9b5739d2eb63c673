// Figures of the picture readers on files made to exhaust them: the time per megabyte and the
// most heap held at once while each is read, against plain text. Prints, asserts nothing.
#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "tools/artwork.h"

namespace {

// Heap bytes held now, and the most held since main last reset the peak. They are plain counters,
// so they hold only while one thread allocates.
std::size_t g_live = 0, g_peak = 0;

struct Input {
  const char* name;
  std::string head, unit, tail;
};

// Adds whole units only, so the text stays within bytes until the tail goes on: the four-byte
// erase fits 16,777,216 times into 64 MiB.
std::string Repeated(const Input& input, std::size_t bytes) {
  std::string out = input.head;
  while (out.size() + input.unit.size() <= bytes) out += input.unit;
  return out + input.tail;
}

}  // namespace

void* operator new(std::size_t size) {
  // malloc may answer a request for 0 bytes with null, which the next line would take for
  // exhaustion.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p == nullptr) throw std::bad_alloc();
  // Counted at the block's usable size, since delete can ask for the same figure from the pointer
  // alone and so takes off exactly what was added.
  g_live += malloc_usable_size(p);
  if (g_live > g_peak) g_peak = g_live;
  return p;
}
void* operator new[](std::size_t size) {
  return operator new(size);
}
void operator delete(void* p) noexcept {
  if (p != nullptr) g_live -= malloc_usable_size(p);
  std::free(p);
}
void operator delete[](void* p) noexcept {
  operator delete(p);
}
void operator delete(void* p, std::size_t) noexcept {
  operator delete(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  operator delete(p);
}

int main() {
  constexpr std::size_t kBytes = std::size_t{64} << 20;
  const Input inputs[] = {
      {"plain text, wrapping off", "\x1B[?7l", "x", ""},
      {"erase the screen (ESC[2J)", "", "\x1B[2J", ""},
      {"colours and erases of every kind", "", "\x1B[41m\x1B[2J\x1B[42mx\x1B[K\r\x1B[5;5H\x1B[J",
       ""},
      {"a character and an erase to the row's end", "", "x\x1B[K\r", ""},
      {"one sequence of semicolons", "\x1B[", ";", "m"},
      {"one sequence of digits", "\x1B[", "7", "m"},
  };
  std::printf("%-44s %10s %12s  %s\n", "ANSI file of 64 MiB", "ms / MiB", "peak heap", "outcome");
  for (const Input& input : inputs) {
    const std::string bytes = Repeated(input, kBytes);
    // Taken once the input is built, so its 64 MiB count in both figures and drop out of the
    // difference.
    const std::size_t before = g_live;
    g_peak = g_live;
    std::string outcome = "read";
    const auto start = std::chrono::steady_clock::now();
    try {
      art::Read(art::Format::kAnsi, bytes);
    } catch (const art::FormatError& e) {
      // A refused file still gets its row, with the time and the peak up to the throw.
      outcome = std::string("refused: ") + e.what();
    }
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    // The divisor 64 is the MiB in kBytes; the two have to change together.
    std::printf("%-44s %10.2f %9zu KB  %.60s\n", input.name, ms / 64, (g_peak - before) / 1024,
                outcome.c_str());
  }
  return 0;
}
