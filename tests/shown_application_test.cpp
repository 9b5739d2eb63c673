// Application files read back with their items' labels: from the whole program's own files, and
// from bytes that are not such a file.
#include "forms/shown_application.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "forms/form_definitions.h"
#include "forms/form_labels.h"
#include "scripted/scripted_host.h"

namespace {

using forms::ShowApplication;
using forms::ShowFormat;

// The file of a form whose items hold their initial texts except those in `texts`.
std::string FileWith(forms::FormKind kind, const std::map<int, std::string>& texts) {
  const forms::FormDefinition& form = *forms::FindForm(kind);
  std::string bytes;
  for (int i = 1; i <= form.item_total; ++i) {
    if (i == form.finished_item) continue;
    const auto it = texts.find(i);
    bytes += it != texts.end() ? it->second : std::string(forms::Item(form, i).initial_text);
    bytes += "\r\n";
  }
  return bytes;
}

std::string Text(std::string_view name, std::string_view bytes) {
  const forms::ShownApplication shown = ShowApplication(name, bytes, ShowFormat::kText);
  EXPECT_TRUE(shown.ok) << shown.text;
  return shown.text;
}

// Every item of a form answered through the program, the answer naming its item: the shown file
// pairs each label with the answer typed into that item.
TEST(ShownApplication, EveryItemOfTheProgramsOwnFileBesideItsLabel) {
  struct Case {
    forms::FormKind kind;
    int menu_entry;
    std::vector<int> order;  // the items in the order typed: the ones that open others first
    const char* file;
  };
  const Case cases[] = {
      {forms::FormKind::kArtist,
       1,
       {14, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 16, 17, 18, 19, 20},
       "an-art.app"},
      {forms::FormKind::kCoder,
       2,
       {13, 3, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 18, 19},
       "an-code.app"},
      {forms::FormKind::kSite,
       3,
       {15, 4, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 16, 17, 18},
       "an-site.app"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const forms::FormDefinition& form = *forms::FindForm(c.kind);
    std::map<int, std::string> answers;
    testing_host::Machine m;
    testing_host::FormSession session(m.host, c.menu_entry);
    for (const int item : c.order) {
      // "an" first: the shortcut names the file; the tick boxes take 5 characters at most.
      std::string answer = item == form.shortcut_item ? "an" : "a" + std::to_string(item);
      session.Edit(item, answer);
      answers[item] = answer;
    }
    session.Choose(form.finished_item);
    ASSERT_EQ(m.Run(), 0);
    std::string expected = "form: " + std::string(forms::FormName(c.kind)) + "\n";
    for (int item = 1; item <= form.item_total; ++item) {
      if (item == form.finished_item) continue;
      ASSERT_FALSE(forms::ItemLabel(c.kind, item).empty()) << item;
      expected += std::string(forms::ItemLabel(c.kind, item)) + ": " + answers.at(item) + "\n";
    }
    EXPECT_EQ(Text(c.file, m.dir.Read(c.file)), expected);
  }
}

TEST(ShownApplication, TheLabelsOfEachForm) {
  EXPECT_EQ(Text("x-site.app", FileWith(forms::FormKind::kSite, {})),
            "form: site\nbbs name:\nfull name:\nhandle:\ntwo letter shortcut:\nbbs number:\n"
            "nodes:\napprox users:\nother affils:\nother affils line 2:\nother affils line 3:\n"
            "other affils line 4:\nother affils line 5:\nother affils line 6:\n"
            "other affils line 7:\nemail:\ndownload from release site:\n"
            "download from internet:\nemail address:\n");
  EXPECT_EQ(Text("x-code.app", FileWith(forms::FormKind::kCoder, {})),
            "form: code\nreal name:\nhandle:\ntwo letter shortcut:\naddress:\naddress line 2:\n"
            "address line 3:\naddress line 4:\ntelephone number:\nage:\nasm:\npascal:\nc/c++:\n"
            "other:\nnotes:\nnotes line 2:\nnotes line 3:\nnotes line 4:\nnotes line 5:\n");
  EXPECT_EQ(Text("x-art.app", FileWith(forms::FormKind::kArtist, {})),
            "form: artist\nreal name:\nhandle:\ntwo letter shortcut:\naddress:\naddress line 2:\n"
            "address line 3:\naddress line 4:\ntelephone number:\nage:\nansi:\nascii:\nrip:\n"
            "vga:\nother:\nnotes:\nnotes line 2:\nnotes line 3:\nnotes line 4:\nnotes line 5:\n");
}

// What stands after the label for the texts an item can hold.
TEST(ShownApplication, TheAnswerInsideTheItemsText) {
  struct Case {
    int item;  // of the artist form
    std::string text;
    std::string line;  // the shown line
  };
  const std::string open49(49, 'o');  // 50 characters with the "[": the edit limit, no "]"
  const std::string closed48(48, 'c');
  const std::string maybe = " (perhaps followed by \"]\")";
  const Case cases[] = {
      {1, "[Ann]", "real name: Ann"},
      {1, "[]", "real name:"},                                      // an empty answer
      {1, "[" + closed48 + "]", "real name: " + closed48 + maybe},  // closed at 50, or 49 open
      {1, "[" + open49, "real name: " + open49},                    // open at the limit
      {1, "[" + open49 + "xyz", "real name: " + open49 + "xyz"},    // beyond it
      {1, "[a]b]", "real name: a]b"},                               // a typed bracket stays
      {1, "[...................................]", "real name:"},   // never answered
      {1, "[..]", "real name: .."},                                 // typed dots are an answer
      {10, "[x]", "ansi: x"},
      {10, "[.]", "ansi:"},
      {10, "[abcde]", "ansi: abcde" + maybe},  // 7 characters: closed, or open
      {10, "[abcdef", "ansi: abcdef"},         // 7 characters: open
      {1, "[\x82t\xE9 \x7F\xFF]", "real name: \u00E9t\u0398 \u2302\u00A0"},  // code page 437
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string shown =
        Text("ab-art.app", FileWith(forms::FormKind::kArtist, {{c.item, c.text}}));
    EXPECT_NE(shown.find("\n" + c.line + "\n"), std::string::npos) << shown;
  }
}

// Answers typed through the program, of each length around the item's edit limit L and ending
// in "]" or not. Below L - 2 characters the item is closed by "]", from L on it stays open, and
// L - 2 characters closed give the same bytes as L - 1 characters ending in "]": the file cannot
// tell those two apart, and says so rather than guess.
TEST(ShownApplication, AnswersAroundTheEditLimitAsTypedOrMarkedWhereTheFileCannotTell) {
  constexpr std::string_view kMaybe = " (perhaps followed by \"]\")";
  struct Case {
    int item;  // of the artist form: 1 real name (L 50), 10 ansi (L 7), 16 a note line (L 80)
    std::string typed;
    std::string shown;  // the answer after the label
    bool may_end_in_bracket;
  };
  const auto a = [](std::size_t n) { return std::string(n, 'a'); };
  const std::string maybe(kMaybe);
  const Case cases[] = {
      // ansi, L 7: "[" and 4 typed characters are closed, 5 closed and 6 open both make 7
      {10, "abcd", "abcd", false},
      {10, "abc]", "abc]", false},  // the typed "]" stays, the closing one goes
      {10, "abcde", "abcde" + maybe, true},
      {10, "abcd]", "abcd]" + maybe, true},
      {10, "abcde]", "abcde" + maybe, true},  // the same 7 characters as "abcde" closed
      {10, "abcdef", "abcdef", false},
      {10, "abcdef]", "abcdef]", false},
      {10, "]", "]", false},
      // real name, L 50
      {1, a(46) + "]", a(46) + "]", false},
      {1, a(47) + "]", a(47) + "]" + maybe, true},
      {1, a(48), a(48) + maybe, true},
      {1, a(48) + "]", a(48) + maybe, true},
      {1, a(49), a(49), false},
      {1, a(49) + "]", a(49) + "]", false},
      // a note line, L 80
      {16, a(76) + "]", a(76) + "]", false},
      {16, a(77) + "]", a(77) + "]" + maybe, true},
      {16, a(78), a(78) + maybe, true},
      {16, a(78) + "]", a(78) + maybe, true},
      {16, a(79), a(79), false},
      {16, a(79) + "]", a(79) + "]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.item) + ": " + c.typed);
    testing_host::Machine m;
    testing_host::FormSession session(m.host, 1);
    session.Edit(14, "x").Edit(3, "ab").Edit(c.item, c.typed).Choose(15);
    ASSERT_EQ(m.Run(), 0);
    const std::string bytes = m.dir.Read("ab-art.app");
    const std::string label(forms::ItemLabel(forms::FormKind::kArtist, c.item));
    const std::string text = Text("ab-art.app", bytes);
    EXPECT_NE(text.find("\n" + label + ": " + c.shown + "\n"), std::string::npos) << text;
    // --json says the same: the answer without the note, and whether it may end in "]".
    const forms::ShownApplication json = ShowApplication("ab-art.app", bytes, ShowFormat::kJson);
    const std::string answer =
        c.shown.ends_with(kMaybe) ? c.shown.substr(0, c.shown.size() - kMaybe.size()) : c.shown;
    EXPECT_NE(json.text.find("{\"item\": " + std::to_string(c.item) + ", \"label\": \"" + label +
                             "\", \"answer\": \"" + answer + "\", \"may_end_in_bracket\": " +
                             (c.may_end_in_bracket ? "true" : "false") + ", \""),
              std::string::npos)
        << json.text;
  }
}

TEST(ShownApplication, TheFormFromTheNameOrTheLineCount) {
  struct Case {
    std::string name;
    forms::FormKind kind;  // of the bytes
    std::string form;      // the first line shown; "" for a refusal
  };
  const Case cases[] = {
      {"20261222T071500Z-7f3a9c01-ab-site.app", forms::FormKind::kSite, "form: site"},
      {"/var/spool/apply/received/x]-code.app", forms::FormKind::kCoder, "form: code"},
      {"ab-art.app", forms::FormKind::kArtist, "form: artist"},
      {"application.txt", forms::FormKind::kArtist, "form: artist"},   // only the artist has 19
      {"dir-art.app/file", forms::FormKind::kArtist, "form: artist"},  // the last part counts
      {"-site.app", forms::FormKind::kCoder, ""},  // no shortcut before the ending: 18 lines alone
      {"application.txt", forms::FormKind::kSite, ""},
      {"ab-code.app", forms::FormKind::kArtist, ""},  // 19 lines, but the name says code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const forms::ShownApplication shown =
        ShowApplication(c.name, FileWith(c.kind, {}), ShowFormat::kText);
    EXPECT_EQ(shown.ok, !c.form.empty()) << shown.text;
    if (!c.form.empty()) {
      EXPECT_EQ(shown.text.substr(0, shown.text.find('\n')), c.form);
    }
  }
}

TEST(ShownApplication, BytesThatAreNoApplicationFileAreRefusedWithTheReason) {
  const std::string artist = FileWith(forms::FormKind::kArtist, {});
  std::string lf_only = artist;
  for (std::size_t at; (at = lf_only.find('\r')) != std::string::npos;) lf_only.erase(at, 1);
  struct Case {
    std::string name;
    std::string bytes;
    std::string why;
  };
  const Case cases[] = {
      {"ab-art.app", "", "the file is empty: not an application file"},
      {"ab-art.app", artist.substr(0, artist.size() - 2),
       "its last line does not end with CR LF: not an application file"},
      {"ab-art.app", lf_only, "its last line does not end with CR LF: not an application file"},
      {"ab-art.app", "[a]\r\n[b\nc]\r\n",
       "line 2 holds a control character: not an application file"},
      {"ab-art.app", "[a]\r\n[b\rc]\r\n",
       "line 2 holds a control character: not an application file"},
      {"ab-art.app", std::string("[a\0]\r\n", 6),
       "line 1 holds a control character: not an application file"},
      {"ab-art.app", "[a]\r\n\r\n", "line 2 does not begin with \"[\": not an application file"},
      {"ab-art.app", "[a]\r\nname: x\r\n",
       "line 2 does not begin with \"[\": not an application file"},
      {"ab-art.app", "[" + std::string(255, 'x') + "\r\n",
       "line 1 is longer than an item can be: not an application file"},
      {"ab-art.app", artist + "[x]\r\n",
       "20 lines, but a file of the artist form has 19: not an application file"},
      {"ab-site.app", artist,
       "19 lines, but a file of the site form has 18: not an application file"},
      {"notes.txt", "[a]\r\n[b]\r\n", "2 lines fit no form: not an application file"},
      {"notes.txt", FileWith(forms::FormKind::kCoder, {}),
       "18 lines fit the code and the site form; a name ending in -code.app or -site.app tells "
       "which"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    for (const ShowFormat format : {ShowFormat::kText, ShowFormat::kJson}) {
      const forms::ShownApplication shown = ShowApplication(c.name, c.bytes, format);
      EXPECT_FALSE(shown.ok);
      EXPECT_EQ(shown.text, c.why);
    }
  }
}

TEST(ShownApplication, JsonHoldsTheLabelTheAnswerAndTheTextAsTheFileHasIt) {
  const std::string bytes =
      FileWith(forms::FormKind::kSite, {{1, "[The \"Board\\\" \x82]"}, {4, "[ab]"}, {15, "[x]"}});
  const forms::ShownApplication shown = ShowApplication("ab-site.app", bytes, ShowFormat::kJson);
  ASSERT_TRUE(shown.ok) << shown.text;
  const std::string expected_start =
      "{\n  \"form\": \"site\",\n  \"items\": [\n"
      "    {\"item\": 1, \"label\": \"bbs name\", \"answer\": \"The \\\"Board\\\\\\\" \u00E9\", "
      "\"may_end_in_bracket\": false, \"answered\": true, \"text\": \"[The \\\"Board\\\\\\\" "
      "\u00E9]\"},\n"
      "    {\"item\": 2, \"label\": \"full name\", \"answer\": \"\", "
      "\"may_end_in_bracket\": false, \"answered\": false, \"text\": "
      "\"[.................................]\"},\n";
  EXPECT_EQ(shown.text.substr(0, expected_start.size()), expected_start);
  EXPECT_NE(
      shown.text.find("    {\"item\": 15, \"label\": \"email\", \"answer\": \"x\", "
                      "\"may_end_in_bracket\": false, \"answered\": true, \"text\": \"[x]\"},\n"),
      std::string::npos)
      << shown.text;
  const std::string expected_end =
      "    {\"item\": 18, \"label\": \"email address\", \"answer\": \"\", "
      "\"may_end_in_bracket\": false, \"answered\": false, \"text\": "
      "\"[.......................................................]\"}\n  ]\n}\n";
  ASSERT_GE(shown.text.size(), expected_end.size());
  EXPECT_EQ(shown.text.substr(shown.text.size() - expected_end.size()), expected_end);
}

}  // namespace
