// The program in xterm.js, the terminal of the web page, as an applicant's browser runs it:
// the headless build's parser and buffer through node-pty (tests/xterm_js). Each cell's colours
// are held against apply-shot's picture of the same screen, and the terminal must be as it was
// after the end: its palette, its cursor style and its modes.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "scripted/temp_dir.h"

namespace {

struct Rgb {
  int r = 0, g = 0, b = 0;
  friend auto operator<=>(const Rgb&, const Rgb&) = default;
};

std::string Hex(const Rgb& c) {
  char s[8];
  std::snprintf(s, sizeof s, "%02x%02x%02x", c.r, c.g, c.b);
  return s;
}

Rgb FromHex(const std::string& s) {
  const unsigned long v = std::stoul(s, nullptr, 16);
  return {static_cast<int>(v >> 16 & 255), static_cast<int>(v >> 8 & 255),
          static_cast<int>(v & 255)};
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// The colours of each of the 80x25 cells of an apply-shot picture (8x16 pixels a cell).
using CellColours = std::vector<std::set<Rgb>>;

CellColours ShotColours(const std::string& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  CellColours cells(80 * 25);
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return {};
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return {};
  if (image.width != 640 || image.height != 400) return {};
  for (int y = 0; y < 400; ++y) {
    for (int x = 0; x < 640; ++x) {
      const std::size_t at = 3 * static_cast<std::size_t>(y * 640 + x);
      cells[static_cast<std::size_t>(y / 16 * 80 + x / 8)].insert(
          Rgb{rgb[at], rgb[at + 1], rgb[at + 2]});
    }
  }
  return cells;
}

CellColours Shoot(const std::string& dir, const std::string& name, const std::string& keys) {
  const std::string path = dir + "/" + name + ".png";
  const int status =
      std::system(("'" + std::string(APPLY_SHOT_COMMAND) + "' '" + path + "' " + keys).c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return ShotColours(ReadFile(path));
}

struct TerminalCell {
  char32_t glyph = ' ';
  Rgb fg, bg;
};

// What the driver printed: the screens it dumped, and the state after the end.
struct XtermRun {
  bool ok = false;
  std::string transcript;  // everything but the cells, for messages
  std::map<std::string, std::vector<TerminalCell>> screens;
  int exit_code = -1;
  std::string cursor;
  std::vector<std::string> palette_changed;
  std::vector<int> levels = std::vector<int>(16, 0);
  std::string modes;  // the terminal's DECRPM answers after the end, "1049=2 2004=2 7=1 25=1"
};

XtermRun RunInXtermJs(const std::string& dir, const std::string& script) {
  XtermRun run;
  const std::string script_path = dir + "/script";
  std::ofstream(script_path) << script;
  const std::string command = "cd '" + std::string(APPLY_XTERM_JS_DIR) + "' && '" +
                              std::string(APPLY_NODE) + "' run_in_xterm_js.mjs '" +
                              std::string(APPLY_PROGRAM) + "' 25 80 '" + script_path + "' 2>&1";
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return run;
  char line[256];
  while (std::fgets(line, sizeof line, out) != nullptr) {
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "cell") {
      std::string name, fg, bg;
      int row = 0, column = 0;
      unsigned long cp = 0;
      in >> name >> row >> column >> cp >> fg >> bg;
      auto& cells = run.screens[name];
      cells.resize(80 * 25);
      if (row >= 1 && row <= 25 && column >= 1 && column <= 80) {
        cells[static_cast<std::size_t>((row - 1) * 80 + column - 1)] =
            TerminalCell{static_cast<char32_t>(cp), FromHex(fg), FromHex(bg)};
      }
      continue;
    }
    run.transcript += line;
    if (kind == "exit") {
      in >> run.exit_code;
    } else if (kind == "cursor") {
      std::getline(in >> std::ws, run.cursor);
    } else if (kind == "modes") {
      std::getline(in >> std::ws, run.modes);
    } else if (kind == "palette-changed") {
      std::string rest;
      std::getline(in >> std::ws, rest);
      run.palette_changed.push_back(rest);
    } else if (kind == "levels") {
      int n = 0, count = 0;
      in >> n >> count;
      if (n >= 0 && n < 16) run.levels[static_cast<std::size_t>(n)] = count;
    }
  }
  const int status = ::pclose(out);
  run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return run;
}

// The colours a person sees in a terminal cell: its background alone for a blank, else its
// foreground and background; a full block shows its background as a seam where it differs.
std::set<Rgb> Seen(const TerminalCell& cell) {
  const bool blank = cell.glyph == U' ' || cell.glyph == 0xA0 || cell.glyph == 0;
  if (blank) return {cell.bg};
  return {cell.fg, cell.bg};
}

// Every cell shows what apply-shot's picture shows; none is a full block over another colour.
void ExpectSameColours(const std::vector<TerminalCell>& screen, const CellColours& shot,
                       const char* what) {
  ASSERT_EQ(screen.size(), 80U * 25U) << what << ": the screen was not dumped";
  ASSERT_EQ(shot.size(), 80U * 25U) << what << ": apply-shot's picture could not be read";
  int mismatches = 0, seams = 0;
  for (int i = 0; i < 80 * 25; ++i) {
    const TerminalCell& cell = screen[static_cast<std::size_t>(i)];
    if (cell.glyph == 0x2588 && cell.fg != cell.bg) ++seams;
    const std::set<Rgb> seen = Seen(cell);
    const std::set<Rgb>& want = shot[static_cast<std::size_t>(i)];
    if (seen != want && ++mismatches <= 5) {
      std::string s, w;
      for (const Rgb& c : seen) s += " " + Hex(c);
      for (const Rgb& c : want) w += " " + Hex(c);
      ADD_FAILURE() << what << ": cell " << i % 80 + 1 << "," << i / 80 + 1 << " U+" << std::hex
                    << static_cast<unsigned>(cell.glyph) << std::dec << " shows" << s
                    << ", apply-shot shows" << w;
    }
  }
  EXPECT_EQ(mismatches, 0) << what;
  EXPECT_EQ(seams, 0) << what << ": full blocks over another colour";
}

TEST(XtermJs, TheMenuAndAFormShowApplyShotsColoursAndTheTerminalIsLeftAsItWas) {
  testing_host::TempDir dir;
  const CellColours menu = Shoot(dir.path(), "menu", "");
  const CellColours form = Shoot(dir.path(), "form", "Enter");
  // The menu's highlighted entry and the form's first item at full brightness: the fades are
  // over.
  XtermRun run = RunInXtermJs(dir.path(),
                              "wait 23 15 artist\n"
                              "colour 23 15 55ff55 00aa00\n"
                              "dump menu\n"
                              "send 0d\n"
                              "wait 3 2 real name [\n"
                              "colour 3 12 ffffff aaaaaa\n"
                              "dump form\n"
                              "send 03\n"
                              "end\n");
  ASSERT_TRUE(run.ok) << run.transcript;
  ExpectSameColours(run.screens["menu"], menu, "the menu");
  ExpectSameColours(run.screens["form"], form, "the artist form");
  EXPECT_EQ(run.exit_code, 255) << run.transcript;
  EXPECT_EQ(run.cursor, "bar steady") << "the cursor style as the terminal had it";
  EXPECT_EQ(run.palette_changed, std::vector<std::string>{}) << "the palette as it was";
  EXPECT_EQ(run.modes, "1049=2 2004=2 7=1 25=1") << "xterm's modes as they were";
  // The title, in light blue (entry 12), fades in from black through every level of the DAC's
  // six bits, 64 colours, each loaded into the palette: with the theme's own, 65 at least.
  EXPECT_GE(run.levels[12], 65) << run.transcript;
}

// A terminal whose cursor was hidden and whose autowrap was off before the program (as another
// program may leave it) has both so again after it, the form's cursor shown meanwhile: after
// Ctrl+C, and after SIGTERM, whose handler has only the way back made beforehand.
TEST(XtermJs, ACursorHiddenAndAutowrapOffBeforeTheStartAreSoAfterTheEnd) {
  struct Way {
    const char* what;
    const char* step;
    int exit_code;
  };
  for (const Way& way : {Way{"Ctrl+C", "send 03", 255}, Way{"SIGTERM", "kill SIGTERM", 128 + 15}}) {
    testing_host::TempDir dir;
    XtermRun run = RunInXtermJs(dir.path(), std::string("before 1b5b3f32356c1b5b3f376c\n"
                                                        "wait 23 15 artist\n"
                                                        "send 0d\n"
                                                        "wait 3 2 real name [\n") +
                                                way.step + "\nend\n");
    ASSERT_TRUE(run.ok) << way.what << "\n" << run.transcript;
    EXPECT_EQ(run.exit_code, way.exit_code) << way.what << "\n" << run.transcript;
    EXPECT_EQ(run.modes, "1049=2 2004=2 7=2 25=2") << way.what << "\n" << run.transcript;
    EXPECT_EQ(run.cursor, "bar steady") << way.what;
  }
}

}  // namespace
