// The chess generator as it stood before the bitboard one: a mailbox of one
// byte per square, rays walked square by square, and a legality filter that
// looks outward from the king's square. Kept word for word (in its own
// namespace) as the second reference beside the literal oracle: the tests
// compare the bitboard generator with it position by position and node by
// node, and the benchmark runs it side by side with the bitboard one.
#pragma once

#include <array>
#include <cstdint>
#include <utility>

#include "chess/chess.hpp"

namespace tavlix::chess::mailbox {

// A Mailbox is a board whose ids are known to be valid (-6..6), packed one
// byte per square and indexed by square index (row * 8 + column); a colour
// is then its sign and a kind its magnitude.
using Mailbox = std::array<std::int8_t, 64>;

struct Step {
  int row;
  int column;
};

// clang-format off
inline constexpr std::array<Step, 8> KING_STEPS = {{
    {1, 0}, {-1, 0}, {0, 1}, {0, -1}, {1, 1}, {1, -1}, {-1, 1}, {-1, -1}}};
inline constexpr std::array<Step, 8> KNIGHT_STEPS = {{
    {-2, -1}, {-2, 1}, {2, -1}, {2, 1}, {-1, -2}, {-1, 2}, {1, -2}, {1, 2}}};
// The four rook rays, then the four bishop rays; a queen walks all eight.
inline constexpr std::array<Step, 8> RAY_STEPS = {{
    {-1, 0}, {1, 0}, {0, -1}, {0, 1}, {-1, -1}, {-1, 1}, {1, -1}, {1, 1}}};
// clang-format on
inline constexpr int FIRST_BISHOP_RAY = 4;

// The squares reached from one square, in the order of the steps.
struct Targets {
  std::uint8_t count = 0;
  std::array<std::uint8_t, 8> squares{};
};

constexpr std::array<Targets, 64> single_steps(const std::array<Step, 8>& steps) {
  std::array<Targets, 64> table{};
  for (int square = 0; square < 64; ++square) {
    for (Step step : steps) {
      const int row = square / 8 + step.row, column = square % 8 + step.column;
      if (row < 0 || row > 7 || column < 0 || column > 7) continue;
      Targets& targets = table[static_cast<std::size_t>(square)];
      targets.squares[targets.count++] = static_cast<std::uint8_t>(row * 8 + column);
    }
  }
  return table;
}

constexpr std::array<std::array<Targets, 8>, 64> ray_walks() {
  std::array<std::array<Targets, 8>, 64> table{};
  for (int square = 0; square < 64; ++square) {
    for (std::size_t ray = 0; ray < RAY_STEPS.size(); ++ray) {
      Targets& walk = table[static_cast<std::size_t>(square)][ray];
      int row = square / 8 + RAY_STEPS[ray].row, column = square % 8 + RAY_STEPS[ray].column;
      for (; row >= 0 && row <= 7 && column >= 0 && column <= 7;
           row += RAY_STEPS[ray].row, column += RAY_STEPS[ray].column)
        walk.squares[walk.count++] = static_cast<std::uint8_t>(row * 8 + column);
    }
  }
  return table;
}

// RAY_TOWARD[a][b]: the ray from square a that passes square b, or -1 when
// the two share no row, column or diagonal.
constexpr std::array<std::array<std::int8_t, 64>, 64> rays_toward() {
  std::array<std::array<std::int8_t, 64>, 64> table{};
  for (auto& row : table) row.fill(-1);
  for (int square = 0; square < 64; ++square)
    for (std::size_t ray = 0; ray < RAY_STEPS.size(); ++ray) {
      int row = square / 8 + RAY_STEPS[ray].row, column = square % 8 + RAY_STEPS[ray].column;
      for (; row >= 0 && row <= 7 && column >= 0 && column <= 7;
           row += RAY_STEPS[ray].row, column += RAY_STEPS[ray].column)
        table[static_cast<std::size_t>(square)][static_cast<std::size_t>(row * 8 + column)] =
            static_cast<std::int8_t>(ray);
    }
  return table;
}

inline constexpr std::array<Targets, 64> KING_TARGETS = single_steps(KING_STEPS);
inline constexpr std::array<Targets, 64> KNIGHT_TARGETS = single_steps(KNIGHT_STEPS);
inline constexpr std::array<std::array<Targets, 8>, 64> RAYS = ray_walks();
inline constexpr std::array<std::array<std::int8_t, 64>, 64> RAY_TOWARD = rays_toward();

// The board must hold valid ids only (see check_piece_ids).
inline Mailbox mailbox_of(const Board& board) {
  Mailbox mailbox{};
  for (std::size_t row = 0; row < 8; ++row)
    for (std::size_t column = 0; column < 8; ++column)
      mailbox[row * 8 + column] = static_cast<std::int8_t>(board[row][column]);
  return mailbox;
}

constexpr int sign_of(Color color) {
  return color == Color::White ? 1 : -1;
}
constexpr bool belongs_to(int id, Color color) {
  return color == Color::White ? id > 0 : id < 0;
}
constexpr int pawn_direction(Color color) {
  return color == Color::White ? -1 : 1;
}

// Whether some piece of `attacker` covers `square` in attack mode's sense:
// a king or knight a step away, a slider with nothing in between, or a pawn
// diagonally behind it (pawns never cover a square holding their own king).
inline bool attacked(const Mailbox& board, Color attacker, int square) {
  const int sign = sign_of(attacker);
  const auto& knights = KNIGHT_TARGETS[static_cast<std::size_t>(square)];
  for (std::uint8_t i = 0; i < knights.count; ++i)
    if (board[knights.squares[i]] == 5 * sign) return true;
  const auto& neighbours = KING_TARGETS[static_cast<std::size_t>(square)];
  for (std::uint8_t i = 0; i < neighbours.count; ++i)
    if (board[neighbours.squares[i]] == sign) return true;
  const int pawn_row = square / 8 - pawn_direction(attacker), column = square % 8;
  if (board[static_cast<std::size_t>(square)] != sign && pawn_row >= 0 && pawn_row <= 7) {
    if (column > 0 && board[static_cast<std::size_t>(pawn_row * 8 + column - 1)] == 6 * sign)
      return true;
    if (column < 7 && board[static_cast<std::size_t>(pawn_row * 8 + column + 1)] == 6 * sign)
      return true;
  }
  const auto& rays = RAYS[static_cast<std::size_t>(square)];
  for (int ray = 0; ray < 8; ++ray) {
    const Targets& walk = rays[static_cast<std::size_t>(ray)];
    for (std::uint8_t i = 0; i < walk.count; ++i) {
      const int id = board[walk.squares[i]] * sign;
      if (id == 0) continue;
      if (id == 2 || id == (ray < FIRST_BISHOP_RAY ? 3 : 4)) return true;
      break;
    }
  }
  return false;
}

// The king the check test looks at: the first column holding it in the last
// row that holds it; -1 when there is none.
inline int find_king(const Mailbox& board, Color color) {
  const int king = sign_of(color);
  for (int row = 7; row >= 0; --row)
    for (int column = 0; column < 8; ++column)
      if (board[static_cast<std::size_t>(row * 8 + column)] == king) return row * 8 + column;
  return -1;
}


constexpr int pawn_start_row(Color color) {
  return color == Color::White ? 6 : 1;
}

inline NormalMove move_between(int from, int to) {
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
      case PieceType::Rook: return rays(square, 0, FIRST_BISHOP_RAY);
      case PieceType::Bishop: return rays(square, FIRST_BISHOP_RAY, 8);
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
          RAYS[static_cast<std::size_t>(square)][static_cast<std::size_t>(ray)];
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
    const Targets& steps = KING_TARGETS[static_cast<std::size_t>(square)];
    for (std::uint8_t i = 0; i < steps.count; ++i) {
      const int to = steps.squares[i];
      if (open_to(board_[static_cast<std::size_t>(to)]) && !attacked_.contains(to)) add(square, to);
    }
  }

  void knight(int square) {
    const Targets& jumps = KNIGHT_TARGETS[static_cast<std::size_t>(square)];
    for (std::uint8_t i = 0; i < jumps.count; ++i)
      if (open_to(board_[jumps.squares[i]])) add(square, jumps.squares[i]);
  }

  void pawn(int square) {
    const int row = square / 8, column = square % 8;
    const int r1 = row + pawn_direction(color_);
    if (r1 < 0 || r1 > 7) return;
    const auto id_at = [&](int r, int c) { return board_[static_cast<std::size_t>(r * 8 + c)]; };
    if (attack_) {
      // A pawn covers both forward diagonals, whatever stands there, except a
      // square holding its own king.
      for (int c : {column + 1, column - 1})
        if (c >= 0 && c <= 7 && id_at(r1, c) != sign_of(color_)) add(square, r1 * 8 + c);
      return;
    }
    if (id_at(r1, column) == 0) {
      add(square, r1 * 8 + column);
      const int r2 = r1 + pawn_direction(color_);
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
inline MoveList pseudo_moves(const Mailbox& board, Color color, bool attack,
                             const Attacked& attacked) {
  MoveList moves;
  moves.reserve(64);
  Generator<Attacked> generator(board, color, attack, attacked, moves);
  for (int square = 0; square < 64; ++square)
    if (belongs_to(board[static_cast<std::size_t>(square)], color)) generator.piece(square);
  return moves;
}

// Attack mode's targets as a set: the same walk without listing the moves.
inline AttackedSet attacks_of(const Mailbox& board, Color color) {
  AttackedSet attacked;
  const auto steps = [&](const Targets& targets) {
    for (std::uint8_t i = 0; i < targets.count; ++i) attacked.insert(targets.squares[i]);
  };
  const auto rays = [&](int square, int first, int last) {
    for (int ray = first; ray < last; ++ray) {
      const Targets& walk =
          RAYS[static_cast<std::size_t>(square)][static_cast<std::size_t>(ray)];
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
      case PieceType::King: steps(KING_TARGETS[static_cast<std::size_t>(square)]); break;
      case PieceType::Knight:
        steps(KNIGHT_TARGETS[static_cast<std::size_t>(square)]);
        break;
      case PieceType::Queen: rays(square, 0, 8); break;
      case PieceType::Rook: rays(square, 0, FIRST_BISHOP_RAY); break;
      case PieceType::Bishop: rays(square, FIRST_BISHOP_RAY, 8); break;
      case PieceType::Pawn: {
        const int r1 = square / 8 + pawn_direction(color), column = square % 8;
        if (r1 < 0 || r1 > 7) break;
        for (int c : {column + 1, column - 1})
          if (c >= 0 && c <= 7 &&
              board[static_cast<std::size_t>(r1 * 8 + c)] != sign_of(color))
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
inline bool uncovers(const Mailbox& board, Color enemy, int king, int from, int to) {
  const int ray =
      RAY_TOWARD[static_cast<std::size_t>(king)][static_cast<std::size_t>(from)];
  if (ray < 0) return false;
  const Targets& walk =
      RAYS[static_cast<std::size_t>(king)][static_cast<std::size_t>(ray)];
  const int sign = sign_of(enemy);
  for (std::uint8_t i = 0; i < walk.count; ++i) {
    const int square = walk.squares[i];
    if (square == to) return false;
    if (square == from) continue;
    const int id = board[static_cast<std::size_t>(square)] * sign;
    if (id == 0) continue;
    return id == 2 || id == (ray < FIRST_BISHOP_RAY ? 3 : 4);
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
inline void keep_king_safe(const Mailbox& original, Color color, MoveList& moves) {
  const int king = find_king(original, color);
  if (king < 0) return;  // a colour without a king is never in check
  Mailbox board = original;
  const Color enemy = opponent(color);
  const bool attacked_now = attacked(board, enemy, king);
  std::size_t kept = 0;
  for (const NormalMove& move : moves) {
    const auto from = static_cast<int>(move.from.row * 8 + move.from.column);
    const auto to = static_cast<int>(move.to.row * 8 + move.to.column);
    const std::int8_t piece = board[static_cast<std::size_t>(from)];
    const bool king_moves = piece == sign_of(color);
    bool checked;
    if (!attacked_now && !king_moves) {
      checked = uncovers(board, enemy, king, from, to);
    } else {
      const std::int8_t captured = board[static_cast<std::size_t>(to)];
      board[static_cast<std::size_t>(to)] = piece;
      board[static_cast<std::size_t>(from)] = 0;
      // Only a move of a king can change which king the check test sees.
      const int target = king_moves ? find_king(board, color) : king;
      checked = attacked(board, enemy, target);
      board[static_cast<std::size_t>(from)] = piece;
      board[static_cast<std::size_t>(to)] = captured;
    }
    if (!checked) moves[kept++] = move;
  }
  moves.resize(kept);
}

template <class Attacked>
inline MoveList generate(const Mailbox& board, Color color, bool attack,
                         const Attacked& attacked) {
  MoveList moves = pseudo_moves(board, color, attack, attacked);
  if (!attack) keep_king_safe(board, color, moves);
  return moves;
}


inline int count_of(const Mailbox& board, int id) {
  int count = 0;
  for (std::int8_t square : board) count += square == id;
  return count;
}

// The attacked set of `attacker` asked square by square.
class AttackQuery {
 public:
  AttackQuery(const Board& board, Color attacker)
      : board_(mailbox_of(board)), attacker_(attacker) {}
  bool contains(std::int64_t index) const {
    return index >= 0 && index < 64 && attacked(board_, attacker_, static_cast<int>(index));
  }

 private:
  Mailbox board_;
  Color attacker_;
};

struct CastleRule {
  Castle castle;
  std::size_t row;
  std::size_t rook_column;
  std::array<std::size_t, 3> empty_columns;
  std::size_t empty_count;
  std::array<std::int64_t, 3> safe_squares;
};

// clang-format off
inline constexpr std::array<CastleRule, 4> CASTLE_RULES = {{
    {Castle::QueenSideWhite, 7, 0, {1, 2, 3}, 3, {60, 59, 58}},
    {Castle::KingSideWhite,  7, 7, {6, 5, 0}, 2, {60, 61, 62}},
    {Castle::QueenSideBlack, 0, 0, {1, 2, 3}, 3, {4, 3, 2}},
    {Castle::KingSideBlack,  0, 7, {6, 5, 0}, 2, {4, 5, 6}},
}};
// clang-format on

template <class Attacked>
bool castle_allowed(const State& state, const CastleRule& rule, Color color,
                    const Attacked& attacked) {
  const auto& row = state.board[rule.row];
  if (row[rule.rook_column] != rook_id(color) || row[4] != king_id(color)) return false;
  for (std::size_t i = 0; i < rule.empty_count; ++i)
    if (row[rule.empty_columns[i]] != 0) return false;
  for (std::int64_t index : rule.safe_squares)
    if (attacked.contains(index)) return false;
  return true;
}

template <class Attacked>
CastleList castles_of(const State& state, Color color, const Attacked& attacked) {
  CastleList castles;
  const bool white = color == Color::White;
  if (!(white ? state.white_king_on_board : state.black_king_on_board)) return castles;
  const bool queen_right =
      white ? state.white_queen_castle_is_possible : state.black_queen_castle_is_possible;
  const bool king_right =
      white ? state.white_king_castle_is_possible : state.black_king_castle_is_possible;
  const std::size_t first = white ? 0 : 2;
  if (queen_right && castle_allowed(state, CASTLE_RULES[first], color, attacked))
    castles.push_back(CASTLE_RULES[first].castle);
  if (king_right && castle_allowed(state, CASTLE_RULES[first + 1], color, attacked))
    castles.push_back(CASTLE_RULES[first + 1].castle);
  return castles;
}

inline AttackedSet get_squares_under_attack_by_player(const State& state, Color color) {
  check_piece_ids(state.board);
  return attacks_of(mailbox_of(state.board), color);
}

inline MoveList _get_possible_moves(const State& state, Color color, bool attack,
                                    const AttackedSet& attacked) {
  check_piece_ids(state.board);
  return generate(mailbox_of(state.board), color, attack, attacked);
}

inline MoveList _get_possible_moves(const State& state, Color color, bool attack,
                                    const AttackQuery& attacked) {
  check_piece_ids(state.board);
  const Mailbox board = mailbox_of(state.board);
  // With a single king, the check test after each of its steps sees every
  // attack the step's square had before the step, so the steps need not be
  // asked about first.
  if (!attack && count_of(board, sign_of(color)) == 1)
    return generate(board, color, false, AttackedSet{});
  return generate(board, color, attack, attacked);
}

inline MoveList get_possible_moves(const State& state, Color color) {
  return mailbox::_get_possible_moves(state, color, false,
                                      AttackQuery(state.board, opponent(color)));
}

inline std::pair<MoveList, CastleList> get_all_possible_moves(const State& state, Color color,
                                                              bool attack) {
  if (attack) return {mailbox::_get_possible_moves(state, color, true, AttackedSet{}), {}};
  check_piece_ids(state.board);
  const AttackQuery attacked(state.board, opponent(color));
  MoveList moves = mailbox::_get_possible_moves(state, color, false, attacked);
  CastleList castles = mailbox::castles_of(state, color, attacked);
  return {std::move(moves), std::move(castles)};
}

inline void update_state(State& state) {
  check_piece_ids(state.board);
  const Mailbox board = mailbox_of(state.board);
  const auto checked = [&](Color color) {
    const int king = mailbox::find_king(board, color);
    return king >= 0 && attacked(board, opponent(color), king);
  };
  state.white_king_is_checked = checked(Color::White);
  state.black_king_is_checked = checked(Color::Black);
}

}  // namespace tavlix::chess::mailbox
