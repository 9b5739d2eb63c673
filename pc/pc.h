// The emulated PC: colour text memory, the VGA DAC, the video BIOS services the program uses,
// the keyboard queue, a millisecond delay and the file services. It is the single source of
// truth for what the screen shows; a Host presents it and feeds it keys and time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "vga/colour.h"

namespace pc {

constexpr int kColumns = 80;
constexpr int kRows = 25;
constexpr int kCells = kColumns * kRows;
constexpr int kTextBytes = kCells * 2;

// DAC ports: read index, write index, data.
constexpr uint16_t kDacReadIndexPort = 0x3C7;
constexpr uint16_t kDacWriteIndexPort = 0x3C8;
constexpr uint16_t kDacDataPort = 0x3C9;

// Cursor shape of mode 03h as the BIOS sets it; bit 5 of the start line hides the cursor.
constexpr uint8_t kStandardCursorStart = 6;
constexpr uint8_t kStandardCursorEnd = 7;
constexpr uint8_t kCursorHiddenBit = 0x20;

// Attribute of the blank cells that a mode set leaves: light grey on black.
constexpr uint8_t kBlankAttribute = 0x07;

// One DAC entry, 6-bit components.
using Rgb = vga::Rgb6;

// One keystroke as the BIOS queues it: an ordinary key carries its character code; an extended
// key carries character code 0 and its scan code.
struct Key {
  uint8_t ch = 0;
  uint8_t scan = 0;
  friend bool operator==(const Key&, const Key&) = default;
};

constexpr Key CharKey(uint8_t ch) {
  return Key{ch, 0};
}
constexpr Key ExtendedKey(uint8_t scan) {
  return Key{0, scan};
}

// PC scan codes of the extended keys that the program reacts to.
namespace scan {
constexpr uint8_t kUp = 72, kLeft = 75, kRight = 77, kDown = 80;
}

// A bounded FIFO of keystrokes. Keys typed while the program is busy wait here; a key that
// comes while it is full is not taken, as a PC keyboard buffer drops it.
template <std::size_t N>
class BoundedKeyQueue {
 public:
  static constexpr std::size_t kCapacity = N;
  bool Empty() const { return count_ == 0; }
  bool Full() const { return count_ == kCapacity; }
  std::size_t Size() const { return count_; }
  bool Push(Key key) {  // false when full; the key is not taken
    if (Full()) return false;
    keys_[(head_ + count_) % kCapacity] = key;
    ++count_;
    return true;
  }
  Key Pop() {  // Pre: !Empty()
    const Key key = keys_[head_];
    head_ = (head_ + 1) % kCapacity;
    --count_;
    return key;
  }
  void Clear() { head_ = count_ = 0; }

 private:
  std::array<Key, kCapacity> keys_{};
  std::size_t head_ = 0, count_ = 0;
};

// The BIOS keyboard queue.
using KeyQueue = BoundedKeyQueue<64>;

class Host;
class FileServices;

struct Pc {
  // Screen memory: 2000 cells in row order, character byte then attribute byte.
  std::array<uint8_t, kTextBytes> text{};
  std::array<Rgb, 256> dac{};
  uint8_t dac_read_index = 0, dac_read_component = 0;
  uint8_t dac_write_index = 0, dac_write_component = 0;
  uint8_t video_mode = 3;
  uint8_t cursor_start = kStandardCursorStart, cursor_end = kStandardCursorEnd;
  uint8_t cursor_column = 0, cursor_row = 0;  // 0-based, as the BIOS keeps them

  KeyQueue keyboard;
  bool break_pending = false;  // Ctrl+Break seen, not yet acted on
  unsigned bells = 0;          // bells rung; a host sounds the ones it has not sounded yet

  // What the console wrote since the last mode set: the closing lines a host leaves behind.
  std::string closing_text;
  // Set when the program stops on Ctrl+Break or a runtime error: the text it leaves behind.
  std::string exit_message;

  Host* host = nullptr;
  FileServices* files = nullptr;

  uint8_t& Char(int column, int row) { return text[CellOffset(column, row)]; }
  uint8_t& Attr(int column, int row) { return text[CellOffset(column, row) + 1]; }
  uint8_t Char(int column, int row) const { return text[CellOffset(column, row)]; }
  uint8_t Attr(int column, int row) const { return text[CellOffset(column, row) + 1]; }
  // Byte offset of the cell at 1-based column and row.
  static constexpr int CellOffset(int column, int row) {
    return 160 * (row - 1) + 2 * (column - 1);
  }
};

// Power-on state: mode 03h set once, so the screen is blank and the palette standard.
void PowerOn(Pc& pc);

// The standard palette that mode 03h loads into the DAC, and the attribute controller's map.
using vga::kAttributePalette;
using vga::StandardDacEntry;

void OutPort(Pc& pc, uint16_t port, uint8_t value);
uint8_t InPort(Pc& pc, uint16_t port);

// Video BIOS, interrupt 10h.
void BiosSetMode(Pc& pc, uint8_t mode);                          // function 00h
void BiosSetCursorShape(Pc& pc, uint8_t start, uint8_t end);     // function 01h
void BiosReadCursor(const Pc& pc, uint8_t& start, uint8_t& end,  // function 03h, page 0
                    uint8_t& column, uint8_t& row);
void BiosSetCursorPosition(Pc& pc, uint8_t column, uint8_t row);  // function 02h, 0-based

// Keyboard: waits through the host until a key is queued or Ctrl+Break is pending.
// Returns false when it stopped for Ctrl+Break with no key taken.
bool WaitKey(Pc& pc, Key& key);

// Pauses for ms milliseconds; keys typed meanwhile stay queued.
void Delay(Pc& pc, uint16_t ms);

// The machine stops and the run ends with exit_code: the program's stops (Ctrl+Break, a runtime
// error) and a host that cannot go on (its terminal is gone) end a run this way. The program's
// entry turns it into its exit code.
struct Halted {
  int exit_code;
};
[[noreturn]] void Halt(int exit_code);

// Presents the emulated PC and feeds it keys and time.
class Host {
 public:
  virtual ~Host() = default;
  // The program waits for a key: show the screen, then return once the keyboard queue holds a
  // key or a break is pending.
  virtual void WaitForKey(Pc& pc) = 0;
  // The program pauses: show the screen and return after ms milliseconds; keys that arrive
  // meanwhile go to the queue.
  virtual void Delay(Pc& pc, uint16_t ms) = 0;
};

// File services: create (replacing an existing file), write and close one file named without a
// directory part; creating again drops what the open file held. Each call returns 0 or an error
// number as the runtime-error stop reports it.
class FileServices {
 public:
  using Handle = int;
  static constexpr Handle kNoHandle = -1;
  virtual ~FileServices() = default;
  virtual int Create(const std::string& name, Handle& handle) = 0;
  virtual int Write(Handle handle, const char* data, std::size_t size) = 0;
  virtual int Close(Handle handle) = 0;
  // Drops whatever an open handle holds without touching the named file; used on the way out.
  virtual void Abandon(Handle handle) = 0;
};

// Error numbers of the file services.
namespace fileerror {
constexpr int kFileNotFound = 2;
constexpr int kPathNotFound = 3;
constexpr int kTooManyOpenFiles = 4;
constexpr int kAccessDenied = 5;
constexpr int kInvalidHandle = 6;
constexpr int kNotEnoughMemory = 8;
constexpr int kDiskWriteError = 101;  // a write stored fewer bytes than asked: the disk is full
constexpr int kDeviceFault = 150;     // plus the device's fault code
constexpr int kWriteProtected = kDeviceFault + 0;
constexpr int kDriveNotReady = kDeviceFault + 2;
constexpr int kWriteFault = kDeviceFault + 10;
constexpr int kGeneralFailure = kDeviceFault + 12;
}  // namespace fileerror

}  // namespace pc
