// Figures of the whole program as a terminal receives it: the menu frame and its highlight moves,
// every fade step against the least a frame could send, and a whole application's CPU and wall
// time with the time an edit takes until its file is on the disk. Prints, asserts nothing.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/allocations.h"
#include "bench/frame_bound.h"
#include "host/posix_files.h"
#include "host/terminal_host.h"
#include "pc/pc.h"
#include "screen/console.h"
#include "shell/program.h"
#include "term/cp437.h"
#include "term/link_pacer.h"
#include "term/renderer.h"
#include "term/terminal_traits.h"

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
  std::size_t allocations;  // heap allocations while the frame was built and written
  double cpu_after;         // process CPU seconds once the frame was written
  bench::Bound bound;       // the least any frame could send, worked out after the run
};

// A host that renders every wait as the terminal host does and writes the frame to /dev/null,
// types keys from a list, and either sleeps through delays or lets them pass at once.
class BenchHost final : public pc::Host {
 public:
  BenchHost(term::ColourMode mode, bool real_time)
      : mode_(mode), renderer_(mode), real_time_(real_time), sink_(::open("/dev/null", O_WRONLY)) {}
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
    deadline_ = host::DelayDeadline(deadline_, now, std::chrono::milliseconds(ms));
    std::this_thread::sleep_until(*deadline_);
  }

  std::deque<pc::Key> keys;
  std::vector<Frame> frames;
  std::vector<double> key_latencies;   // from a key's arrival to the end of its frame's write
  std::vector<double> edit_latencies;  // from a key's arrival to the program's next key wait

  // Works out every frame's bound from the screens and bytes kept during the run.
  void ComputeBounds() {
    bench::FrameBound bound(mode_);
    pc::Pc view;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      view.text = screens_[i].text;
      view.dac = screens_[i].dac;
      frames[i].bound = bound.Next(view);
      bound.Sent(sent_[i]);
    }
  }

 private:
  void Show(const pc::Pc& pc, bool at_delay, uint16_t ms) {
    Frame f{at_delay, ms, 0, 0, 0, {}};
    const std::size_t allocations = bench::Allocations();
    const std::string_view bytes = renderer_.Frame(pc);
    if (!bytes.empty() && ::write(sink_, bytes.data(), bytes.size()) < 0) std::perror("write");
    f.allocations = bench::Allocations() - allocations;
    written_at_ = Clock::now();
    f.bytes = bytes.size();
    f.cpu_after = CpuSeconds();
    frames.push_back(f);
    // Looked at after the run, off the clock.
    screens_.push_back(Screen{pc.text, pc.dac});
    sent_.emplace_back(bytes);
  }

  struct Screen {
    std::array<uint8_t, pc::kTextBytes> text;
    std::array<pc::Rgb, 256> dac;
  };
  std::vector<Screen> screens_;
  std::vector<std::string> sent_;

  term::ColourMode mode_;
  term::Renderer renderer_;
  bool real_time_;
  int sink_;
  bool key_pushed_ = false;
  Clock::time_point pushed_at_, written_at_;
  std::optional<Clock::time_point> deadline_;
};

struct Run {
  Run(term::ColourMode mode, bool real_time, const std::string& dir)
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
  for (term::ColourMode mode : {term::ColourMode::kTrueColour, term::ColourMode::kIndexed256,
                                term::ColourMode::kLinuxConsole, term::ColourMode::kPalette}) {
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
    term::Renderer fresh(mode);
    std::printf("%-8s %12zu %14zu %12zu %9.1f / %.1f\n", vga::ColourModeName(mode).data(),
                fresh.Frame(menu.pc).size(), first_key->bytes, Median(moves),
                Median(run.host.key_latencies), Max(run.host.key_latencies));
  }
}

struct FadeFigures {
  std::vector<std::size_t> bytes, bound;
  std::vector<int> cells;
  std::size_t max_allocations = 0;
  double cpu_start = 0, cpu_end = 0;  // after the frame before the first step, after the last
};

std::size_t Sum(const std::vector<std::size_t>& v) {
  std::size_t total = 0;
  for (std::size_t x : v) total += x;
  return total;
}

void PrintFade(const char* name, const FadeFigures& f) {
  const double cpu_ms = (f.cpu_end - f.cpu_start) * 1000;
  const std::size_t bytes = Sum(f.bytes), bound = Sum(f.bound);
  std::printf("%-16s %7zu %7zu %8zu %8zu %8zu %8zu %6.2f %6d %6d %8.2f\n", name, Median(f.bytes),
              Max(f.bytes), Median(f.bound), Max(f.bound), bytes, bound,
              bound > 0 ? static_cast<double>(bytes) / static_cast<double>(bound) : 0.0,
              Median(f.cells), Max(f.cells), cpu_ms);
}

void FadeFiguresFor(const std::string& dir) {
  std::printf(
      "\nFades: bytes per step (median, max) and of the whole fade, against the strict lower\n"
      "bound (bench/frame_bound.h); cells whose look changed; CPU ms of the fade, its frames\n"
      "made at the fade's own pace, as the terminal host makes them (frames made back to back\n"
      "find the caches warm and cost less). Allocations: the most any frame of the run made\n"
      "while it was built and written.\n");
  std::printf("%-16s %7s %7s %8s %8s %8s %8s %6s %6s %6s %8s\n", "fade", "median", "max", "bnd med",
              "bnd max", "whole", "bound", "ratio", "cells", "max", "cpu ms");
  for (term::ColourMode mode : {term::ColourMode::kTrueColour, term::ColourMode::kIndexed256,
                                term::ColourMode::kLinuxConsole, term::ColourMode::kPalette}) {
    Run run(mode, true, dir);
    Press(run.host.keys, kEnter);  // the artist form
    const double cpu_at_start = CpuSeconds();
    run.Go();
    run.host.ComputeBounds();
    // Delays in order: title fade-in (64), the pause, menu fade-out (64), form fade-in (64).
    FadeFigures title, out, in;
    int delay = 0;
    double cpu_before = cpu_at_start;
    std::size_t allocations = 0;
    for (const Frame& f : run.host.frames) {
      allocations = std::max(allocations, f.allocations);
      if (!f.at_delay) {
        cpu_before = f.cpu_after;
        continue;
      }
      FadeFigures* target = delay < 64 ? &title : delay == 64 ? nullptr : delay <= 128 ? &out : &in;
      ++delay;
      if (target != nullptr) {
        if (target->bytes.empty()) target->cpu_start = cpu_before;
        target->bytes.push_back(f.bytes);
        target->bound.push_back(f.bound.bytes);
        target->cells.push_back(f.bound.changed_cells);
        target->cpu_end = f.cpu_after;
      }
      cpu_before = f.cpu_after;
    }
    std::printf("%s (allocations per frame: at most %zu)\n", vga::ColourModeName(mode).data(),
                allocations);
    PrintFade("  title fade-in", title);
    PrintFade("  menu fade-out", out);
    PrintFade("  form fade-in", in);
  }
}

void ApplicationFigures(const std::string& dir) {
  Run run(term::ColourMode::kTrueColour, true, dir);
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

// The real terminal host on a pseudo-terminal whose reader takes `rate` bytes a second (0: as
// fast as it can) and answers the host's status requests as a terminal does; it quits at the
// menu. What the reader saw of the title fade and the pause that follows.
struct LinkRun {
  std::size_t rate;
  int frames = 0;           // fade and pause frames that reached the reader before the menu
  double last_frame_s = 0;  // when the last of them, the fade's last level, had arrived
  double menu_s = 0;        // when the menu had arrived
  std::size_t bytes = 0;    // bytes before the menu
  double fade_cpu_ms = 0;   // CPU of the program's thread through the fade's 64 steps
};

double ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Passes every wait on to the real host, and takes the CPU time of the program's thread (the
// program, the renderer, the writes and the pacer's waits) from the title fade's first step to
// the end of its last.
class FadeTimer final : public pc::Host {
 public:
  explicit FadeTimer(pc::Host& host) : host_(host) {}
  void WaitForKey(pc::Pc& pc) override { host_.WaitForKey(pc); }
  void Delay(pc::Pc& pc, uint16_t ms) override {
    if (delays_ == 0) start_ = ThreadCpuSeconds();
    host_.Delay(pc, ms);
    if (++delays_ == 64) cpu_ms = (ThreadCpuSeconds() - start_) * 1000;
  }
  double cpu_ms = 0;

 private:
  pc::Host& host_;
  int delays_ = 0;
  double start_ = 0;
};

LinkRun RunOverLink(std::size_t rate, const std::string& dir,
                    term::ColourMode mode = term::ColourMode::kTrueColour) {
  LinkRun run{rate};
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return run;
  const int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
  winsize size{};
  size.ws_col = pc::kColumns;
  size.ws_row = pc::kRows;
  ::ioctl(master, TIOCSWINSZ, &size);
  std::atomic<bool> finished{false};
  const Clock::time_point start = Clock::now();
  std::thread reader([&] {
    const std::string_view request = term::LinkPacer::kStatusRequest;
    std::string window;  // the stream's last bytes, for matches across reads
    double credit = 0;
    Clock::time_point last = Clock::now();
    bool menu = false;
    std::size_t total = 0;
    while (!finished.load()) {
      std::size_t room = 4096;
      if (rate > 0) {
        const Clock::time_point now = Clock::now();
        credit = std::min(
            static_cast<double>(rate) / 50 + 1,
            credit + std::chrono::duration<double>(now - last).count() * static_cast<double>(rate));
        last = now;
        room = static_cast<std::size_t>(credit);
        if (room == 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
          continue;
        }
      }
      pollfd p{master, POLLIN, 0};
      if (::poll(&p, 1, 10) <= 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(master, buffer, std::min(room, sizeof buffer));
      if (n <= 0) continue;
      credit -= static_cast<double>(n);
      total += static_cast<std::size_t>(n);
      const double at = std::chrono::duration<double>(Clock::now() - start).count();
      const std::size_t before = window.size();
      window.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t i = before >= request.size() ? before - request.size() + 1 : 0;
           i + request.size() <= window.size(); ++i) {
        if (window.compare(i, request.size(), request) != 0) continue;
        [[maybe_unused]] const ssize_t w = ::write(master, "\x1b[0n", 4);
        if (!menu) {
          ++run.frames;
          run.last_frame_s = at;
        }
      }
      if (!menu && window.find("artist") != std::string::npos) {
        menu = true;
        run.menu_s = at;
        run.bytes = total;
        [[maybe_unused]] const ssize_t w = ::write(master, "\x1b[D\r", 4);  // quit
      }
      if (window.size() > 64) window.erase(0, window.size() - 64);
    }
  });
  {
    pc::Pc pc;
    pc::PowerOn(pc);
    host::TerminalHost terminal(slave, slave, term::TerminalTraits{mode, true, true});
    FadeTimer timer(terminal);
    host::PosixFiles files(dir);
    pc.host = &timer;
    pc.files = &files;
    try {
      terminal.Finish(pc, shell::RunApply(pc));
    } catch (const pc::Halted&) {
    }
    run.fade_cpu_ms = timer.cpu_ms;
  }
  finished = true;
  reader.join();
  ::close(slave);
  ::close(master);
  return run;
}

void SlowLinkFigures(const std::string& dir) {
  std::printf(
      "\nSlow links: the title fade-in (64 levels, 1.28 s) and the pause (1 s) on the real\n"
      "terminal host, 24-bit colour, over a pseudo-terminal read at a limited rate\n");
  std::printf("%-12s %14s %18s %12s %12s\n", "link", "frames shown", "last level at s", "menu at s",
              "bytes");
  for (const std::size_t rate : {std::size_t{0}, std::size_t{32 * 1024}, std::size_t{8 * 1024}}) {
    const LinkRun run = RunOverLink(rate, dir);
    const std::string link = rate == 0 ? "unlimited" : std::to_string(rate / 1024) + " KB/s";
    std::printf("%-12s %11d/64 %18.2f %12.2f %12zu\n", link.c_str(), run.frames, run.last_frame_s,
                run.menu_s, run.bytes);
  }
}

// The title fade-in on the real terminal host, over a pseudo-terminal read as fast as it comes:
// the CPU time of the program's thread through the 64 steps, at their real pace, in several
// runs (the machine's other work varies it).
void RealHostFadeFigures(const std::string& dir, int runs) {
  std::printf(
      "\nTitle fade-in on the real terminal host over a pseudo-terminal, at its real pace:\n"
      "CPU ms of the program's thread through the 64 steps (median, min, max of %d runs),\n"
      "frames that reached the terminal, bytes until the menu had arrived\n",
      runs);
  std::printf("%-16s %8s %8s %8s %8s %10s\n", "colours", "cpu med", "min", "max", "frames",
              "bytes");
  for (term::ColourMode mode : {term::ColourMode::kTrueColour, term::ColourMode::kIndexed256,
                                term::ColourMode::kLinuxConsole, term::ColourMode::kPalette}) {
    std::vector<double> cpu;
    LinkRun last{0};
    for (int r = 0; r < runs; ++r) {
      last = RunOverLink(0, dir, mode);
      cpu.push_back(last.fade_cpu_ms);
    }
    std::sort(cpu.begin(), cpu.end());
    std::printf("%-16s %8.2f %8.2f %8.2f %8d %10zu\n", vga::ColourModeName(mode).data(),
                Median(cpu), cpu.front(), cpu.back(), last.frames, last.bytes);
  }
}

// The title fade-in alone, its frames made back to back, in 24-bit and 256 colours: a short run
// for counting instructions (valgrind --tool=callgrind --toggle-collect='term::Renderer::Frame*').
void TitleFadeOnly(const std::string& dir, std::string_view only_mode) {
  for (term::ColourMode mode : {term::ColourMode::kTrueColour, term::ColourMode::kIndexed256}) {
    if (!only_mode.empty() && only_mode != vga::ColourModeName(mode)) continue;
    Run run(mode, false, dir);
    run.Go();  // no keys: it ends at the first key wait, the menu
    std::size_t bytes = 0;
    int steps = 0;
    for (const Frame& f : run.host.frames) {
      if (f.at_delay && steps++ < 64) bytes += f.bytes;
    }
    std::printf("%s title fade-in: %zu bytes\n", vga::ColourModeName(mode).data(), bytes);
  }
}

}  // namespace

// apply_program_bench [DIR]: every figure. apply_program_bench --pty-fades [RUNS] [DIR]: the
// title fade on the real host only. apply_program_bench --title-fade [24-bit|256] [DIR]: the
// title fade's frames back to back, for an instruction count.
int main(int argc, char** argv) {
  std::string_view only = argc > 1 && argv[1][0] == '-' ? argv[1] : "";
  int runs = 5;
  if (only == "--pty-fades" && argc > 2 && std::isdigit(static_cast<unsigned char>(argv[2][0]))) {
    runs = std::max(1, std::atoi(argv[2]));
    --argc;
    ++argv;
  }
  if (!only.empty()) {
    --argc;
    ++argv;
  }
  std::string_view only_mode;
  if (only == "--title-fade" && argc > 1 &&
      (argv[1] == std::string_view("24-bit") || argv[1] == std::string_view("256"))) {
    only_mode = argv[1];
    --argc;
    ++argv;
  }
  // Files go to a scratch directory under the one given (the current one by default), so that
  // the edit times include a real disk's flush.
  const std::string base = argc > 1 ? argv[1] : ".";
  std::string dir = base + "/apply-bench-XXXXXX";
  if (::mkdtemp(dir.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  if (only == "--pty-fades") {
    RealHostFadeFigures(dir, runs);
  } else if (only == "--title-fade") {
    TitleFadeOnly(dir, only_mode);
  } else {
    MenuFigures(dir);
    FadeFiguresFor(dir);
    RealHostFadeFigures(dir, runs);
    ApplicationFigures(dir);
    SlowLinkFigures(dir);
  }
  std::filesystem::remove_all(dir);
  return 0;
}
