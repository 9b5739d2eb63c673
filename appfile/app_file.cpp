/*
 * Names the application file after the form's shortcut and rewrites it whole from the form's
 * items. OpenAppFile has to run first: it sets bound, without which WriteAppFile returns at once.
 * The handle it creates stays in AppFile until WriteAppFile creates the file anew and closes it,
 * or AbandonAppFile drops it.
 */
#include "appfile/app_file.h"

#include <string>

namespace appfile {
namespace {

// Creates the file under the bound name; the file services drop what an open handle held.
void CreateBound(screen::Console& con, AppFileState& file) {
  screen::CheckIo(con, con.pc->files->Create(file.AppFileName.str(), file.AppFile));
}

}  // namespace

pc::ShortString AppFileNameFor(std::string_view name_template, const pc::ShortString& shortcut) {
  pc::ShortString name(name_template);
  if (name.size() < 2) return name;
  // With the shortcut "[ab]" the name begins "ab"; with "[]" it begins with the closing bracket
  // and then the filler.
  name.At(1) = shortcut.size() >= 2 ? shortcut.At(2) : kEmptyShortcutFiller;
  name.At(2) = shortcut.size() >= 3 ? shortcut.At(3) : kEmptyShortcutFiller;
  return name;
}

void OpenAppFile(screen::Console& con, ItemTexts items, const AppFileLayout& layout,
                 AppFileState& file) {
  file.AppFileName =
      AppFileNameFor(layout.name_template, items[static_cast<std::size_t>(layout.shortcut_item)]);
  file.bound = true;
  CreateBound(con, file);
  file.AppFileOpen = true;
}

void WriteAppFile(screen::Console& con, ItemTexts items, const AppFileLayout& layout,
                  AppFileState& file) {
  if (!file.bound) return;
  CreateBound(con, file);
  pc::FileServices& files = *con.pc->files;
  for (int16_t i = 1; i <= layout.item_total; ++i) {
    if (i == layout.finished_item) continue;
    std::string bytes(items[static_cast<std::size_t>(i)].view());
    bytes += "\r\n";
    screen::CheckIo(con, files.Write(file.AppFile, bytes.data(), bytes.size()));
  }
  const pc::FileServices::Handle handle = file.AppFile;
  // Cleared before the close is checked, so that AbandonAppFile finds no handle already given to
  // Close if CheckIo does not return.
  file.AppFile = pc::FileServices::kNoHandle;
  screen::CheckIo(con, files.Close(handle));
}

void AbandonAppFile(pc::Pc& pc, AppFileState& file) {
  if (file.AppFile == pc::FileServices::kNoHandle || pc.files == nullptr) return;
  pc.files->Abandon(file.AppFile);
  file.AppFile = pc::FileServices::kNoHandle;
}

}  // namespace appfile
