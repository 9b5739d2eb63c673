/*
 * Checks where items stand on the text screen and how a list of them is drawn and moved through.
 * The ItemPosition tests call that function directly and compare its places with a fixed menu row
 * and with the "[" cells of the picture files. The ListFixture tests fill a list with marked
 * texts, run the drawing or the key loop on a simulated PC, then read characters, attributes, the
 * cursor and the text written so far. Keys must be queued before NavigateList is called, because
 * the loop takes them from the scripted host and the script ends with the key that closes the
 * loop.
 */
#include "forms/item_list.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <utility>

#include "forms/form_definitions.h"
#include "scripted/scripted_host.h"
#include "tools/artwork.h"

namespace {

using forms::ItemPosition;
using testing_host::ScriptedHost;

using forms::FormKind;

using Place = std::pair<int, int>;  // column, row

// The place ItemPosition gives an item of `kind`; nullopt when it leaves its outputs alone.
std::optional<Place> PlaceOf(int16_t item, FormKind kind) {
  // No screen column or row is negative, so -7 still in both afterwards means that nothing was
  // written.
  int16_t column = -7, row = -7;
  ItemPosition(item, column, row, kind);
  if (column == -7 && row == -7) return std::nullopt;
  return Place{column, row};
}

TEST(ItemPosition, TheMenuEntriesStandSideBySideOnTheMenuRow) {
  // The entries are 15 columns apart: 11 + 15 * (item - 1) gives 11, 26, 41 and 56.
  const Place expected[] = {{11, 23}, {26, 23}, {41, 23}, {56, 23}};
  for (int16_t item = 1; item <= 4; ++item) {
    EXPECT_EQ(PlaceOf(item, FormKind::kMainMenu), expected[item - 1]) << item;
  }
  EXPECT_EQ(PlaceOf(5, FormKind::kMainMenu), std::nullopt);
}

// A form's items stand where its picture opens a field or a box with "[": every such bracket is
// the place of one item, and every item but the finished one stands on a bracket of its own. The
// finished item stands apart from the picture, on a row the picture leaves empty, at the same place
// on every form.
TEST(ItemPosition, EachItemStandsAtABracketOfItsFormsPicture) {
  const std::pair<FormKind, const char*> forms[] = {{FormKind::kArtist, "artist_form.art"},
                                                    {FormKind::kCoder, "coder_form.art"},
                                                    {FormKind::kSite, "site_form.art"}};
  // Gathers the finished item's place from all three forms. A set keeps equal places once, so a
  // final size of 1 means they agree.
  std::set<Place> finished_places;
  for (const auto& [kind, picture] : forms) {
    SCOPED_TRACE(picture);
    const art::Artwork artwork = art::Load(std::string(APPLY_ART_DIR) + "/" + picture);
    std::set<Place> brackets;
    for (int row = 1; row <= art::kRows; ++row) {
      for (int column = 1; column <= art::kColumns; ++column) {
        if (artwork.At(column, row).ch == '[') brackets.insert({column, row});
      }
    }
    ASSERT_FALSE(brackets.empty());
    const forms::FormDefinition* form = forms::FindForm(kind);
    ASSERT_NE(form, nullptr);
    std::set<Place> places;
    for (int16_t item = 1; item <= forms::kMaxItems; ++item) {
      const std::optional<Place> place = PlaceOf(item, kind);
      if (item > form->item_total) {
        // Not an item of the form: whatever place it holds is none of the form's fields.
        EXPECT_FALSE(place && brackets.contains(*place)) << "item " << item;
        continue;
      }
      ASSERT_TRUE(place) << "item " << item << " has no place";
      if (item == form->finished_item) {
        bool row_empty = true;
        for (int column = 1; column <= art::kColumns; ++column) {
          // The column found does not matter here: one cell that is not blank anywhere in the row
          // makes the whole row count as used.
          row_empty = row_empty && art::LooksBlank(artwork.At(column, place->second));
        }
        EXPECT_TRUE(row_empty) << "the finished item's row " << place->second;
        finished_places.insert(*place);
        continue;
      }
      EXPECT_TRUE(brackets.contains(*place))
          << "item " << item << " at column " << place->first << ", row " << place->second;
      // The insert reports false when an earlier item already took this place.
      EXPECT_TRUE(places.insert(*place).second) << "item " << item << " shares its place";
    }
    // Each place is already known to be a bracket, so equality adds the other direction: a bracket
    // that no item reaches fails here.
    EXPECT_EQ(places, brackets);
  }
  EXPECT_EQ(finished_places.size(), 1U);
}

TEST(ItemPosition, UnknownKindsAndNumbersLeaveTheOutputsAlone) {
  const std::pair<char, int16_t> cases[] = {{'i', 5},  {'i', 0},  {'a', 21}, {'a', -1},
                                            {'c', 21}, {'d', 20}, {'x', 1},  {'I', 1},
                                            {'\0', 1}, {'A', 3},  {'d', 0},  {'i', 300}};
  for (auto [letter, item] : cases) {
    // Two different start values, so that outputs written in swapped order would show as well.
    int16_t column = 77, row = 66;
    ItemPosition(item, column, row, static_cast<FormKind>(letter));
    // The letter is printed as a number because one of the cases is the NUL character.
    EXPECT_EQ(column, 77) << int{letter} << " " << item;
    EXPECT_EQ(row, 66) << int{letter} << " " << item;
  }
}

struct ListFixture : ::testing::Test {
  ListFixture() {
    pc::PowerOn(pc);
    pc.host = &host;
    // The drawing calls get only con, yet their effects are read from pc, so the console stays
    // bound to this pc for the whole test.
    screen::InitConsole(con, pc);
  }
  void Fill(int count) {
    list.CurrentItem = 1;
    list.ItemCount = static_cast<int16_t>(count);
    // Items are numbered from 1; element 0 is not filled.
    for (int i = 1; i <= count; ++i) list.Items[i] = "<item" + std::to_string(i) + ">";
  }
  // How often item i has been written since the last mode set.
  int Draws(int i) const {
    // The closing ">" keeps the numbers apart: "<item1>" does not occur inside "<item14>".
    const std::string needle = "<item" + std::to_string(i) + ">";
    int n = 0;
    for (std::size_t at = pc.closing_text.find(needle); at != std::string::npos;
         at = pc.closing_text.find(needle, at + 1)) {
      ++n;
    }
    return n;
  }
  pc::Pc pc;
  ScriptedHost host;
  screen::Console con;
  forms::ItemList list;
};

TEST_F(ListFixture, NavigationKeys) {
  using testing_host::kDown;
  using testing_host::kLeft;
  using testing_host::kRight;
  using testing_host::kUp;
  struct Case {
    const char* name;
    int count, start;
    std::vector<pc::Key> keys;  // Enter is added
    int chosen;
    int redraws;
  };
  // Two cases traced: "moves add up" goes from 2 to 3, 4, 5 and back to 4, four redraws. The
  // character codes go from 1 to 2, 3, 2, 1 and then wrap to 4, five redraws.
  const Case cases[] = {
      {"one item: up and down stay and redraw", 1, 1, {kUp, kDown, kLeft, kRight}, 1, 4},
      {"up on the first wraps to the last", 4, 1, {kUp}, 4, 1},
      {"left on the first wraps to the last", 14, 1, {kLeft}, 14, 1},
      {"down on the last wraps to the first", 4, 4, {kDown}, 1, 1},
      {"right on the last wraps to the first", 19, 19, {kRight}, 1, 1},
      {"moves add up", 5, 2, {kDown, kDown, kRight, kUp}, 4, 4},
      {"keys without a meaning",
       4,
       2,
       {testing_host::kEscape, pc::CharKey('\t'), pc::CharKey('a'), pc::CharKey('5'),
        pc::ExtendedKey(59), pc::ExtendedKey(71), pc::ExtendedKey(79), pc::ExtendedKey(73),
        pc::ExtendedKey(81), pc::ExtendedKey(28)},
       2,
       0},
      {"character codes 200 to 208 act as the arrows",
       4,
       1,
       {pc::CharKey(208), pc::CharKey(205), pc::CharKey(200), pc::CharKey(203), pc::CharKey(203)},
       4,
       5},
      {"scan codes of 128 or more are dropped",
       4,
       1,
       {pc::ExtendedKey(128), pc::ExtendedKey(129), kDown},
       2,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Draws counts over the whole closing text, so each case needs it emptied here. The host and
    // console from the constructor are used on without being set up again.
    pc::PowerOn(pc);
    Fill(c.count);
    // This must follow Fill, which puts the current item back to 1.
    list.CurrentItem = static_cast<int16_t>(c.start);
    host.script.clear();
    for (pc::Key key : c.keys) host.Press(key);
    host.Press(testing_host::kEnter);
    forms::NavigateList(con, list, list.ItemCount, forms::kFormColors, forms::FormKind::kArtist);
    EXPECT_EQ(list.CurrentItem, c.chosen);
    EXPECT_EQ(Draws(1), c.redraws);  // every move redraws the whole list; Enter does not
    // An empty script shows that the loop ran until Enter and did not stop at an earlier key.
    EXPECT_TRUE(host.script.empty());
  }
}

TEST_F(ListFixture, CtrlMEndsTheLoopLikeEnter) {
  Fill(3);
  // Down goes from item 1 to item 2 first, so the 2 below shows that character 13 ended the loop
  // without moving the highlight.
  host.Press(testing_host::kDown).Press(pc::CharKey(13));
  forms::NavigateList(con, list, 3, forms::kMenuColors, forms::FormKind::kMainMenu);
  EXPECT_EQ(list.CurrentItem, 2);
}

TEST_F(ListFixture, DrawsTheCurrentItemInHighlightColours) {
  Fill(4);
  list.CurrentItem = 2;
  forms::DrawItemList(con, list, forms::kMenuColors, forms::FormKind::kMainMenu);
  for (int i = 1; i <= 4; ++i) {
    const int column = 11 + 15 * (i - 1);
    EXPECT_EQ(pc.Char(column, 23), '<');
    EXPECT_EQ(pc.Attr(column, 23), i == 2 ? 0x2A : 0x02) << i;
    // "<item2>" has 7 characters, so column + 6 is the last cell of the text: the colour covers it
    // from end to end.
    EXPECT_EQ(pc.Attr(column + 6, 23), i == 2 ? 0x2A : 0x02) << i;
  }
  // ItemX and ItemY hold the place of the last item drawn, which is item 4, and not that of the
  // current item 2.
  EXPECT_EQ(list.ItemX, 56);
  EXPECT_EQ(list.ItemY, 23);
  EXPECT_EQ(pc.cursor_column, 0);  // the line end after the last item
  // The cursor counts from 0 while Char and Attr count from 1, so 23 is the row below the menu
  // row.
  EXPECT_EQ(pc.cursor_row, 23);
}

TEST_F(ListFixture, ItemsAboveTheCountAreNeitherDrawnNorErased) {
  Fill(4);
  list.CurrentItem = 4;
  forms::DrawItemList(con, list, forms::kFormColors,
                      forms::FormKind::kSite);  // item 4 at 22,6 highlighted
  EXPECT_EQ(pc.Attr(22, 6), 0x7F);
  // Item 1 becomes current and the count drops to 3, so only items 1 to 3 are drawn again. Item 4
  // keeps the highlight it had.
  forms::RedrawList(con, list, 1, 3, forms::kFormColors, forms::FormKind::kSite);
  EXPECT_EQ(list.CurrentItem, 1);
  EXPECT_EQ(pc.Attr(22, 6), 0x7F);  // as last drawn
  EXPECT_EQ(pc.Attr(11, 3), 0x7F);
  EXPECT_EQ(pc.Attr(12, 4), 0x07);
  EXPECT_EQ(Draws(4), 1);
}

TEST_F(ListFixture, ALongTextWrapsInsteadOfBeingClipped) {
  Fill(18);
  list.Items[18] = std::string(57, 'w');  // from column 24: ends exactly in column 80
  // Columns 2 to 80 hold 79 of the 85 characters, which leaves 6 for columns 1 to 6 of the next
  // row.
  list.Items[16] = std::string(85, 'u');  // from column 2 of row 20: 6 cells run into row 21
  list.Items[17] = std::string(60, 'v');  // row 21, drawn after item 16
  forms::DrawItemList(con, list, forms::kFormColors, forms::FormKind::kSite);
  EXPECT_EQ(pc.Char(80, 19), 'w');
  // A text that ends exactly in column 80 puts nothing in the next row, and item 16 begins only at
  // column 2.
  EXPECT_EQ(pc.Char(1, 20), ' ');
  EXPECT_EQ(pc.Char(80, 20), 'u');
  EXPECT_EQ(pc.Char(1, 21), 'u');
  // Item 17 is drawn later and covers this run-over cell, while column 1 above still shows item
  // 16's text.
  EXPECT_EQ(pc.Char(6, 21), 'v');
}

}  // namespace
