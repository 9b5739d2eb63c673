// apply-shot as a person runs it: its pictures read back with libpng and held against the
// emulated screen of the same run, here in-process.
#include <gtest/gtest.h>
#include <png.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "forms/item_list.h"
#include "pixels/screen_font.h"
#include "pixels/screen_pixels.h"
#include "screen/fade.h"
#include "scripted/scripted_host.h"
#include "scripted/temp_dir.h"
#include "shot/png_file.h"

namespace {

using vga::Rgb8;

int Shoot(const std::string& arguments) {
  const int status =
      std::system((std::string("'") + APPLY_SHOT_COMMAND + "' " + arguments).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb8> pixels;
  Rgb8 At(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
};

// Decodes a PNG with libpng; an empty picture when it cannot.
Picture Decode(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  Picture picture;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
  image.format = PNG_FORMAT_RGB;
  std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) return picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  for (std::size_t i = 0; i + 2 < rgb.size(); i += 3)
    picture.pixels.push_back({rgb[i], rgb[i + 1], rgb[i + 2]});
  return picture;
}

// The emulated screen when the program waits for its first key without one: the menu.
struct MenuRun {
  testing_host::Machine machine;
  pc::Pc at_menu;
  explicit MenuRun(const std::vector<pc::Key>& keys) {
    for (const pc::Key& key : keys) machine.host.Press(key);
    machine.host.on_wait = [this](const pc::Pc& pc, testing_host::WaitKind kind) {
      if (kind == testing_host::WaitKind::kKey && machine.host.script.empty()) at_menu = pc;
    };
    machine.Run();
  }
};

// Every pixel of a cell is the glyph's in the cell's colours on the emulated screen; the counts
// of foreground pixels go to *lit.
std::string CellDifference(const Picture& picture, const pc::Pc& pc, int column, int row,
                           int* lit) {
  const uint8_t ch = pc.Char(column, row), attribute = pc.Attr(column, row);
  const Rgb8 fg = pixels::TextColour(pc, attribute & 0x0F),
             bg = pixels::TextColour(pc, attribute >> 4 & 7);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 8; ++x) {
      const bool on = (pixels::kScreenFont[ch][y] & (0x80 >> x)) != 0;
      const Rgb8 pixel = picture.At((column - 1) * 8 + x, (row - 1) * 16 + y);
      if (pixel != (on ? fg : bg))
        return "column " + std::to_string(column) + ", row " + std::to_string(row) + ", pixel " +
               std::to_string(x) + "," + std::to_string(y);
      *lit += on;
    }
  return "";
}

TEST(ApplyShot, TheMenuIsDrawnInItsHighlightColoursWhereTheScreenHasThem) {
  testing_host::TempDir dir;
  struct Case {
    const char* keys;
    std::vector<pc::Key> pressed;
    int highlighted;  // the menu entry
  };
  const Case cases[] = {{"", {}, 1},
                        {"Right Right", {testing_host::kRight, testing_host::kRight}, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    ASSERT_EQ(Shoot("'" + dir.path() + "/menu.png' " + c.keys), 0);
    const Picture picture = Decode(ReadFile(dir.path() + "/menu.png"));
    ASSERT_EQ(picture.width, 640);
    ASSERT_EQ(picture.height, 400);
    const MenuRun run(c.pressed);
    int16_t column = 0, row = 0;
    forms::ItemPosition(static_cast<int16_t>(c.highlighted), column, row,
                        forms::FormKind::kMainMenu);
    // The highlighted entry: light green on green, the standard colours of 10 and 2.
    EXPECT_EQ(run.at_menu.Attr(column, row), 0x2A);
    int letters = 0;
    for (int k = 1; k <= 80; ++k) {
      if (run.at_menu.Attr(k, row) != 0x2A) continue;
      int lit = 0;
      EXPECT_EQ(CellDifference(picture, run.at_menu, k, row, &lit), "");
      letters += lit;
      for (int dy = 0; dy < 16; ++dy)
        for (int dx = 0; dx < 8; ++dx) {
          const Rgb8 p = picture.At((k - 1) * 8 + dx, (row - 1) * 16 + dy);
          EXPECT_TRUE(p == (Rgb8{0x55, 0xFF, 0x55}) || p == (Rgb8{0x00, 0xAA, 0x00}))
              << k << " " << dx << "," << dy;
        }
    }
    EXPECT_GT(letters, 40);
    // And every other cell of the screen as the emulated screen has it.
    for (int r = 1; r <= 25; ++r)
      for (int k = 1; k <= 80; ++k) {
        int lit = 0;
        const std::string difference = CellDifference(picture, run.at_menu, k, r, &lit);
        ASSERT_EQ(difference, "");
      }
  }
}

struct Chunk {
  std::string type, data;
  bool crc_ok;
};

std::vector<Chunk> Chunks(const std::string& png) {
  std::vector<Chunk> chunks;
  for (std::size_t at = 8; at + 12 <= png.size();) {
    auto u32 = [&](std::size_t i) {
      return static_cast<uint32_t>(static_cast<uint8_t>(png[i])) << 24 |
             static_cast<uint32_t>(static_cast<uint8_t>(png[i + 1])) << 16 |
             static_cast<uint32_t>(static_cast<uint8_t>(png[i + 2])) << 8 |
             static_cast<uint8_t>(png[i + 3]);
    };
    const uint32_t length = u32(at);
    const std::string body = png.substr(at + 4, 4 + length);
    const uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    chunks.push_back({body.substr(0, 4), body.substr(4), crc == u32(at + 8 + length)});
    at += 12 + length;
  }
  return chunks;
}

uint32_t U32(const std::string& s, std::size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(s[at])) << 24 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 1])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(s[at + 2])) << 8 |
         static_cast<uint8_t>(s[at + 3]);
}

std::string ChunkBytes(const std::string& type, const std::string& data) {
  std::string out;
  for (int shift = 24; shift >= 0; shift -= 8)
    out += static_cast<char>(data.size() >> shift & 0xFF);
  const std::string body = type + data;
  out += body;
  const auto crc = static_cast<uint32_t>(
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>(crc >> shift & 0xFF);
  return out;
}

TEST(ApplyShot, TheFadeInIsAnAnimationWithTheProgramsFrameTimes) {
  testing_host::TempDir dir;
  ASSERT_EQ(Shoot("--animate '" + dir.path() + "/fade.png'"), 0);
  const std::vector<Chunk> chunks = Chunks(ReadFile(dir.path() + "/fade.png"));
  ASSERT_GE(chunks.size(), 4u);
  EXPECT_EQ(chunks[0].type, "IHDR");
  EXPECT_EQ(chunks[1].type, "acTL");
  EXPECT_EQ(chunks.back().type, "IEND");

  // The same run in-process: the screen at every wait, and the time it stays.
  testing_host::Machine machine;
  std::vector<pixels::Image> screens;
  std::vector<uint64_t> since;
  machine.host.on_wait = [&](const pc::Pc& pc, testing_host::WaitKind) {
    screens.push_back(pixels::Render(pc));
    since.push_back(machine.host.clock_ms);
  };
  machine.Run();

  // Each frame as a PNG of its own: the header, the palette and the frame's image data.
  std::string head = ChunkBytes("IHDR", chunks[0].data);
  for (const Chunk& chunk : chunks)
    if (chunk.type == "PLTE") head += ChunkBytes("PLTE", chunk.data);
  std::vector<Picture> frames;
  std::vector<unsigned> delays;
  std::string data;
  uint32_t sequence = 0;
  auto end_frame = [&] {
    if (delays.size() > frames.size())
      frames.push_back(Decode(std::string("\x89PNG\r\n\x1A\n", 8) + head +
                              ChunkBytes("IDAT", data) + ChunkBytes("IEND", "")));
    data.clear();
  };
  for (const Chunk& chunk : chunks) {
    EXPECT_TRUE(chunk.crc_ok) << chunk.type;
    if (chunk.type == "fcTL") {
      end_frame();
      EXPECT_EQ(U32(chunk.data, 0), sequence++);
      EXPECT_EQ(U32(chunk.data, 4), 640u);
      EXPECT_EQ(U32(chunk.data, 8), 400u);
      const unsigned numerator =
          static_cast<uint8_t>(chunk.data[20]) << 8 | static_cast<uint8_t>(chunk.data[21]);
      const unsigned denominator =
          static_cast<uint8_t>(chunk.data[22]) << 8 | static_cast<uint8_t>(chunk.data[23]);
      EXPECT_EQ(denominator, 1000u);
      delays.push_back(numerator);
    } else if (chunk.type == "IDAT") {
      data += chunk.data;
    } else if (chunk.type == "fdAT") {
      EXPECT_EQ(U32(chunk.data, 0), sequence++);
      data += chunk.data.substr(4);
    }
  }
  end_frame();
  ASSERT_EQ(U32(chunks[1].data, 0), frames.size());

  // The frames are the screens in order, each new screen a frame lasting until the next one.
  std::size_t frame = 0;
  for (std::size_t i = 0; i < screens.size(); ++i) {
    if (i > 0 && screens[i] == screens[i - 1]) continue;
    ASSERT_LT(frame, frames.size());
    EXPECT_EQ(frames[frame].pixels, screens[i].pixels) << "frame " << frame;
    std::size_t next = i + 1;
    while (next < screens.size() && screens[next] == screens[i]) ++next;
    if (next < screens.size()) {
      EXPECT_EQ(delays[frame], since[next] - since[i]) << "frame " << frame;
    }
    ++frame;
  }
  EXPECT_EQ(frame, frames.size());
  // The fade from black in steps of 20 ms, the last step with the second's pause before the menu.
  unsigned until_menu = 0;
  for (std::size_t i = 0; i + 1 < delays.size(); ++i) {
    if (i + 2 < delays.size()) {
      EXPECT_EQ(delays[i] % 20, 0u) << i;
    }
    until_menu += delays[i];
  }
  EXPECT_EQ(until_menu, (screen::kFadeTop + 1) * 20 + 1000u) << testing::PrintToString(delays);
  EXPECT_GT(frames.size(), 50u);
  for (const Rgb8& pixel : frames[0].pixels) ASSERT_EQ(pixel, (Rgb8{0, 0, 0}));
}

// An animation's frames as a player shows them: each decoded on its own with the animation's
// header and palette.
struct Animation {
  std::string header;      // IHDR
  uint32_t announced = 0;  // acTL's frame count
  std::vector<Picture> frames;
  std::vector<unsigned> delays;
};

Animation DecodeAnimation(const std::string& png) {
  Animation animation;
  const std::vector<Chunk> chunks = Chunks(png);
  std::string head;
  for (const Chunk& chunk : chunks) {
    if (chunk.type == "IHDR") animation.header = chunk.data;
    if (chunk.type == "IHDR" || chunk.type == "PLTE") head += ChunkBytes(chunk.type, chunk.data);
    if (chunk.type == "acTL") animation.announced = U32(chunk.data, 0);
  }
  std::string data;
  auto end_frame = [&] {
    if (animation.delays.size() > animation.frames.size())
      animation.frames.push_back(Decode(std::string("\x89PNG\r\n\x1A\n", 8) + head +
                                        ChunkBytes("IDAT", data) + ChunkBytes("IEND", "")));
    data.clear();
  };
  for (const Chunk& chunk : chunks) {
    if (chunk.type == "fcTL") {
      end_frame();
      animation.delays.push_back(static_cast<uint8_t>(chunk.data[20]) << 8 |
                                 static_cast<uint8_t>(chunk.data[21]));
    } else if (chunk.type == "IDAT") {
      data += chunk.data;
    } else if (chunk.type == "fdAT") {
      data += chunk.data.substr(4);
    }
  }
  end_frame();
  return animation;
}

// Frames of a few colours are written with a palette, of more in RGB; either way each frame
// decodes to its pixels, with its time.
TEST(ApplyShot, AnimationsAreWrittenFrameByFrame) {
  struct Case {
    const char* what;
    int colours;  // in all the frames
    int colour_type, bit_depth;
  };
  const Case cases[] = {
      {"16 colours", 16, 3, 4}, {"200 colours", 200, 3, 8}, {"300 colours", 300, 2, 8}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_host::TempDir dir;
    std::vector<shot::Image> images;
    for (int f = 0; f < 3; ++f) {
      shot::Image image;
      image.width = 40, image.height = 30;
      for (int i = 0; i < image.width * image.height; ++i) {
        const int colour = (i + f * 7) % c.colours;
        image.pixels.push_back(
            {static_cast<uint8_t>(colour), static_cast<uint8_t>(colour >> 8), 0x55});
      }
      images.push_back(image);
    }
    {
      shot::AnimationWriter writer(dir.path() + "/spool");
      for (std::size_t f = 0; f < images.size(); ++f)
        writer.Add(images[f], static_cast<unsigned>(100 * (f + 1)));
      EXPECT_EQ(writer.frames(), 3u);
      writer.Finish(dir.path() + "/a.png");
    }
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"a.png"});  // the spool is gone
    const Animation animation = DecodeAnimation(dir.Read("a.png"));
    ASSERT_EQ(animation.header.size(), 13u);
    EXPECT_EQ(animation.header[8], c.bit_depth);
    EXPECT_EQ(animation.header[9], c.colour_type);
    EXPECT_EQ(animation.announced, 3u);
    ASSERT_EQ(animation.frames.size(), 3u);
    EXPECT_EQ(animation.delays, (std::vector<unsigned>{100, 200, 300}));
    for (std::size_t f = 0; f < images.size(); ++f)
      EXPECT_EQ(animation.frames[f].pixels, images[f].pixels) << "frame " << f;
  }
}

// Runs apply-shot with TMPDIR set to dir under a memory limit: in the sanitizer build, which
// no address-space limit leaves room for, the sanitizer's own.
int ShootLimited(const std::string& tmp, const std::string& arguments) {
#if defined(__SANITIZE_ADDRESS__)
  const std::string limit =
      "ASAN_OPTIONS=quarantine_size_mb=8:hard_rss_limit_mb=400:allocator_may_return_null=1 ";
#else
  const std::string limit = "ulimit -v 300000 && ";
#endif
  const int status = std::system(
      (limit + "TMPDIR='" + tmp + "' exec '" + APPLY_SHOT_COMMAND + "' " + arguments).c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Hundreds of keys, each a screen, once took 750 KB each until the end.
TEST(ApplyShot, AnAnimationOfManyKeysFitsInALittleMemory) {
  testing_host::TempDir dir, tmp;
  std::string keys = "Enter";
  for (int i = 0; i < 40; ++i) keys += " abcdefghij Backspace Backspace";
  keys += " Enter Down";
  ASSERT_EQ(ShootLimited(tmp.path(), "--animate '" + dir.path() + "/many.png' " + keys), 0);
  EXPECT_TRUE(tmp.Names().empty()) << testing::PrintToString(tmp.Names());
  const Animation animation = DecodeAnimation(dir.Read("many.png"));
  EXPECT_GT(animation.frames.size(), 150u);  // the fades; keys typed at once show no time
  EXPECT_EQ(animation.announced, animation.frames.size());
  EXPECT_EQ(animation.delays.back(), 3000u);
}

// The children of a process, from /proc.
std::vector<pid_t> Children(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t child; in >> child;) children.push_back(child);
  return children;
}

// Every way out leaves the directory for temporary files as it was.
TEST(ApplyShot, LeavesNoTemporaryFilesOnAnyWayOut) {
  std::string endless;  // more keys than any of these runs reads
  for (int i = 0; i < 3000; ++i) endless += " abcdefghij";
  struct Case {
    const char* what;
    std::string arguments;  // {dir}: a directory of the test's
    int stop;               // 0: none; SIGTERM to apply-shot; SIGKILL to its worker
    int exit_code;          // -1: ended by the signal
  };
  const Case cases[] = {
      {"a picture made", "--animate {dir}/a.png Enter x", 0, 0},
      {"keys that are never read", "{dir}/b.png Left Enter x", 0, 1},
      {"an output that cannot be written", "--animate {dir}/none/c.png Enter x", 0, 1},
      {"SIGTERM while the frames are made", "--animate {dir}/d.png Enter" + endless, SIGTERM, -1},
      {"the worker killed", "--animate {dir}/e.png Enter" + endless, SIGKILL, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_host::TempDir dir, tmp;
    std::string arguments = c.arguments;
    arguments.replace(arguments.find("{dir}"), 5, dir.path());
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::setenv("TMPDIR", tmp.path().c_str(), 1);
      const std::string command =
          std::string("exec '") + APPLY_SHOT_COMMAND + "' " + arguments + " 2>/dev/null";
      ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (c.stop != 0) {
      // Once the worker runs; a bounded wait, which the runs to stop outlast by far.
      std::vector<pid_t> workers;
      for (int i = 0; i < 6000 && workers.empty(); ++i) {
        workers = Children(pid);
        if (workers.empty()) ::usleep(10000);
      }
      ASSERT_FALSE(workers.empty()) << "apply-shot started no worker";
      ::kill(c.stop == SIGKILL ? workers[0] : pid, c.stop);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (c.exit_code < 0) {
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.stop) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == c.exit_code) << status;
    }
    EXPECT_TRUE(tmp.Names().empty()) << testing::PrintToString(tmp.Names());
  }
}

TEST(ApplyShot, RefusesKeysThatTheProgramNeverReads) {
  testing_host::TempDir dir;
  // "quit" ends the program; the x is never read.
  EXPECT_EQ(Shoot("'" + dir.path() + "/quit.png' Left Enter x 2>/dev/null"), 1);
  EXPECT_EQ(Shoot("2>/dev/null"), 2);
}

}  // namespace
