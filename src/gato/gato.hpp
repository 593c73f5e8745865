// Tic-tac-toe: a 3x3 board, two players alternating their marks, a line of
// three decides, a full board draws.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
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
using Board = std::array<std::array<Mark, kSize>, kSize>;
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

class Tictactoe {
 public:
  // Places the mark of the player to move on cell `action` (row action / 3,
  // column action % 3). Faults, changing nothing, for an action above 8 or
  // an occupied cell.
  StepResult step(std::uint64_t action);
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
  Observation reset();
  void print() const;

  // The rule-based opponent: win, else block, else the centre, else a
  // uniformly random free cell.
  std::uint64_t expert_action(RandomSource& random) const;
  // The first cell, in the fixed line order, where `player` completes a line.
  std::optional<Cell> winning_move(Mark player) const;

 private:
  bool any_line_complete() const;
  bool board_full() const;

  std::uint8_t move_count_ = 0;
  Mark player_ = Mark::Nought;
  Board board_ = empty_board();
  Mark decided_player_ = Mark::Nil;
  bool done_ = false;

  static constexpr Board empty_board() {
    Board board{};
    for (auto& row : board) row.fill(Mark::Nil);
    return board;
  }
};

// The position within `cells` of the one cell that would give `player` the
// third mark of the line: exactly two of the player's marks and an empty
// cell. Opposing marks count for neither.
std::optional<std::size_t> have_winning_move(const std::array<Mark, kSize>& cells, Mark player);

}  // namespace tavlix::gato
