#include "forms/form_definitions.h"

namespace forms {
namespace {

using C = ItemClass;

constexpr std::string_view kField35 = "[...................................]";
constexpr std::string_view kPhone = "[.....................]";
constexpr std::string_view kAge = "[...]";
constexpr std::string_view kNote = "[....................................]";
constexpr std::string_view kSite33 = "[.................................]";
constexpr std::string_view kSite44 = "[............................................]";
constexpr std::string_view kSiteAddress =
    "[.......................................................]";
static_assert(kField35.size() == 37 && kPhone.size() == 23 && kNote.size() == 38);
static_assert(kSite33.size() == 35 && kSite44.size() == 46 && kSiteAddress.size() == 57);

constexpr ItemDefinition kNone{C::kFinished, "", 0, 0};

// clang-format off
constexpr FormDefinition kArtistForm{
    'a', 20,
    {{
        //  class           initial text     L   W
        {C::kText,        kField35,      50, 50},  //  1 real name
        {C::kText,        kField35,      50, 50},  //  2 handle
        {C::kShortcut,    kUnsetShortcut, 50, 50}, //  3 two letter shortcut
        {C::kText,        kField35,      50, 50},  //  4 address
        {C::kText,        kField35,      50, 50},  //  5   second address line
        {C::kText,        kField35,      50, 50},  //  6   third address line
        {C::kText,        kField35,      50, 50},  //  7   fourth address line
        {C::kText,        kPhone,        50, 50},  //  8 telephone number
        {C::kText,        kAge,          50, 50},  //  9 age
        {C::kTickBox,     kUntickedBox,   7,  3},  // 10 ansi
        {C::kTickBox,     kUntickedBox,   7,  3},  // 11 ascii
        {C::kTickBox,     kUntickedBox,   7,  3},  // 12 rip
        {C::kTickBox,     kUntickedBox,   7,  3},  // 13 vga
        {C::kTickBox,     kUntickedBox,   7,  3},  // 14 other
        {C::kFinished,    kFinishedText,  0,  0},  // 15 finished
        {C::kNoteLine,    kNote,         80, 43},  // 16 if other,
        {C::kNoteLine,    kNote,         80, 43},  // 17 please
        {C::kNoteLine,    kNote,         80, 43},  // 18 put your
        {C::kNoteLine,    kNote,         80, 43},  // 19 notes
        {C::kNoteLine,    kNote,         80, 43},  // 20 here
    }},
    /*shortcut_item=*/3, /*finished_item=*/15, /*initial_count=*/14,
    {{{3, kUnsetShortcut, 15}, {14, kUntickedBox, 20}}},
    /*blank_tick_boxes_on_black=*/false, "  -art.app"};

constexpr FormDefinition kCoderForm{
    'c', 19,
    {{
        {C::kText,        kField35,      50, 50},  //  1 real name
        {C::kText,        kField35,      50, 50},  //  2 handle
        {C::kShortcut,    kUnsetShortcut, 50, 50}, //  3 two letter shortcut
        {C::kText,        kField35,      50, 50},  //  4 address
        {C::kText,        kField35,      50, 50},  //  5   second address line
        {C::kText,        kField35,      50, 50},  //  6   third address line
        {C::kText,        kField35,      50, 50},  //  7   fourth address line
        {C::kText,        kPhone,        50, 50},  //  8 telephone number
        {C::kText,        kAge,          50, 50},  //  9 age
        {C::kTickBox,     kUntickedBox,   7,  3},  // 10 asm
        {C::kTickBox,     kUntickedBox,   7,  3},  // 11 pascal
        {C::kTickBox,     kUntickedBox,   7,  3},  // 12 c/c++
        {C::kTickBox,     kUntickedBox,   7,  3},  // 13 other
        {C::kFinished,    kFinishedText,  0,  0},  // 14 finished
        {C::kNoteLine,    kNote,         80, 43},  // 15 if other,
        {C::kNoteLine,    kNote,         80, 43},  // 16 please
        {C::kNoteLine,    kNote,         80, 43},  // 17 put your
        {C::kNoteLine,    kNote,         80, 43},  // 18 notes
        {C::kNoteLine,    kNote,         80, 43},  // 19 here
        kNone,
    }},
    /*shortcut_item=*/3, /*finished_item=*/14, /*initial_count=*/13,
    {{{3, kUnsetShortcut, 14}, {13, kUntickedBox, 19}}},
    /*blank_tick_boxes_on_black=*/false, "  -code.app"};

constexpr FormDefinition kSiteForm{
    'd', 19,
    {{
        {C::kText,        kSite33,       50, 57},  //  1 bbs name
        {C::kText,        kSite33,       50, 57},  //  2 full name
        {C::kText,        kSite33,       50, 57},  //  3 handle
        {C::kShortcut,    kUnsetShortcut, 50, 57}, //  4 two letter shortcut
        {C::kText,        kSite33,       50, 57},  //  5 bbs number
        {C::kText,        "[..]",        50, 57},  //  6 nodes
        {C::kText,        kAge,          50, 57},  //  7 approx users
        {C::kText,        kSite44,       50, 57},  //  8 other affils, seven lines
        {C::kText,        kSite44,       50, 57},  //  9
        {C::kText,        kSite44,       50, 57},  // 10
        {C::kText,        kSite44,       50, 57},  // 11
        {C::kText,        kSite44,       50, 57},  // 12
        {C::kText,        kSite44,       50, 57},  // 13
        {C::kText,        kSite44,       50, 57},  // 14
        {C::kTickBox,     kUntickedBox,   7,  3},  // 15 email
        {C::kTickBox,     kUntickedBox,   7,  3},  // 16 download from release site
        {C::kTickBox,     kUntickedBox,   7,  3},  // 17 download from internet
        {C::kText,        kSiteAddress,  50, 57},  // 18 email address
        {C::kFinished,    kFinishedText,  0,  0},  // 19 finished
        kNone,
    }},
    /*shortcut_item=*/4, /*finished_item=*/19, /*initial_count=*/17,
    {{{15, kUntickedBox, 18}, {4, kUnsetShortcut, 19}}},
    /*blank_tick_boxes_on_black=*/true, "  -site.app"};
// clang-format on

}  // namespace

const FormDefinition* FindForm(char kind) {
  switch (kind) {
    case 'a':
      return &kArtistForm;
    case 'c':
      return &kCoderForm;
    case 'd':
      return &kSiteForm;
    default:
      return nullptr;
  }
}

int16_t ApplyVisibilityRules(const FormDefinition& form, const ItemList& list, int16_t count) {
  for (const VisibilityRule& rule : form.rules) {
    if (list.Items[static_cast<std::size_t>(rule.item)] != rule.untouched) count = rule.count;
  }
  return count;
}

}  // namespace forms
