#include "chess/generation.hpp"

#include <array>
#include <span>

#include "common/checked.hpp"

namespace tavlix::chess {
namespace {

struct Step {
  std::int64_t row;
  std::int64_t column;
};

// clang-format off
constexpr std::array<Step, 8> KING_STEPS = {{
    {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
constexpr std::array<Step, 8> KNIGHT_STEPS = {{
    {-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}}};
constexpr std::array<Step, 4> ROOK_RAYS = {{{-1, 0}, {1, 0}, {0, -1}, {0, 1}}};
constexpr std::array<Step, 4> BISHOP_RAYS = {{{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}};
// clang-format on

constexpr std::int64_t pawn_direction(Color color) { return color == Color::White ? -1 : 1; }
constexpr std::int64_t pawn_start_row(Color color) { return color == Color::White ? 6 : 1; }

// For boards whose ids are known to be valid.
constexpr bool belongs_to(std::int64_t id, Color color) {
  return id != 0 && ID_TO_COLOR.known(id) == color;
}
constexpr std::int64_t at_square(const Board& board, std::int64_t row, std::int64_t column) {
  return board[static_cast<std::size_t>(row)][static_cast<std::size_t>(column)];
}

class Generator {
 public:
  Generator(const Board& board, Color color, bool attack, const AttackedSet& attacked, MoveList& out)
      : board_(board), color_(color), attack_(attack), attacked_(attacked), out_(out) {}

  void piece(std::int64_t row, std::int64_t column, PieceType kind) {
    switch (kind) {
      case PieceType::King: return king(row, column);
      case PieceType::Queen:
        rays(row, column, ROOK_RAYS);
        return rays(row, column, BISHOP_RAYS);
      case PieceType::Rook: return rays(row, column, ROOK_RAYS);
      case PieceType::Bishop: return rays(row, column, BISHOP_RAYS);
      case PieceType::Knight: return knight(row, column);
      case PieceType::Pawn: return pawn(row, column);
      case PieceType::Empty: return;
    }
  }

  void ray(std::int64_t row, std::int64_t column, Step step) {
    for (std::int64_t r = row + step.row, c = column + step.column; on_board(r, c);
         r += step.row, c += step.column) {
      const std::int64_t id = at_square(board_, r, c);
      if (id == 0) {
        add(row, column, r, c);
        continue;
      }
      if (attack_ || !belongs_to(id, color_)) add(row, column, r, c);
      return;
    }
  }

 private:
  void add(std::int64_t row, std::int64_t column, std::int64_t to_row, std::int64_t to_column) {
    out_.push_back({{row, column}, {to_row, to_column}});
  }

  void rays(std::int64_t row, std::int64_t column, std::span<const Step> steps) {
    for (Step step : steps) ray(row, column, step);
  }

  void king(std::int64_t row, std::int64_t column) {
    for (Step step : KING_STEPS) {
      const std::int64_t r = row + step.row, c = column + step.column;
      if (!on_board(r, c) || attacked_.contains(square_index(r, c))) continue;
      if (attack_ || !belongs_to(at_square(board_, r, c), color_)) add(row, column, r, c);
    }
  }

  void knight(std::int64_t row, std::int64_t column) {
    for (Step step : KNIGHT_STEPS) {
      const std::int64_t r = row + step.row, c = column + step.column;
      if (!on_board(r, c)) continue;
      if (attack_ || !belongs_to(at_square(board_, r, c), color_)) add(row, column, r, c);
    }
  }

  void pawn(std::int64_t row, std::int64_t column) {
    const std::int64_t r1 = row + pawn_direction(color_);
    if (r1 < 0 || r1 > 7) return;
    if (attack_) {
      // A pawn covers both forward diagonals, whatever stands there, except a
      // square holding its own king.
      for (std::int64_t c : {column + 1, column - 1})
        if (c >= 0 && c <= 7 && at_square(board_, r1, c) != king_id(color_)) add(row, column, r1, c);
      return;
    }
    if (at_square(board_, r1, column) == 0) {
      add(row, column, r1, column);
      const std::int64_t r2 = r1 + pawn_direction(color_);
      if (row == pawn_start_row(color_) && at_square(board_, r2, column) == 0)
        add(row, column, r2, column);
    }
    for (std::int64_t c : {column + 1, column - 1})
      if (c >= 0 && c <= 7 && belongs_to(at_square(board_, r1, c), opponent(color_)))
        add(row, column, r1, c);
  }

  const Board& board_;
  Color color_;
  bool attack_;
  const AttackedSet& attacked_;
  MoveList& out_;
};

// The moves of steps before the legality filter, in row-major piece order.
MoveList pseudo_moves(const Board& board, Color color, bool attack, const AttackedSet& attacked) {
  MoveList moves;
  moves.reserve(64);
  Generator generator(board, color, attack, attacked, moves);
  for (std::int64_t row = 0; row < 8; ++row) {
    for (std::int64_t column = 0; column < 8; ++column) {
      const std::int64_t id = at_square(board, row, column);
      if (id == 0 || color_of(id) != color) continue;
      generator.piece(row, column, ID_TO_TYPE.known(id));
    }
  }
  return moves;
}

bool contains_id(const Board& board, std::int64_t row, std::int64_t column, std::int64_t id) {
  return on_board(row, column) && at_square(board, row, column) == id;
}

// The first occupied square along a ray from (row, column), if any.
std::int64_t first_piece(const Board& board, std::int64_t row, std::int64_t column, Step step) {
  for (std::int64_t r = row + step.row, c = column + step.column; on_board(r, c);
       r += step.row, c += step.column) {
    if (const std::int64_t id = at_square(board, r, c); id != 0) return id;
  }
  return 0;
}

// Attack mode's targets as a set, for a board of valid ids.
AttackedSet attacks_of(const Board& board, Color color) {
  AttackedSet attacked;
  MoveList moves = pseudo_moves(board, color, true, AttackedSet{});
  for (const NormalMove& move : moves) attacked.insert(square_index(move.to.row, move.to.column));
  return attacked;
}

}  // namespace

bool is_piece_from_player(const State& state, Color color, std::int64_t row, std::int64_t column) {
  const std::int64_t id = at(at(state.board, static_cast<std::size_t>(row)), static_cast<std::size_t>(column));
  return id != 0 && color_of(id) == color;
}

bool is_king_from_player(const State& state, Color color, std::int64_t row, std::int64_t column) {
  const std::int64_t id = at(at(state.board, static_cast<std::size_t>(row)), static_cast<std::size_t>(column));
  return kind_of(id) == PieceType::King && color_of(id) == color;
}

MoveList iterativesteps(const State& state, Color color, std::int64_t row, std::int64_t column,
                        std::int64_t row_step, std::int64_t column_step, bool attack) {
  check_piece_ids(state.board);
  MoveList moves;
  const AttackedSet none;
  Generator(state.board, color, attack, none, moves).ray(row, column, {row_step, column_step});
  return moves;
}

MoveList rook_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                    bool attack) {
  MoveList moves;
  for (Step step : ROOK_RAYS) {
    MoveList ray = iterativesteps(state, color, row, column, step.row, step.column, attack);
    moves.insert(moves.end(), ray.begin(), ray.end());
  }
  return moves;
}

MoveList bishop_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                      bool attack) {
  MoveList moves;
  for (Step step : BISHOP_RAYS) {
    MoveList ray = iterativesteps(state, color, row, column, step.row, step.column, attack);
    moves.insert(moves.end(), ray.begin(), ray.end());
  }
  return moves;
}

std::optional<Square> find_king(const Board& board, Color color) {
  const std::int64_t king = king_id(color);
  for (std::int64_t row = 7; row >= 0; --row)
    for (std::int64_t column = 0; column < 8; ++column)
      if (at_square(board, row, column) == king) return Square{row, column};
  return std::nullopt;
}

bool square_is_attacked(const Board& board, Color attacker, std::int64_t row,
                        std::int64_t column) {
  const std::int64_t sign = attacker == Color::White ? 1 : -1;
  for (Step step : KNIGHT_STEPS)
    if (contains_id(board, row + step.row, column + step.column, 5 * sign)) return true;
  for (Step step : KING_STEPS)
    if (contains_id(board, row + step.row, column + step.column, sign)) return true;
  // A pawn attacking this square stands one row behind it, seen from the
  // pawn's direction; pawns never cover a square holding their own king.
  if (at_square(board, row, column) != king_id(attacker)) {
    const std::int64_t pawn_row = row - pawn_direction(attacker);
    if (contains_id(board, pawn_row, column - 1, 6 * sign) ||
        contains_id(board, pawn_row, column + 1, 6 * sign))
      return true;
  }
  for (Step step : ROOK_RAYS) {
    const std::int64_t id = first_piece(board, row, column, step) * sign;
    if (id == 3 || id == 2) return true;
  }
  for (Step step : BISHOP_RAYS) {
    const std::int64_t id = first_piece(board, row, column, step) * sign;
    if (id == 4 || id == 2) return true;
  }
  return false;
}

AttackedSet get_squares_under_attack_by_player(const State& state, Color color) {
  check_piece_ids(state.board);
  return attacks_of(state.board, color);
}

bool _king_is_checked(const State& state, Color color, const AttackedSet& attacked) {
  const std::optional<Square> king = find_king(state.board, color);
  return king && attacked.contains(square_index(king->row, king->column));
}

bool move_leaves_king_checked(const State& state, Color color, const NormalMove& move) {
  // Only what blocks or attacks matters here: a promoted pawn blocks as the
  // pawn did, and castle rights do not attack, so the move is played on the
  // board alone.
  check_piece_ids(state.board);
  Board board = state.board;
  auto& from = at(at(board, static_cast<std::size_t>(move.from.row)),
                  static_cast<std::size_t>(move.from.column));
  auto& to = at(at(board, static_cast<std::size_t>(move.to.row)),
                static_cast<std::size_t>(move.to.column));
  const std::int64_t piece = from;
  from = 0;
  to = piece;
  const std::optional<Square> king = find_king(board, color);
  return king && square_is_attacked(board, opponent(color), king->row, king->column);
}

MoveList _get_possible_moves(const State& state, Color color, bool attack,
                             const AttackedSet& attacked) {
  MoveList moves = pseudo_moves(state.board, color, attack, attacked);
  if (attack) return moves;
  std::optional<Square> king = find_king(state.board, color);
  if (!king) return moves;  // a colour without a king is never in check

  // Each candidate is played on one scratch board and taken back. Only a
  // move of the king that the check test looks at can move that square.
  Board board = state.board;
  const Color enemy = opponent(color);
  std::size_t kept = 0;
  for (const NormalMove& move : moves) {
    auto& from = board[static_cast<std::size_t>(move.from.row)][static_cast<std::size_t>(move.from.column)];
    auto& to = board[static_cast<std::size_t>(move.to.row)][static_cast<std::size_t>(move.to.column)];
    const std::int64_t piece = from;
    const std::int64_t captured = to;
    to = piece;
    from = 0;
    const Square target = piece == king_id(color) ? *find_king(board, color) : *king;
    const bool checked = square_is_attacked(board, enemy, target.row, target.column);
    from = piece;
    to = captured;
    if (!checked) moves[kept++] = move;
  }
  moves.resize(kept);
  return moves;
}

MoveList get_possible_moves(const State& state, Color color) {
  const AttackedSet attacked = get_squares_under_attack_by_player(state, opponent(color));
  return _get_possible_moves(state, color, false, attacked);
}

void update_state(State& state) {
  check_piece_ids(state.board);
  const auto checked = [&](Color color) {
    const std::optional<Square> king = find_king(state.board, color);
    return king && square_is_attacked(state.board, opponent(color), king->row, king->column);
  };
  state.white_king_is_checked = checked(Color::White);
  state.black_king_is_checked = checked(Color::Black);
}

}  // namespace tavlix::chess
