// Bytes and time the renderer spends on a frame, for a few screens in each colour mode. Each
// scenario draws its screen in full, then applies one change and measures the frame after it.
// Heap allocations are counted across every frame built: the renderer makes none.
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "bench/allocations.h"
#include "pc/pc.h"
#include "term/renderer.h"
#include "term/terminal_traits.h"

namespace {

struct Scenario {
  const char* name;
  std::function<void(pc::Pc&)> screen;  // what is on the screen before
  std::function<void(pc::Pc&)> change;  // the change whose frame is measured
};

void Busy(pc::Pc& pc) {
  uint32_t state = 1;
  for (int i = 0; i < pc::kCells; ++i) {
    state = state * 1664525u + 1013904223u;
    pc.text[2 * i] = static_cast<uint8_t>(state >> 24);
    pc.text[2 * i + 1] = static_cast<uint8_t>(state >> 16);
  }
}

void Boxes(pc::Pc& pc) {
  for (int row = 1; row <= pc::kRows; ++row) {
    for (int column = 1; column <= pc::kColumns; ++column) {
      const bool edge = row == 1 || row == pc::kRows || column == 1 || column == pc::kColumns;
      pc.Char(column, row) =
          static_cast<uint8_t>(edge ? 0xCD : (column % 7 == 0 ? 0xB3 : 'a' + column % 26));
      pc.Attr(column, row) = edge ? 0x1F : 0x17;
    }
  }
}

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = {
      {"blank screen, one cell", [](pc::Pc&) {}, [](pc::Pc& pc) { pc.Char(40, 12) = 'x'; }},
      {"busy screen, 10 cells of a row", Busy,
       [](pc::Pc& pc) {
         for (int c = 30; c < 40; ++c) pc.Attr(c, 12) ^= 0x70;
       }},
      {"boxes, highlight of 20 cells", Boxes,
       [](pc::Pc& pc) {
         for (int c = 10; c < 30; ++c) pc.Attr(c, 5) = 0x70;
       }},
      {"boxes, one DAC entry", Boxes,
       [](pc::Pc& pc) {
         pc.dac[7] = pc::Rgb{30, 30, 30};
       }},
  };
  return scenarios;
}

double MicrosecondsPerFrame(const std::function<void()>& frame) {
  constexpr int kRuns = 200;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kRuns; ++i) frame();
  const std::chrono::duration<double, std::micro> spent = std::chrono::steady_clock::now() - start;
  return spent.count() / kRuns;
}

}  // namespace

int main() {
  std::printf("%-34s %-10s %10s %10s %12s %12s %8s\n", "scenario", "mode", "full B", "change B",
              "full us", "change us", "allocs");
  for (const Scenario& s : Scenarios()) {
    for (term::ColourMode mode : {term::ColourMode::kTrueColour, term::ColourMode::kIndexed256,
                                  term::ColourMode::kLinuxConsole, term::ColourMode::kPalette}) {
      pc::Pc pc;
      pc::PowerOn(pc);
      s.screen(pc);
      term::Renderer renderer(mode);
      // Allocations made inside the renderer's frames, the timing runs' included.
      std::size_t allocations = 0;
      auto frame = [&](const pc::Pc& screen) {
        const std::size_t before = bench::Allocations();
        const std::size_t bytes = renderer.Frame(screen).size();
        allocations += bench::Allocations() - before;
        return bytes;
      };
      const std::size_t full = frame(pc);
      pc::Pc changed = pc;
      s.change(changed);
      const std::size_t change = frame(changed);

      // Timing: a full redraw each time, then the change frame against the screen before it.
      const double full_us = MicrosecondsPerFrame([&] {
        renderer.Invalidate();
        frame(pc);
      });
      const double change_us = MicrosecondsPerFrame([&] {
                                 frame(pc);
                                 frame(changed);
                               }) /
                               2;
      std::printf("%-34s %-10s %10zu %10zu %12.1f %12.1f %8zu\n", s.name,
                  vga::ColourModeName(mode).data(), full, change, full_us, change_us, allocations);
    }
  }
  return 0;
}
