// The form dialogue: loads a form, draws its reachable items, lets the applicant choose one, edits
// it, and keeps the application file up to date, until the finished item is chosen.
#pragma once

#include <cstdint>

#include "appfile/app_file.h"
#include "forms/item_list.h"
#include "screen/console.h"

namespace forms {

struct FormState {
  bool FormFinished = false;
};

void RunMemberForm(screen::Console& con, ItemList& list, FormState& form,
                   appfile::AppFileState& file, char kind);
void RunSiteForm(screen::Console& con, ItemList& list, FormState& form, appfile::AppFileState& file,
                 char kind);
// Pre: item is an editable item of the form of this kind.
void EditItem(screen::Console& con, ItemList& list, appfile::AppFileState& file, int16_t item,
              char kind);

}  // namespace forms
