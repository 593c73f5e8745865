// Tic-tac-toe: a 3x3 board, two players alternating their marks, a line of
// three decides, a full board draws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <source_location>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "common/bounded_list.hpp"
#include "common/random.hpp"

namespace tavlix::gato {

// Mark codes. The same codes name the player to move and the decided
// player; the public player number that Python sees is the code with its
// lowest bit flipped (Nought 1, Cross 0).
enum class Mark : std::uint8_t { Nought = 0, Cross = 1, Nil = 2 };

constexpr Mark opponent(Mark mark) {
  return static_cast<Mark>(static_cast<std::uint8_t>(mark) ^ 1);
}
constexpr std::uint8_t public_number(Mark mark) {
  return static_cast<std::uint8_t>(mark) ^ 1;
}

std::string debug_name(Mark mark);

constexpr std::size_t kSize = 3;
using Plane = std::array<std::array<std::int64_t, kSize>, kSize>;
// Plane p holds 1 where public player p has a mark.
using Observation = std::array<Plane, 2>;
using StepResult = std::tuple<Observation, float, bool>;
// (move count, public player to move, board values, decided player, finished)
using State = std::tuple<std::uint8_t, std::uint8_t, Plane, std::uint8_t, bool>;
using Cell = std::pair<std::size_t, std::size_t>;
using Actions = BoundedList<std::uint64_t, kSize * kSize>;

// The rows given to `set_state`, reduced to what the board can take: the
// entries of the first three rows that fall on the board, the count of
// non-zero entries among all that were read, and the index of the first
// entry that lies outside the board (3 for a fourth entry of a row, i for a
// non-empty row i from the fourth on). Read row by row, entry by entry, so
// that a reader can stop early without holding the whole input.
class BoardRows {
 public:
  void next_row() {
    ++row_;
    column_ = 0;
  }
  void add(std::int64_t entry) {
    marks_ += entry != 0;
    if (!outside_) {
      if (row_ >= kSize)
        outside_ = row_;
      else if (column_ >= kSize)
        outside_ = kSize;
      else
        cells_[row_][column_] = entry;
    }
    ++column_;
  }
  std::size_t marks() const noexcept { return marks_; }
  const std::optional<std::size_t>& outside() const noexcept { return outside_; }
  std::int64_t cell(std::size_t row, std::size_t column) const { return cells_[row][column]; }

 private:
  std::array<std::array<std::int64_t, kSize>, kSize> cells_{};
  std::size_t marks_ = 0;
  std::optional<std::size_t> outside_;
  std::size_t row_ = static_cast<std::size_t>(-1);  // next_row() starts row 0
  std::size_t column_ = 0;
};

// The eight lines (three rows, three columns, the two diagonals) as 9-bit
// cell sets, bit a for the cell of action a.
inline constexpr std::array<std::uint16_t, 8> kLineSets = {0007, 0070, 0700, 0111,
                                                           0222, 0444, 0421, 0124};
inline constexpr std::uint16_t kAllCells = 0777;

// Bit s of the table: the cell set s holds a whole line. One load and a
// shift decide a position, where walking the lines would take eight tests.
inline constexpr auto kHoldsLine = [] {
  std::array<std::uint64_t, 8> table{};
  for (unsigned set = 0; set <= kAllCells; ++set) {
    for (std::uint16_t line : kLineSets) {
      if ((set & line) == line) table[set / 64] |= std::uint64_t{1} << (set % 64);
    }
  }
  return table;
}();

constexpr bool holds_line(unsigned cells) noexcept {
  return (kHoldsLine[(cells & kAllCells) / 64] >> (cells % 64)) & 1U;
}

class Tictactoe {
 public:
  // What a step decided, for the player who moved: the reward and the
  // finished flag.
  struct Outcome {
    float reward;
    bool done;
  };

  // Places the mark of the player to move on cell `action` (row action / 3,
  // column action % 3). Faults, changing nothing, for an action above 8 or
  // an occupied cell.
  StepResult step(std::uint64_t action) {
    const Outcome outcome = place(action);
    return {get_observation(), outcome.reward, outcome.done};
  }
  // The same step without building the observation, for callers that read
  // the board their own way.
  Outcome place(std::uint64_t action);
  Actions legal_actions() const;
  Observation get_observation() const;
  State get_state() const;
  // Loads a position: player 0 makes Cross move, anything else Nought.
  Observation set_state(std::uint8_t player, const std::vector<std::vector<std::int64_t>>& rows);
  // The same from rows already reduced: faults at the first entry outside
  // the board, after the count and the player have taken effect.
  Observation set_state(std::uint8_t player, const BoardRows& rows);
  std::uint8_t to_play() const { return public_number(player_); }
  // Clears the board with Cross to move; `done` keeps its value until the
  // next step recomputes it.
  Observation reset() {
    clear();
    return get_observation();
  }
  // `reset` without building the observation.
  void clear() noexcept {
    move_count_ = 0;
    player_ = Mark::Cross;
    cells_ = {0, 0};
    decided_player_ = Mark::Nil;
  }
  void print() const;
  // Row `row` (0 at the top) as printed: the three display letters joined
  // by " | ", without a line feed.
  std::string row_text(std::size_t row) const;

  // The cells marked `mark` as a 9-bit set (none for Nil; free_cells()
  // gives the empty ones).
  std::uint16_t cells(Mark mark) const noexcept {
    return mark == Mark::Nil ? 0 : cells_[static_cast<std::uint8_t>(mark)];
  }
  std::uint16_t free_cells() const noexcept {
    return static_cast<std::uint16_t>(~(cells_[0] | cells_[1]) & kAllCells);
  }

  // The rule-based opponent: win, else block, else the centre, else a
  // uniformly random free cell.
  std::uint64_t expert_action(RandomSource& random) const;
  // The first cell, in the fixed line order, where `player` completes a line.
  std::optional<Cell> winning_move(Mark player) const;

 private:
  static constexpr std::uint8_t kMinimumMovesForLine = 5;

  // The fault for an action that `place` refuses, naming what is wrong.
  [[noreturn]] void refuse(std::uint64_t action, std::source_location where) const;
  Mark cell(std::size_t action) const noexcept;
  // Whoever owns it: a loaded position may already hold a line.
  bool any_line_complete() const noexcept {
    return holds_line(cells_[0]) || holds_line(cells_[1]);
  }
  bool board_full() const noexcept { return (cells_[0] | cells_[1]) == kAllCells; }

  std::uint8_t move_count_ = 0;
  Mark player_ = Mark::Nought;
  // The board as two disjoint 9-bit sets, indexed by mark code: bit a of
  // cells_[m] holds when the cell of action a carries mark m.
  std::array<std::uint16_t, 2> cells_{};
  Mark decided_player_ = Mark::Nil;
  bool done_ = false;
};

inline Tictactoe::Outcome Tictactoe::place(std::uint64_t action) {
  if (action >= kSize * kSize || ((free_cells() >> action) & 1U) == 0) [[unlikely]]
    refuse(action, std::source_location::current());
  cells_[static_cast<std::uint8_t>(player_)] |= static_cast<std::uint16_t>(1U << action);
  player_ = opponent(player_);
  ++move_count_;
  if (move_count_ >= kMinimumMovesForLine && any_line_complete()) decided_player_ = player_;

  if (decided_player_ != Mark::Nil) {
    done_ = true;
    return {1.0f, true};
  }
  done_ = board_full();
  return {done_ ? 0.5f : 0.0f, done_};
}

// The position within `cells` of the one cell that would give `player` the
// third mark of the line: exactly two of the player's marks and an empty
// cell. Opposing marks count for neither.
std::optional<std::size_t> have_winning_move(const std::array<Mark, kSize>& cells, Mark player);

}  // namespace tavlix::gato
