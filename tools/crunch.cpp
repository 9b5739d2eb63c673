#include "tools/crunch.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>

#include "screen/crunch_codes.h"

namespace crunch {
namespace {

// The search state is the current attribute; blink never being used leaves 128 of them.
constexpr int kAttributes = 128;
constexpr uint32_t kUnreached = std::numeric_limits<uint32_t>::max();
constexpr std::size_t kMaxRun = 256;

enum class Op : uint8_t { kRowStart, kLiteral, kSpaceRun, kCharRun };

// How the cheapest stream reaches a position of a row with some attribute: the last write op,
// its cell count, and the attribute it left at the op's first cell before the colour codes that
// preceded the op. At a row start the attribute is carried over from the row above.
struct Arrival {
  uint32_t cost = kUnreached;
  Op op = Op::kRowStart;
  uint16_t cells = 0;
  uint8_t from = 0;
};

using Arrivals = std::array<Arrival, kAttributes>;

int ColourCodeCount(uint8_t from, uint8_t to) {
  return ((from ^ to) & 0x0F ? 1 : 0) + ((from ^ to) & 0x70 ? 1 : 0);
}

void AppendColourCodes(std::vector<uint8_t>& out, uint8_t from, uint8_t to) {
  if ((from ^ to) & 0x0F)
    out.push_back(static_cast<uint8_t>(screen::code::kForeground + (to & 0x0F)));
  if ((from ^ to) & 0x70)
    out.push_back(static_cast<uint8_t>(screen::code::kBackground + (to >> 4)));
}

void CheckRow(const std::vector<Cell>& row, std::size_t index, bool last, const Options& options) {
  const std::string where = "row " + std::to_string(index + 1) + " of the picture";
  const std::size_t longest = last ? kMaxLastRowCells : kMaxRowCells;
  if (row.size() > longest)
    throw CrunchError(where + " is longer than " + std::to_string(longest) + " cells");
  for (const Cell& cell : row) {
    if (cell.attribute & 0x80) throw CrunchError(where + " has a blinking cell");
    if (cell.ch < screen::code::kFirstCharacter && !options.char_runs)
      throw CrunchError(where + " has a character below 32, which only a char run draws");
  }
}

// Fills arrivals[1..n] of one row from arrivals[0].
void SearchRow(const std::vector<Cell>& row, std::vector<Arrivals>& arrivals,
               const Options& options) {
  const std::size_t n = row.size();
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t attribute = row[i].attribute;
    // The cell must be drawn in its own attribute: settle on it from the cheapest arrival.
    uint32_t cost = kUnreached;
    uint8_t from = 0;
    for (int a = 0; a < kAttributes; ++a) {
      const uint32_t c = arrivals[i][a].cost;
      if (c == kUnreached) continue;
      const uint32_t total =
          c + static_cast<uint32_t>(ColourCodeCount(static_cast<uint8_t>(a), attribute));
      if (total < cost) cost = total, from = static_cast<uint8_t>(a);
    }
    if (cost == kUnreached) continue;
    auto relax = [&](std::size_t cells, Op op, uint32_t bytes) {
      Arrival& target = arrivals[i + cells][attribute];
      if (cost + bytes < target.cost)
        target = {cost + bytes, op, static_cast<uint16_t>(cells), from};
    };
    const uint8_t ch = row[i].ch;
    if (ch >= screen::code::kFirstCharacter) relax(1, Op::kLiteral, 1);
    const bool space = ch == ' ';
    const bool space_run = space && options.space_runs;
    const bool char_run = options.char_runs && (!space || options.char_runs_of_spaces);
    for (std::size_t cells = 1; cells <= kMaxRun && i + cells <= n && row[i + cells - 1] == row[i];
         ++cells) {
      if (space_run) relax(cells, Op::kSpaceRun, 2);
      if (char_run) relax(cells, Op::kCharRun, 3);
    }
  }
}

}  // namespace

std::vector<uint8_t> Crunch(const Picture& picture, const Options& options) {
  for (std::size_t r = 0; r < picture.rows.size(); ++r)
    CheckRow(picture.rows[r], r, r + 1 == picture.rows.size(), options);

  // One table of arrivals per row, positions 0 to the row's length.
  std::vector<std::vector<Arrivals>> table(picture.rows.size());
  Arrivals start{};
  start[kOpeningAttribute].cost = 2;
  for (std::size_t r = 0; r < picture.rows.size(); ++r) {
    table[r].resize(picture.rows[r].size() + 1);
    for (int a = 0; a < kAttributes; ++a) {
      table[r][0][a].cost = start[a].cost;
      table[r][0][a].from = static_cast<uint8_t>(a);
    }
    SearchRow(picture.rows[r], table[r], options);
    for (int a = 0; a < kAttributes; ++a) {
      const uint32_t c = table[r].back()[a].cost;
      start[a].cost = c == kUnreached ? kUnreached : c + 1;  // the next-row code
    }
  }

  std::vector<uint8_t> out = {kOpeningForeground, kOpeningBackground};
  if (picture.rows.empty()) return out;

  // The cheapest end state, then walk back to the opening, collecting the codes in reverse.
  const Arrivals& end = table.back().back();
  uint8_t attribute = kOpeningAttribute;
  for (int a = 0; a < kAttributes; ++a)
    if (end[a].cost < end[attribute].cost) attribute = static_cast<uint8_t>(a);
  if (end[attribute].cost == kUnreached) throw CrunchError("no stream draws the picture");
  if (end[attribute].cost > std::numeric_limits<uint16_t>::max())
    throw CrunchError("the crunched picture is longer than 65535 bytes");

  struct Token {
    uint8_t from, to;  // colour codes from the attribute before to the one after
    Op op;
    uint16_t cells;
    uint8_t ch;
  };
  std::vector<Token> tokens;
  for (std::size_t r = picture.rows.size(); r-- > 0;) {
    std::size_t position = picture.rows[r].size();
    while (position > 0) {
      const Arrival& arrival = table[r][position][attribute];
      position -= arrival.cells;
      tokens.push_back(
          {arrival.from, attribute, arrival.op, arrival.cells, picture.rows[r][position].ch});
      attribute = arrival.from;
    }
    if (r > 0) tokens.push_back({attribute, attribute, Op::kRowStart, 0, 0});
  }
  std::reverse(tokens.begin(), tokens.end());

  for (const Token& token : tokens) {
    AppendColourCodes(out, token.from, token.to);
    const auto count = static_cast<uint8_t>(token.cells - 1);
    switch (token.op) {
      case Op::kRowStart:
        out.push_back(screen::code::kNextRow);
        break;
      case Op::kLiteral:
        out.push_back(token.ch);
        break;
      case Op::kSpaceRun:
        out.insert(out.end(), {screen::code::kSpaceRun, count});
        break;
      case Op::kCharRun:
        out.insert(out.end(), {screen::code::kCharRun, count, token.ch});
        break;
    }
  }
  return out;
}

}  // namespace crunch
