/*
 * Drives the server side of a telnet connection with byte strings a client could send, and
 * compares the data handed on and the replies owed with exact expectations. A server first makes
 * its offers with Greeting, then takes input through Receive, which splits it into terminal data
 * and answers to option commands. What was offered or asked decides whether a client's command
 * needs an answer. The way out is tested apart, as Send is static and needs no connection state.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/telnet.h"

namespace term {
namespace {

// These are char, not int, so that they fit a braced std::string without a narrowing conversion.
constexpr char kIac = '\xff', kWill = '\xfb', kWont = '\xfc', kDo = '\xfd', kDont = '\xfe';
constexpr char kSb = '\xfa', kSe = '\xf0';
constexpr char kBinary = 0, kEcho = 1, kSga = 3, kTtype = 24, kNaws = 31, kLinemode = 34;

// The braces choose the initializer-list constructor, so the result is exactly three bytes even
// for kBinary, whose zero byte would end a C string.
std::string Cmd(char verb, char option) {
  return std::string{kIac, verb, option};
}

TEST(Telnet, TheGreetingOffersWhatAServerOfACharacterTerminalDoes) {
  TelnetServer t;
  EXPECT_EQ(t.Greeting(), Cmd(kWill, kEcho) + Cmd(kWill, kSga) + Cmd(kWill, kBinary) +
                              Cmd(kDo, kBinary) + Cmd(kDo, kSga));
}

struct Case {
  const char* what;
  // The pieces go to one server, so a command begun in one piece can end in a later one.
  std::vector<std::string> pieces;  // fed one after the other
  // Both are the totals after the last piece, not what a single piece yields.
  std::string data, replies;
};

TEST(Telnet, DataCommandsAndOptions) {
  // Inputs holding a NUL are built with an explicit length or from a braced list: "a\r\0b" as a
  // plain literal would stop after the CR.
  const std::vector<Case> cases = {
      {"plain bytes, code page 437's included", {"ab\x82\xdb"}, "ab\x82\xdb", ""},
      {"IAC IAC is FFh", {std::string{'a', kIac, kIac, 'b'}}, std::string{'a', kIac, 'b'}, ""},
      {"CR NUL is Enter", {std::string("a\r\0b", 4)}, "a\rb", ""},
      {"CR LF is Enter", {"a\r\nb"}, "a\rb", ""},
      {"CR split from its NUL", {"a\r", std::string("\0b", 2)}, "a\rb", ""},
      {"a lone CR stays", {"\rx"}, "\rx", ""},
      {"a lone LF stays", {"\nx"}, "\nx", ""},
      {"agreement to what was asked is not answered",
       {Cmd(kDo, kEcho) + Cmd(kDo, kSga) + Cmd(kDo, kBinary) + Cmd(kWill, kBinary) +
        Cmd(kWill, kSga)},
       "",
       ""},
      {"options nobody asked for are refused",
       {Cmd(kWill, kTtype) + Cmd(kWill, kNaws) + Cmd(kDo, kLinemode) + Cmd(kWill, kEcho)},
       "",
       Cmd(kDont, kTtype) + Cmd(kDont, kNaws) + Cmd(kWont, kLinemode) + Cmd(kDont, kEcho)},
      {"a refusal of ours is acknowledged once", {Cmd(kDont, kEcho) + Cmd(kDont, kEcho)}, "", ""},
      {"switched off after agreeing", {Cmd(kDo, kEcho) + Cmd(kDont, kEcho)}, "", Cmd(kWont, kEcho)},
      {"and on again",
       {Cmd(kDo, kEcho) + Cmd(kDont, kEcho) + Cmd(kDo, kEcho)},
       "",
       Cmd(kWont, kEcho) + Cmd(kWill, kEcho)},
      {"the client's side off",
       {Cmd(kWill, kBinary) + Cmd(kWont, kBinary)},
       "",
       Cmd(kDont, kBinary)},
      {"a subnegotiation is skipped",
       {std::string{'a', kIac, kSb, kNaws, 0, 80, 0, 25, kIac, kSe, 'b'}},
       "ab",
       ""},
      {"IAC IAC inside a subnegotiation",
       {std::string{kIac, kSb, kTtype, kIac, kIac, 'x', kIac, kSe, 'c'}},
       "c",
       ""},
      {"a subnegotiation cut by a command",
       {std::string{kIac, kSb, kTtype, 'x', kIac, kDo, kEcho, 'd'}},
       "d",
       ""},
      {"commands without options", {std::string{'a', kIac, '\xf1', kIac, '\xf6', 'b'}}, "ab", ""},
      {"split anywhere",
       {std::string{kIac}, std::string{kWill}, std::string{kNaws}, "z"},
       "z",
       Cmd(kDont, kNaws)},
  };
  for (const Case& c : cases) {
    TelnetServer t;
    // The greeting makes the offers outstanding, which is why a DO ECHO in the table is an
    // agreement and gets no reply. Its bytes are dropped here, so they don't show up in replies.
    t.Greeting();
    std::string data, replies;
    // Receive adds to both strings: IAC, WILL, NAWS and "z" in four calls must end as data "z" and
    // one DONT NAWS.
    for (const std::string& piece : c.pieces) t.Receive(piece, data, replies);
    EXPECT_EQ(data, c.data) << c.what;
    EXPECT_EQ(replies, c.replies) << c.what;
  }
}

TEST(Telnet, TheOptionsEndAsAgreed) {
  TelnetServer t;
  t.Greeting();
  std::string data, replies;
  // One option is agreed to, one refused, and one agreed to for the client's side.
  t.Receive(Cmd(kDo, kEcho) + Cmd(kDont, kSga) + Cmd(kWill, kBinary), data, replies);
  EXPECT_TRUE(t.Ours(kEcho));
  EXPECT_FALSE(t.Ours(kSga));
  EXPECT_TRUE(t.Theirs(kBinary));
  // The two directions are separate: ECHO is on for the server, yet stays off for the client,
  // which was never asked for it.
  EXPECT_FALSE(t.Theirs(kEcho));
}

TEST(Telnet, EveryFfIsSentDoubled) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""},
      {"abc", "abc"},
      {std::string{kIac}, std::string{kIac, kIac}},
      {std::string{'a', kIac, kIac, 'b'}, std::string{'a', kIac, kIac, kIac, kIac, 'b'}},
  };
  for (const auto& [in, out] : cases) {
    std::string sent;
    // A lone FFh would start a command at the other end, so two in a row must go out as four.
    TelnetServer::Send(in, sent);
    EXPECT_EQ(sent, out);
  }
}

}  // namespace
}  // namespace term
