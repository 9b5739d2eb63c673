/*
 * Runs the key decoder on the bytes a BBS terminal sends. The first test decodes each input under
 * both charsets, whole and byte by byte, and compares the keys. The second feeds device attributes
 * answers and reads them back as a bit mask instead of as keys.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/key_decoder.h"

namespace term {
namespace {

using pc::CharKey;
using pc::ExtendedKey;
using pc::Key;

// Keys are collected only after Flush, which settles whatever the input left pending, so the
// result is the full list in order.
std::vector<Key> Decode(KeyDecoder::Charset charset, const std::string& input, bool bytewise) {
  KeyDecoder decoder(charset);
  if (bytewise) {
    for (const char c : input) decoder.Feed(static_cast<uint8_t>(c));
  } else {
    decoder.Feed(input);
  }
  decoder.Flush();
  std::vector<Key> keys;
  while (decoder.HasKey()) keys.push_back(decoder.PopKey());
  return keys;
}

struct Case {
  const char* what;
  std::string input;
  std::vector<Key> cp437, utf8;  // the keys of a BBS terminal, and of today's for the same bytes
};

TEST(KeyDecoderCp437, BbsTerminalsKeys) {
  const std::vector<Case> cases = {
      {"letters of the code page",
       "\x82\x94\xe1",
       {CharKey(0x82), CharKey(0x94), CharKey(0xE1)},
       {}},
      {"UTF-8 bytes are two letters there",
       "\xc3\xa9",
       {CharKey(0xC3), CharKey(0xA9)},
       {CharKey(0x82)}},
      {"FFh", "\xff", {CharKey(0xFF)}, {}},
      {"Enter and Backspace", "\r\b", {CharKey(13), CharKey(8)}, {CharKey(13), CharKey(8)}},
      {"DEL is SyncTERM's Delete", "\x7f", {ExtendedKey(83)}, {CharKey(8)}},
      {"arrows",
       "\x1b[A\x1b[B\x1b[C\x1b[D",
       {ExtendedKey(72), ExtendedKey(80), ExtendedKey(77), ExtendedKey(75)},
       {ExtendedKey(72), ExtendedKey(80), ExtendedKey(77), ExtendedKey(75)}},
      {"Home", "\x1b[H", {ExtendedKey(71)}, {ExtendedKey(71)}},
      {"SyncTERM's End, Insert, Page Up, Page Down",
       "\x1b[K\x1b[@\x1b[V\x1b[U",
       {ExtendedKey(79), ExtendedKey(82), ExtendedKey(73), ExtendedKey(81)},
       {}},
      {"VT220 editing keys still",
       "\x1b[3~\x1b[2~",
       {ExtendedKey(83), ExtendedKey(82)},
       {ExtendedKey(83), ExtendedKey(82)}},
      {"the palette answer is no key", "\x1b[<0;1;3;4c", {}, {}},
  };
  for (const Case& c : cases) {
    // Feeding single bytes makes the decoder carry a half-read sequence from one call to the next;
    // the keys must not depend on the split.
    for (const bool bytewise : {false, true}) {
      EXPECT_EQ(Decode(KeyDecoder::Charset::kCp437, c.input, bytewise), c.cp437) << c.what;
      EXPECT_EQ(Decode(KeyDecoder::Charset::kUtf8, c.input, bytewise), c.utf8) << c.what;
    }
  }
}

TEST(KeyDecoderCp437, TheDeviceAttributesAnswerIsKept) {
  struct Answer {
    std::string input;
    std::optional<uint32_t> numbers;
  };
  // Number n in the answer sets bit n: 0;1;2;4;5;6;7 gives F7h, where the missing 3 leaves 08h
  // clear. 99 has no bit in 32 and is passed over, while the 3 after it still counts. An answer
  // without numbers is 0, distinct from nullopt for no answer.
  const std::vector<Answer> cases = {
      {"\x1b[<0;3c", (1u << 0) | (1u << 3)},
      {"\x1b[<0;1;2;4;5;6;7c", 0xF7u},
      {"\x1b[<c", 0u},
      {"\x1b[<0;99;3c", (1u << 0) | (1u << 3)},
      {"\x1b[?62;1c", std::nullopt},  // xterm's primary attributes: another question's answer
      {"x", std::nullopt},
  };
  for (const Answer& c : cases) {
    KeyDecoder decoder(KeyDecoder::Charset::kCp437);
    decoder.Feed(c.input);
    EXPECT_EQ(decoder.TakeCtermAttributes(), c.numbers) << c.input.substr(1);
    // Taking the answer clears it, so one answer is reported once.
    EXPECT_EQ(decoder.TakeCtermAttributes(), std::nullopt);
  }
}

}  // namespace
}  // namespace term
