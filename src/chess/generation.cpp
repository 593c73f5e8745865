#include "chess/generation.hpp"

#include "common/checked.hpp"

namespace tavlix::chess {
namespace {

using squares::belongs_to;
using squares::Mailbox;
using squares::Targets;

constexpr int pawn_start_row(Color color) {
  return color == Color::White ? 6 : 1;
}

NormalMove move_between(int from, int to) {
  return {{from / 8, from % 8}, {to / 8, to % 8}};
}

// Lists the moves of one piece after another into `out`, in the order of
// the direction tables. `Attacked` answers contains(square index) for the
// king's steps.
template <class Attacked>
class Generator {
 public:
  Generator(const Mailbox& board, Color color, bool attack, const Attacked& attacked, MoveList& out)
      : board_(board), color_(color), attack_(attack), attacked_(attacked), out_(out) {}

  void piece(int square) {
    switch (ID_TO_TYPE.known(board_[static_cast<std::size_t>(square)])) {
      case PieceType::King: return king(square);
      case PieceType::Queen: return rays(square, 0, 8);
      case PieceType::Rook: return rays(square, 0, squares::FIRST_BISHOP_RAY);
      case PieceType::Bishop: return rays(square, squares::FIRST_BISHOP_RAY, 8);
      case PieceType::Knight: return knight(square);
      case PieceType::Pawn: return pawn(square);
      case PieceType::Empty: return;
    }
  }

 private:
  bool open_to(int id) const { return attack_ || !belongs_to(id, color_); }
  void add(int from, int to) { out_.push_back(move_between(from, to)); }

  // Playable mode stops before a piece of the colour and after taking an
  // opponent's; attack mode includes the first occupied square either way.
  void rays(int square, int first, int last) {
    for (int ray = first; ray < last; ++ray) {
      const Targets& walk =
          squares::RAYS[static_cast<std::size_t>(square)][static_cast<std::size_t>(ray)];
      for (std::uint8_t i = 0; i < walk.count; ++i) {
        const int to = walk.squares[i];
        const int id = board_[static_cast<std::size_t>(to)];
        if (id == 0) {
          add(square, to);
          continue;
        }
        if (open_to(id)) add(square, to);
        break;
      }
    }
  }

  void king(int square) {
    const Targets& steps = squares::KING_TARGETS[static_cast<std::size_t>(square)];
    for (std::uint8_t i = 0; i < steps.count; ++i) {
      const int to = steps.squares[i];
      if (open_to(board_[static_cast<std::size_t>(to)]) && !attacked_.contains(to)) add(square, to);
    }
  }

  void knight(int square) {
    const Targets& jumps = squares::KNIGHT_TARGETS[static_cast<std::size_t>(square)];
    for (std::uint8_t i = 0; i < jumps.count; ++i)
      if (open_to(board_[jumps.squares[i]])) add(square, jumps.squares[i]);
  }

  void pawn(int square) {
    const int row = square / 8, column = square % 8;
    const int r1 = row + squares::pawn_direction(color_);
    if (r1 < 0 || r1 > 7) return;
    const auto id_at = [&](int r, int c) { return board_[static_cast<std::size_t>(r * 8 + c)]; };
    if (attack_) {
      // A pawn covers both forward diagonals, whatever stands there, except a
      // square holding its own king.
      for (int c : {column + 1, column - 1})
        if (c >= 0 && c <= 7 && id_at(r1, c) != squares::sign_of(color_)) add(square, r1 * 8 + c);
      return;
    }
    if (id_at(r1, column) == 0) {
      add(square, r1 * 8 + column);
      const int r2 = r1 + squares::pawn_direction(color_);
      if (row == pawn_start_row(color_) && id_at(r2, column) == 0) add(square, r2 * 8 + column);
    }
    for (int c : {column + 1, column - 1})
      if (c >= 0 && c <= 7 && belongs_to(id_at(r1, c), opponent(color_))) add(square, r1 * 8 + c);
  }

  const Mailbox& board_;
  Color color_;
  bool attack_;
  const Attacked& attacked_;
  MoveList& out_;
};

// The moves before the legality filter, in row-major piece order.
template <class Attacked>
MoveList pseudo_moves(const Mailbox& board, Color color, bool attack, const Attacked& attacked) {
  MoveList moves;
  moves.reserve(64);
  Generator<Attacked> generator(board, color, attack, attacked, moves);
  for (int square = 0; square < 64; ++square)
    if (belongs_to(board[static_cast<std::size_t>(square)], color)) generator.piece(square);
  return moves;
}

// Attack mode's targets as a set: the same walk without listing the moves.
AttackedSet attacks_of(const Mailbox& board, Color color) {
  AttackedSet attacked;
  const auto steps = [&](const Targets& targets) {
    for (std::uint8_t i = 0; i < targets.count; ++i) attacked.insert(targets.squares[i]);
  };
  const auto rays = [&](int square, int first, int last) {
    for (int ray = first; ray < last; ++ray) {
      const Targets& walk =
          squares::RAYS[static_cast<std::size_t>(square)][static_cast<std::size_t>(ray)];
      for (std::uint8_t i = 0; i < walk.count; ++i) {
        attacked.insert(walk.squares[i]);
        if (board[walk.squares[i]] != 0) break;
      }
    }
  };
  for (int square = 0; square < 64; ++square) {
    const int id = board[static_cast<std::size_t>(square)];
    if (!belongs_to(id, color)) continue;
    switch (ID_TO_TYPE.known(id)) {
      case PieceType::King: steps(squares::KING_TARGETS[static_cast<std::size_t>(square)]); break;
      case PieceType::Knight:
        steps(squares::KNIGHT_TARGETS[static_cast<std::size_t>(square)]);
        break;
      case PieceType::Queen: rays(square, 0, 8); break;
      case PieceType::Rook: rays(square, 0, squares::FIRST_BISHOP_RAY); break;
      case PieceType::Bishop: rays(square, squares::FIRST_BISHOP_RAY, 8); break;
      case PieceType::Pawn: {
        const int r1 = square / 8 + squares::pawn_direction(color), column = square % 8;
        if (r1 < 0 || r1 > 7) break;
        for (int c : {column + 1, column - 1})
          if (c >= 0 && c <= 7 &&
              board[static_cast<std::size_t>(r1 * 8 + c)] != squares::sign_of(color))
            attacked.insert(r1 * 8 + c);
        break;
      }
      case PieceType::Empty: break;
    }
  }
  return attacked;
}

// Whether a move from `from` to `to`, not made by a king, uncovers the king
// on `king` (not attacked before the move): only the line from the king
// through the vacated square can open, and the landing square blocks it.
bool uncovers(const Mailbox& board, Color enemy, int king, int from, int to) {
  const int ray =
      squares::RAY_TOWARD[static_cast<std::size_t>(king)][static_cast<std::size_t>(from)];
  if (ray < 0) return false;
  const Targets& walk =
      squares::RAYS[static_cast<std::size_t>(king)][static_cast<std::size_t>(ray)];
  const int sign = squares::sign_of(enemy);
  for (std::uint8_t i = 0; i < walk.count; ++i) {
    const int square = walk.squares[i];
    if (square == to) return false;
    if (square == from) continue;
    const int id = board[static_cast<std::size_t>(square)] * sign;
    if (id == 0) continue;
    return id == 2 || id == (ray < squares::FIRST_BISHOP_RAY ? 3 : 4);
  }
  return false;
}

// Removes the moves that leave the king of `color` attacked, keeping the
// order. A move cannot add an attack on the king's square except by
// vacating a square on one of its lines (the square it lands on stays
// blocked, and a promoted pawn blocks as the pawn did), so while the king is
// not attacked only that line is examined. Moves of a king, and every move
// while the king is attacked, are played on a scratch board and the king's
// square examined in full.
void keep_king_safe(const Mailbox& original, Color color, MoveList& moves) {
  const int king = squares::find_king(original, color);
  if (king < 0) return;  // a colour without a king is never in check
  Mailbox board = original;
  const Color enemy = opponent(color);
  const bool attacked_now = squares::attacked(board, enemy, king);
  std::size_t kept = 0;
  for (const NormalMove& move : moves) {
    const auto from = static_cast<int>(move.from.row * 8 + move.from.column);
    const auto to = static_cast<int>(move.to.row * 8 + move.to.column);
    const std::int8_t piece = board[static_cast<std::size_t>(from)];
    const bool king_moves = piece == squares::sign_of(color);
    bool checked;
    if (!attacked_now && !king_moves) {
      checked = uncovers(board, enemy, king, from, to);
    } else {
      const std::int8_t captured = board[static_cast<std::size_t>(to)];
      board[static_cast<std::size_t>(to)] = piece;
      board[static_cast<std::size_t>(from)] = 0;
      // Only a move of a king can change which king the check test sees.
      const int target = king_moves ? squares::find_king(board, color) : king;
      checked = squares::attacked(board, enemy, target);
      board[static_cast<std::size_t>(from)] = piece;
      board[static_cast<std::size_t>(to)] = captured;
    }
    if (!checked) moves[kept++] = move;
  }
  moves.resize(kept);
}

template <class Attacked>
MoveList generate(const Mailbox& board, Color color, bool attack, const Attacked& attacked) {
  MoveList moves = pseudo_moves(board, color, attack, attacked);
  if (!attack) keep_king_safe(board, color, moves);
  return moves;
}

int count_of(const Mailbox& board, int id) {
  int count = 0;
  for (std::int8_t square : board) count += square == id;
  return count;
}

std::int64_t id_at(const State& state, std::int64_t row, std::int64_t column) {
  return at(at(state.board, static_cast<std::size_t>(row)), static_cast<std::size_t>(column));
}

}  // namespace

bool is_piece_from_player(const State& state, Color color, std::int64_t row, std::int64_t column) {
  const std::int64_t id = id_at(state, row, column);
  return id != 0 && color_of(id) == color;
}

bool is_king_from_player(const State& state, Color color, std::int64_t row, std::int64_t column) {
  const std::int64_t id = id_at(state, row, column);
  return kind_of(id) == PieceType::King && color_of(id) == color;
}

MoveList iterativesteps(const State& state, Color color, std::int64_t row, std::int64_t column,
                        std::int64_t row_step, std::int64_t column_step, bool attack) {
  MoveList moves;
  if (row_step == 0 && column_step == 0) return moves;  // a walk that never advances
  for (std::int64_t r = row + row_step, c = column + column_step; on_board(r, c);
       r += row_step, c += column_step) {
    const std::int64_t id = id_at(state, r, c);
    if (id == 0) {
      moves.push_back({{row, column}, {r, c}});
      continue;
    }
    if (attack || is_piece_from_player(state, opponent(color), r, c))
      moves.push_back({{row, column}, {r, c}});
    break;
  }
  return moves;
}

MoveList rook_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                    bool attack) {
  MoveList moves;
  for (int ray = 0; ray < squares::FIRST_BISHOP_RAY; ++ray) {
    const squares::Step step = squares::RAY_STEPS[static_cast<std::size_t>(ray)];
    const MoveList walk = iterativesteps(state, color, row, column, step.row, step.column, attack);
    moves.insert(moves.end(), walk.begin(), walk.end());
  }
  return moves;
}

MoveList bishop_moves(const State& state, Color color, std::int64_t row, std::int64_t column,
                      bool attack) {
  MoveList moves;
  for (int ray = squares::FIRST_BISHOP_RAY; ray < 8; ++ray) {
    const squares::Step step = squares::RAY_STEPS[static_cast<std::size_t>(ray)];
    const MoveList walk = iterativesteps(state, color, row, column, step.row, step.column, attack);
    moves.insert(moves.end(), walk.begin(), walk.end());
  }
  return moves;
}

std::optional<Square> find_king(const Board& board, Color color) {
  const std::int64_t king = king_id(color);
  for (std::size_t row = 8; row-- > 0;)
    for (std::size_t column = 0; column < 8; ++column)
      if (board[row][column] == king)
        return Square{static_cast<std::int64_t>(row), static_cast<std::int64_t>(column)};
  return std::nullopt;
}

bool square_is_attacked(const Board& board, Color attacker, std::int64_t row, std::int64_t column) {
  if (!on_board(row, column)) return false;
  return squares::attacked(squares::mailbox_of(board), attacker,
                           static_cast<int>(square_index(row, column)));
}

AttackedSet get_squares_under_attack_by_player(const State& state, Color color) {
  check_piece_ids(state.board);
  return attacks_of(squares::mailbox_of(state.board), color);
}

bool _king_is_checked(const State& state, Color color, const AttackedSet& attacked) {
  const std::optional<Square> king = find_king(state.board, color);
  return king && attacked.contains(square_index(king->row, king->column));
}

bool move_leaves_king_checked(const State& state, Color color, const NormalMove& move) {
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
  check_piece_ids(state.board);
  return generate(squares::mailbox_of(state.board), color, attack, attacked);
}

MoveList _get_possible_moves(const State& state, Color color, bool attack,
                             const AttackQuery& attacked) {
  check_piece_ids(state.board);
  const Mailbox board = squares::mailbox_of(state.board);
  // With a single king, the check test after each of its steps sees every
  // attack the step's square had before the step: the step empties one
  // square and fills its own, and neither can take an attack on that square
  // away. So the steps need not be asked about first.
  if (!attack && count_of(board, squares::sign_of(color)) == 1)
    return generate(board, color, false, AttackedSet{});
  return generate(board, color, attack, attacked);
}

MoveList get_possible_moves(const State& state, Color color) {
  // Computing the opponent's whole attacked set first would fault on any id
  // outside the table; checking the ids keeps that, and the squares are
  // then asked about one by one.
  return _get_possible_moves(state, color, false, AttackQuery(state.board, opponent(color)));
}

void update_state(State& state) {
  check_piece_ids(state.board);
  const Mailbox board = squares::mailbox_of(state.board);
  const auto checked = [&](Color color) {
    const int king = squares::find_king(board, color);
    return king >= 0 && squares::attacked(board, opponent(color), king);
  };
  state.white_king_is_checked = checked(Color::White);
  state.black_king_is_checked = checked(Color::Black);
}

}  // namespace tavlix::chess
