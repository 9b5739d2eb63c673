/*
 * Runs one application form as a loop that works out how many items are reachable, draws them,
 * lets the applicant pick one and edits it. The list carries texts, highlight and count from pass
 * to pass, while the file state decides whether the finished item may end the loop.
 */
#include "forms/form_dialogue.h"

#include "forms/form_definitions.h"

namespace forms {

void RunMemberForm(screen::Console& con, ItemList& list, FormState& state,
                   appfile::AppFileState& file, FormKind kind) {
  const FormDefinition* form = FindForm(kind);
  if (form == nullptr) return;
  list.CurrentItem = 1;
  list.ItemCount = form->initial_count;
  screen::SetBackground(con, 0);
  for (int16_t i = 1; i <= form->item_total; ++i) {
    list.Items[static_cast<std::size_t>(i)] = Item(*form, i).initial_text;
  }
  while (!state.FormFinished) {
    // The count carries over, as a rule that does not fire leaves it alone. On the artist form it
    // starts at 14; a set shortcut makes it 15, which brings the finished item within reach, and
    // an edited item 14 makes it 20, even with no shortcut yet.
    list.ItemCount = ApplyVisibilityRules(*form, list, list.ItemCount);
    DrawItemList(con, list, kFormColors, kind);
    NavigateList(con, list, list.ItemCount, kFormColors, kind);
    if (list.CurrentItem == form->finished_item && !file.AppFileOpen) {
      // Nothing has been kept yet: ending now would lose every answer. The applicant is taken
      // to the item that names the file instead.
      list.CurrentItem = form->shortcut_item;
    } else if (list.CurrentItem == form->finished_item) {
      state.FormFinished = true;
    } else {
      EditItem(con, list, file, list.CurrentItem, kind);
    }
  }
}

void EditItem(screen::Console& con, ItemList& list, appfile::AppFileState& file, int16_t item,
              FormKind kind) {
  const FormDefinition* form = FindForm(kind);
  if (form == nullptr || item < 1 || item > form->item_total) return;
  const ItemDefinition& definition = Item(*form, item);
  // A reference into the list, so the file calls below already see the new answer.
  pc::ShortString& text = list.Items[static_cast<std::size_t>(item)];

  screen::SetForeground(con, 15);
  screen::SetBackground(con, 7);
  ItemPosition(item, list.ItemX, list.ItemY, kind);
  screen::MoveCursor(con, list.ItemX + 1, list.ItemY);
  const pc::ShortString typed = screen::ReadLine(con);

  text = "[";
  text.Append(typed.view());
  // With a limit of 7, "[x" has 2 characters and becomes "[x]"; six typed characters make 7, so
  // the text stays unclosed and the field is not blanked.
  if (static_cast<int>(text.size()) < definition.edit_limit) {
    text.Append(']');
    screen::MoveCursor(con, list.ItemX, list.ItemY);
    const bool tick_box = definition.item_class == ItemClass::kTickBox;
    if (!tick_box || form->blank_tick_boxes_on_black) screen::SetBackground(con, 0);
    for (int16_t i = 0; i < definition.blank_width; ++i) screen::WriteChar(con, ' ');
  }
  // Comes before the write below, so that the edit which sets the shortcut can itself be saved.
  if (list.Items[static_cast<std::size_t>(form->shortcut_item)] != kUnsetShortcut) {
    appfile::OpenAppFile(con, list.Items, FileLayout(*form), file);
  }
  screen::MoveCursor(con, list.ItemX, list.ItemY);
  screen::WriteText(con, text.view());
  if (file.AppFileOpen) appfile::WriteAppFile(con, list.Items, FileLayout(*form), file);
}

}  // namespace forms
