// The application file: named from the form's shortcut item, one line per item, rewritten in full
// after every edit once a shortcut has been given.
#pragma once

#include "forms/item_list.h"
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

// The second character of the name when the shortcut item is "[]" and has no character 3.
constexpr char kEmptyShortcutFiller = '.';

// The name for a kind and shortcut item text: characters 2 and 3 of the shortcut in place of the
// template's two leading blanks. Empty for an unknown kind.
pc::ShortString AppFileNameFor(char kind, const pc::ShortString& shortcut);

void OpenAppFile(screen::Console& con, const forms::ItemList& list, AppFileState& file, char kind);
void WriteAppFile(screen::Console& con, const forms::ItemList& list, AppFileState& file, char kind);
// Drops an unfinished write on the way out; the named file keeps its last complete version.
void AbandonAppFile(pc::Pc& pc, AppFileState& file);

}  // namespace appfile
