// The item list engine: numbered texts at fixed places, one highlighted, moved by the arrows.
#pragma once

#include <array>
#include <cstdint>

#include "pc/short_string.h"
#include "screen/console.h"

namespace forms {

constexpr int kMaxItems = 20;

// What a list is, by the system's own letters: it selects the layout and the rules.
enum class FormKind : char {
  kMainMenu = 'i',
  kArtist = 'a',
  kCoder = 'c',
  kSite = 'd',
};

// Where an item's text begins, 1-based; column 0 marks no place.
struct Place {
  int16_t column = 0, row = 0;
};

// Key codes: an ordinary key gives its character code, an extended key 128 plus its scan code.
namespace key {
constexpr uint8_t kEnter = 13;
constexpr uint8_t kUp = 128 + pc::scan::kUp;        // 200
constexpr uint8_t kLeft = 128 + pc::scan::kLeft;    // 203
constexpr uint8_t kRight = 128 + pc::scan::kRight;  // 205
constexpr uint8_t kDown = 128 + pc::scan::kDown;    // 208
}  // namespace key

// The list now in use: the main menu's entries or one form's items.
struct ItemList {
  std::array<pc::ShortString, kMaxItems + 1> Items{};  // numbered 1 to 20; entry 0 is unused
  int16_t CurrentItem = 0;
  int16_t ItemCount = 0;
  int16_t ItemX = 0;
  int16_t ItemY = 0;
};

// The four list colours, always together and in this order.
struct ListColors {
  uint8_t highlight_foreground, normal_foreground, highlight_background, normal_background;
};

constexpr ListColors kMenuColors{10, 2, 2, 0};
constexpr ListColors kFormColors{15, 7, 7, 0};

// Column and row of the item's first character; an unknown kind or item leaves both alone.
void ItemPosition(int16_t item, int16_t& column, int16_t& row, FormKind kind);
uint8_t ReadNavKey(screen::Console& con);
void DrawItemList(screen::Console& con, ItemList& list, ListColors colors, FormKind kind);
void RedrawList(screen::Console& con, ItemList& list, int16_t item, int16_t count,
                ListColors colors, FormKind kind);
void MovePrev(screen::Console& con, ItemList& list, int16_t item, int16_t count, ListColors colors,
              FormKind kind);
void MoveNext(screen::Console& con, ItemList& list, int16_t item, int16_t count, ListColors colors,
              FormKind kind);
// Runs the key loop until Enter; CurrentItem then names the chosen item.
void NavigateList(screen::Console& con, ItemList& list, int16_t count, ListColors colors,
                  FormKind kind);

}  // namespace forms
