/*
 * Gives readers of an application file words for a form and its items. A form's kind selects a
 * table of 20 labels, and the item number less one is the index into it, so each table must keep
 * the order of the items in that form's definition.
 */
#include "forms/form_labels.h"

#include <array>

namespace forms {
namespace {

using Labels = std::array<std::string_view, kMaxItems>;

// The rows without words of their own (the address's second to fourth line, the notes' and the
// affiliations' later lines) are named after the first row and numbered.
constexpr Labels kArtistLabels = {
    "real name",
    "handle",
    "two letter shortcut",
    "address",
    "address line 2",
    "address line 3",
    "address line 4",
    "telephone number",
    "age",
    "ansi",
    "ascii",
    "rip",
    "vga",
    "other",
    "",
    "notes",
    "notes line 2",
    "notes line 3",
    "notes line 4",
    "notes line 5",
};

// One tick box fewer than the artist form puts the empty finished label at item 14 and the notes
// at 15 to 19; the last entry only fills the array.
constexpr Labels kCoderLabels = {
    "real name",
    "handle",
    "two letter shortcut",
    "address",
    "address line 2",
    "address line 3",
    "address line 4",
    "telephone number",
    "age",
    "asm",
    "pascal",
    "c/c++",
    "other",
    "",
    "notes",
    "notes line 2",
    "notes line 3",
    "notes line 4",
    "notes line 5",
    "",
};

// Item 19 is the finished item and 20 pads the array, so both are empty.
constexpr Labels kSiteLabels = {
    "bbs name",
    "full name",
    "handle",
    "two letter shortcut",
    "bbs number",
    "nodes",
    "approx users",
    "other affils",
    "other affils line 2",
    "other affils line 3",
    "other affils line 4",
    "other affils line 5",
    "other affils line 6",
    "other affils line 7",
    "email",
    "download from release site",
    "download from internet",
    "email address",
    "",
    "",
};

const Labels* LabelsOf(FormKind kind) {
  switch (kind) {
    case FormKind::kArtist:
      return &kArtistLabels;
    case FormKind::kCoder:
      return &kCoderLabels;
    case FormKind::kSite:
      return &kSiteLabels;
    case FormKind::kMainMenu:
      break;
  }
  return nullptr;
}

}  // namespace

std::string_view ItemLabel(FormKind kind, int item) {
  const Labels* labels = LabelsOf(kind);
  // The bound is the table's size, not the form's item total: item 20 of the coder form passes and
  // gets its empty padding label.
  if (labels == nullptr || item < 1 || item > kMaxItems) return {};
  return (*labels)[static_cast<std::size_t>(item - 1)];
}

// The result views a string literal, so it stays valid for the whole run.
std::string_view FormName(FormKind kind) {
  switch (kind) {
    case FormKind::kArtist:
      return "artist";
    case FormKind::kCoder:
      return "code";
    case FormKind::kSite:
      return "site";
    case FormKind::kMainMenu:
      break;
  }
  return {};
}

}  // namespace forms
