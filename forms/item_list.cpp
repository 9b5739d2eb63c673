#include "forms/item_list.h"

namespace forms {
namespace {

struct Place {
  int16_t column, row;
};

constexpr Place kNoPlace{0, 0};

// clang-format off
// Where each item's text begins: main menu, artist, coder and site form. The finished item of
// each form stands by itself at column 35, row 23.
constexpr std::array<std::array<Place, 4>, kMaxItems> kLayout{{
    //  'i'        'a'        'c'        'd'
    {{{11, 23}, {12,  3}, {12,  3}, {11,  3}}},  //  1
    {{{26, 23}, { 9,  4}, { 9,  4}, {12,  4}}},  //  2
    {{{41, 23}, {22,  5}, {22,  5}, { 9,  5}}},  //  3
    {{{56, 23}, {10,  6}, {10,  6}, {22,  6}}},  //  4
    {{kNoPlace, {10,  7}, {10,  7}, {13,  7}}},  //  5
    {{kNoPlace, {10,  8}, {10,  8}, { 8,  8}}},  //  6
    {{kNoPlace, {10,  9}, {10,  9}, {15,  9}}},  //  7
    {{kNoPlace, {19, 10}, {19, 10}, { 2, 11}}},  //  8
    {{kNoPlace, { 6, 11}, { 6, 11}, { 2, 12}}},  //  9
    {{kNoPlace, {18, 13}, {18, 13}, { 2, 13}}},  // 10
    {{kNoPlace, {18, 14}, {18, 14}, { 2, 14}}},  // 11
    {{kNoPlace, {18, 15}, {18, 15}, { 2, 15}}},  // 12
    {{kNoPlace, {18, 16}, {18, 16}, { 2, 16}}},  // 13
    {{kNoPlace, {18, 17}, {35, 23}, { 2, 17}}},  // 14
    {{kNoPlace, {35, 23}, {43, 13}, { 2, 19}}},  // 15
    {{kNoPlace, {43, 13}, {43, 14}, { 2, 20}}},  // 16
    {{kNoPlace, {43, 14}, {43, 15}, { 2, 21}}},  // 17
    {{kNoPlace, {43, 15}, {43, 16}, {24, 19}}},  // 18
    {{kNoPlace, {43, 16}, {43, 17}, {35, 23}}},  // 19
    {{kNoPlace, {43, 17}, {43, 18}, kNoPlace}},  // 20
}};
// clang-format on

int KindColumn(char kind) {
  switch (kind) {
    case 'i':
      return 0;
    case 'a':
      return 1;
    case 'c':
      return 2;
    case 'd':
      return 3;
    default:
      return -1;
  }
}

void DrawItems(screen::Console& con, ItemList& list, int16_t count, ListColors colors, char kind) {
  for (int16_t i = 1; i <= count; ++i) {
    ItemPosition(i, list.ItemX, list.ItemY, kind);
    screen::MoveCursor(con, list.ItemX, list.ItemY);
    if (i == list.CurrentItem) {
      screen::SetForeground(con, colors.highlight_foreground);
      screen::SetBackground(con, colors.highlight_background);
    } else {
      screen::SetForeground(con, colors.normal_foreground);
      screen::SetBackground(con, colors.normal_background);
    }
    // Items beyond the 20 slots have no text to draw.
    if (i <= kMaxItems) screen::WriteText(con, list.Items[static_cast<std::size_t>(i)].view());
    screen::WriteLineEnd(con);
  }
}

}  // namespace

void ItemPosition(int16_t item, int16_t& column, int16_t& row, char kind) {
  const int k = KindColumn(kind);
  if (k < 0 || item < 1 || item > kMaxItems) return;
  const Place place = kLayout[static_cast<std::size_t>(item - 1)][static_cast<std::size_t>(k)];
  if (place.column == 0) return;
  column = place.column;
  row = place.row;
}

uint8_t ReadNavKey(screen::Console& con) {
  for (;;) {
    const uint8_t code = screen::ReadKey(con);
    if (code != 0) return code;
    const uint8_t scan = screen::ReadKey(con);
    if (scan <= 127) return static_cast<uint8_t>(128 + scan);
  }
}

void DrawItemList(screen::Console& con, ItemList& list, ListColors colors, char kind) {
  DrawItems(con, list, list.ItemCount, colors, kind);
}

void RedrawList(screen::Console& con, ItemList& list, int16_t item, int16_t count,
                ListColors colors, char kind) {
  list.CurrentItem = item;
  DrawItems(con, list, count, colors, kind);
}

void MovePrev(screen::Console& con, ItemList& list, int16_t item, int16_t count, ListColors colors,
              char kind) {
  RedrawList(con, list, item == 1 ? count : static_cast<int16_t>(item - 1), count, colors, kind);
}

void MoveNext(screen::Console& con, ItemList& list, int16_t item, int16_t count, ListColors colors,
              char kind) {
  RedrawList(con, list, item == count ? int16_t{1} : static_cast<int16_t>(item + 1), count, colors,
             kind);
}

void NavigateList(screen::Console& con, ItemList& list, int16_t count, ListColors colors,
                  char kind) {
  for (;;) {
    const uint8_t code = ReadNavKey(con);
    if (code == key::kUp || code == key::kLeft)
      MovePrev(con, list, list.CurrentItem, count, colors, kind);
    if (code == key::kDown || code == key::kRight)
      MoveNext(con, list, list.CurrentItem, count, colors, kind);
    if (code == key::kEnter) return;
  }
}

}  // namespace forms
