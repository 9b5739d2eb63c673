// The three application forms as fixed data: every item's class, initial text, place, edit limit
// and blank width, the fixed roles, and the two visibility rules of each form.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "appfile/app_file.h"
#include "forms/item_list.h"

namespace forms {

enum class ItemClass : uint8_t { kText, kShortcut, kTickBox, kNoteLine, kFinished };

struct ItemDefinition {
  ItemClass item_class;
  std::string_view initial_text;
  Place place;          // where the text begins
  int16_t edit_limit;   // L: a result shorter than this is closed by "]" and its field blanked
  int16_t blank_width;  // W: cells blanked from the item's place before it is written back
};

// "If item `item` is not exactly `untouched`, ItemCount := count."
struct VisibilityRule {
  int16_t item;
  std::string_view untouched;
  int16_t count;
};

struct FormDefinition {
  int16_t item_total;  // items 1 to item_total belong to the form
  std::array<ItemDefinition, kMaxItems> items;
  int16_t shortcut_item;
  int16_t finished_item;
  int16_t initial_count;
  std::array<VisibilityRule, 2> rules;  // applied in this order
  bool blank_tick_boxes_on_black;
  std::string_view file_name_template;  // the application file's name, two blanks for the shortcut
};

constexpr std::string_view kUnsetShortcut = "[..]";
constexpr std::string_view kUntickedBox = "[.]";
constexpr std::string_view kFinishedText = "  !finished!  ";

// The form of a kind 'a', 'c' or 'd'; nullptr for any other kind.
const FormDefinition* FindForm(FormKind kind);

// Pre: 1 <= item <= kMaxItems; items beyond form.item_total hold at most a place.
inline const ItemDefinition& Item(const FormDefinition& form, int item) {
  return form.items[static_cast<std::size_t>(item - 1)];
}

// What the application file needs of the form.
constexpr appfile::AppFileLayout FileLayout(const FormDefinition& form) {
  return {form.file_name_template, form.shortcut_item, form.item_total, form.finished_item};
}

// ItemCount after a pass's two rules, given the count it had.
int16_t ApplyVisibilityRules(const FormDefinition& form, const ItemList& list, int16_t count);

}  // namespace forms
