// The web host with the page's side played by the test: input events as the page hands them
// over, a clock that moves only when the host sleeps, every frame and the end recorded. The
// whole program runs on it as it runs in a browser.
#include "web/web_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "pc/pc.h"
#include "pixels/screen_pixels.h"
#include "scripted/scripted_host.h"
#include "shell/program.h"
#include "term/cp437.h"
#include "web/memory_files.h"
#include "web/page.h"

namespace {

constexpr int kNoMoreEvents = -7;  // the run ends when the program waits with no events left

struct Frame {
  bool drawn = false;   // a new picture, not the one the canvas shows already
  bool blinks = false;  // with a picture of its cursor's off phase
  web::page::Shown shown = web::page::Shown::kKeyWait;
  std::vector<uint8_t> rgba, cursor_off;
};

struct Ending {
  int exit_code = 0;
  std::optional<std::string> file, bytes;
  std::string address, message;
};

// The page as the test plays it.
struct FakePage {
  std::deque<std::string> events;
  std::vector<Frame> frames;
  std::vector<double> sleeps;
  double now = 1000;
  double drawing_ms = 0;  // how long each frame takes to draw
  std::optional<Ending> ending;
  std::string title;
};
FakePage fake;

}  // namespace

namespace web::page {

void ShowFrame(const uint8_t* rgba, const uint8_t* cursor_off, Shown shown) {
  constexpr std::size_t kSize = pixels::kWidth * pixels::kHeight * 4;
  Frame frame{rgba != nullptr, cursor_off != nullptr, shown, {}, {}};
  if (rgba) frame.rgba.assign(rgba, rgba + kSize);
  if (cursor_off) frame.cursor_off.assign(cursor_off, cursor_off + kSize);
  fake.frames.push_back(std::move(frame));
  fake.now += fake.drawing_ms;
}

int TakeEvent(char* buffer, std::size_t capacity) {
  if (fake.events.empty()) return -1;
  const std::string event = fake.events.front();
  fake.events.pop_front();
  const std::size_t size = std::min(event.size(), capacity);
  std::memcpy(buffer, event.data(), size);
  return static_cast<int>(size);
}

void WaitForEvent() {
  if (fake.events.empty()) pc::Halt(kNoMoreEvents);
}

void Sleep(double ms) {
  fake.sleeps.push_back(ms);
  fake.now += ms;
}

double Now() {
  return fake.now;
}

void SetTitle(const char* utf8) {
  fake.title = utf8;
}

void Ended(int exit_code, const char* file, const char* bytes, std::size_t size,
           const char* address, const char* message) {
  Ending ending{exit_code, std::nullopt, std::nullopt, address, message};
  if (file) {
    ending.file = file;
    ending.bytes = std::string(bytes, size);
  }
  fake.ending = ending;
}

}  // namespace web::page

namespace {

using testing_host::kDown;
using testing_host::kEnter;
using testing_host::kEscape;
using testing_host::kUp;

// A powered-on PC on a web host, with files in memory.
struct WebMachine {
  WebMachine() {
    fake = FakePage{};
    pc::PowerOn(pc);
    pc.host = &host;
    pc.files = &files;
  }
  // The whole program, then the host's end, as the page's entry runs them.
  int Run() {
    const int code = shell::RunApply(pc);
    host.Finish(pc, code, files);
    return code;
  }
  std::vector<pc::Key> QueuedKeys() {
    std::vector<pc::Key> keys;
    while (!pc.keyboard.Empty()) keys.push_back(pc.keyboard.Pop());
    return keys;
  }
  pc::Pc pc;
  web::WebHost host;
  web::MemoryFiles files;
};

std::vector<uint8_t> Rgba(const pixels::Image& image) {
  std::vector<uint8_t> rgba;
  for (const pixels::Rgb8 p : image.pixels) rgba.insert(rgba.end(), {p.r, p.g, p.b, 255});
  return rgba;
}

TEST(WebHost, EachEventIsTheKeysATerminalSendsForIt) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    std::vector<pc::Key> keys;
  };
  const Case cases[] = {
      {"arrows", {"\x1b[A", "\x1b[B"}, {kUp, kDown}},
      {"Escape alone is the key at once", {"\x1b"}, {kEscape}},
      {"Escape then text is no sequence",
       {"\x1b", "[A"},
       {kEscape, pc::CharKey('['), pc::CharKey('A')}},
      {"Enter and Backspace", {"\r", "\x7f"}, {kEnter, pc::CharKey(8)}},
      {"Unicode to code page 437",
       {"\xc3\xa9", "\xe2\x96\x88"},
       {pc::CharKey(0x82), pc::CharKey(0xDB)}},
      {"unmappable text is dropped", {"\xe2\x82\xac", "a"}, {pc::CharKey('a')}},
      {"the control keys of the line editor",
       {"\x13", "\x01", "\x04", "\x06"},
       {pc::CharKey(0x13), pc::CharKey(0x01), pc::CharKey(0x04), pc::CharKey(0x06)}},
      {"a paste is typed",
       {"\x1b[200~a\xc3\xa9\r\x1b[201~"},
       {pc::CharKey('a'), pc::CharKey(0x82), kEnter}},
  };
  for (const Case& c : cases) {
    WebMachine m;
    fake.events.assign(c.events.begin(), c.events.end());
    m.host.WaitForKey(m.pc);
    EXPECT_EQ(m.QueuedKeys(), c.keys) << c.what;
    EXPECT_FALSE(m.pc.break_pending) << c.what;
    EXPECT_TRUE(fake.events.empty()) << c.what << ": events left with the page";
  }
}

TEST(WebHost, CtrlCIsABreakWithTheKeysBeforeItKept) {
  WebMachine m;
  fake.events = {"a", "\x03"};
  m.host.WaitForKey(m.pc);
  EXPECT_TRUE(m.pc.break_pending);
  EXPECT_EQ(m.QueuedKeys(), std::vector<pc::Key>{pc::CharKey('a')});
}

TEST(WebHost, TypeAheadKeepsAsManyKeysAsTheTerminalHost) {
  // The keyboard queue and the decoder's buffer, the first keys typed; one event a key or one
  // paste of them all.
  const std::size_t kept = pc::KeyQueue::kCapacity + term::KeyDecoder::kCapacity;
  for (const bool paste : {false, true}) {
    WebMachine m;
    const std::string typed(kept + 500, 'k');
    if (paste) {
      fake.events = {"\x1b[200~" + typed + "x\x1b[201~"};
    } else {
      for (std::size_t i = 0; i < typed.size(); ++i) fake.events.emplace_back(1, 'k');
      fake.events.emplace_back("x");
    }
    std::size_t taken = 0;
    bool saw_x = false;
    try {
      for (;;) {
        m.host.WaitForKey(m.pc);
        for (const pc::Key key : m.QueuedKeys()) {
          ++taken;
          saw_x = saw_x || key == pc::CharKey('x');
        }
      }
    } catch (const pc::Halted& halt) {
      EXPECT_EQ(halt.exit_code, kNoMoreEvents);
    }
    EXPECT_EQ(taken, kept) << (paste ? "paste" : "keys");
    EXPECT_FALSE(saw_x) << "a key beyond the bound was kept";
  }
}

TEST(WebHost, DelaysFollowTheClockAndAFadeKeepsItsPace) {
  struct Case {
    std::optional<double> previous;
    double now, ms, deadline;
  };
  const Case cases[] = {
      {std::nullopt, 100, 20, 120},  // the first delay counts from now
      {100, 110, 20, 120},           // within the catch-up limit: from the previous deadline
      {100, 150, 20, 120},           // exactly at the limit
      {100, 151, 20, 171},           // further behind: from now
      {100, 90, 20, 110},            // before the previous deadline: from now
  };
  for (const Case& c : cases) {
    EXPECT_EQ(web::DelayDeadline(c.previous, c.now, c.ms, web::WebHost::kCatchUpLimitMs),
              c.deadline)
        << c.now;
  }
  WebMachine m;
  fake.drawing_ms = 3;  // the time the frame takes comes off the sleep
  m.host.Delay(m.pc, 20);
  m.host.Delay(m.pc, 20);
  m.host.Delay(m.pc, 20);
  EXPECT_EQ(fake.sleeps, (std::vector<double>{17, 17, 17}));
  EXPECT_EQ(fake.now, 1060);
}

TEST(WebHost, KeysTypedDuringADelayWaitForItsEnd) {
  WebMachine m;
  fake.events = {"a", "\x03"};
  m.host.Delay(m.pc, 20);
  EXPECT_EQ(fake.sleeps, std::vector<double>{20}) << "a pause is never cut short";
  EXPECT_TRUE(m.pc.break_pending);
  EXPECT_EQ(m.QueuedKeys(), std::vector<pc::Key>{pc::CharKey('a')});
}

TEST(WebHost, AFrameIsThePcsPixelsAndIsDrawnOnlyWhenTheScreenChanged) {
  WebMachine m;
  m.pc.Char(1, 1) = 'A';
  m.pc.Attr(1, 1) = 0x1E;
  pc::BiosSetCursorPosition(m.pc, 3, 2);
  const pc::Pc before = m.pc;
  m.host.Delay(m.pc, 10);
  m.host.Delay(m.pc, 10);           // nothing changed
  m.pc.dac[1] = pc::Rgb{63, 0, 0};  // a palette change alone is a new frame
  fake.events = {"a"};
  m.host.WaitForKey(m.pc);
  ASSERT_EQ(fake.frames.size(), 3u);
  EXPECT_TRUE(fake.frames[0].drawn);
  EXPECT_EQ(fake.frames[0].shown, web::page::Shown::kDelay);
  EXPECT_EQ(fake.frames[0].rgba, Rgba(pixels::Render(before)));
  EXPECT_FALSE(fake.frames[1].drawn);
  EXPECT_EQ(fake.frames[1].shown, web::page::Shown::kDelay);
  EXPECT_TRUE(fake.frames[2].drawn);
  EXPECT_EQ(fake.frames[2].shown, web::page::Shown::kKeyWait);
  EXPECT_NE(fake.frames[2].rgba, fake.frames[0].rgba);
  EXPECT_EQ(m.pc.cursor_start, before.cursor_start) << "the PC's cursor is left as it was";
}

TEST(WebHost, TheCursorBlinksOnlyWhereItIsShown) {
  struct Case {
    const char* what;
    uint8_t start, end;
    bool blinks;
  };
  const Case cases[] = {
      {"the standard cursor", pc::kStandardCursorStart, pc::kStandardCursorEnd, true},
      {"a hidden cursor", pc::kCursorHiddenBit | pc::kStandardCursorStart, pc::kStandardCursorEnd,
       false},
      {"a block", 0, 7, true},
  };
  for (const Case& c : cases) {
    WebMachine m;
    pc::BiosSetCursorShape(m.pc, c.start, c.end);
    pc::BiosSetCursorPosition(m.pc, 10, 5);
    m.host.Delay(m.pc, 1);
    ASSERT_EQ(fake.frames.size(), 1u) << c.what;
    const Frame& f = fake.frames[0];
    EXPECT_EQ(f.blinks, c.blinks) << c.what;
    if (!c.blinks) continue;
    // The off phase differs from the frame in the cursor's cell alone.
    for (int y = 0; y < pixels::kHeight; ++y) {
      for (int x = 0; x < pixels::kWidth; ++x) {
        const std::size_t at = 4 * (static_cast<std::size_t>(y) * pixels::kWidth + x);
        const bool in_cell = x / 8 == 10 && y / 16 == 5;
        if (!in_cell) {
          ASSERT_EQ(f.rgba[at], f.cursor_off[at]) << c.what << " at " << x << "," << y;
        }
      }
    }
    EXPECT_NE(f.rgba, f.cursor_off) << c.what;
  }
}

// A whole artist application typed ahead, as the page hands it over.
std::vector<std::string> ArtistEvents() {
  std::vector<std::string> events;
  for (const char* e :
       {"\r", "\r", "A",      "n",      "n",  " ", "E", "x",  "\xc3\xa4", "m",      "p",      "l",
        "e",  "\r", "\x1b[B", "\x1b[B", "\r", "a", "b", "\r", "\x1b[A",   "\x1b[A", "\x1b[A", "\r"})
    events.emplace_back(e);
  return events;
}

TEST(WebHost, AFinishedFormEndsWithItsFileAsTheProgramWritesItOnADisk) {
  WebMachine m;
  const std::vector<std::string> events = ArtistEvents();
  fake.events.assign(events.begin(), events.end());
  ASSERT_EQ(m.Run(), 0);
  ASSERT_TRUE(fake.ending);
  EXPECT_EQ(fake.ending->exit_code, 0);
  ASSERT_EQ(fake.ending->file, "ab-art.app");
  EXPECT_EQ(fake.ending->address, shell::ContactAddress);
  EXPECT_EQ(fake.ending->message, term::Cp437TextToUtf8(testing_host::ClosingNotice("ab-art.app")));
  EXPECT_EQ(fake.frames.back().shown, web::page::Shown::kEnd);
  EXPECT_TRUE(fake.frames.back().drawn) << "the closing lines are drawn at the end";

  // The same keys on the scripted host, whose files are the terminal program's.
  testing_host::Machine scripted;
  testing_host::FormSession(scripted.host, 1).Edit(1, "Ann Ex\x84mple").Edit(3, "ab");
  scripted.host.Press(kUp, 3).Press(kEnter);
  ASSERT_EQ(scripted.Run(), 0);
  EXPECT_EQ(fake.ending->bytes, scripted.dir.Read("ab-art.app"));
  EXPECT_EQ(fake.frames.back().rgba, Rgba(pixels::Render(scripted.pc)));
}

TEST(WebHost, EndsWithoutAFileOfferNone) {
  struct Case {
    const char* what;
    std::vector<std::string> events;
    int exit_code;
    std::string message;
  };
  const Case cases[] = {
      {"quit from the menu",
       {"\x1b[C", "\x1b[C", "\x1b[C", "\r"},
       0,
       term::Cp437TextToUtf8(std::string(shell::kBannerLine) + "\r\n")},
      {"Ctrl+C at the menu", {"\x03"}, 255, "^C\r\n"},
      {"Ctrl+C in an answer", {"\r", "\r", "A", "n", "\x03"}, 255, "^C\r\n"},
  };
  for (const Case& c : cases) {
    WebMachine m;
    fake.events.assign(c.events.begin(), c.events.end());
    EXPECT_EQ(m.Run(), c.exit_code) << c.what;
    ASSERT_TRUE(fake.ending) << c.what;
    EXPECT_EQ(fake.ending->exit_code, c.exit_code) << c.what;
    EXPECT_FALSE(fake.ending->file) << c.what;
    EXPECT_EQ(fake.ending->message, c.message) << c.what;
  }
}

}  // namespace
