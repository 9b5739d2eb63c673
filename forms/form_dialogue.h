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

// The dialogue of a form, run until its finished item is chosen once the application file has
// been written; chosen before, it moves the highlight to the shortcut item. The member forms and
// the site form share it; they differ only in their definitions.
void RunMemberForm(screen::Console& con, ItemList& list, FormState& state,
                   appfile::AppFileState& file, FormKind kind);
inline constexpr auto RunSiteForm = RunMemberForm;

// Pre: item is an editable item of the form of this kind.
void EditItem(screen::Console& con, ItemList& list, appfile::AppFileState& file, int16_t item,
              FormKind kind);

}  // namespace forms
