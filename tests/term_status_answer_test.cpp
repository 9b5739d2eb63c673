#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "term/status_answer.h"

namespace term {
namespace {

// Answers found in the bytes, and whether the last bytes may still become one.
struct Scan {
  int answers = 0;
  bool inside = false;
};

Scan ScanAll(const std::string& bytes) {
  StatusAnswerScanner scanner;
  Scan scan;
  for (char c : bytes) {
    if (scanner.Feed(static_cast<uint8_t>(c)) == StatusAnswerScanner::Step::kAnswer) {
      ++scan.answers;
    }
  }
  scan.inside = scanner.Inside();
  return scan;
}

TEST(StatusAnswerScannerTest, FindsTheAnswersToAStatusRequest) {
  const struct {
    std::string bytes;
    int answers;
    bool inside;
  } cases[] = {
      {"\x1b[0n", 1, false},
      {"\x1b[3n", 1, false},                 // a malfunction, still an answer
      {"\x1b[n", 1, false},                  // the parameter left out is 0
      {"\x1b[00000003n", 1, false},          // eight digits
      {"\x1b[000000000n", 0, false},         // nine are too many
      {"x\x1b[0ny\x1b[3nz", 2, false},       // amid other bytes
      {"\x1b\x1b[0n", 1, false},             // an ESC starts over
      {"\x1b[0\x1b[0n", 1, false},           // also inside a candidate
      {"\x1b[5n", 0, false},                 // a request, not an answer
      {"\x1b[1n\x1b[30n\x1b[4n", 0, false},  // other reports
      {"\x1b[1;0n\x1b[?0n\x1b[ 0n", 0, false},
      {"\x1b[0 n", 0, false},
      {"\x1bO0n", 0, false},
      {"[0n", 0, false},  // no ESC
      {"\x1b", 0, true},
      {"\x1b[", 0, true},
      {"\x1b[12", 0, true},  // could still be read so far, then refused at n
      {"\x1b[0nx", 1, false},
      {"\x1b[0x", 0, false},
  };
  for (const auto& c : cases) {
    const Scan scan = ScanAll(c.bytes);
    EXPECT_EQ(scan.answers, c.answers) << testing::PrintToString(c.bytes);
    EXPECT_EQ(scan.inside, c.inside) << testing::PrintToString(c.bytes);
  }
}

TEST(StatusAnswerScannerTest, ResetForgetsACandidate) {
  StatusAnswerScanner scanner;
  for (char c : std::string("\x1b[0")) scanner.Feed(static_cast<uint8_t>(c));
  ASSERT_TRUE(scanner.Inside());
  scanner.Reset();
  EXPECT_FALSE(scanner.Inside());
  EXPECT_EQ(scanner.Feed('n'), StatusAnswerScanner::Step::kOutside);
}

// The recogniser must be usable where nothing may be allocated or called: it is all constexpr.
constexpr int CountAtCompileTime() {
  StatusAnswerScanner scanner;
  int answers = 0;
  for (char c : std::string_view("\x1b[0n\x1b[3n")) {
    if (scanner.Feed(static_cast<uint8_t>(c)) == StatusAnswerScanner::Step::kAnswer) ++answers;
  }
  return answers;
}
static_assert(CountAtCompileTime() == 2);

}  // namespace
}  // namespace term
