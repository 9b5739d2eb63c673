// Figures of the whole program as a terminal receives it: the menu frame and its highlight moves,
// every fade step against the least a frame could send, and a whole application's CPU and wall
// time with the time an edit takes until its file is on the disk. Prints, asserts nothing.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/colour.h"
#include "host/cp437.h"
#include "host/posix_files.h"
#include "host/renderer.h"
#include "pc/pc.h"
#include "screen/console.h"
#include "shell/program.h"

namespace {

using Clock = std::chrono::steady_clock;

double CpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double Micros(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

struct Frame {
  bool at_delay;
  uint16_t ms;
  std::size_t bytes;
  int changed_cells;        // cells whose visible look changed since the frame before
  std::size_t least_bytes;  // the glyphs of those cells alone: no frame can send less
  double cpu_after;         // process CPU seconds once the frame was written
};

// What a cell shows: its glyph and the colours of it that can be seen.
struct Look {
  uint8_t glyph;
  uint32_t fg, bg;
  bool operator==(const Look&) const = default;
};

Look LookOf(const pc::Pc& pc, int cell) {
  const uint8_t ch = pc.text[2 * cell];
  const uint8_t attr = pc.text[2 * cell + 1];
  auto rgb = [&](int colour) {
    const host::Rgb8 c = host::TextColour(pc, colour);
    return static_cast<uint32_t>(c.r << 16 | c.g << 8 | c.b);
  };
  const uint8_t glyph = host::IsBlankGlyph(ch) ? uint8_t{' '} : ch;
  return Look{glyph, glyph == ' ' ? 0u : rgb(attr & 15) | (attr & 0x80u) << 24,
              glyph == 0xDB ? 0u : rgb((attr >> 4) & 7)};
}

std::size_t Utf8Bytes(uint8_t ch) {
  std::string s;
  host::AppendUtf8(s, host::kCp437Glyphs[ch]);
  return s.size();
}

// A host that renders every wait as the terminal host does and writes the frame to /dev/null,
// types keys from a list, and either sleeps through delays or lets them pass at once.
class BenchHost final : public pc::Host {
 public:
  BenchHost(host::ColourMode mode, bool real_time)
      : renderer_(mode), real_time_(real_time), sink_(::open("/dev/null", O_WRONLY)) {}
  ~BenchHost() override { ::close(sink_); }

  void WaitForKey(pc::Pc& pc) override {
    const Clock::time_point waited = Clock::now();
    if (key_pushed_) edit_latencies.push_back(Micros(waited - pushed_at_));
    Show(pc, false, 0);
    if (key_pushed_) key_latencies.push_back(Micros(written_at_ - pushed_at_));
    key_pushed_ = false;
    if (keys.empty()) pc::Halt(-1);
    pc.keyboard.Push(keys.front());
    keys.pop_front();
    key_pushed_ = true;
    pushed_at_ = Clock::now();
  }

  void Delay(pc::Pc& pc, uint16_t ms) override {
    key_pushed_ = false;
    Show(pc, true, ms);
    if (!real_time_) return;
    const Clock::time_point now = Clock::now();
    deadline_ = (deadline_ && now - *deadline_ < std::chrono::milliseconds(50) ? *deadline_ : now) +
                std::chrono::milliseconds(ms);
    std::this_thread::sleep_until(*deadline_);
  }

  std::deque<pc::Key> keys;
  std::vector<Frame> frames;
  std::vector<double> key_latencies;   // from a key's arrival to the end of its frame's write
  std::vector<double> edit_latencies;  // from a key's arrival to the program's next key wait

 private:
  void Show(const pc::Pc& pc, bool at_delay, uint16_t ms) {
    Frame f{at_delay, ms, 0, 0, 0, 0};
    const std::string_view bytes = renderer_.Frame(pc);
    f.bytes = bytes.size();
    if (!bytes.empty() && ::write(sink_, bytes.data(), bytes.size()) < 0) std::perror("write");
    written_at_ = Clock::now();
    f.cpu_after = CpuSeconds();
    frames.push_back(f);
    screens.push_back(Screen{pc.text, pc.dac});  // looked at after the run, off the clock
  }

 public:
  // What each frame showed, to count afterwards the cells whose visible look changed.
  struct Screen {
    std::array<uint8_t, pc::kTextBytes> text;
    std::array<pc::Rgb, 256> dac;
  };
  std::vector<Screen> screens;

  void CountChangedCells() {
    std::array<Look, pc::kCells> shown{};
    pc::Pc view;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      view.text = screens[i].text;
      view.dac = screens[i].dac;
      for (int cell = 0; cell < pc::kCells; ++cell) {
        const Look look = LookOf(view, cell);
        if (look == shown[cell]) continue;
        ++frames[i].changed_cells;
        frames[i].least_bytes += Utf8Bytes(look.glyph);
        shown[cell] = look;
      }
    }
  }

 private:
  host::Renderer renderer_;
  bool real_time_;
  int sink_;
  bool key_pushed_ = false;
  Clock::time_point pushed_at_, written_at_;
  std::optional<Clock::time_point> deadline_;
};

struct Run {
  Run(host::ColourMode mode, bool real_time, const std::string& dir)
      : host(mode, real_time), files(dir) {
    pc::PowerOn(pc);
    pc.host = &host;
    pc.files = &files;
  }
  int Go() { return shell::RunApply(pc); }
  pc::Pc pc;
  BenchHost host;
  host::PosixFiles files;
};

void Type(std::deque<pc::Key>& keys, std::string_view text) {
  for (char c : text) keys.push_back(pc::CharKey(static_cast<uint8_t>(c)));
}
void Press(std::deque<pc::Key>& keys, pc::Key key, int times = 1) {
  for (int i = 0; i < times; ++i) keys.push_back(key);
}

template <typename T>
T Median(std::vector<T> v) {
  if (v.empty()) return T{};
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}
template <typename T>
T Max(const std::vector<T>& v) {
  return v.empty() ? T{} : *std::max_element(v.begin(), v.end());
}

constexpr pc::Key kRight = pc::ExtendedKey(pc::scan::kRight);
constexpr pc::Key kDown = pc::ExtendedKey(pc::scan::kDown);
constexpr pc::Key kUp = pc::ExtendedKey(pc::scan::kUp);
constexpr pc::Key kEnter = pc::CharKey(13);

void MenuFigures(const std::string& dir) {
  std::printf("\nMenu (frame bytes; key-to-frame time: median / max over 400 moves)\n");
  std::printf("%-8s %12s %14s %12s %16s\n", "mode", "full frame", "menu appears", "one move",
              "key to frame us");
  for (host::ColourMode mode : {host::ColourMode::kTrueColour, host::ColourMode::kIndexed256,
                                host::ColourMode::kLinuxConsole}) {
    Run run(mode, false, dir);
    Press(run.host.keys, kRight, 400);
    Press(run.host.keys, kRight, 3 - 400 % 4);  // on to quit
    Press(run.host.keys, kEnter);
    run.Go();
    // The first key wait shows the menu over the title; the full frame draws that screen afresh.
    const auto first_key = std::find_if(run.host.frames.begin(), run.host.frames.end(),
                                        [](const Frame& f) { return !f.at_delay; });
    std::vector<std::size_t> moves;
    for (auto f = first_key + 1; f != run.host.frames.end(); ++f) moves.push_back(f->bytes);
    Run menu(mode, false, dir);
    menu.Go();  // no keys: it ends at the first key wait, on the menu screen
    host::Renderer fresh(mode);
    std::printf("%-8s %12zu %14zu %12zu %9.1f / %.1f\n", host::ColourModeName(mode).data(),
                fresh.Frame(menu.pc).size(), first_key->bytes, Median(moves),
                Median(run.host.key_latencies), Max(run.host.key_latencies));
  }
}

struct FadeFigures {
  std::vector<std::size_t> bytes, least;
  std::vector<int> cells;
  double cpu_start = 0, cpu_end = 0;  // after the frame before the first step, after the last
};

void PrintFade(const char* name, const FadeFigures& f) {
  const double cpu_ms = (f.cpu_end - f.cpu_start) * 1000;
  std::printf("%-22s %8zu %8zu %10zu %10zu %8d %8d %9.2f\n", name, Median(f.bytes), Max(f.bytes),
              Median(f.least), Max(f.least), Median(f.cells), Max(f.cells), cpu_ms);
}

void FadeFiguresFor(const std::string& dir) {
  std::printf(
      "\nFades (bytes per step, median and max over the 64 steps; the least bytes any frame\n"
      "could send: the glyphs of the cells whose visible colour changed; CPU ms of the fade)\n");
  std::printf("%-22s %8s %8s %10s %10s %8s %8s %9s\n", "fade", "median", "max", "least med",
              "least max", "cells", "max", "cpu ms");
  for (host::ColourMode mode : {host::ColourMode::kTrueColour, host::ColourMode::kIndexed256,
                                host::ColourMode::kLinuxConsole}) {
    Run run(mode, false, dir);
    Press(run.host.keys, kEnter);  // the artist form
    const double cpu_at_start = CpuSeconds();
    run.Go();
    run.host.CountChangedCells();
    // Delays in order: title fade-in (64), the pause, menu fade-out (64), form fade-in (64).
    FadeFigures title, out, in;
    int delay = 0;
    double cpu_before = cpu_at_start;
    for (const Frame& f : run.host.frames) {
      if (!f.at_delay) {
        cpu_before = f.cpu_after;
        continue;
      }
      FadeFigures* target = delay < 64 ? &title : delay == 64 ? nullptr : delay <= 128 ? &out : &in;
      ++delay;
      if (target != nullptr) {
        if (target->bytes.empty()) target->cpu_start = cpu_before;
        target->bytes.push_back(f.bytes);
        target->least.push_back(f.least_bytes);
        target->cells.push_back(f.changed_cells);
        target->cpu_end = f.cpu_after;
      }
      cpu_before = f.cpu_after;
    }
    std::printf("%s\n", host::ColourModeName(mode).data());
    PrintFade("  title fade-in", title);
    PrintFade("  menu fade-out", out);
    PrintFade("  form fade-in", in);
  }
}

void ApplicationFigures(const std::string& dir) {
  Run run(host::ColourMode::kTrueColour, true, dir);
  auto& keys = run.host.keys;
  Press(keys, kEnter);
  const char* answers[] = {"Ann Example", "annex", "ab", "1 Long Road", "Flat 2", "Town", "Land"};
  for (int item = 1; item <= 7; ++item) {
    if (item > 1) Press(keys, kDown);
    Press(keys, kEnter);
    Type(keys, answers[item - 1]);
    Press(keys, kEnter);
  }
  Press(keys, kUp, 7);  // from item 7 back over item 1 to the finished item 15
  Press(keys, kEnter);
  const Clock::time_point wall_start = Clock::now();
  const double cpu_start = CpuSeconds();
  const int code = run.Go();
  const double cpu = CpuSeconds() - cpu_start;
  const double wall = std::chrono::duration<double>(Clock::now() - wall_start).count();
  // The key waits that follow an answer's Enter come after its file was written and synced.
  std::vector<double> edits;
  const auto& all = run.host.edit_latencies;
  std::printf("\nWhole artist application, title to closing notice (exit code %d)\n", code);
  std::printf("  wall time %.3f s, CPU time %.3f s (%.1f%% of the wall time)\n", wall, cpu,
              100 * cpu / wall);
  // Answers after the shortcut (item 3) write the file: their Enter is the last key before the
  // list's next wait, and those waits took the longest.
  for (double us : all) edits.push_back(us);
  std::sort(edits.rbegin(), edits.rend());
  edits.resize(std::min<std::size_t>(edits.size(), 5));
  std::printf("  Enter to file on disk (the 5 edits that wrote it), us:");
  for (double us : edits) std::printf(" %.0f", us);
  std::printf("\n  directory: %s\n", dir.c_str());
}

}  // namespace

int main(int argc, char** argv) {
  // Files go to a scratch directory under the one given (the current one by default), so that
  // the edit times include a real disk's flush.
  const std::string base = argc > 1 ? argv[1] : ".";
  std::string dir = base + "/apply-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  MenuFigures(dir);
  FadeFiguresFor(dir);
  ApplicationFigures(dir);
  std::filesystem::remove_all(dir);
  return 0;
}
