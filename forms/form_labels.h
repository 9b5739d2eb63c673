// What each item of a form is called: the words the form's screen shows beside it, for readers of
// an application file who do not see the screen.
#pragma once

#include <string_view>

#include "forms/item_list.h"

namespace forms {

// The label of item `item` of the form of `kind`; empty for the finished item, for an item the
// form does not have and for any kind but 'a', 'c' or 'd'.
std::string_view ItemLabel(FormKind kind, int item);

// The form's name in the menu: "artist", "code" or "site"; empty for any other kind.
std::string_view FormName(FormKind kind);

}  // namespace forms
