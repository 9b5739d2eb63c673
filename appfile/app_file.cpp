#include "appfile/app_file.h"

#include <string_view>

#include "forms/form_definitions.h"

namespace appfile {
namespace {

std::string_view NameTemplate(char kind) {
  switch (kind) {
    case 'a':
      return "  -art.app";
    case 'c':
      return "  -code.app";
    case 'd':
      return "  -site.app";
    default:
      return {};
  }
}

// Creates the file under the bound name; the file services drop what an open handle held.
void CreateBound(screen::Console& con, AppFileState& file) {
  screen::CheckIo(con, con.pc->files->Create(file.AppFileName.str(), file.AppFile));
}

}  // namespace

pc::ShortString AppFileNameFor(char kind, const pc::ShortString& shortcut) {
  pc::ShortString name(NameTemplate(kind));
  if (name.empty()) return name;
  name.At(1) = shortcut.size() >= 2 ? shortcut.At(2) : kEmptyShortcutFiller;
  name.At(2) = shortcut.size() >= 3 ? shortcut.At(3) : kEmptyShortcutFiller;
  return name;
}

void OpenAppFile(screen::Console& con, const forms::ItemList& list, AppFileState& file, char kind) {
  const forms::FormDefinition* form = forms::FindForm(kind);
  if (form == nullptr) return;
  file.AppFileName =
      AppFileNameFor(kind, list.Items[static_cast<std::size_t>(form->shortcut_item)]);
  file.bound = true;
  CreateBound(con, file);
  file.AppFileOpen = true;
}

void WriteAppFile(screen::Console& con, const forms::ItemList& list, AppFileState& file,
                  char kind) {
  const forms::FormDefinition* form = forms::FindForm(kind);
  if (form == nullptr || !file.bound) return;
  CreateBound(con, file);
  pc::FileServices& files = *con.pc->files;
  for (int16_t i = 1; i <= form->item_total; ++i) {
    if (i == form->finished_item) continue;
    std::string bytes(list.Items[static_cast<std::size_t>(i)].view());
    bytes += "\r\n";
    screen::CheckIo(con, files.Write(file.AppFile, bytes.data(), bytes.size()));
  }
  const pc::FileServices::Handle handle = file.AppFile;
  file.AppFile = pc::FileServices::kNoHandle;
  screen::CheckIo(con, files.Close(handle));
}

void AbandonAppFile(pc::Pc& pc, AppFileState& file) {
  if (file.AppFile == pc::FileServices::kNoHandle || pc.files == nullptr) return;
  pc.files->Abandon(file.AppFile);
  file.AppFile = pc::FileServices::kNoHandle;
}

}  // namespace appfile
