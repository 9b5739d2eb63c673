// web_expect: what the program leaves on the scripted host for the given keys, to hold the web
// page against: the screen once it waits for a key that the keys do not have (or at its end) as
// PNG, its exit code, and the files it wrote with their bytes.
//
//   web_expect OUT_DIR [KEY...]
//
// KEY: Up, Down, Left, Right, Enter, Esc, Backspace, Break (Ctrl+C), @MS (the keys after it are
// typed MS milliseconds into the run, while the program is busy), or other text, typed as its
// characters, UTF-8 taken to code page 437 as the terminal host takes it. Writes
// OUT_DIR/screen.png, OUT_DIR/exit_code, OUT_DIR/address and OUT_DIR/banner (the contact address
// and banner it was built with) and OUT_DIR/files/NAME.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "pixels/screen_pixels.h"
#include "scripted/scripted_host.h"
#include "shell/program.h"
#include "shot/png_file.h"
#include "term/key_decoder.h"

namespace {

const std::map<std::string, pc::Key> kKeyNames = {
    {"Up", testing_host::kUp},       {"Down", testing_host::kDown},
    {"Left", testing_host::kLeft},   {"Right", testing_host::kRight},
    {"Enter", testing_host::kEnter}, {"Esc", testing_host::kEscape},
    {"Backspace", pc::CharKey(8)},
};

void WriteText(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out.flush()) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: web_expect OUT_DIR [KEY...]\n";
    return 2;
  }
  const std::filesystem::path out = argv[1];
  testing_host::Machine machine;
  for (int i = 2; i < argc; ++i) {
    const std::string arg = argv[i];
    if (const auto named = kKeyNames.find(arg); named != kKeyNames.end()) {
      machine.host.Press(named->second);
    } else if (arg == "Break") {
      machine.host.Break();
    } else if (arg.size() > 1 && arg[0] == '@') {
      machine.host.At(std::stoull(arg.substr(1)));
    } else {
      term::KeyDecoder decoder;
      decoder.Feed(arg);
      decoder.Flush();
      while (decoder.HasKey()) machine.host.Press(decoder.PopKey());
    }
  }
  const int code = machine.Run();
  try {
    std::filesystem::create_directories(out / "files");
    shot::WriteFile((out / "screen.png").string(), shot::EncodePng(pixels::Render(machine.pc)));
    WriteText(out / "exit_code", std::to_string(code) + "\n");
    WriteText(out / "address", std::string(shell::ContactAddress));
    WriteText(out / "banner", std::string(shell::kBannerLine));
    for (const std::string& name : machine.dir.Names()) {
      WriteText(out / "files" / name, machine.dir.Read(name));
    }
  } catch (const std::exception& e) {
    std::cerr << "web_expect: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
