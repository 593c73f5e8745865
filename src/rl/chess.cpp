/*
 * Plays chess through the engine while keeping, between steps, what a learner asks for at once: a
 * target set per origin square, a repetition count and the position. Starting and applying an
 * action share one sequence: set the position, count it, then find the legal actions. Legality,
 * listing and masking read only the resulting sets. After a move, a cheap test decides whether the
 * engine's full game-over check, which needs the larger state form, is run at all.
 */
#include "rl/chess.hpp"

#include <algorithm>
#include <array>

namespace tavlix::rl {
namespace {

using chess::Castle;
using chess::Color;

// Ids are positive for White and negative for Black: 1 king, 2 queen, 3 rook, 4 bishop, 5 knight,
// 6 pawn. Row 0 is Black's back rank, so the kings start on squares 4 and 60, the origins
// castle_action assumes.
chess::Position initial_position() {
  chess::Board board{};
  constexpr std::array<std::int64_t, 8> back = {3, 5, 4, 2, 1, 4, 5, 3};
  for (std::size_t c = 0; c < 8; ++c) {
    board[0][c] = -back[c];
    board[1][c] = -6;
    board[6][c] = 6;
    board[7][c] = back[c];
  }
  chess::State state = chess::State::create(board, "WHITE", true, true, true, true);
  chess::update_state(state);
  return chess::Position::of(state);
}

std::uint16_t action_of(std::int64_t from, std::int64_t to) {
  return static_cast<std::uint16_t>(64 * from + to);
}

// A castling is the king's two-square move.
std::uint16_t castle_action(Castle castle) {
  // White king side, for example, gives 64 * 60 + 62 = 3902. Black queen side leaves the switch,
  // so every path returns a value.
  switch (castle) {
    case Castle::KingSideWhite: return action_of(60, 62);
    case Castle::QueenSideWhite: return action_of(60, 58);
    case Castle::KingSideBlack: return action_of(4, 6);
    case Castle::QueenSideBlack: break;
  }
  return action_of(4, 2);
}

}  // namespace

ChessEnv::ChessEnv(std::uint64_t max_plies) : max_plies_(checked_max_plies(max_plies)) {
  begin();
}

ChessEnv ChessEnv::load_options(Reader& in) {
  // The cap has to come back with the blob: replaying under a smaller one would truncate early and
  // refuse the remaining actions.
  return ChessEnv(in.get_in<std::uint32_t>("max_plies", 1, kMaxPliesLimit));
}

void ChessEnv::start() {
  position_ = initial_position();
  seen_.clear();
  count_position(false);
  find_legal();
}

ChessEnv::Seen ChessEnv::seen_of(const chess::Position& position) noexcept {
  // Any mix of the sets and flags serves: equal positions hash alike, and
  // the count compares the whole position whenever the hashes agree.
  std::uint64_t hash = position.current_player == Color::Black ? 0x9e3779b97f4a7c15ULL : 0;
  hash ^= std::uint64_t{position.rights} << 8 | std::uint64_t{position.checked} << 16 |
          std::uint64_t{position.kings_at_creation} << 24;
  // Multiplying after each xor makes the order of the sets matter, so the same squares held by
  // another kind normally give another hash.
  for (chess::Bitboard set : position.kinds) hash = (hash ^ set) * 0xff51afd7ed558ccdULL;
  for (chess::Bitboard set : position.colors) hash = (hash ^ set) * 0xc4ceb9fe1a85ec53ULL;
  return Seen{hash, position};
}

void ChessEnv::count_position(bool reversible) {
  if (!reversible) seen_.clear();
  const Seen now = seen_of(position_);
  occurrences_ = 1;
  // Compared before the current position is appended, or it would count itself; two equal earlier
  // entries make 3.
  for (const Seen& earlier : seen_) occurrences_ += earlier.hash == now.hash && earlier == now;
  seen_.push_back(now);
}

bool ChessEnv::may_have_ended() const noexcept {
  // The engine's verdicts need no normal move left (mate, stalemate: a
  // castling does not count), a third occurrence, or at most three pieces
  // besides bishops (material).
  if (normal_moves_ == 0 || occurrences_ >= 3) return true;
  const chess::Bitboard bishops = position_.kinds[static_cast<std::size_t>(chess::PieceType::Bishop)];
  // Both kings are in this count, so two kings and one knight give 3 and pass on to the engine,
  // whatever the number of bishops.
  return chess::bits::count(position_.occupied() & ~bishops) <= 3;
}

void ChessEnv::find_legal() {
  chess::MoveBuffer moves;
  chess::legal_moves(position_, position_.current_player, moves);
  targets_ = {};
  for (const chess::Move move : moves) targets_[move.from] |= chess::bits::bit(move.to);
  // Taken before the castlings are merged into the sets, because may_have_ended must see 0 when
  // castling is all that is left.
  normal_moves_ = moves.size();
  castles_ = chess::legal_castles(position_, position_.current_player);
  for (Castle castle : castles_) {
    const std::uint16_t action = castle_action(castle);
    // Action 3902 sets bit 62 of targets_[60], so legal, list_legal and mask need no special case
    // for castling.
    targets_[action / 64] |= chess::bits::bit(action % 64);
  }
}

std::size_t ChessEnv::list_legal(std::uint32_t* out) const noexcept {
  std::size_t count = 0;
  for (std::uint32_t from = 0; from < 64; ++from) {
    // Clearing the lowest bit each round yields targets in rising order; with origins rising
    // outside, the whole list ascends.
    for (chess::Bitboard set = targets_[from]; set != 0; set &= set - 1)
      out[count++] = 64 * from + static_cast<std::uint32_t>(chess::bits::lowest(set));
  }
  return count;
}

void ChessEnv::mask(std::uint8_t* out) const noexcept {
  for (std::size_t from = 0; from < 64; ++from) spread_bits(targets_[from], out + 64 * from);
}

// Expects an action already found legal; the old position must stay in place until the successor
// and its reversibility are worked out.
void ChessEnv::apply(std::uint64_t action) {
  const Color mover = position_.current_player;
  const int from = static_cast<int>(action / 64), to = static_cast<int>(action % 64);
  // A castling is the king's two-square move; no normal move shares its
  // action, as the king stands on the origin square and steps one square.
  const Castle* castle = std::find_if(castles_.begin(), castles_.end(),
                                      [&](Castle c) { return castle_action(c) == action; });
  chess::Position next = castle != castles_.end()
                             ? chess::next_state(position_, mover, *castle)
                             : chess::next_state(position_, mover, chess::Move{static_cast<std::uint8_t>(from),
                                                                               static_cast<std::uint8_t>(to)});
  // One bit per colour, at the colour's own value. It must be set before the position is counted,
  // since the flags enter the hash.
  next.checked = static_cast<std::uint8_t>(
      (chess::king_is_checked(next, Color::White) ? 1U : 0U) << static_cast<int>(Color::White) |
      (chess::king_is_checked(next, Color::Black) ? 1U : 0U) << static_cast<int>(Color::Black));
  bool reversible = next.rights == position_.rights;
  if (castle == castles_.end()) {
    // Looks at the board before the move: a piece on the target means a capture. A castling is
    // judged by the change of rights alone.
    reversible = reversible && !chess::bits::has(position_.occupied(), to) &&
                 position_.kind_at(from) != chess::PieceType::Pawn;
  }
  // The count and the legal moves both read position_, and may_have_ended reads what those two
  // calls leave behind.
  position_ = next;
  count_position(reversible);
  find_legal();
  if (may_have_ended()) {
    // The engine's verdict, with the history it needs: only the current
    // position can have reached its third occurrence now.
    const chess::State state = position_.state();
    const std::array<chess::State, 3> history = {state, state, state};
    // The history's length carries the repetition count: a first occurrence passes one copy, a
    // third passes all three.
    const auto verdict = chess::is_game_over(
        std::span<const chess::State>(history.data(), static_cast<std::size_t>(std::min(occurrences_, 3))),
        state, state.current_player);
    if (verdict != chess::GameOverCode::Ongoing) {
      targets_ = {};
      castles_ = {};
      normal_moves_ = 0;
      end_episode();
      info_[0].value = static_cast<std::int64_t>(verdict);
      if (verdict == chess::GameOverCode::Checkmate) {
        // The mated side is the one to move now, so the winner is whoever just moved. Draws leave
        // both rewards at the 0 that play() wrote.
        const std::size_t winner = static_cast<std::size_t>(mover);
        rewards_[winner] = 1.0;
        rewards_[1 - winner] = -1.0;
      }
      // Leaving here lets a verdict on the last permitted ply count as termination, not
      // truncation.
      return;
    }
  }
  // The action is already in the history when apply runs, so a cap of 1 truncates after the first
  // move.
  if (steps_taken() >= max_plies_) truncate_episode();
}

void ChessEnv::observe(std::size_t player, float* out) const {
  // Everything starts at 0, so the code below writes only the planes and squares that differ.
  std::fill(out, out + 18 * 64, 0.0f);
  const Color own = player == 0 ? Color::White : Color::Black;
  for (std::size_t kind = 0; kind < 6; ++kind) {  // king 0 .. pawn 5
    for (const Color color : {Color::White, Color::Black}) {
      // Seen by White, Black's pawns go to plane 6 + 5 = 11, starting at float 704.
      float* plane = out + ((color == own ? 0 : 6) + kind) * 64;
      for (chess::Bitboard set = position_.pieces(static_cast<chess::PieceType>(kind), color); set != 0;
           set &= set - 1)
        plane[chess::bits::lowest(set)] = 1.0f;
    }
  }
  auto fill = [&](std::size_t plane, float value) {
    std::fill(out + plane * 64, out + (plane + 1) * 64, value);
  };
  if (!over() && position_.current_player == own) fill(12, 1.0f);
  const bool white = own == Color::White;
  // Ordered from the asking player's side, own rights first, so index i maps straight to plane 13
  // + i.
  const Castle rights[4] = {white ? Castle::KingSideWhite : Castle::KingSideBlack,
                            white ? Castle::QueenSideWhite : Castle::QueenSideBlack,
                            white ? Castle::KingSideBlack : Castle::KingSideWhite,
                            white ? Castle::QueenSideBlack : Castle::QueenSideWhite};
  for (std::size_t i = 0; i < 4; ++i) {
    if (position_.has_right(rights[i])) fill(13 + i, 1.0f);
  }
  fill(17, static_cast<float>(occurrences_));
}

std::string ChessEnv::draw() const {
  static constexpr char kLetters[] = "kqrbnp";
  std::string text;
  for (std::size_t r = 0; r < 8; ++r) {
    text += static_cast<char>('8' - r);
    for (std::size_t c = 0; c < 8; ++c) {
      const std::int64_t id = position_.id_at(static_cast<int>(r * 8 + c));
      text += ' ';
      if (id == 0) {
        text += '.';
      } else {
        // Id -5 picks index 4, 'n', and stays lower case for Black; id 5 prints as 'N'.
        const char letter = kLetters[(id > 0 ? id : -id) - 1];
        text += id > 0 ? static_cast<char>(letter - 'a' + 'A') : letter;
      }
    }
    text += '\n';
  }
  text += "  a b c d e f g h\n";
  return text;
}

}  // namespace tavlix::rl
