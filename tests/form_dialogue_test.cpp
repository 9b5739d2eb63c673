/*
 * Runs edits of form items against a simulated PC and checks the stored answer, the cells of
 * screen memory and the application file. The fixture wires the PC to a scripted keyboard and to
 * files in a temporary directory. The edit tests load a form's initial texts, queue an answer
 * ending in a carriage return, then call EditItem, which takes that answer. What the edit drew is
 * read straight from screen memory, where '#' markers betray untouched cells. The rules that
 * change the item count are tested apart, without keys or screen.
 */
#include "forms/form_dialogue.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "forms/form_definitions.h"
#include "scripted/scripted_host.h"

namespace {

using testing_host::ScriptedHost;
using testing_host::TempDir;

// Loads a form's initial texts and leaves the screen full of a marker, so that what an edit
// writes, blanks or leaves alone shows.
struct DialogueFixture : ::testing::Test {
  DialogueFixture() : files(dir.path()) {
    pc::PowerOn(pc);
    pc.host = &host;
    pc.files = &files;
    screen::InitConsole(con, pc);
  }
  // Resets both the item list and the screen, so a loop over cases calls it first to keep one
  // case's answers and cells out of the next. Items count from 1, and those past the form's
  // item_total keep whatever they held.
  void Load(forms::FormKind kind) {
    const forms::FormDefinition& form = *forms::FindForm(kind);
    for (int16_t i = 1; i <= form.item_total; ++i)
      list.Items[i] = forms::Item(form, i).initial_text;
    for (int i = 0; i < pc::kTextBytes; i += 2) {
      pc.text[i] = '#';
      pc.text[i + 1] = 0x01;
    }
  }
  // Column and row count from 1, and a cell is two bytes, character then attribute. Column 43 of
  // row 13 is cell 12 * 80 + 42 = 1002, so its character is byte 2004. A count running past column
  // 80 goes on into the next row.
  std::string Cells(int column, int row, int count) const {
    std::string text;
    for (int i = 0; i < count; ++i) {
      const int cell = (row - 1) * 80 + column - 1 + i;
      text += static_cast<char>(pc.text[2 * cell]);
    }
    return text;
  }
  // Here i is a distance in cells from the given place and may also cross into the next row; the
  // final + 1 steps from the character to its attribute.
  uint8_t AttrAt(int column, int row, int i) const {
    return pc.text[2 * ((row - 1) * 80 + column - 1 + i) + 1];
  }

  pc::Pc pc;
  ScriptedHost host;
  // Must stay declared before files: members are constructed in declaration order, and files takes
  // this directory's path.
  TempDir dir;
  host::PosixFiles files;
  screen::Console con;
  forms::ItemList list;
  appfile::AppFileState file;
};

TEST_F(DialogueFixture, VisibilityRules) {
  struct Case {
    forms::FormKind kind;
    std::map<int, std::string> texts;
    // The item count passed in and the one expected back. The result depends on both the texts and
    // the old count: with a shortcut given, the artist form goes from 14 up to 15 but from 20 down
    // to 15.
    int16_t before, after;
  };
  const Case cases[] = {
      {forms::FormKind::kArtist, {}, 14, 14},
      {forms::FormKind::kArtist, {{3, "[ab]"}}, 14, 15},
      {forms::FormKind::kArtist,
       {{14, "[x]"}},
       14,
       20},  // ticking "other" reaches the finished item too
      {forms::FormKind::kArtist, {{14, "[]"}}, 14, 20},  // an empty answer counts as ticked
      {forms::FormKind::kArtist, {{3, "[ab]"}, {14, "[x]"}}, 15, 20},
      {forms::FormKind::kArtist,
       {{3, "[ab]"}},
       20,
       15},                                    // "other" restored while a shortcut is given
      {forms::FormKind::kArtist, {}, 15, 15},  // neither holds: the count stays
      {forms::FormKind::kArtist, {{3, "[]"}}, 14, 15},
      {forms::FormKind::kCoder, {{3, "[ab]"}}, 13, 14},
      {forms::FormKind::kCoder, {{13, "[x]"}}, 13, 19},
      {forms::FormKind::kCoder, {{3, "[ab]"}}, 19, 14},
      {forms::FormKind::kCoder,
       {{14, "[x]"}},
       13,
       13},  // item 14 is the coder form's finished item, not a rule
      {forms::FormKind::kSite, {{15, "[x]"}}, 17, 18},
      {forms::FormKind::kSite,
       {{4, "[ab]"}},
       17,
       19},  // the shortcut reaches item 18 with the finished item
      {forms::FormKind::kSite, {{15, "[x]"}}, 19, 18},  // shortcut restored while email is ticked
      {forms::FormKind::kSite, {}, 18, 18},
      {forms::FormKind::kSite,
       {{6, "[ab]"}},
       17,
       17},  // "nodes" looks like a shortcut but is not one
  };
  for (const Case& c : cases) {
    Load(c.kind);
    // Items the case doesn't name keep their initial text, which stands for a question not yet
    // answered.
    for (const auto& [item, text] : c.texts) list.Items[item] = text;
    EXPECT_EQ(forms::ApplyVisibilityRules(*forms::FindForm(c.kind), list, c.before), c.after)
        << static_cast<char>(c.kind) << " from " << c.before;
  }
}

TEST_F(DialogueFixture, EditLimitsAndBlankWidths) {
  struct Case {
    const char* name;
    forms::FormKind kind;
    int16_t item;
    int typed;        // characters typed
    bool closed;      // "]" appended, field blanked
    int blank_width;  // cells blanked from the item's place
    uint8_t blank_attr;
  };
  // Neighbouring lengths pin each limit from both sides: 48 characters are closed with "]" and 49
  // are not, likewise 5 and 6 for a tick box, 78 and 79 for a note line.
  const Case cases[] = {
      {"text item, 48 characters", forms::FormKind::kArtist, 1, 48, true, 50, 0x0F},
      {"text item, 49 characters", forms::FormKind::kArtist, 1, 49, false, 0, 0},
      {"text item, empty answer", forms::FormKind::kArtist, 1, 0, true, 50, 0x0F},
      {"member tick box, 5 characters", forms::FormKind::kArtist, 10, 5, true, 3, 0x7F},
      {"member tick box, 6 characters", forms::FormKind::kArtist, 14, 6, false, 0, 0},
      {"coder tick box, empty answer", forms::FormKind::kCoder, 13, 0, true, 3, 0x7F},
      {"site tick box, empty answer", forms::FormKind::kSite, 15, 0, true, 3, 0x0F},
      {"note line, 78 characters", forms::FormKind::kArtist, 16, 78, true, 43, 0x0F},
      {"note line, 79 characters", forms::FormKind::kCoder, 19, 79, false, 0, 0},
      {"site address, 48 characters", forms::FormKind::kSite, 18, 48, true, 57, 0x0F},
      {"site address, 49 characters fit but stay open", forms::FormKind::kSite, 18, 49, false, 0,
       0},
      {"site address, 55 characters", forms::FormKind::kSite, 18, 55, false, 0, 0},
      {"site text item, blanked 57 wide", forms::FormKind::kSite, 2, 3, true, 57, 0x0F},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.kind);
    const std::string typed(static_cast<std::size_t>(c.typed), 'k');
    host.Type(typed + "\r");
    forms::EditItem(con, list, file, c.item, c.kind);

    // An answer over the limit is still stored and shown, but without its closing bracket.
    const std::string expected = "[" + typed + (c.closed ? "]" : "");
    EXPECT_EQ(list.Items[c.item].str(), expected);
    int16_t column = 0, row = 0;
    forms::ItemPosition(c.item, column, row, c.kind);
    const int length = static_cast<int>(expected.size());
    EXPECT_EQ(Cells(column, row, length), expected);
    // A closed answer is redrawn in 0x0F where the blanking uses that colour. Boxes blanked in
    // 0x7F and answers left open keep the input colour 0x7F.
    const uint8_t text_attr = c.closed && c.blank_attr == 0x0F ? 0x0F : 0x7F;
    EXPECT_EQ(AttrAt(column, row, 0), text_attr);
    EXPECT_EQ(AttrAt(column, row, length - 1), text_attr);
    // The blank width counts from the opening bracket, so a long answer can exceed it. A
    // 48-character site address takes 50 cells and leaves 7 of the 57 blank; a 78-character note
    // takes 80, more than its 43, and leaves none.
    const int width = std::max(length, c.closed ? c.blank_width : 0);
    for (int i = length; i < width; ++i) {
      ASSERT_EQ(Cells(column, row, width).substr(i, 1), " ") << i;
      ASSERT_EQ(AttrAt(column, row, i), c.blank_attr) << i;
    }
    // Reads one cell more than the field covers; that last cell must still hold the marker.
    EXPECT_EQ(Cells(column, row, width + 1).back(), '#') << "written past the field";
    EXPECT_EQ(pc.cursor_start & 0x20, pc::Pc{}.cursor_start & 0x20);  // the cursor is not touched
  }
}

// The 43 blanked cells start at column 43: 38 fit in row 13 and 5 spill into row 14, whose sixth
// cell keeps its marker.
TEST_F(DialogueFixture, ANoteLineBlankWrapsIntoTheNextRow) {
  Load(forms::FormKind::kArtist);
  host.Type("n\r");
  forms::EditItem(con, list, file, 16, forms::FormKind::kArtist);  // column 43, row 13
  EXPECT_EQ(Cells(43, 13, 3), "[n]");
  EXPECT_EQ(Cells(46, 13, 35), std::string(35, ' '));
  EXPECT_EQ(Cells(1, 14, 6), "     #");
  EXPECT_EQ(pc.Attr(5, 14), 0x0F);
}

TEST_F(DialogueFixture, AShorterAnswerLeavesTheOldCharactersBeyondTheBlankWidth) {
  Load(forms::FormKind::kArtist);
  // Both answers are queued at once; each edit consumes one, up to its carriage return.
  host.Type("abcde\r").Type("x\r");
  forms::EditItem(con, list, file, 11, forms::FormKind::kArtist);
  EXPECT_EQ(Cells(18, 14, 7), "[abcde]");
  forms::EditItem(con, list, file, 11, forms::FormKind::kArtist);
  EXPECT_EQ(list.Items[11].str(), "[x]");
  // The new answer and its blanking cover three cells, so the last four of "[abcde]" survive,
  // followed by an untouched marker.
  EXPECT_EQ(Cells(18, 14, 8), "[x]cde]#");
}

TEST_F(DialogueFixture, TickBoxBlankingColoursDiffer) {
  // "[]" over "[.]": the cell of the old "]" ends up a blank in the blanking colours.
  const std::pair<forms::FormKind, int16_t> boxes[] = {{forms::FormKind::kArtist, 12},
                                                       {forms::FormKind::kSite, 16}};
  for (auto [kind, item] : boxes) {
    Load(kind);
    // Load leaves just markers on the screen, so the box has to be drawn before the edit can
    // shorten it.
    forms::DrawItemList(con, list, forms::kFormColors, kind);
    host.Type("\r");
    forms::EditItem(con, list, file, item, kind);
    int16_t column = 0, row = 0;
    forms::ItemPosition(item, column, row, kind);
    EXPECT_EQ(Cells(column, row, 3), "[] ");
    EXPECT_EQ(pc.Attr(column + 2, row), kind == forms::FormKind::kSite ? 0x0F : 0x7F)
        << static_cast<char>(kind);
  }
}

TEST_F(DialogueFixture, TheShortcutNamesAndWritesTheFileInTheSameEdit) {
  Load(forms::FormKind::kSite);
  host.Type("Board\r").Type("ab\r");
  forms::EditItem(con, list, file, 1, forms::FormKind::kSite);
  EXPECT_FALSE(file.AppFileOpen);
  EXPECT_TRUE(dir.Names().empty());
  forms::EditItem(con, list, file, 4, forms::FormKind::kSite);
  EXPECT_TRUE(file.AppFileOpen);
  EXPECT_EQ(file.AppFileName.str(), "ab-site.app");
  // An exact match of the listing also proves that no second file is left beside it.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"ab-site.app"});
  const std::string content = dir.Read("ab-site.app");
  // The name was answered before the file existed, so finding it here shows that earlier answers
  // are written too.
  EXPECT_EQ(content.substr(0, 9), "[Board]\r\n");
  // The shortcut's line is followed by an item still holding its initial dots.
  EXPECT_NE(content.find("\r\n[ab]\r\n[.."), std::string::npos);
}

}  // namespace
