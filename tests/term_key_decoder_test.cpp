#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/key_decoder.h"

namespace term {
namespace {

using pc::CharKey;
using pc::ExtendedKey;
using pc::Key;

struct Decoded {
  std::vector<Key> keys;
  bool break_seen = false;
};

// Feeds the input in pieces of `chunk` bytes (0: all at once), then lets the escape wait run out.
Decoded Decode(const std::string& input, std::size_t chunk) {
  KeyDecoder decoder;
  Decoded out;
  auto collect = [&] {
    out.break_seen |= decoder.TakeBreak();
    while (decoder.HasKey()) out.keys.push_back(decoder.PopKey());
  };
  if (chunk == 0) chunk = input.size() + 1;
  for (std::size_t i = 0; i < input.size(); i += chunk) {
    decoder.Feed(std::string_view(input).substr(i, chunk));
    collect();
  }
  decoder.Flush();
  collect();
  EXPECT_FALSE(decoder.Pending());
  return out;
}

std::string Printable(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F) {
      out += static_cast<char>(c);
    } else {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02x", c);
      out += hex;
    }
  }
  return out;
}

struct Case {
  std::string input;
  std::vector<Key> keys;
  bool break_seen = false;
};

void ExpectDecodes(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    // Whole, one byte per read, and in pieces of three: the split must never matter.
    for (std::size_t chunk : {0, 1, 3}) {
      const Decoded d = Decode(c.input, chunk);
      EXPECT_EQ(d.keys, c.keys) << Printable(c.input) << " in pieces of " << chunk;
      EXPECT_EQ(d.break_seen, c.break_seen) << Printable(c.input) << " in pieces of " << chunk;
    }
  }
}

TEST(KeyDecoderTest, OrdinaryBytes) {
  ExpectDecodes({
      {"a", {CharKey('a')}},
      {"Hi 1!", {CharKey('H'), CharKey('i'), CharKey(' '), CharKey('1'), CharKey('!')}},
      {"\r", {CharKey(13)}},
      {"\t", {CharKey(9)}},
      {"\x7f", {CharKey(8)}},
      {"\x08", {CharKey(8)}},
      {std::string(1, '\0'), {ExtendedKey(3)}},
      {"\x01\x1a", {CharKey(1), CharKey(26)}},
  });
}

TEST(KeyDecoderTest, CursorAndEditingKeys) {
  ExpectDecodes({
      {"\x1b[A", {ExtendedKey(72)}},
      {"\x1b[B", {ExtendedKey(80)}},
      {"\x1b[C", {ExtendedKey(77)}},
      {"\x1b[D", {ExtendedKey(75)}},
      {"\x1bOA", {ExtendedKey(72)}},
      {"\x1bOD", {ExtendedKey(75)}},
      {"\x1b[H", {ExtendedKey(71)}},
      {"\x1b[F", {ExtendedKey(79)}},
      {"\x1bOH", {ExtendedKey(71)}},
      {"\x1bOF", {ExtendedKey(79)}},
      {"\x1b[1~", {ExtendedKey(71)}},
      {"\x1b[7~", {ExtendedKey(71)}},
      {"\x1b[4~", {ExtendedKey(79)}},
      {"\x1b[8~", {ExtendedKey(79)}},
      {"\x1b[5~", {ExtendedKey(73)}},
      {"\x1b[6~", {ExtendedKey(81)}},
      {"\x1b[2~", {ExtendedKey(82)}},
      {"\x1b[3~", {ExtendedKey(83)}},
      {"\x1b[Z", {ExtendedKey(15)}},
      // Shift leaves these keys as they are.
      {"\x1b[1;2A", {ExtendedKey(72)}},
      {"\x1b[3;2~", {ExtendedKey(83)}},
      {"\x1b[a", {ExtendedKey(72)}},
  });
}

TEST(KeyDecoderTest, CtrlAndAltCursorKeys) {
  ExpectDecodes({
      {"\x1b[1;5D", {ExtendedKey(115)}},
      {"\x1b[1;5C", {ExtendedKey(116)}},
      {"\x1b[1;5F", {ExtendedKey(117)}},
      {"\x1b[6;5~", {ExtendedKey(118)}},
      {"\x1b[1;5H", {ExtendedKey(119)}},
      {"\x1b[5;5~", {ExtendedKey(132)}},
      {"\x1b[1;5A", {ExtendedKey(141)}},
      {"\x1b[1;5B", {ExtendedKey(145)}},
      {"\x1b[2;5~", {ExtendedKey(146)}},
      {"\x1b[3;5~", {ExtendedKey(147)}},
      {"\x1b[1;3H", {ExtendedKey(151)}},
      {"\x1b[1;3A", {ExtendedKey(152)}},
      {"\x1b[5;3~", {ExtendedKey(153)}},
      {"\x1b[1;3D", {ExtendedKey(155)}},
      {"\x1b[1;3C", {ExtendedKey(157)}},
      {"\x1b[1;3F", {ExtendedKey(159)}},
      {"\x1b[1;3B", {ExtendedKey(160)}},
      {"\x1b[6;3~", {ExtendedKey(161)}},
      {"\x1b[2;3~", {ExtendedKey(162)}},
      {"\x1b[3;3~", {ExtendedKey(163)}},
      // Ctrl+Shift counts as Ctrl; Meta as Alt; the rxvt forms.
      {"\x1b[1;6D", {ExtendedKey(115)}},
      {"\x1b[1;9A", {ExtendedKey(152)}},
      {"\x1bOd", {ExtendedKey(115)}},
      {"\x1b[5^", {ExtendedKey(132)}},
  });
}

TEST(KeyDecoderTest, FunctionKeys) {
  ExpectDecodes({
      {"\x1bOP", {ExtendedKey(59)}},      {"\x1bOQ", {ExtendedKey(60)}},
      {"\x1bOR", {ExtendedKey(61)}},      {"\x1bOS", {ExtendedKey(62)}},
      {"\x1b[11~", {ExtendedKey(59)}},    {"\x1b[15~", {ExtendedKey(63)}},
      {"\x1b[17~", {ExtendedKey(64)}},    {"\x1b[21~", {ExtendedKey(68)}},
      {"\x1b[23~", {ExtendedKey(133)}},   {"\x1b[24~", {ExtendedKey(134)}},
      {"\x1b[[A", {ExtendedKey(59)}},     {"\x1b[[E", {ExtendedKey(63)}},
      {"\x1b[1;2P", {ExtendedKey(84)}},   {"\x1b[21;2~", {ExtendedKey(93)}},
      {"\x1b[1;5P", {ExtendedKey(94)}},   {"\x1b[21;5~", {ExtendedKey(103)}},
      {"\x1b[1;3P", {ExtendedKey(104)}},  {"\x1b[21;3~", {ExtendedKey(113)}},
      {"\x1b[23;2~", {ExtendedKey(135)}}, {"\x1b[24;2~", {ExtendedKey(136)}},
      {"\x1b[23;5~", {ExtendedKey(137)}}, {"\x1b[24;5~", {ExtendedKey(138)}},
      {"\x1b[23;3~", {ExtendedKey(139)}}, {"\x1b[24;3~", {ExtendedKey(140)}},
      {"\x1bO2S", {ExtendedKey(87)}},     {"\x1b[1;2S", {ExtendedKey(87)}},
  });
}

// Escape typed just before another key, both in one read, as a fast typist or a laggy link
// sends them: Escape and then that key, never an Alt key, which the program has no use for.
TEST(KeyDecoderTest, EscapeFollowedQuicklyByAKeyIsEscapeThenThatKey) {
  ExpectDecodes({
      {"zz\x1bok", {CharKey('z'), CharKey('z'), CharKey(27), CharKey('o'), CharKey('k')}},
      {"\x1bq", {CharKey(27), CharKey('q')}},
      {"\x1b"
       "A",
       {CharKey(27), CharKey('A')}},
      {"\x1b"
       "1",
       {CharKey(27), CharKey('1')}},
      {"\x1b ", {CharKey(27), CharKey(' ')}},
      {"\x1b\x7f", {CharKey(27), CharKey(8)}},
      {"\x1b\r", {CharKey(27), CharKey(13)}},
      {"\x1b\xc3\xa9", {CharKey(27), CharKey(0x82)}},
      // ESC O and ESC [ with nothing after them once the wait is over, or broken off by a byte
      // that cannot continue them: the keys as typed.
      {"\x1bO", {CharKey(27), CharKey('O')}},
      {"\x1b[", {CharKey(27), CharKey('[')}},
      {"\x1bO\r", {CharKey(27), CharKey('O'), CharKey(13)}},
      {"\x1b[\r", {CharKey(27), CharKey('['), CharKey(13)}},
      {"\x1bO\x1b[A", {CharKey(27), CharKey('O'), ExtendedKey(72)}},
      // Real sequences still decode, also straight after such a pair.
      {"\x1bo\x1bOA\x1b[B", {CharKey(27), CharKey('o'), ExtendedKey(72), ExtendedKey(80)}},
  });
}

TEST(KeyDecoderTest, LoneEscapeAfterTheWait) {
  ExpectDecodes({
      {"\x1b", {CharKey(27)}},
      {"\x1b\x1b", {CharKey(27), CharKey(27)}},
      {"\x1b\x1b[A", {CharKey(27), ExtendedKey(72)}},
      {"\x1b\r", {CharKey(27), CharKey(13)}},
      {"\x1b\x01", {CharKey(27), CharKey(1)}},
      {"\x1b\xc3\xa9", {CharKey(27), CharKey(0x82)}},
  });

  KeyDecoder decoder;
  decoder.Feed("\x1b");
  EXPECT_TRUE(decoder.Pending());
  EXPECT_FALSE(decoder.HasKey());
  decoder.Feed("[");
  EXPECT_TRUE(decoder.Pending());
  decoder.Feed("B");
  EXPECT_FALSE(decoder.Pending());
  ASSERT_EQ(decoder.KeyCount(), 1u);
  EXPECT_EQ(decoder.PopKey(), ExtendedKey(80));
}

TEST(KeyDecoderTest, Utf8BecomesCp437) {
  ExpectDecodes({
      {"\xc3\xa9", {CharKey(0x82)}},  // é
      {"\xc3\x87\xc3\xbc", {CharKey(0x80), CharKey(0x81)}},
      {"\xe2\x96\x88", {CharKey(0xDB)}},      // █
      {"\xe2\x95\x94", {CharKey(0xC9)}},      // ╔
      {"\xc2\xa0", {CharKey(0xFF)}},          // no-break space
      {"\xe2\x82\xac", {}},                   // € is not in the code page
      {"\xf0\x9f\x98\x80z", {CharKey('z')}},  // nor are emoji
      {"\xe2\x82\xac\xc3\xa9", {CharKey(0x82)}},
      // Glyphs of the codes below 20h would act as control keys: ← as Esc, ☺ as Ctrl+A.
      {"a\xe2\x86\x90"
       "b\xe2\x98\xba"
       "c\xe2\x80\xbc",
       {CharKey('a'), CharKey('b'), CharKey('c')}},
      {"\xe2\x8c\x82", {CharKey(0x7F)}},  // ⌂ is a character like any other
  });
}

TEST(KeyDecoderTest, InvalidUtf8IsDroppedWithoutTheNextKey) {
  ExpectDecodes({
      {"a\xff"
       "b",
       {CharKey('a'), CharKey('b')}},
      {"\x80z", {CharKey('z')}},  // stray continuation byte
      {"\xc3z", {CharKey('z')}},  // cut short by ASCII
      {"\xe2\x94z", {CharKey('z')}},
      {"\xc3\x1b[A", {ExtendedKey(72)}},  // cut short by a sequence
      {"\xc3\x03", {}, true},             // cut short by Ctrl+C
      {"\xc0\xaf", {}},                   // overlong '/'
      {"\xe0\x80\xaf"
       "x",
       {CharKey('x')}},  // overlong, three bytes
      {"\xed\xa0\x80"
       "x",
       {CharKey('x')}},  // surrogate
      {"\xf4\x90\x80\x80"
       "x",
       {CharKey('x')}},                   // beyond U+10FFFF
      {"\xc3\xc3\xa9", {CharKey(0x82)}},  // a new lead byte starts over
      {"\xc3", {}},                       // cut short by the wait
  });
}

TEST(KeyDecoderTest, UnknownSequencesAreSwallowedWhole) {
  ExpectDecodes({
      {"\x1b[99~x", {CharKey('x')}},
      {"\x1b[?1;2c", {}},     // a device attributes report
      {"\x1b[<0;10;5M", {}},  // a mouse report
      {"\x1b[27;5;9~", {}},   // modifyOtherKeys
      {"\x1b[97;5u", {}},     // CSI u
      {"\x1b[I\x1b[O", {}},   // focus in and out
      {"\x1b[1 q", {}},       // intermediate byte
      {"\x1b[" + std::string(100, '1') + "~y", {CharKey('y')}},
      {"\x1bOx", {CharKey('8')}},  // keypad in application mode
      {"\x1bOM", {CharKey(13)}},
      {"\x1bO~", {}},
      {"\x1b[1;5\x1b[B", {ExtendedKey(80)}},  // a sequence broken off by another
  });
}

// While a status answer is due, the host gives a pending sequence longer to complete when it
// could still become one, or a mode report (which comes before it).
TEST(KeyDecoderTest, APendingSequenceMayBeAStatusReport) {
  const std::pair<std::string, bool> cases[] = {
      {"\x1b", true},
      {"\x1b[", true},
      {"\x1b[0", true},
      {"\x1b[12", true},
      {"\x1b[1;", false},
      {"\x1bO", false},
      {"\x1b[ ", false},
      {"a", false},
      {"\xc3", false},
      {"\x1b[200~\x1b", false},
      // the start of a mode report
      {"\x1b[?", true},
      {"\x1b[?1049;2", true},
      {"\x1b[?25;1$", true},
  };
  for (const auto& [input, may] : cases) {
    KeyDecoder decoder;
    decoder.Feed(input);
    EXPECT_EQ(decoder.MayBeStatusReport(), may) << Printable(input);
  }
}

TEST(KeyDecoderTest, StatusReportsAreCountedNotTyped) {
  struct ReportCase {
    std::string input;
    int reports;
    std::vector<Key> keys;
  };
  const ReportCase cases[] = {
      {"\x1b[0n", 1, {}},
      {"a\x1b[0nb\x1b[0n", 2, {CharKey('a'), CharKey('b')}},
      {"\x1b[3n", 1, {}},                   // a malfunction, still an answer
      {"\x1b[n", 1, {}},                    // the parameter left out is 0
      {"\x1b[5n\x1b[1;0n\x1b[?0n", 0, {}},  // other reports, not answers
      // an answer while a paste is open is an answer too; the paste's text around it stays
      {"\x1b[200~a\x1b[0nb\x1b[3n\x1b[nc\x1b[201~", 3, {CharKey('a'), CharKey('b'), CharKey('c')}},
      // a report that answers nothing is typed inside a paste, and an Escape starts over
      {"\x1b[200~\x1b[5n\x1b[20\x1b[0n\x1b[201~",
       1,
       {CharKey('['), CharKey('5'), CharKey('n'), CharKey('['), CharKey('2'), CharKey('0')}},
      // text in a paste that only starts like an answer is typed, the Escape left out
      {"\x1b[200~\x1b[0x\x1b[31\x1b[201~",
       0,
       {CharKey('['), CharKey('0'), CharKey('x'), CharKey('['), CharKey('3'), CharKey('1')}},
  };
  for (const ReportCase& c : cases) {
    for (std::size_t chunk : {std::size_t{0}, std::size_t{1}}) {
      KeyDecoder decoder;
      int reports = 0;
      std::vector<Key> keys;
      for (std::size_t i = 0; i < c.input.size(); i += chunk == 0 ? c.input.size() : chunk) {
        decoder.Feed(std::string_view(c.input).substr(i, chunk == 0 ? c.input.size() : chunk));
        reports += decoder.TakeStatusReports();
      }
      decoder.Flush();
      while (decoder.HasKey()) keys.push_back(decoder.PopKey());
      EXPECT_EQ(reports, c.reports) << Printable(c.input) << " in pieces of " << chunk;
      EXPECT_EQ(keys, c.keys) << Printable(c.input) << " in pieces of " << chunk;
      EXPECT_EQ(decoder.TakeStatusReports(), 0);
    }
  }
}

// A sink that keeps every control string it is given.
struct Strings final : ControlStringSink {
  void ControlString(char introducer, std::string_view body) override {
    got.push_back(std::string(1, introducer) + std::string(body));
  }
  std::vector<std::string> got;
};

// The terminal's answers in control strings are never keys; the complete ones reach the sink
// with their introducer, however the input is split.
TEST(KeyDecoderTest, ControlStringsAreTakenNotTyped) {
  struct StringCase {
    std::string input;
    std::vector<Key> keys;
    std::vector<std::string> strings;  // introducer, then body
  };
  const std::string long_body(KeyDecoder::kMaxControlString + 1, 'x');
  const std::string full_body(KeyDecoder::kMaxControlString, 'y');
  const StringCase cases[] = {
      {"\x1b]4;1;rgb:aaaa/bbbb/cccc\x1b\\", {}, {"]4;1;rgb:aaaa/bbbb/cccc"}},
      {"\x1b]4;15;rgb:ff/ff/ff\x07q", {CharKey('q')}, {"]4;15;rgb:ff/ff/ff"}},
      {"\x1bP1$r2 q\x1b\\\x1bP0+r\x1b\\", {}, {"P1$r2 q", "P0+r"}},
      {"a\x1b_apc\x1b\\b\x1b^pm\x1b\\", {CharKey('a'), CharKey('b')}, {"_apc", "^pm"}},
      // BEL ends only an OSC; inside a DCS it is one more byte.
      {"\x1bPa\x07"
       "b\x1b\\",
       {},
       {"Pa\x07"
        "b"}},
      {"\x1b]" + full_body + "\x1b\\z", {CharKey('z')}, {"]" + full_body}},
      // Too long for the sink: dropped, and what follows is still decoded.
      {"\x1b]" + long_body + "\x1b\\z", {CharKey('z')}, {}},
      // CAN and SUB abandon a string; the byte after it is a key again.
      {"\x1b]4;1\x18x\x1bPab\x1ay", {CharKey('x'), CharKey('y')}, {}},
      // An ESC that is no terminator breaks the string off and starts a sequence.
      {"\x1b]4;1\x1b[A", {ExtendedKey(72)}, {}},
      {"\x1bP$q\x1b\x1b[B", {CharKey(27), ExtendedKey(80)}, {}},
      // Status reports between strings are counted as before, not typed.
      {"\x1b]4;0;rgb:0/0/0\x1b\\\x1b[0n", {}, {"]4;0;rgb:0/0/0"}},
      // Escape and ] or P typed, nothing after them before the wait is over: the two keys.
      {"\x1b]", {CharKey(27), CharKey(']')}, {}},
      {"\x1bP", {CharKey(27), CharKey('P')}, {}},
      // A string cut off for good is dropped whole.
      {"\x1b]4;1;rgb:aa", {}, {}},
  };
  for (const StringCase& c : cases) {
    for (std::size_t chunk : {0, 1, 3}) {
      KeyDecoder decoder;
      Strings sink;
      decoder.set_control_string_sink(&sink);
      std::vector<Key> keys;
      const std::size_t step = chunk == 0 ? c.input.size() + 1 : chunk;
      for (std::size_t i = 0; i < c.input.size(); i += step) {
        decoder.Feed(std::string_view(c.input).substr(i, step));
      }
      decoder.Flush();
      while (decoder.HasKey()) keys.push_back(decoder.PopKey());
      EXPECT_EQ(keys, c.keys) << Printable(c.input) << " in pieces of " << chunk;
      EXPECT_EQ(sink.got, c.strings) << Printable(c.input) << " in pieces of " << chunk;
      EXPECT_FALSE(decoder.Pending());
    }
  }
  // Without a sink the strings are dropped all the same.
  const Decoded d = Decode("\x1b]4;1;rgb:1/2/3\x1b\\k", 0);
  EXPECT_EQ(d.keys, std::vector<Key>{CharKey('k')});
}

// A sink that keeps every mode report it is given, as "mode=state".
struct ModeReports final : ControlStringSink {
  void ControlString(char /*introducer*/, std::string_view /*body*/) override {}
  void ModeReport(int mode, int state) override {
    got.push_back(std::to_string(mode) + "=" + std::to_string(state));
  }
  std::vector<std::string> got;
};

// The terminal's mode reports (DECRPM, CSI ? Pd ; Ps $ y) are never keys, well-formed or not,
// whole or cut off; the well-formed ones reach the sink, however the input is split.
TEST(KeyDecoderTest, ModeReportsAreTakenNotTyped) {
  struct ReportCase {
    std::string input;
    std::vector<Key> keys;
    std::vector<std::string> reports;
    int status_reports = 0;
  };
  const ReportCase cases[] = {
      {"\x1b[?1049;2$y", {}, {"1049=2"}},
      {"a\x1b[?25;1$yb", {CharKey('a'), CharKey('b')}, {"25=1"}},
      {"\x1b[?7;0$y\x1b[?2004;3$y\x1b[?2004;4$y", {}, {"7=0", "2004=3", "2004=4"}},
      // A Ps no terminal sends still reaches the sink, which judges it.
      {"\x1b[?1;12345$y", {}, {"1=12345"}},
      // Malformed: an ANSI mode's report, no $, one number, an empty or a third number,
      // sub-parameters, two intermediates, a parameter after the intermediate, the request's
      // final byte, a number too long.
      {"\x1b[1049;2$y\x1b[?1049;2y\x1b[?1049$y\x1b[?;2$y\x1b[?1049;$y", {}, {}},
      {"\x1b[?1049;2;3$y\x1b[?10:49;2$y\x1b[?1049;2 "
       "$y\x1b[?1049$;2y\x1b[?1049;2$p\x1b[?9999999;1$y",
       {},
       {}},
      // Cut off for good, or broken off by a key: dropped, the key still decoded.
      {"\x1b[?1049;2$", {}, {}},
      {"\x1b[?25;1\x1b[A", {ExtendedKey(72)}, {}},
      {"\x1b[?25;\x03x", {CharKey('x')}, {}},
      // Beside the status answer that follows the questions.
      {"\x1b[?25;2$y\x1b[0n", {}, {"25=2"}, 1},
  };
  for (const ReportCase& c : cases) {
    for (std::size_t chunk : {0, 1, 3}) {
      KeyDecoder decoder;
      ModeReports sink;
      decoder.set_control_string_sink(&sink);
      const std::size_t step = chunk == 0 ? c.input.size() + 1 : chunk;
      for (std::size_t i = 0; i < c.input.size(); i += step) {
        decoder.Feed(std::string_view(c.input).substr(i, step));
      }
      decoder.Flush();
      std::vector<Key> keys;
      while (decoder.HasKey()) keys.push_back(decoder.PopKey());
      EXPECT_EQ(keys, c.keys) << Printable(c.input) << " in pieces of " << chunk;
      EXPECT_EQ(sink.got, c.reports) << Printable(c.input) << " in pieces of " << chunk;
      EXPECT_EQ(decoder.TakeStatusReports(), c.status_reports) << Printable(c.input);
      EXPECT_FALSE(decoder.Pending());
    }
  }
}

TEST(KeyDecoderTest, AnOpenControlStringMayBeAnAnswer) {
  KeyDecoder decoder;
  decoder.Feed("\x1b]4;1;rgb:");
  EXPECT_TRUE(decoder.Pending());
  EXPECT_TRUE(decoder.MayBeStatusReport());
  decoder.Feed("1/2/3\x1b");
  EXPECT_TRUE(decoder.MayBeStatusReport());
  decoder.Feed("\\");
  EXPECT_FALSE(decoder.Pending());
}

TEST(KeyDecoderTest, CtrlCIsBreak) {
  ExpectDecodes({
      {"\x03", {}, true},
      {"a\x03"
       "b",
       {CharKey('a'), CharKey('b')},
       true},
      {"\x1b\x03", {CharKey(27)}, true},
      {"\x1b[\x03", {CharKey(27), CharKey('[')}, true},
  });
}

TEST(KeyDecoderTest, BracketedPasteIsText) {
  ExpectDecodes({
      {"\x1b[200~hi\x1b[201~", {CharKey('h'), CharKey('i')}},
      {"\x1b[200~\xc3\xa9\xe2\x82\xac\x1b[201~", {CharKey(0x82)}},
      // Sequences inside are text, not keys; control bytes but CR are dropped, Ctrl+C breaks.
      {"\x1b[200~a\x1b[Ab\t\x7f\x01\r\x1b[201~",
       {CharKey('a'), CharKey('['), CharKey('A'), CharKey('b'), CharKey(13)}},
      {"\x1b[200~a\x03"
       "b\x1b[201~",
       {CharKey('a'), CharKey('b')},
       true},
      {"\x1b[200~\x03", {}, true},  // even a paste that never ends
      // Something that starts like the end marker but is not.
      {"\x1b[200~\x1b[201x\x1b[201~",
       {CharKey('['), CharKey('2'), CharKey('0'), CharKey('1'), CharKey('x')}},
      {"\x1b[200~\x1b\x1b[201~", {}},
      // After the paste, sequences mean keys again.
      {"\x1b[200~x\x1b[201~\x1b[A\x03", {CharKey('x'), ExtendedKey(72)}, true},
      {"\x1b[201~z", {CharKey('z')}},  // an end without a start
  });

  KeyDecoder decoder;
  decoder.Feed("\x1b[200~\x1b");
  EXPECT_TRUE(decoder.InPaste());
  EXPECT_FALSE(decoder.Pending());  // a paste never times out into keys
  decoder.Flush();
  decoder.Feed("[201~");
  EXPECT_FALSE(decoder.InPaste());
  EXPECT_FALSE(decoder.HasKey());
}

// However much arrives before the keys are taken, the decoder keeps the first kCapacity keys in
// order and drops the rest, as a full keyboard buffer does; Ctrl+C is seen all the same.
TEST(KeyDecoderTest, PendingKeysAreBoundedAndTheOverflowIsDropped) {
  KeyDecoder decoder;
  std::string flood;
  for (std::size_t i = 0; i < KeyDecoder::kCapacity + 5000; ++i) {
    flood += static_cast<char>('a' + i % 26);
  }
  decoder.Feed(flood);
  decoder.Feed("\x1b[A\xc3\xa9\x1b[200~pasted\x1b[201~\x03");
  EXPECT_EQ(decoder.KeyCount(), KeyDecoder::kCapacity);
  EXPECT_EQ(decoder.DroppedKeys(), 5000u + 1 + 1 + 6);
  EXPECT_TRUE(decoder.TakeBreak());
  std::string kept;
  while (decoder.HasKey()) {
    const Key key = decoder.PopKey();
    ASSERT_EQ(key.scan, 0);
    kept += static_cast<char>(key.ch);
  }
  EXPECT_EQ(kept, flood.substr(0, KeyDecoder::kCapacity));
  // Once keys are taken there is room again.
  decoder.Feed("\x1b[B");
  ASSERT_EQ(decoder.KeyCount(), 1u);
  EXPECT_EQ(decoder.PopKey(), ExtendedKey(80));
}

}  // namespace
}  // namespace term
