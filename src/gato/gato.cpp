#include "gato/gato.hpp"

#include "common/checked.hpp"
#include "common/output.hpp"

namespace tavlix::gato {
namespace {

// The eight lines, as (row, column) triples.
using Line = std::array<Cell, kSize>;
// clang-format off
constexpr std::array<Line, 8> kLines = {{
    {{{0, 0}, {0, 1}, {0, 2}}}, {{{1, 0}, {1, 1}, {1, 2}}}, {{{2, 0}, {2, 1}, {2, 2}}},
    {{{0, 0}, {1, 0}, {2, 0}}}, {{{0, 1}, {1, 1}, {2, 1}}}, {{{0, 2}, {1, 2}, {2, 2}}},
    {{{0, 0}, {1, 1}, {2, 2}}}, {{{0, 2}, {1, 1}, {2, 0}}},
}};
// The expert's order: rows and columns alternate, the diagonals come last.
constexpr std::array<Line, 8> kExpertLines = {{
    {{{0, 0}, {0, 1}, {0, 2}}}, {{{0, 0}, {1, 0}, {2, 0}}},
    {{{1, 0}, {1, 1}, {1, 2}}}, {{{0, 1}, {1, 1}, {2, 1}}},
    {{{2, 0}, {2, 1}, {2, 2}}}, {{{0, 2}, {1, 2}, {2, 2}}},
    {{{0, 0}, {1, 1}, {2, 2}}}, {{{0, 2}, {1, 1}, {2, 0}}},
}};
// clang-format on

constexpr std::uint8_t kMinimumMovesForLine = 5;

const char* display(Mark mark) {
  switch (mark) {
    case Mark::Nought: return "O";
    case Mark::Cross: return "X";
    case Mark::Nil: break;
  }
  return ".";
}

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

StepResult Tictactoe::step(std::uint64_t action) {
  Mark& cell = at(at(board_, action / kSize), action % kSize);
  assert_equal(cell, Mark::Nil);
  cell = player_;
  player_ = opponent(player_);
  ++move_count_;
  if (move_count_ >= kMinimumMovesForLine && any_line_complete()) decided_player_ = player_;

  float reward = 0.0f;
  if (decided_player_ != Mark::Nil) {
    done_ = true;
    reward = 1.0f;
  } else {
    done_ = board_full();
    reward = done_ ? 0.5f : 0.0f;
  }
  return {get_observation(), reward, done_};
}

Actions Tictactoe::legal_actions() const {
  Actions actions;
  for (std::uint64_t action = 0; action < kSize * kSize; ++action) {
    if (board_[action / kSize][action % kSize] == Mark::Nil) actions.push_back(action);
  }
  return actions;
}

Observation Tictactoe::get_observation() const {
  Observation planes{};
  for (std::size_t r = 0; r < kSize; ++r) {
    for (std::size_t c = 0; c < kSize; ++c) {
      planes[0][r][c] = board_[r][c] == Mark::Cross;
      planes[1][r][c] = board_[r][c] == Mark::Nought;
    }
  }
  return planes;
}

State Tictactoe::get_state() const {
  Plane values{};
  for (std::size_t r = 0; r < kSize; ++r) {
    for (std::size_t c = 0; c < kSize; ++c) values[r][c] = board_value(board_[r][c]);
  }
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

  Board board = empty_board();
  for (std::size_t r = 0; r < kSize; ++r) {
    for (std::size_t c = 0; c < kSize; ++c) {
      const std::int64_t entry = rows.cell(r, c);
      board[r][c] = entry == 1 ? Mark::Nought : entry == -1 ? Mark::Cross : Mark::Nil;
    }
  }
  board_ = board;
  decided_player_ = Mark::Nil;
  done_ = false;
  return get_observation();
}

Observation Tictactoe::reset() {
  move_count_ = 0;
  player_ = Mark::Cross;
  board_ = empty_board();
  decided_player_ = Mark::Nil;
  return get_observation();
}

void Tictactoe::print() const {
  for (const auto& row : board_) {
    std::string line = display(row[0]);
    for (std::size_t c = 1; c < kSize; ++c) line.append(" | ").append(display(row[c]));
    line += '\n';
    write_stdout(line);
  }
}

bool Tictactoe::any_line_complete() const {
  for (const Line& line : kLines) {
    const Mark first = board_[line[0].first][line[0].second];
    if (first != Mark::Nil && board_[line[1].first][line[1].second] == first &&
        board_[line[2].first][line[2].second] == first)
      return true;
  }
  return false;
}

bool Tictactoe::board_full() const {
  for (const auto& row : board_) {
    for (Mark cell : row) {
      if (cell == Mark::Nil) return false;
    }
  }
  return true;
}

std::optional<std::size_t> have_winning_move(const std::array<Mark, kSize>& cells, Mark player) {
  std::size_t own = 0;
  std::optional<std::size_t> first_empty;
  for (std::size_t i = 0; i < kSize; ++i) {
    if (cells[i] == player) ++own;
    if (cells[i] == Mark::Nil && !first_empty) first_empty = i;
  }
  return own == 2 ? first_empty : std::nullopt;
}

std::optional<Cell> Tictactoe::winning_move(Mark player) const {
  for (const Line& line : kExpertLines) {
    const std::array<Mark, kSize> cells = {board_[line[0].first][line[0].second],
                                           board_[line[1].first][line[1].second],
                                           board_[line[2].first][line[2].second]};
    if (auto position = have_winning_move(cells, player)) return line[*position];
  }
  return std::nullopt;
}

std::uint64_t Tictactoe::expert_action(RandomSource& random) const {
  auto cell = winning_move(player_);
  if (!cell) cell = winning_move(opponent(player_));
  if (cell) return cell->first * kSize + cell->second;
  constexpr std::uint64_t kCentre = 4;
  if (board_[1][1] == Mark::Nil) return kCentre;
  const auto actions = legal_actions();
  return actions[random.below(actions.size())];
}

}  // namespace tavlix::gato
