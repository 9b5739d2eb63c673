// The picture tools as a person runs them: apply-art and the build's crunch_images.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "scripted/temp_dir.h"
#include "tools/artwork.h"

namespace {

// The status is the exit code, or -1 when the shell could not be started or the command was ended
// by a signal. The tests expect 0, 1 or 2, so -1 cannot pass for a result.
struct CommandRun {
  int status;
  std::string output;  // standard output and standard error
};

// The command goes through the shell, so paths in it need Quoted, and a variable may be set in
// front of it, as COLORTERM is below.
CommandRun RunCommand(const std::string& command) {
  CommandRun run{-1, ""};
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return run;
  char buffer[4096];
  // The output is read to its end before pclose: a child that had filled the pipe would otherwise
  // wait for a reader while we waited for its exit.
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.output.append(buffer, n);
  const int status = pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

// Single quotes keep the shell from splitting at blanks or expanding dollar signs. The text must
// hold no single quote itself, since that would end the quoting early.
std::string Quoted(const std::string& s) {
  return "'" + s + "'";
}

const std::string kArtDir = APPLY_ART_DIR;

TEST(ApplyArt, ConvertsThroughEveryFormatAndShows) {
  testing_host::TempDir dir;
  const std::string source = kArtDir + "/artist_form.art";
  std::string previous = source;
  // Each step reads what the step before it wrote, so a cell lost in any of the four conversions
  // still shows when d.art is compared with the source.
  for (const char* name : {"a.bin", "b.xb", "c.ans", "d.art"}) {
    const std::string target = dir.path() + "/" + name;
    const CommandRun run = RunCommand(Quoted(APPLY_ART_COMMAND) + " convert " + Quoted(previous) +
                                      " " + Quoted(target));
    EXPECT_EQ(run.status, 0) << run.output;
    previous = target;
  }
  EXPECT_EQ(art::Load(previous).cells, art::Load(source).cells);
  const CommandRun shown =
      RunCommand(Quoted(APPLY_ART_COMMAND) + " show --plain " + Quoted(dir.path() + "/c.ans"));
  EXPECT_EQ(shown.status, 0);
  // Twelve characters up to and including the bracket, 35 dots and the closing bracket make the
  // 48.
  EXPECT_EQ(shown.output.substr(0, 48), " real name [...................................]");
  const CommandRun coloured =
      RunCommand("COLORTERM=truecolor " + Quoted(APPLY_ART_COMMAND) + " show " + Quoted(source));
  // "real" in light grey (AAAAAA) on black, as the first cells of row 3 are.
  EXPECT_NE(coloured.output.find("\x1B[0;38;2;170;170;170;48;2;0;0;0m real"), std::string::npos)
      << coloured.output;
}

TEST(ApplyArt, SaysWhatIsWrongAndFails) {
  testing_host::TempDir dir;
  struct Case {
    std::string arguments, message;
    int status;
  };
  // Status 1 goes with a file that cannot be read or written, status 2 with a command line that
  // only earns the usage text.
  const Case cases[] = {
      {"convert " + Quoted(dir.path() + "/none.ans") + " " + Quoted(dir.path() + "/x.art"),
       "apply-art: " + dir.path() + "/none.ans: cannot be read", 1},
      {"convert " + Quoted(kArtDir + "/title.art") + " " + Quoted(dir.path() + "/x.png"),
       "apply-art: " + dir.path() + "/x.png: the name does not end in .art, .bin, .xb or .ans", 1},
      {"paint", "usage: apply-art convert IN OUT", 2},
  };
  for (const Case& c : cases) {
    const CommandRun run = RunCommand(Quoted(APPLY_ART_COMMAND) + " " + c.arguments);
    EXPECT_EQ(run.status, c.status) << c.arguments;
    EXPECT_NE(run.output.find(c.message), std::string::npos) << run.output;
  }
}

struct Rgb {
  uint8_t r, g, b;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct Drawn {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;  // row after row
};

// A PNG decoded by libpng; an empty picture when it cannot be.
Drawn DecodePng(const std::string& path) {
  // A file that cannot be opened leaves no bytes here; libpng refuses those, and the caller sees a
  // width and height of 0.
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string png = bytes.str();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Drawn drawn;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return drawn;
  // Asking for RGB between the two calls makes libpng convert whatever the file holds, so the
  // buffer takes three bytes a pixel: 768000 for 640 by 400.
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  // A stride of 0 packs the rows without gaps, which lets the loop below take the bytes three at a
  // time across row ends.
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return drawn;
  drawn.width = static_cast<int>(image.width);
  drawn.height = static_cast<int>(image.height);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    drawn.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return drawn;
}

// Debian's ansilove, a reader of its own, draws apply-art's .ans, .bin and .xb of each of our
// pictures alike, pixel for pixel. (An .ans file ends after its last row that is not blank; the
// rows below it are black in the others.)
TEST(ApplyArt, AnsiloveDrawsTheThreeFormatsAlike) {
  const CommandRun found = RunCommand("command -v ansilove");
  ASSERT_EQ(found.status, 0) << "the test needs ansilove (Debian package ansilove; ./test.sh "
                                "installs it)";
  testing_host::TempDir dir;
  for (const char* name :
       {"title.art", "artist_form.art", "coder_form.art", "site_form.art", "examples/nova.ans"}) {
    SCOPED_TRACE(name);
    const std::string source = kArtDir + "/" + name;
    // The source's own flag decides for all three files, so that attribute bit 7 is drawn the same
    // way in each.
    const std::string ice = art::Load(source).about.ice_colours ? " -i" : "";
    std::map<std::string, Drawn> drawn;
    for (const char* extension : {"ans", "bin", "xb"}) {
      const std::string file = dir.path() + "/picture." + extension;
      const CommandRun converted =
          RunCommand(Quoted(APPLY_ART_COMMAND) + " convert " + Quoted(source) + " " + Quoted(file));
      ASSERT_EQ(converted.status, 0) << converted.output;
      const CommandRun rendered = RunCommand("ansilove -q -c 80" + ice + " -o " +
                                             Quoted(file + ".png") + " " + Quoted(file));
      ASSERT_EQ(rendered.status, 0) << rendered.output;
      drawn[extension] = DecodePng(file + ".png");
    }
    const Drawn &ans = drawn["ans"], &bin = drawn["bin"], &xb = drawn["xb"];
    // 80 columns of 8 pixels give 640, and 25 rows of 16 give 400. The size is asserted because
    // the comparisons below step through bin's pixels.
    ASSERT_EQ(bin.width, 640);
    ASSERT_EQ(bin.height, 400);
    EXPECT_EQ(xb.width, 640);
    EXPECT_EQ(xb.height, 400);
    EXPECT_TRUE(xb.pixels == bin.pixels);
    ASSERT_EQ(ans.width, 640);
    // More than ten rows must have been drawn, so that a nearly empty rendering does not pass as a
    // matching beginning.
    ASSERT_GT(ans.height, 16 * 10);
    // std::equal below is given only the start of bin's pixels, so ans must not be the longer of
    // the two.
    ASSERT_LE(ans.height, 400);
    const auto ans_end = static_cast<std::ptrdiff_t>(ans.pixels.size());
    EXPECT_TRUE(std::equal(ans.pixels.begin(), ans.pixels.end(), bin.pixels.begin()));
    EXPECT_TRUE(std::all_of(bin.pixels.begin() + ans_end, bin.pixels.end(), [](Rgb p) {
      return p == Rgb{0, 0, 0};
    }));
  }
}

TEST(CrunchImages, TakesAnyFormatAndKeepsTheMenuRowFree) {
  testing_host::TempDir dir;
  const std::string output = dir.path() + "/images.cpp";
  const CommandRun example =
      RunCommand(Quoted(APPLY_CRUNCH_IMAGES) + " --output " + Quoted(output) +
                 " TitleImage=" + Quoted(kArtDir + "/examples/nova.ans"));
  EXPECT_EQ(example.status, 0) << example.output;
  std::ifstream in(output);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_NE(text.str().find("// nova.ans: "), std::string::npos);
  EXPECT_NE(text.str().find("const uint16_t TitleImageLength = "), std::string::npos);

  // This picture is used twice: as TitleImage its cells in row 23 get it refused, as SiteFormImage
  // it is accepted. The name left of the equals sign decides.
  const std::string collision = std::string(APPLY_TEST_ART_DIR) + "/menu_row_collision.art";
  const CommandRun refused = RunCommand(Quoted(APPLY_CRUNCH_IMAGES) + " --output " +
                                        Quoted(output) + " TitleImage=" + Quoted(collision));
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.output.find(
                "crunch_images: TitleImage: " + collision +
                ": row 23, where the menu bar is drawn, must stay blank, but these cells are "
                "not: columns 11-13 of row 23"),
            std::string::npos)
      << refused.output;
  // A form's picture may use that row.
  const CommandRun form = RunCommand(Quoted(APPLY_CRUNCH_IMAGES) + " --output " + Quoted(output) +
                                     " SiteFormImage=" + Quoted(collision));
  EXPECT_EQ(form.status, 0) << form.output;
}

}  // namespace
