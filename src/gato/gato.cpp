/*
 * Keeps a three-by-three board as two bit sets, one per mark, where action number row * 3 + column
 * is also the bit position. Observations, states and printed rows are all derived from those bits,
 * and loading a board rebuilds them. The expert move is built on the same cell lookup, scanning a
 * fixed list of lines for a win or a block before it falls back on the centre or a random free
 * cell.
 */
#include "gato/gato.hpp"

#include <bit>

#include "common/checked.hpp"
#include "common/output.hpp"

namespace tavlix::gato {
namespace {

using Line = std::array<Cell, kSize>;
// clang-format off
// The expert's order: rows and columns alternate, the diagonals come last.
constexpr std::array<Line, 8> kExpertLines = {{
    {{{0, 0}, {0, 1}, {0, 2}}}, {{{0, 0}, {1, 0}, {2, 0}}},
    {{{1, 0}, {1, 1}, {1, 2}}}, {{{0, 1}, {1, 1}, {2, 1}}},
    {{{2, 0}, {2, 1}, {2, 2}}}, {{{0, 2}, {1, 2}, {2, 2}}},
    {{{0, 0}, {1, 1}, {2, 2}}}, {{{0, 2}, {1, 1}, {2, 0}}},
}};
// clang-format on

const char* display(Mark mark) {
  switch (mark) {
    case Mark::Nought: return "O";
    case Mark::Cross: return "X";
    case Mark::Nil: break;
  }
  return ".";
}

// These signs must match the ones set_state reads, or a board taken from get_state would load with
// the marks swapped.
std::int64_t board_value(Mark mark) {
  switch (mark) {
    case Mark::Nought: return 1;
    case Mark::Cross: return -1;
    case Mark::Nil: break;
  }
  return 0;
}

}  // namespace

std::string debug_name(Mark mark) {
  switch (mark) {
    case Mark::Nought: return "Nought";
    case Mark::Cross: return "Cross";
    case Mark::Nil: break;
  }
  return "Nil";
}

// Throws without testing whether the cell is taken, so call it only for an action already known to
// be unplayable. Action 10 gives row 3 and the index fault; an occupied cell gives the equality
// fault naming its mark.
void Tictactoe::refuse(std::uint64_t action, std::source_location where) const {
  // The row is checked first, as indexing the board row by row would.
  if (action / kSize >= kSize) fail_index(kSize, action / kSize, where);
  fail_equal(debug_name(cell(action)), debug_name(Mark::Nil), where);
}

// The action is not checked here, so callers must keep it on the board.
Mark Tictactoe::cell(std::size_t action) const noexcept {
  if ((cells_[0] >> action) & 1U) return Mark::Nought;
  if ((cells_[1] >> action) & 1U) return Mark::Cross;
  return Mark::Nil;
}

Actions Tictactoe::legal_actions() const {
  Actions actions;
  // Each round takes the lowest set bit and then clears it, so actions come out in ascending
  // order: free bits 1, 4 and 8 give 1, 4, 8.
  for (unsigned free = free_cells(); free != 0; free &= free - 1)
    actions.push_back(static_cast<std::uint64_t>(std::countr_zero(free)));
  return actions;
}

Observation Tictactoe::get_observation() const {
  Observation planes{};
  // Cross fills plane 0 and Nought plane 1, the reverse of the order in cells_, whoever is to
  // move.
  const unsigned cross = cells(Mark::Cross), nought = cells(Mark::Nought);
  for (std::size_t a = 0; a < kSize * kSize; ++a) {
    planes[0][a / kSize][a % kSize] = (cross >> a) & 1U;
    planes[1][a / kSize][a % kSize] = (nought >> a) & 1U;
  }
  return planes;
}

State Tictactoe::get_state() const {
  Plane values{};
  for (std::size_t a = 0; a < kSize * kSize; ++a) values[a / kSize][a % kSize] = board_value(cell(a));
  // With no deciding player the field is 2, and Nil is never passed to public_number.
  const std::uint8_t decided = decided_player_ == Mark::Nil ? 2 : public_number(decided_player_);
  return {move_count_, public_number(player_), values, decided, done_};
}

Observation Tictactoe::set_state(std::uint8_t player,
                                 const std::vector<std::vector<std::int64_t>>& rows) {
  BoardRows reduced;
  for (const auto& row : rows) {
    reduced.next_row();
    for (std::int64_t entry : row) reduced.add(entry);
  }
  return set_state(player, reduced);
}

Observation Tictactoe::set_state(std::uint8_t player, const BoardRows& rows) {
  // The count and the player take effect even when the board is refused;
  // the board itself is replaced only when every entry lies on it.
  move_count_ = static_cast<std::uint8_t>(rows.marks());
  player_ = player == 0 ? Mark::Cross : Mark::Nought;
  if (rows.outside()) fail_index(kSize, *rows.outside(), std::source_location::current());

  // The new sets are built aside and assigned together. Row 1, column 2 becomes bit 5, and an
  // entry other than 1 or -1 leaves its cell empty.
  std::array<std::uint16_t, 2> cells{};
  for (std::size_t r = 0; r < kSize; ++r) {
    for (std::size_t c = 0; c < kSize; ++c) {
      const std::int64_t entry = rows.cell(r, c);
      const auto bit = static_cast<std::uint16_t>(1U << (r * kSize + c));
      if (entry == 1) cells[static_cast<std::uint8_t>(Mark::Nought)] |= bit;
      if (entry == -1) cells[static_cast<std::uint8_t>(Mark::Cross)] |= bit;
    }
  }
  cells_ = cells;
  // The loaded board is not searched for a finished line, so it counts as undecided even with
  // three in a row.
  decided_player_ = Mark::Nil;
  done_ = false;
  return get_observation();
}

void Tictactoe::print() const {
  for (std::size_t r = 0; r < kSize; ++r) write_stdout(row_text(r) + '\n');
}

std::string Tictactoe::row_text(std::size_t row) const {
  std::string line = display(cell(row * kSize));
  for (std::size_t c = 1; c < kSize; ++c) line.append(" | ").append(display(cell(row * kSize + c)));
  return line;
}

// Two own marks and a free cell make a win: Nought, Nil, Nought gives index 1. If the third cell
// is the opponent's, first_empty was never set and the result is empty.
std::optional<std::size_t> have_winning_move(const std::array<Mark, kSize>& cells, Mark player) {
  std::size_t own = 0;
  std::optional<std::size_t> first_empty;
  for (std::size_t i = 0; i < kSize; ++i) {
    if (cells[i] == player) ++own;
    if (cells[i] == Mark::Nil && !first_empty) first_empty = i;
  }
  return own == 2 ? first_empty : std::nullopt;
}

// The first line that fits decides, so the order of kExpertLines settles which of several wins is
// returned.
std::optional<Cell> Tictactoe::winning_move(Mark player) const {
  for (const Line& line : kExpertLines) {
    auto at_cell = [this](const Cell& c) { return cell(c.first * kSize + c.second); };
    const std::array<Mark, kSize> cells = {at_cell(line[0]), at_cell(line[1]), at_cell(line[2])};
    if (auto position = have_winning_move(cells, player)) return line[*position];
  }
  return std::nullopt;
}

// Winning comes before blocking, then the centre, then chance. The random source is drawn from in
// the last case alone, so a scripted source must supply a number only there. On a full board the
// bound would be 0, which the source refuses with a fault.
std::uint64_t Tictactoe::expert_action(RandomSource& random) const {
  auto cell = winning_move(player_);
  if (!cell) cell = winning_move(opponent(player_));
  if (cell) return cell->first * kSize + cell->second;
  constexpr std::uint64_t kCentre = 4;
  if ((free_cells() >> kCentre) & 1U) return kCentre;
  const auto actions = legal_actions();
  return actions[random.below(actions.size())];
}

}  // namespace tavlix::gato
