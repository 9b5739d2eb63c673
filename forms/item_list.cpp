/*
 * Draws a numbered list of texts and moves a highlight through it by key. NavigateList turns arrow
 * keys into MovePrev or MoveNext, which choose the new item and have RedrawList store it and paint
 * the list again. The caller draws the list first, since NavigateList paints only after an arrow
 * key.
 */
#include "forms/item_list.h"

#include "forms/form_definitions.h"

namespace forms {
namespace {

// The main menu's four entries stand side by side on row 23, 15 columns apart; a form's items
// stand where its definition places them.
constexpr std::array<Place, 4> kMenuPlaces{{{11, 23}, {26, 23}, {41, 23}, {56, 23}}};

void DrawItems(screen::Console& con, ItemList& list, int16_t count, ListColors colors,
               FormKind kind) {
  for (int16_t i = 1; i <= count; ++i) {
    // An item without a place leaves ItemX and ItemY as they were, so it is drawn where the item
    // before it began.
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

void ItemPosition(int16_t item, int16_t& column, int16_t& row, FormKind kind) {
  if (item < 1) return;
  Place place;
  if (kind == FormKind::kMainMenu) {
    if (item > static_cast<int16_t>(kMenuPlaces.size())) return;
    place = kMenuPlaces[static_cast<std::size_t>(item - 1)];
  } else {
    const FormDefinition* form = FindForm(kind);
    if (form == nullptr || item > kMaxItems) return;
    place = Item(*form, item).place;
  }
  // Item 20 of the site form is such an entry: it fills the array but has no place.
  if (place.column == 0) return;
  column = place.column;
  row = place.row;
}

uint8_t ReadNavKey(screen::Console& con) {
  for (;;) {
    const uint8_t code = screen::ReadKey(con);
    // Zero announces an extended key, whose scan code follows as a second read. Up sends 0 then 72
    // and comes back as 200; a scan code above 127 would not fit in the byte, so that pair is
    // dropped and reading goes on.
    if (code != 0) return code;
    const uint8_t scan = screen::ReadKey(con);
    if (scan <= 127) return static_cast<uint8_t>(128 + scan);
  }
}

void DrawItemList(screen::Console& con, ItemList& list, ListColors colors, FormKind kind) {
  DrawItems(con, list, list.ItemCount, colors, kind);
}

// Paints the whole list, which also returns the item that lost the highlight to normal colours.
void RedrawList(screen::Console& con, ItemList& list, int16_t item, int16_t count,
                ListColors colors, FormKind kind) {
  list.CurrentItem = item;
  DrawItems(con, list, count, colors, kind);
}

void MovePrev(screen::Console& con, ItemList& list, int16_t item, int16_t count, ListColors colors,
              FormKind kind) {
  // Wraps from the first item to the last: with 14 items, 1 goes to 14.
  RedrawList(con, list, item == 1 ? count : static_cast<int16_t>(item - 1), count, colors, kind);
}

void MoveNext(screen::Console& con, ItemList& list, int16_t item, int16_t count, ListColors colors,
              FormKind kind) {
  // The wrap tests for equality, so the item must not already lie beyond the count.
  RedrawList(con, list, item == count ? int16_t{1} : static_cast<int16_t>(item + 1), count, colors,
             kind);
}

void NavigateList(screen::Console& con, ItemList& list, int16_t count, ListColors colors,
                  FormKind kind) {
  for (;;) {
    const uint8_t code = ReadNavKey(con);
    if (code == key::kUp || code == key::kLeft)
      MovePrev(con, list, list.CurrentItem, count, colors, kind);
    if (code == key::kDown || code == key::kRight)
      MoveNext(con, list, list.CurrentItem, count, colors, kind);
    // Keys other than the arrows and Enter fall through to the next read.
    if (code == key::kEnter) return;
  }
}

}  // namespace forms
