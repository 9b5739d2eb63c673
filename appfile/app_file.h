// The application file: named from the form's shortcut item, one line per item, rewritten in full
// after every edit once a shortcut has been given.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "pc/pc.h"
#include "pc/short_string.h"
#include "screen/console.h"

namespace appfile {

struct AppFileState {
  pc::ShortString AppFileName;  // the name built last; empty until the first OpenAppFile
  bool bound = false;           // AppFile has been bound to AppFileName
  pc::FileServices::Handle AppFile = pc::FileServices::kNoHandle;  // open only inside an edit
  bool AppFileOpen = false;  // set by the first OpenAppFile, never cleared
};

// What the file needs of a form: the name pattern, whose two leading blanks the shortcut fills,
// the item that holds the shortcut, and the items written: 1 to item_total but the finished item.
struct AppFileLayout {
  std::string_view name_template;
  int16_t shortcut_item;
  int16_t item_total;
  int16_t finished_item;
};

// The form's item texts, numbered from 1; entry 0 is unused.
using ItemTexts = std::span<const pc::ShortString>;

// The second character of the name when the shortcut item is "[]" and has no character 3.
constexpr char kEmptyShortcutFiller = '.';

// The name for a pattern and shortcut item text: characters 2 and 3 of the shortcut in place of
// the pattern's two leading blanks.
pc::ShortString AppFileNameFor(std::string_view name_template, const pc::ShortString& shortcut);

// Pre: items holds the layout's items.
void OpenAppFile(screen::Console& con, ItemTexts items, const AppFileLayout& layout,
                 AppFileState& file);
void WriteAppFile(screen::Console& con, ItemTexts items, const AppFileLayout& layout,
                  AppFileState& file);
// Drops an unfinished write on the way out; the named file keeps its last complete version.
void AbandonAppFile(pc::Pc& pc, AppFileState& file);

}  // namespace appfile
