// apply-shot: pictures of the program. Runs it on the scripted host, presses the given keys and,
// once it waits for the next key, writes what the screen shows.
//
//   apply-shot OUT.png [KEY...]             the screen then, 640 x 400
//   apply-shot --animate OUT.png [KEY...]   every screen from the start until then, each shown
//                                           as long as the program showed it, as animated PNG
//
// KEY: Up, Down, Left, Right, Enter, Esc or Backspace, or any other text, typed as its characters.
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "pixels/screen_pixels.h"
#include "scripted/scripted_host.h"
#include "shot/png_file.h"

namespace {

// How long the last screen of an animation stays before it begins again.
constexpr unsigned kLastFrameMilliseconds = 3000;

const std::map<std::string, pc::Key> kKeyNames = {
    {"Up", testing_host::kUp},       {"Down", testing_host::kDown},
    {"Left", testing_host::kLeft},   {"Right", testing_host::kRight},
    {"Enter", testing_host::kEnter}, {"Esc", testing_host::kEscape},
    {"Backspace", pc::CharKey(8)},
};

int Usage() {
  std::cerr << "usage: apply-shot [--animate] OUT.png [KEY...]\n"
               "  KEY: Up, Down, Left, Right, Enter, Esc, Backspace, or text to type\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  const bool animate = !args.empty() && args[0] == "--animate";
  if (animate) args.erase(args.begin());
  if (args.empty() || args[0].empty() || args[0][0] == '-') return Usage();
  const std::string out = args[0];

  testing_host::Machine machine;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const auto named = kKeyNames.find(args[i]);
    if (named != kKeyNames.end()) {
      machine.host.Press(named->second);
    } else {
      machine.host.Type(args[i]);
    }
  }

  // Every screen the program shows, from one wait to the next; the last when it waits for a key
  // that the script does not have.
  struct Shown {
    pixels::Image image;
    uint64_t since_ms;
  };
  std::vector<Shown> shown;
  bool waiting = false;
  machine.host.on_wait = [&](const pc::Pc& pc, testing_host::WaitKind kind) {
    waiting = kind == testing_host::WaitKind::kKey && machine.host.script.empty();
    if (animate || waiting) shown.push_back({pixels::Render(pc), machine.host.clock_ms});
  };
  const int code = machine.Run();
  if (!waiting) {
    shown.push_back({pixels::Render(machine.pc), machine.host.clock_ms});
    if (!machine.host.script.empty()) {
      std::cerr << "apply-shot: the program ended (exit code " << code << ") with "
                << machine.host.script.size() << " keys not pressed\n";
      return 1;
    }
  }

  try {
    if (!animate) {
      shot::WriteFile(out, shot::EncodePng(shown.back().image));
      return 0;
    }
    // A screen shown for no time (a key that was there at once) is no frame; the same screen
    // over several waits is one.
    std::vector<shot::Frame> frames;
    for (std::size_t i = 0; i < shown.size(); ++i) {
      const bool last = i + 1 == shown.size();
      const uint64_t ms = last ? kLastFrameMilliseconds : shown[i + 1].since_ms - shown[i].since_ms;
      if (ms == 0) continue;
      if (!frames.empty() && frames.back().image == shown[i].image &&
          frames.back().milliseconds + ms <= 0xFFFF) {
        frames.back().milliseconds += static_cast<unsigned>(ms);
      } else {
        frames.push_back({shown[i].image, static_cast<unsigned>(ms)});
      }
    }
    shot::WriteFile(out, shot::EncodeAnimatedPng(frames));
  } catch (const shot::PngError& e) {
    std::cerr << "apply-shot: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
