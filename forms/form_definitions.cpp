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

constexpr ItemDefinition kNone{C::kFinished, "", {}, 0, 0};
// The finished item of every form stands by itself at column 35, row 23.
constexpr ItemDefinition kFinished{C::kFinished, kFinishedText, {35, 23}, 0, 0};

// clang-format off
// Items 1 to 9, which the artist and coder forms share.
constexpr std::array<ItemDefinition, 9> kMemberItems{{
    //  class        initial text    column, row   L   W
    {C::kText,     kField35,       {12,  3},     50, 50},  //  1 real name
    {C::kText,     kField35,       { 9,  4},     50, 50},  //  2 handle
    {C::kShortcut, kUnsetShortcut, {22,  5},     50, 50},  //  3 two letter shortcut
    {C::kText,     kField35,       {10,  6},     50, 50},  //  4 address
    {C::kText,     kField35,       {10,  7},     50, 50},  //  5   second address line
    {C::kText,     kField35,       {10,  8},     50, 50},  //  6   third address line
    {C::kText,     kField35,       {10,  9},     50, 50},  //  7   fourth address line
    {C::kText,     kPhone,         {19, 10},     50, 50},  //  8 telephone number
    {C::kText,     kAge,           { 6, 11},     50, 50},  //  9 age
}};

// A member form: the shared items, then the form's own from item 10 on.
constexpr std::array<ItemDefinition, kMaxItems> MemberItems(
    const std::array<ItemDefinition, kMaxItems - kMemberItems.size()>& own) {
  std::array<ItemDefinition, kMaxItems> items{};
  for (std::size_t i = 0; i < kMemberItems.size(); ++i) items[i] = kMemberItems[i];
  for (std::size_t i = 0; i < own.size(); ++i) items[kMemberItems.size() + i] = own[i];
  return items;
}

constexpr FormDefinition kArtistForm{
    20,
    MemberItems({{
        {C::kTickBox,  kUntickedBox,   {18, 13},      7,  3},  // 10 ansi
        {C::kTickBox,  kUntickedBox,   {18, 14},      7,  3},  // 11 ascii
        {C::kTickBox,  kUntickedBox,   {18, 15},      7,  3},  // 12 rip
        {C::kTickBox,  kUntickedBox,   {18, 16},      7,  3},  // 13 vga
        {C::kTickBox,  kUntickedBox,   {18, 17},      7,  3},  // 14 other
        kFinished,                                              // 15
        {C::kNoteLine, kNote,          {43, 13},     80, 43},  // 16 if other,
        {C::kNoteLine, kNote,          {43, 14},     80, 43},  // 17 please
        {C::kNoteLine, kNote,          {43, 15},     80, 43},  // 18 put your
        {C::kNoteLine, kNote,          {43, 16},     80, 43},  // 19 notes
        {C::kNoteLine, kNote,          {43, 17},     80, 43},  // 20 here
    }}),
    /*shortcut_item=*/3, /*finished_item=*/15, /*initial_count=*/14,
    {{{3, kUnsetShortcut, 15}, {14, kUntickedBox, 20}}},
    /*blank_tick_boxes_on_black=*/false, "  -art.app"};

constexpr FormDefinition kCoderForm{
    19,
    MemberItems({{
        {C::kTickBox,  kUntickedBox,   {18, 13},      7,  3},  // 10 asm
        {C::kTickBox,  kUntickedBox,   {18, 14},      7,  3},  // 11 pascal
        {C::kTickBox,  kUntickedBox,   {18, 15},      7,  3},  // 12 c/c++
        {C::kTickBox,  kUntickedBox,   {18, 16},      7,  3},  // 13 other
        kFinished,                                              // 14
        {C::kNoteLine, kNote,          {43, 13},     80, 43},  // 15 if other,
        {C::kNoteLine, kNote,          {43, 14},     80, 43},  // 16 please
        {C::kNoteLine, kNote,          {43, 15},     80, 43},  // 17 put your
        {C::kNoteLine, kNote,          {43, 16},     80, 43},  // 18 notes
        {C::kNoteLine, kNote,          {43, 17},     80, 43},  // 19 here
        {C::kText,     "",             {43, 18},      0,  0},  // 20 a place only: no such item
    }}),
    /*shortcut_item=*/3, /*finished_item=*/14, /*initial_count=*/13,
    {{{3, kUnsetShortcut, 14}, {13, kUntickedBox, 19}}},
    /*blank_tick_boxes_on_black=*/false, "  -code.app"};

constexpr FormDefinition kSiteForm{
    19,
    {{
        {C::kText,     kSite33,        {11,  3},     50, 57},  //  1 bbs name
        {C::kText,     kSite33,        {12,  4},     50, 57},  //  2 full name
        {C::kText,     kSite33,        { 9,  5},     50, 57},  //  3 handle
        {C::kShortcut, kUnsetShortcut, {22,  6},     50, 57},  //  4 two letter shortcut
        {C::kText,     kSite33,        {13,  7},     50, 57},  //  5 bbs number
        {C::kText,     "[..]",         { 8,  8},     50, 57},  //  6 nodes
        {C::kText,     kAge,           {15,  9},     50, 57},  //  7 approx users
        {C::kText,     kSite44,        { 2, 11},     50, 57},  //  8 other affils, seven lines
        {C::kText,     kSite44,        { 2, 12},     50, 57},  //  9
        {C::kText,     kSite44,        { 2, 13},     50, 57},  // 10
        {C::kText,     kSite44,        { 2, 14},     50, 57},  // 11
        {C::kText,     kSite44,        { 2, 15},     50, 57},  // 12
        {C::kText,     kSite44,        { 2, 16},     50, 57},  // 13
        {C::kText,     kSite44,        { 2, 17},     50, 57},  // 14
        {C::kTickBox,  kUntickedBox,   { 2, 19},      7,  3},  // 15 email
        {C::kTickBox,  kUntickedBox,   { 2, 20},      7,  3},  // 16 download from release site
        {C::kTickBox,  kUntickedBox,   { 2, 21},      7,  3},  // 17 download from internet
        {C::kText,     kSiteAddress,   {24, 19},     50, 57},  // 18 email address
        kFinished,                                              // 19
        kNone,
    }},
    /*shortcut_item=*/4, /*finished_item=*/19, /*initial_count=*/17,
    {{{15, kUntickedBox, 18}, {4, kUnsetShortcut, 19}}},
    /*blank_tick_boxes_on_black=*/true, "  -site.app"};
// clang-format on

}  // namespace

const FormDefinition* FindForm(FormKind kind) {
  switch (kind) {
    case FormKind::kArtist:
      return &kArtistForm;
    case FormKind::kCoder:
      return &kCoderForm;
    case FormKind::kSite:
      return &kSiteForm;
    case FormKind::kMainMenu:
      break;
  }
  return nullptr;
}

int16_t ApplyVisibilityRules(const FormDefinition& form, const ItemList& list, int16_t count) {
  for (const VisibilityRule& rule : form.rules) {
    if (list.Items[static_cast<std::size_t>(rule.item)] != rule.untouched) count = rule.count;
  }
  return count;
}

}  // namespace forms
