#include "chess/movegen.hpp"

#include <cstring>

#include "chess/emission.hpp"
#include "chess/magic.hpp"

namespace tavlix::chess {
namespace {

using namespace bits;

constexpr std::size_t index(PieceType kind) {
  return static_cast<std::size_t>(kind);
}
constexpr std::size_t index(Color color) {
  return static_cast<std::size_t>(color);
}
constexpr std::size_t at(int square) {
  return static_cast<std::size_t>(square);
}

// How sliders' attacks are looked up: through the magic tables, which suit
// walks over nearby positions (perft), or through the line tables of a few
// KiB, which stay cached when every call sees an unrelated position.
struct MagicSliders {
  [[gnu::always_inline]] static Bitboard rook(int square, Bitboard occupied) {
    return rook_attacks(square, occupied);
  }
  [[gnu::always_inline]] static Bitboard bishop(int square, Bitboard occupied) {
    return bishop_attacks(square, occupied);
  }
};
struct LineSliders {
  [[gnu::always_inline]] static Bitboard rook(int square, Bitboard occupied) {
    return line_rook_attacks(square, occupied);
  }
  [[gnu::always_inline]] static Bitboard bishop(int square, Bitboard occupied) {
    return line_bishop_attacks(square, occupied);
  }
};

// The king the check test looks at among a colour's kings.
int found_king(Bitboard kings) {
  const Bitboard last_row = kings & row_mask(highest(kings) / 8);
  return lowest(last_row);
}

// The pieces of `attacker` among `pieces` that attack `square` when the
// board's occupied squares are `occupied`. Pawns count whatever stands on
// the square; the caller leaves them out where the square holds the
// attacker's own king.
template <class Sliders = MagicSliders>
Bitboard attackers(const Position& p, Color attacker, int square, Bitboard occupied,
                   Bitboard pieces) {
  const auto s = at(square);
  const Bitboard queens = p.kinds[index(PieceType::Queen)];
  Bitboard found = (KNIGHT_ATTACKS[s] & p.kinds[index(PieceType::Knight)]) |
                   (KING_ATTACKS[s] & p.kinds[index(PieceType::King)]) |
                   (PAWN_ATTACKS[index(opponent(attacker))][s] & p.kinds[index(PieceType::Pawn)]);
  // The rays are walked only when a slider stands on one of them.
  const Bitboard straight = (p.kinds[index(PieceType::Rook)] | queens) & pieces;
  if ((ROOK_REACH[s] & straight) != 0) found |= Sliders::rook(square, occupied) & straight;
  const Bitboard diagonal = (p.kinds[index(PieceType::Bishop)] | queens) & pieces;
  if ((BISHOP_REACH[s] & diagonal) != 0) found |= Sliders::bishop(square, occupied) & diagonal;
  return found & pieces;
}

// The squares a colour's pawns attack: both forward diagonals, except a
// square holding that colour's own king.
Bitboard pawn_attacks(Bitboard pawns, Color color, Bitboard own_kings) {
  const Bitboard toward_high = pawns & ~COLUMN_7, toward_low = pawns & ~COLUMN_0;
  const Bitboard attacked = color == Color::White ? (toward_high >> 7) | (toward_low >> 9)
                                                  : (toward_high << 9) | (toward_low << 7);
  return attacked & ~own_kings;
}

// What one position tells about the legality of the moves of one colour.
struct Legality {
  int king = -1;               // the king the check test looks at, or none
  bool single_king = true;     // the colour has no other king
  Bitboard check_mask = ALL;   // where a move other than a king's must land
  Bitboard pinned = 0;         // pieces that may only move along their line to the king
  // With a single king: the squares the opponent attacks once the king has
  // left its square, so the king's safe steps are its targets outside it.
  // Known only on the king's square, its neighbours and the squares that
  // castlings test.
  Bitboard danger = 0;
};

// The squares of both home rows that castlings test.
inline constexpr Bitboard CASTLE_SQUARES = 0x7CULL | (0x7CULL << 56);

// The squares that `attacker`'s kings, knights and sliders attack with
// `occupied` as the occupied squares; sliders that reach no square of
// `zone` are not looked up (ALL looks up every one).
template <class Sliders = MagicSliders>
[[gnu::always_inline]] inline Bitboard piece_attacks(const Position& p, Color attacker,
                                                     Bitboard occupied, Bitboard zone) {
  const Bitboard own = p.colors[index(attacker)];
  Bitboard attacked = 0;
  for (Bitboard rest = p.pieces(PieceType::King, attacker); rest != 0; rest &= rest - 1)
    attacked |= KING_ATTACKS[at(lowest(rest))];
  for (Bitboard rest = p.pieces(PieceType::Knight, attacker); rest != 0; rest &= rest - 1)
    attacked |= KNIGHT_ATTACKS[at(lowest(rest))];
  const Bitboard queens = p.kinds[index(PieceType::Queen)];
  for (Bitboard rest = (p.kinds[index(PieceType::Rook)] | queens) & own; rest != 0;
       rest &= rest - 1)
    if ((ROOK_REACH[at(lowest(rest))] & zone) != 0)
      attacked |= Sliders::rook(lowest(rest), occupied);
  for (Bitboard rest = (p.kinds[index(PieceType::Bishop)] | queens) & own; rest != 0;
       rest &= rest - 1)
    if ((BISHOP_REACH[at(lowest(rest))] & zone) != 0)
      attacked |= Sliders::bishop(lowest(rest), occupied);
  return attacked;
}

// The squares `attacker` attacks with `occupied` as the occupied squares,
// its pawns counting whatever stands on their diagonals. With the defending
// king taken off `occupied`, a king step onto a square of this set is one
// that leaves it attacked: no piece attacks its own square, and a capture
// removes only the piece on the target.
// Only the squares of `zone` are sure to be right: sliders that reach none of
// them are not looked up.
template <class Sliders = MagicSliders>
[[gnu::always_inline]] inline Bitboard danger_squares(const Position& p, Color attacker,
                                                      Bitboard occupied, Bitboard zone) {
  return pawn_attacks(p.pieces(PieceType::Pawn, attacker), attacker, 0) |
         piece_attacks<Sliders>(p, attacker, occupied, zone);
}

template <class Sliders = MagicSliders>
[[gnu::always_inline]] inline Legality legality_of(const Position& p, Color us) {
  Legality legality;
  const Bitboard kings = p.pieces(PieceType::King, us);
  if (kings == 0) return legality;  // a colour without a king is never in check
  const int king = found_king(kings);
  legality.king = king;
  legality.single_king = !several(kings);
  const Color them = opponent(us);
  const Bitboard theirs = p.colors[index(them)], occupied = p.occupied();
  if (legality.single_king)
    legality.danger = danger_squares<Sliders>(p, them, occupied & ~bit(king),
                                              KING_ATTACKS[at(king)] | bit(king) | CASTLE_SQUARES);
  const Bitboard checkers = legality.single_king
                                ? (has(legality.danger, king)
                                       ? attackers<Sliders>(p, them, king, occupied, theirs)
                                       : 0)
                                : attackers<Sliders>(p, them, king, occupied, theirs);
  if (checkers != 0)
    legality.check_mask =
        several(checkers) ? 0 : checkers | BETWEEN[at(king)][at(lowest(checkers))];
  // Sliders on a line of the king that fits them: where exactly one piece
  // stands between and it is of the king's colour, it is pinned. No attack
  // is looked up: a slider behind a piece of its own colour finds that
  // piece between, and pins nothing.
  const Bitboard queens = p.kinds[index(PieceType::Queen)];
  const Bitboard straight = (p.kinds[index(PieceType::Rook)] | queens) & theirs;
  const Bitboard diagonal = (p.kinds[index(PieceType::Bishop)] | queens) & theirs;
  const Bitboard snipers = (ROOK_REACH[at(king)] & straight) | (BISHOP_REACH[at(king)] & diagonal);
  for (Bitboard rest = snipers; rest != 0; rest &= rest - 1) {
    const Bitboard between = BETWEEN[at(king)][at(lowest(rest))] & occupied;
    if (between != 0 && !several(between)) legality.pinned |= between & ~theirs;
  }
  return legality;
}

// Where a piece other than a king may go: off its own colour's squares,
// answering a check, and along its line to the king when pinned.
Bitboard allowed_for(const Legality& legality, Bitboard own, int from) {
  const Bitboard line = has(legality.pinned, from) ? LINE[at(legality.king)][at(from)] : ALL;
  return ~own & legality.check_mask & line;
}

// Whether a king of `us` may step from `from` to `to` (not onto its own
// colour): the king the check test finds afterwards must not be attacked.
bool king_step_safe(const Position& p, Color us, const Legality& legality, int from, int to) {
  const Color them = opponent(us);
  const Bitboard occupied = p.occupied();
  // The only king: it stands on `to`, which nothing standing there attacks.
  if (legality.single_king)
    return attackers(p, them, to, occupied & ~bit(from), p.colors[index(them)]) == 0;
  const Bitboard kings = p.pieces(PieceType::King, us) ^ bit(from) ^ bit(to);
  const Bitboard after = (occupied & ~bit(from)) | bit(to);
  return attackers(p, them, found_king(kings), after, p.colors[index(them)] & ~bit(to)) == 0;
}

// Where the playable lists must leave king steps out: with a single king
// the test on the board after the step already does; with several, a step
// of a king the check test does not look at is kept off attacked squares.
Bitboard king_avoid_of(const Position& p, Color color) {
  return several(p.pieces(PieceType::King, color)) ? attacked_squares(p, opponent(color)) : 0;
}

// The moves of one colour, appended to `out` in the generator's order.
//
// Within a piece every move is written and kept or dropped by the cursor's
// step, with no branch per move: a ray's moves are copied as a block and the
// cursor advances by the length of the run of targets from the piece, which
// is the whole of the ray's targets whenever no check narrows them.
template <bool Attack>
class Lister {
 public:
  Lister(const Position& p, Color us, Bitboard king_avoid, MoveBuffer& out)
      : p_(p),
        us_(us),
        own_(p.colors[index(us)]),
        theirs_(p.colors[index(opponent(us))]),
        occupied_(own_ | theirs_),
        king_avoid_(king_avoid),
        out_(out) {
    if constexpr (!Attack) {
      legality_ = legality_of(p, us);
      contiguous_ = legality_.check_mask == ALL;
      pawn_steps_ = free_pawn_steps();
      const int forward = us == Color::White ? -8 : 8;
      const int steps[4] = {forward, 2 * forward, forward + 1, forward - 1};
      for (std::size_t i = 0; i < 4; ++i)
        pawn_words_[i] = static_cast<std::uint16_t>(static_cast<unsigned>(steps[i]) << 8U);
    }
  }

  void run() {
    // Few pieces are pinned: the others share one mask.
    const Bitboard free_allowed = Attack ? ALL : ~own_ & legality_.check_mask;
    const auto allowed = [&](int from) {
      if (Attack || !has(legality_.pinned, from)) [[likely]]
        return free_allowed;
      return allowed_for(legality_, own_, from);
    };
    const Bitboard pawns = p_.kinds[index(PieceType::Pawn)];
    const Bitboard knights = p_.kinds[index(PieceType::Knight)];
    const Bitboard bishops = p_.kinds[index(PieceType::Bishop)];
    const Bitboard rooks = p_.kinds[index(PieceType::Rook)];
    const Bitboard queens = p_.kinds[index(PieceType::Queen)];
    Cursor c = out_.free_space();
    for (Bitboard rest = own_; rest != 0; rest &= rest - 1) {
      const int from = lowest(rest);
      if (has(pawns, from)) {
        c = pawn(c, from, allowed(from));
      } else if (has(knights, from)) {
        c = knight(c, from, allowed(from));
      } else if (has(bishops, from)) {
        c = bishop(c, from, allowed(from));
      } else if (has(rooks, from)) {
        c = rook(c, from, allowed(from));
      } else if (has(queens, from)) {
        const Bitboard queen_allowed = allowed(from);
        c = bishop(rook(c, from, queen_allowed), from, queen_allowed);
      } else {
        c = king(c, from);
      }
    }
    out_.filled_to(c);
  }

 private:
  // The cursor travels by value through the piece functions, so that it
  // stays in a register rather than in memory the moves are written to.
  using Cursor = std::uint16_t*;

  static Cursor add(Cursor c, int from, int to) {
    *c = MoveBuffer::pack(from, to);
    return c + 1;
  }
  // Writes the move, and keeps it only when `keep` holds: no branch to guess.
  static Cursor add_if(Cursor c, bool keep, int from, int to) {
    *c = MoveBuffer::pack(from, to);
    return c + (keep ? 1 : 0);
  }

  // The squares of one ray among a piece's targets, outward from the piece.
  template <int Ray>
  static Cursor ray(Cursor c, int from, Bitboard targets_of_piece) {
    Bitboard targets = targets_of_piece & RAYS[Ray][at(from)];
    if constexpr (ascending(Ray)) {
      for (; targets != 0; targets &= targets - 1) c = add(c, from, lowest(targets));
    } else {
      for (; targets != 0; targets &= ~bit(highest(targets))) c = add(c, from, highest(targets));
    }
    return c;
  }
  // The same when the targets on each ray run without a gap from the piece:
  // a ray's eight words are written at once and the run's length kept. The
  // lengths come two at a time, from the line's squares gathered into a
  // byte. A word past the board's edge is never kept.
  template <int Ray>
  static Cursor ray_run(Cursor c, std::uint16_t stay, unsigned length) {
    const auto& steps = emission::RAY_STEP_WORDS[Ray];
    for (std::size_t i = 0; i < 8; ++i) c[i] = static_cast<std::uint16_t>(stay + steps[i]);
    return c + length;
  }
  // The targets along one line through a slider at `position` on it, with
  // the line's occupied and allowed squares gathered into bytes (bit i for
  // the line's i-th square): the line's attacks are read from the table of
  // a rook on a row, which a column or a diagonal gathered so is like.
  static unsigned line_targets(unsigned position, unsigned occupied, unsigned allowed) {
    return ROW_ATTACKS[position][(occupied >> 1) & 63U] & allowed;
  }

  // Where the targets run without a gap from the piece, the lists read the
  // lengths of its rays from its lines gathered into bytes, looked up in a
  // table of half a KiB: on positions that vary from call to call it stays
  // cached where magic tables do not. Perft, which walks nearby positions,
  // keeps the magic.
  [[gnu::always_inline]] Cursor rook(Cursor c, int from, Bitboard allowed) const {
    if (Attack || contiguous_) {
      const int row = from >> 3, column = from & 7;
      const unsigned along_column = line_targets(static_cast<unsigned>(row),
                                                 rows_of(occupied_, column),
                                                 rows_of(allowed, column));
      const unsigned along_row =
          line_targets(static_cast<unsigned>(column), (occupied_ >> (8 * row)) & 0xFFU,
                       (allowed >> (8 * row)) & 0xFFU);
      const unsigned vertical = emission::RUNS[at(row)][along_column];
      const unsigned horizontal = emission::RUNS[at(column)][along_row];
      const auto stay = static_cast<std::uint16_t>(from * 0x101);
      c = ray_run<0>(c, stay, vertical & 15U);
      c = ray_run<1>(c, stay, vertical >> 4);
      c = ray_run<2>(c, stay, horizontal & 15U);
      return ray_run<3>(c, stay, horizontal >> 4);
    }
    const Bitboard targets = line_rook_attacks(from, occupied_) & allowed;
    c = ray<0>(c, from, targets);
    c = ray<1>(c, from, targets);
    c = ray<2>(c, from, targets);
    return ray<3>(c, from, targets);
  }
  [[gnu::always_inline]] Cursor bishop(Cursor c, int from, Bitboard allowed) const {
    if (Attack || contiguous_) {
      const auto column = static_cast<unsigned>(from & 7);
      const Bitboard falling_line = FALLING[at(from)], rising_line = RISING[at(from)];
      const auto& runs = emission::RUNS[column];
      const unsigned falling = runs[line_targets(column, columns_of(occupied_ & falling_line),
                                                 columns_of(allowed & falling_line))];
      const unsigned rising = runs[line_targets(column, columns_of(occupied_ & rising_line),
                                                columns_of(allowed & rising_line))];
      const auto stay = static_cast<std::uint16_t>(from * 0x101);
      c = ray_run<4>(c, stay, falling & 15U);   // up and to the left
      c = ray_run<5>(c, stay, rising >> 4);     // up and to the right
      c = ray_run<6>(c, stay, rising & 15U);    // down and to the left
      return ray_run<7>(c, stay, falling >> 4); // down and to the right
    }
    const Bitboard targets = bishop_attacks(from, occupied_) & allowed;
    c = ray<4>(c, from, targets);
    c = ray<5>(c, from, targets);
    c = ray<6>(c, from, targets);
    return ray<7>(c, from, targets);
  }

  // Eight steps in the order of the direction table. The targets turned so
  // that the piece's square is bit 0 hold each step's target at the step's
  // fixed offset (modulo 64): the eight offsets differ, and a target off
  // the board is no target. The word of a step off the board, the step
  // added to the square's word, is never kept.
  template <const std::array<squares::Step, 8>& Steps>
  static Cursor steps(Cursor c, int from, Bitboard targets,
                      const emission::SlotWords& table) {
    const Bitboard turned = std::rotr(targets, from);
    const auto& words = table[at(from)];
    for (std::size_t i = 0; i < 8; ++i) {
      const int delta = Steps[i].row * 8 + Steps[i].column;
      *c = words[i];
      c += static_cast<std::size_t>((turned >> (static_cast<unsigned>(delta) & 63U)) & 1U);
    }
    return c;
  }

  static Cursor knight(Cursor c, int from, Bitboard allowed) {
    return steps<squares::KNIGHT_STEPS>(c, from, KNIGHT_ATTACKS[at(from)] & allowed,
                                        emission::KNIGHT_WORDS);
  }

  Cursor king(Cursor c, int from) const {
    if (Attack || legality_.single_king) {
      Bitboard allowed = ~king_avoid_;
      if constexpr (!Attack) allowed &= ~own_ & ~legality_.danger;
      return steps<squares::KING_STEPS>(c, from, KING_ATTACKS[at(from)] & allowed,
                                        emission::KING_WORDS);
    }
    const squares::Targets& targets = squares::KING_TARGETS[at(from)];
    for (std::uint8_t i = 0; i < targets.count; ++i) {
      const int to = targets.squares[i];
      if (has(king_avoid_, to) || has(own_, to) || !king_step_safe(p_, us_, legality_, from, to))
        continue;
      c = add(c, from, to);
    }
    return c;
  }

  // The pawns not pinned that may make each of their four moves, as sets
  // of from squares, found for all of them at once.
  struct PawnSteps {
    Bitboard single = 0, twice = 0, toward_high = 0, toward_low = 0;
  };

  PawnSteps free_pawn_steps() const {
    const Bitboard pawns = p_.pieces(PieceType::Pawn, us_) & ~legality_.pinned;
    const Bitboard empty = ~occupied_, allowed = ~own_ & legality_.check_mask;
    const Bitboard captures = theirs_ & allowed;
    const Bitboard to_high = pawns & ~COLUMN_7, to_low = pawns & ~COLUMN_0;
    PawnSteps steps;
    if (us_ == Color::White) {
      const Bitboard one = (pawns >> 8) & empty;
      steps.single = (one & allowed) << 8;
      steps.twice = ((((one & row_mask(5)) >> 8) & empty & allowed) << 16);
      steps.toward_high = ((to_high >> 7) & captures) << 7;
      steps.toward_low = ((to_low >> 9) & captures) << 9;
    } else {
      const Bitboard one = (pawns << 8) & empty;
      steps.single = (one & allowed) >> 8;
      steps.twice = ((((one & row_mask(2)) << 8) & empty & allowed) >> 16);
      steps.toward_high = ((to_high << 9) & captures) >> 9;
      steps.toward_low = ((to_low << 7) & captures) >> 7;
    }
    return steps;
  }

  // A pawn not pinned: its four moves written from its square's word, each
  // kept where its set holds the pawn. A move's word is the pawn's square
  // in both bytes with the step added to the high one.
  Cursor free_pawn(Cursor c, int from) const {
    const auto stay = static_cast<std::uint16_t>(from * 0x101);
    *c = static_cast<std::uint16_t>(stay + pawn_words_[0]);
    c += has(pawn_steps_.single, from) ? 1 : 0;
    *c = static_cast<std::uint16_t>(stay + pawn_words_[1]);
    c += has(pawn_steps_.twice, from) ? 1 : 0;
    *c = static_cast<std::uint16_t>(stay + pawn_words_[2]);
    c += has(pawn_steps_.toward_high, from) ? 1 : 0;
    *c = static_cast<std::uint16_t>(stay + pawn_words_[3]);
    c += has(pawn_steps_.toward_low, from) ? 1 : 0;
    return c;
  }

  Cursor pawn(Cursor c, int from, Bitboard allowed) const {
    if constexpr (!Attack)
      if (!has(legality_.pinned, from)) return free_pawn(c, from);
    const bool white = us_ == Color::White;
    const int row = from / 8, column = from % 8;
    if (row == (white ? 0 : 7)) return c;  // no row ahead
    const int forward = white ? -8 : 8;
    const int ahead = from + forward;
    if constexpr (Attack) {
      // Both forward diagonals, whatever stands there, except a square
      // holding the colour's own king.
      const Bitboard own_kings = p_.pieces(PieceType::King, us_);
      c = add_if(c, column < 7 && !has(own_kings, ahead + 1), from, ahead + 1);
      return add_if(c, column > 0 && !has(own_kings, ahead - 1), from, ahead - 1);
    } else {
      const bool step = !has(occupied_, ahead);
      c = add_if(c, step && has(allowed, ahead), from, ahead);
      // Off the start row the square two ahead may lie off the board: it
      // is read wrapped and never kept.
      const int two_ahead = (ahead + forward) & 63;
      const bool start = row == (white ? 6 : 1);
      c = add_if(c, step & start & !has(occupied_, two_ahead) & has(allowed, two_ahead), from,
                 two_ahead);
      const Bitboard captures = theirs_ & allowed;
      c = add_if(c, column < 7 && has(captures, ahead + 1), from, ahead + 1);
      return add_if(c, column > 0 && has(captures, ahead - 1), from, ahead - 1);
    }
  }

  const Position& p_;
  Color us_;
  Bitboard own_, theirs_, occupied_, king_avoid_;
  Legality legality_;
  bool contiguous_ = true;
  PawnSteps pawn_steps_;
  std::array<std::uint16_t, 4> pawn_words_{};
  MoveBuffer& out_;
};

// The pawn moves of a whole set of unpinned pawns, counted at once.
[[gnu::always_inline]] inline std::size_t pawn_move_count(Bitboard pawns, Color color,
                                                          Bitboard empty, Bitboard theirs,
                                                          Bitboard allowed) {
  if (color == Color::White) {
    const Bitboard one = (pawns >> 8) & empty;
    const Bitboard two = ((one & row_mask(5)) >> 8) & empty;
    const Bitboard high = ((pawns & ~COLUMN_7) >> 7) & theirs;
    const Bitboard low = ((pawns & ~COLUMN_0) >> 9) & theirs;
    return static_cast<std::size_t>(count(one & allowed) + count(two & allowed) +
                                    count(high & allowed) + count(low & allowed));
  }
  const Bitboard one = (pawns << 8) & empty;
  const Bitboard two = ((one & row_mask(2)) << 8) & empty;
  const Bitboard high = ((pawns & ~COLUMN_7) << 9) & theirs;
  const Bitboard low = ((pawns & ~COLUMN_0) << 7) & theirs;
  return static_cast<std::size_t>(count(one & allowed) + count(two & allowed) +
                                  count(high & allowed) + count(low & allowed));
}

}  // namespace

int king_square(const Position& position, Color color) {
  const Bitboard kings = position.pieces(PieceType::King, color);
  return kings == 0 ? -1 : found_king(kings);
}

Bitboard attacked_squares(const Position& p, Color attacker) {
  const Bitboard own_kings = p.pieces(PieceType::King, attacker);
  return pawn_attacks(p.pieces(PieceType::Pawn, attacker), attacker, own_kings) |
         piece_attacks(p, attacker, p.occupied(), ALL);
}

bool square_attacked(const Position& p, Color attacker, int square) {
  Bitboard pieces = p.colors[index(attacker)];
  if (has(p.pieces(PieceType::King, attacker), square))
    pieces &= ~p.kinds[index(PieceType::Pawn)];
  return attackers(p, attacker, square, p.occupied(), pieces) != 0;
}

bool king_is_checked(const Position& position, Color color) {
  const int king = king_square(position, color);
  return king >= 0 && square_attacked(position, opponent(color), king);
}

void list_moves(const Position& position, Color color, bool attack, Bitboard king_avoid,
                MoveBuffer& out) {
  if (attack)
    Lister<true>(position, color, king_avoid, out).run();
  else
    Lister<false>(position, color, king_avoid, out).run();
}

void legal_moves(const Position& position, Color color, MoveBuffer& out) {
  Lister<false>(position, color, king_avoid_of(position, color), out).run();
}

namespace {

// The castlings `color` may play; `danger` is the danger set of its single
// king, or null where it is not known.
[[gnu::always_inline]] inline CastleBuffer castles_given(const Position& p, Color color,
                                                         const Bitboard* danger) {
  CastleBuffer castles;
  if (!p.king_was_on_board(color)) return castles;
  const bool white = color == Color::White;
  const Castle queen_side = white ? Castle::QueenSideWhite : Castle::QueenSideBlack;
  const Castle king_side = white ? Castle::KingSideWhite : Castle::KingSideBlack;
  const int home = white ? 56 : 0;  // the square index of the row's column 0
  const Bitboard rooks = p.pieces(PieceType::Rook, color), occupied = p.occupied();
  const bool queen_side_open = p.has_right(queen_side) && has(rooks, home) &&
                               (occupied & (bit(home + 1) | bit(home + 2) | bit(home + 3))) == 0;
  const bool king_side_open = p.has_right(king_side) && has(rooks, home + 7) &&
                              (occupied & (bit(home + 5) | bit(home + 6))) == 0;
  if (!(queen_side_open || king_side_open) || !has(p.pieces(PieceType::King, color), home + 4))
    return castles;
  // The squares tested hold the colour's king or nothing, so the attacker's
  // pawns count on all of them. With a single king, on its home square, the
  // danger set answers: taking the king off its square changes only the
  // rays through it, and those attack the king's square itself, which
  // forbids both castlings anyway.
  const Color them = opponent(color);
  const Bitboard theirs = p.colors[index(them)];
  const auto attacked = [&](int square) {
    if (danger != nullptr) return has(*danger, home + square);
    return attackers(p, them, home + square, occupied, theirs) != 0;
  };
  if (attacked(4)) return castles;
  if (queen_side_open && !attacked(3) && !attacked(2)) castles.castles[castles.size++] = queen_side;
  if (king_side_open && !attacked(5) && !attacked(6)) castles.castles[castles.size++] = king_side;
  return castles;
}

[[gnu::always_inline]] inline std::size_t count_moves(const Position& p, Color us,
                                                      const Legality& legality) {
  const Bitboard own = p.colors[index(us)], theirs = p.colors[index(opponent(us))];
  const Bitboard occupied = own | theirs;
  std::size_t moves = 0;

  if (legality.single_king) {
    if (legality.king >= 0)
      moves += static_cast<std::size_t>(
          count(KING_ATTACKS[at(legality.king)] & ~own & ~legality.danger));
  } else {
    const Bitboard king_avoid = king_avoid_of(p, us);
    for (Bitboard kings = p.pieces(PieceType::King, us); kings != 0; kings &= kings - 1) {
      const int from = lowest(kings);
      for (Bitboard to = KING_ATTACKS[at(from)] & ~own & ~king_avoid; to != 0; to &= to - 1)
        moves += king_step_safe(p, us, legality, from, lowest(to)) ? 1U : 0U;
    }
  }

  const Bitboard pawns = p.pieces(PieceType::Pawn, us);
  const Bitboard free_allowed = ~own & legality.check_mask;
  moves += pawn_move_count(pawns & ~legality.pinned, us, ~occupied, theirs, free_allowed);
  for (Bitboard rest = pawns & legality.pinned; rest != 0; rest &= rest - 1)
    moves += pawn_move_count(bit(lowest(rest)), us, ~occupied, theirs,
                             allowed_for(legality, own, lowest(rest)));

  const Bitboard queens = p.kinds[index(PieceType::Queen)];
  for (Bitboard rest = p.pieces(PieceType::Knight, us) & ~legality.pinned; rest != 0;
       rest &= rest - 1)
    moves += static_cast<std::size_t>(count(KNIGHT_ATTACKS[at(lowest(rest))] & free_allowed));
  for (Bitboard rest = (p.kinds[index(PieceType::Rook)] | queens) & own; rest != 0;
       rest &= rest - 1) {
    const int from = lowest(rest);
    moves += static_cast<std::size_t>(
        count(rook_attacks(from, occupied) & allowed_for(legality, own, from)));
  }
  for (Bitboard rest = (p.kinds[index(PieceType::Bishop)] | queens) & own; rest != 0;
       rest &= rest - 1) {
    const int from = lowest(rest);
    moves += static_cast<std::size_t>(
        count(bishop_attacks(from, occupied) & allowed_for(legality, own, from)));
  }
  return moves;
}


// Counting leans on the population count, an instruction many processors
// have and the baseline lacks: the functions are built both ways and the
// loader picks the one the processor runs. Not under ThreadSanitizer, which
// instruments the choosing function that the loader runs before the
// sanitizer's runtime is up.
#if defined(__SANITIZE_THREAD__)
#define TAVLIX_POPCNT_CLONES
#define TAVLIX_PLAY_CLONES
#else
#define TAVLIX_POPCNT_CLONES [[gnu::target_clones("popcnt", "default")]]
// The play piece by piece, run once a step, is built a third way too, for
// processors with the bit instructions of x86-64-v3 (a lowest set bit
// cleared, an and-not, shifts by a register in one instruction each).
#define TAVLIX_PLAY_CLONES [[gnu::target_clones("arch=x86-64-v3", "popcnt", "default")]]
#endif

// The moves and castlings of the side to move, counted: the last ply of perft.
TAVLIX_POPCNT_CLONES std::uint64_t leaf_count(const Position& p) {
  const Color us = p.current_player;
  const Legality legality = legality_of(p, us);
  return count_moves(p, us, legality) +
         castles_given(p, us, legality.single_king ? &legality.danger : nullptr).size;
}

// Where each pawn of a set may go, with `allowed` the squares open to all of
// them: `play`(from, to) for every single and double step and capture.
template <class Play>
void pawn_moves(Bitboard pawns, Color color, Bitboard empty, Bitboard theirs, Bitboard allowed,
                const Play& play) {
  const bool white = color == Color::White;
  const int forward = white ? -8 : 8;
  const Bitboard one = (white ? pawns >> 8 : pawns << 8) & empty;
  const Bitboard two = (white ? (one & row_mask(5)) >> 8 : (one & row_mask(2)) << 8) & empty;
  const Bitboard toward_high = pawns & ~COLUMN_7, toward_low = pawns & ~COLUMN_0;
  const Bitboard high = (white ? toward_high >> 7 : toward_high << 9) & theirs;
  const Bitboard low = (white ? toward_low >> 9 : toward_low << 7) & theirs;
  for (Bitboard rest = one & allowed; rest != 0; rest &= rest - 1)
    play(lowest(rest) - forward, lowest(rest));
  for (Bitboard rest = two & allowed; rest != 0; rest &= rest - 1)
    play(lowest(rest) - 2 * forward, lowest(rest));
  for (Bitboard rest = high & allowed; rest != 0; rest &= rest - 1)
    play(lowest(rest) - forward - 1, lowest(rest));
  for (Bitboard rest = low & allowed; rest != 0; rest &= rest - 1)
    play(lowest(rest) - forward + 1, lowest(rest));
}

// Every legal normal move of the side to move played, in no particular
// order, each successor handed to `visit`: the positions next_state gives
// for the moves legal_moves lists. Each piece's kind is known from the set
// it is taken from, so no square is looked up.
template <class Visit>
void for_each_successor(const Position& p, const Legality& legality, const Visit& visit) {
  const Color us = p.current_player, them = opponent(us);
  const Bitboard own = p.colors[index(us)], theirs = p.colors[index(them)];
  const Bitboard occupied = own | theirs;
  const int last_row = us == Color::White ? 0 : 7;
  const unsigned king_side = us == Color::White ? 1U : 4U, queen_side = king_side << 1;
  const auto play = [&](PieceType kind, int from, int to) {
    Position next = p;
    const Bitboard target = bit(to);
    if ((theirs & target) != 0) {
      for (Bitboard& set : next.kinds) set &= ~target;
      next.colors[index(them)] &= ~target;
    }
    next.kinds[index(kind)] &= ~bit(from);
    next.colors[index(us)] ^= bit(from) | target;
    const bool promotes = kind == PieceType::Pawn && to / 8 == last_row;
    next.kinds[index(promotes ? PieceType::Queen : kind)] |= target;
    if (kind == PieceType::King) {
      next.rights &= static_cast<std::uint8_t>(~(king_side | queen_side));
    } else if (kind == PieceType::Rook) {
      // Any rook leaving column 7 or 0 gives up that side, whatever its row.
      const unsigned given_up =
          (from % 8 == 7 ? king_side : 0U) | (from % 8 == 0 ? queen_side : 0U);
      next.rights &= static_cast<std::uint8_t>(~given_up);
    }
    next.current_player = them;
    visit(next);
  };

  if (legality.single_king) {
    if (legality.king >= 0)
      for (Bitboard to = KING_ATTACKS[at(legality.king)] & ~own & ~legality.danger; to != 0;
           to &= to - 1)
        play(PieceType::King, legality.king, lowest(to));
  } else {
    const Bitboard king_avoid = king_avoid_of(p, us);
    for (Bitboard kings = p.pieces(PieceType::King, us); kings != 0; kings &= kings - 1) {
      const int from = lowest(kings);
      for (Bitboard to = KING_ATTACKS[at(from)] & ~own & ~king_avoid; to != 0; to &= to - 1)
        if (king_step_safe(p, us, legality, from, lowest(to)))
          play(PieceType::King, from, lowest(to));
    }
  }

  const Bitboard free_allowed = ~own & legality.check_mask;
  const auto pawn_play = [&](int from, int to) { play(PieceType::Pawn, from, to); };
  const Bitboard pawns = p.pieces(PieceType::Pawn, us);
  pawn_moves(pawns & ~legality.pinned, us, ~occupied, theirs, free_allowed, pawn_play);
  for (Bitboard rest = pawns & legality.pinned; rest != 0; rest &= rest - 1)
    pawn_moves(bit(lowest(rest)), us, ~occupied, theirs, allowed_for(legality, own, lowest(rest)),
               pawn_play);

  // A pinned knight has no move along its line.
  for (Bitboard rest = p.pieces(PieceType::Knight, us) & ~legality.pinned; rest != 0;
       rest &= rest - 1)
    for (Bitboard to = KNIGHT_ATTACKS[at(lowest(rest))] & free_allowed; to != 0; to &= to - 1)
      play(PieceType::Knight, lowest(rest), lowest(to));
  const auto slide = [&](PieceType kind, int from, Bitboard attacks) {
    for (Bitboard to = attacks & allowed_for(legality, own, from); to != 0; to &= to - 1)
      play(kind, from, lowest(to));
  };
  for (Bitboard rest = p.pieces(PieceType::Rook, us); rest != 0; rest &= rest - 1)
    slide(PieceType::Rook, lowest(rest), rook_attacks(lowest(rest), occupied));
  for (Bitboard rest = p.pieces(PieceType::Bishop, us); rest != 0; rest &= rest - 1)
    slide(PieceType::Bishop, lowest(rest), bishop_attacks(lowest(rest), occupied));
  for (Bitboard rest = p.pieces(PieceType::Queen, us); rest != 0; rest &= rest - 1)
    slide(PieceType::Queen, lowest(rest),
          rook_attacks(lowest(rest), occupied) | bishop_attacks(lowest(rest), occupied));
}

}  // namespace

TAVLIX_POPCNT_CLONES std::size_t count_legal_moves(const Position& p,
                                                                          Color us) {
  return count_moves(p, us, legality_of(p, us));
}

CastleBuffer legal_castles(const Position& p, Color color) {
  return castles_given(p, color, nullptr);
}

std::uint64_t perft(const Position& position, int depth) {
  if (depth <= 0) return 1;
  if (depth == 1) return leaf_count(position);
  const Color mover = position.current_player;
  const Legality legality = legality_of(position, mover);
  std::uint64_t nodes = 0;
  for_each_successor(position, legality,
                     [&](const Position& next) { nodes += perft(next, depth - 1); });
  const CastleBuffer castles =
      castles_given(position, mover, legality.single_king ? &legality.danger : nullptr);
  for (const Castle castle : castles)
    nodes += perft(next_state(position, mover, castle), depth - 1);
  return nodes;
}

TAVLIX_PLAY_CLONES bool piece_play(const Position& p, PiecePlay& out) {
  const Color us = p.current_player;
  const Bitboard own = p.colors[index(us)], theirs = p.colors[index(opponent(us))];
  const Bitboard kings = p.pieces(PieceType::King, us);
  if (kings == 0 || several(kings) || count(own) > static_cast<int>(PiecePlay::MAX_PIECES))
    return false;
  const Legality legality = legality_of<LineSliders>(p, us);
  const Bitboard occupied = own | theirs, empty = ~occupied;
  const Bitboard free_allowed = ~own & legality.check_mask;
  const auto allowed = [&](int from) {
    if (!has(legality.pinned, from)) [[likely]]
      return free_allowed;
    return allowed_for(legality, own, from);
  };
  // Each piece's targets by its square, kind by kind; only the squares of
  // the side's pieces are written and read.
  std::array<Bitboard, 64> by_square;
  by_square[at(legality.king)] = KING_ATTACKS[at(legality.king)] & ~own & ~legality.danger;
  const bool white = us == Color::White;
  for (Bitboard rest = p.pieces(PieceType::Pawn, us); rest != 0; rest &= rest - 1) {
    const int from = lowest(rest);
    // Shifted off the board, a pawn on its last row has no target.
    const Bitboard pawn = bit(from), toward_high = pawn & ~COLUMN_7, toward_low = pawn & ~COLUMN_0;
    const Bitboard one = (white ? pawn >> 8 : pawn << 8) & empty;
    const Bitboard two = (white ? (one & row_mask(5)) >> 8 : (one & row_mask(2)) << 8) & empty;
    const Bitboard captures =
        (white ? (toward_high >> 7) | (toward_low >> 9) : (toward_high << 9) | (toward_low << 7)) &
        theirs;
    by_square[at(from)] = (one | two | captures) & allowed(from);
  }
  // A pinned knight has no move along its line.
  for (Bitboard rest = p.pieces(PieceType::Knight, us); rest != 0; rest &= rest - 1) {
    const int from = lowest(rest);
    by_square[at(from)] = has(legality.pinned, from) ? 0 : KNIGHT_ATTACKS[at(from)] & free_allowed;
  }
  for (Bitboard rest = p.pieces(PieceType::Bishop, us); rest != 0; rest &= rest - 1) {
    const int from = lowest(rest);
    by_square[at(from)] = LineSliders::bishop(from, occupied) & allowed(from);
  }
  for (Bitboard rest = p.pieces(PieceType::Rook, us); rest != 0; rest &= rest - 1) {
    const int from = lowest(rest);
    by_square[at(from)] = LineSliders::rook(from, occupied) & allowed(from);
  }
  for (Bitboard rest = p.pieces(PieceType::Queen, us); rest != 0; rest &= rest - 1) {
    const int from = lowest(rest);
    by_square[at(from)] =
        (LineSliders::rook(from, occupied) | LineSliders::bishop(from, occupied)) & allowed(from);
  }
  Bitboard pieces = 0;
  for (const Bitboard set : p.kinds) pieces |= set;
  // Every piece is written to the next slot, which only a piece with a
  // move, or the king, keeps: no branch waits on a piece's targets.
  std::size_t slot = 0, moves = 0;
  for (Bitboard rest = own & pieces; rest != 0; rest &= rest - 1) {
    const int square = lowest(rest);
    const Bitboard targets = by_square[at(square)];
    const auto targets_count = static_cast<std::uint8_t>(count(targets));
    out.targets[slot] = targets;
    out.squares[slot] = static_cast<std::uint8_t>(square);
    out.counts[slot] = targets_count;
    moves += targets_count;
    slot += static_cast<std::size_t>((targets != 0) | (square == legality.king));
  }
  out.pieces = static_cast<std::uint8_t>(slot);
  out.normal_moves = static_cast<std::uint16_t>(moves);
  out.checked = legality.check_mask != ALL;
  out.castles = castles_given(p, us, &legality.danger);
  return true;
}

}  // namespace tavlix::chess
