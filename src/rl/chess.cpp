#include "rl/chess.hpp"

#include <algorithm>
#include <array>

namespace tavlix::rl {
namespace {

using chess::Castle;
using chess::Color;

constexpr std::uint64_t kMaxPliesLimit = std::uint64_t{1} << 20;

std::uint64_t checked_max_plies(std::uint64_t max_plies) {
  if (max_plies < 1 || max_plies > kMaxPliesLimit)
    throw Misuse("max_plies must be 1 to " + std::to_string(kMaxPliesLimit) + ", not " +
                 std::to_string(max_plies));
  return max_plies;
}

chess::State initial_state() {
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
  return state;
}

std::uint16_t action_of(std::int64_t from, std::int64_t to) {
  return static_cast<std::uint16_t>(64 * from + to);
}

// A castling is the king's two-square move.
std::uint16_t castle_action(Castle castle) {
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
  return ChessEnv(in.get_in<std::uint32_t>("max_plies", 1, kMaxPliesLimit));
}

void ChessEnv::start() {
  state_ = initial_state();
  seen_.clear();
  count_position(false);
  find_legal();
}

ChessEnv::Seen ChessEnv::packed(const chess::State& state) noexcept {
  Seen seen{};
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t c = 0; c < 8; ++c) seen.board[r * 8 + c] = static_cast<std::int8_t>(state.board[r][c]);
  }
  const bool bits[] = {state.current_player == Color::Black, state.white_king_on_board,
                       state.black_king_on_board, state.white_king_castle_is_possible,
                       state.white_queen_castle_is_possible, state.black_king_castle_is_possible,
                       state.black_queen_castle_is_possible, state.white_king_is_checked,
                       state.black_king_is_checked};
  for (std::size_t i = 0; i < std::size(bits); ++i) seen.flags |= static_cast<std::uint16_t>(bits[i] << i);
  seen.hash = state.hash();
  return seen;
}

void ChessEnv::count_position(bool reversible) {
  if (!reversible) seen_.clear();
  Seen now = packed(state_);
  occurrences_ = 1;
  for (const Seen& earlier : seen_) occurrences_ += earlier == now;
  seen_.push_back(now);
}

bool ChessEnv::may_have_ended() const noexcept {
  // The engine's verdicts need no normal move left (mate, stalemate: a
  // castling does not count), a third occurrence, or at most three pieces
  // besides bishops (material).
  if (normal_moves_ == 0 || occurrences_ >= 3) return true;
  int others = 0;
  for (const auto& row : state_.board) {
    for (std::int64_t id : row) others += id != 0 && id != 4 && id != -4;
  }
  return others <= 3;
}

void ChessEnv::find_legal() {
  legal_.clear();
  const auto [moves, castles] = chess::get_all_possible_moves(state_, state_.current_player, false);
  for (const chess::NormalMove& move : moves) {
    legal_.push_back({action_of(chess::square_index(move.from.row, move.from.column),
                                chess::square_index(move.to.row, move.to.column)),
                      move});
  }
  normal_moves_ = moves.size();
  for (Castle castle : castles) legal_.push_back({castle_action(castle), castle});
  std::sort(legal_.begin(), legal_.end(),
            [](const Legal& a, const Legal& b) { return a.action < b.action; });
}

const ChessEnv::Legal* ChessEnv::find(std::uint64_t action) const noexcept {
  const auto at = std::lower_bound(legal_.begin(), legal_.end(), action,
                                   [](const Legal& entry, std::uint64_t a) { return entry.action < a; });
  return at != legal_.end() && at->action == action ? &*at : nullptr;
}

std::size_t ChessEnv::list_legal(std::uint32_t* out) const {
  for (std::size_t i = 0; i < legal_.size(); ++i) out[i] = legal_[i].action;
  return legal_.size();
}

void ChessEnv::apply(std::uint64_t action) {
  const Color mover = state_.current_player;
  const chess::ChessMove move = find(action)->move;
  chess::State next = chess::next_state(state_, mover, move);
  chess::update_state(next);
  bool reversible = next.white_king_castle_is_possible == state_.white_king_castle_is_possible &&
                    next.white_queen_castle_is_possible == state_.white_queen_castle_is_possible &&
                    next.black_king_castle_is_possible == state_.black_king_castle_is_possible &&
                    next.black_queen_castle_is_possible == state_.black_queen_castle_is_possible;
  if (const auto* normal = std::get_if<chess::NormalMove>(&move)) {
    const std::int64_t piece = state_.board[normal->from.row][normal->from.column];
    const std::int64_t target = state_.board[normal->to.row][normal->to.column];
    reversible = reversible && target == 0 && piece != 6 && piece != -6;
  }
  state_ = next;
  count_position(reversible);
  find_legal();
  if (may_have_ended()) {
    // The engine's verdict, with the history it needs: only the current
    // position can have reached its third occurrence now.
    const std::array<chess::State, 3> history = {state_, state_, state_};
    const auto verdict = chess::is_game_over(
        std::span<const chess::State>(history.data(), static_cast<std::size_t>(std::min(occurrences_, 3))),
        state_, state_.current_player);
    if (verdict != chess::GameOverCode::Ongoing) {
      legal_.clear();
      end_episode();
      info_[0].value = static_cast<std::int64_t>(verdict);
      if (verdict == chess::GameOverCode::Checkmate) {
        const std::size_t winner = static_cast<std::size_t>(mover);
        rewards_[winner] = 1.0;
        rewards_[1 - winner] = -1.0;
      }
      return;
    }
  }
  if (steps_taken() >= max_plies_) truncate_episode();
}

void ChessEnv::observe(std::size_t player, float* out) const {
  std::fill(out, out + 18 * 64, 0.0f);
  const Color own = player == 0 ? Color::White : Color::Black;
  for (std::size_t r = 0; r < 8; ++r) {
    for (std::size_t c = 0; c < 8; ++c) {
      const std::int64_t id = state_.board[r][c];
      if (id == 0) continue;
      const bool mine = (id > 0) == (own == Color::White);
      const std::size_t kind = static_cast<std::size_t>(id > 0 ? id : -id) - 1;  // king 0 .. pawn 5
      out[((mine ? 0 : 6) + kind) * 64 + r * 8 + c] = 1.0f;
    }
  }
  auto fill = [&](std::size_t plane, float value) {
    std::fill(out + plane * 64, out + (plane + 1) * 64, value);
  };
  if (!over() && state_.current_player == own) fill(12, 1.0f);
  const bool white = own == Color::White;
  const bool rights[4] = {
      white ? state_.white_king_castle_is_possible : state_.black_king_castle_is_possible,
      white ? state_.white_queen_castle_is_possible : state_.black_queen_castle_is_possible,
      white ? state_.black_king_castle_is_possible : state_.white_king_castle_is_possible,
      white ? state_.black_queen_castle_is_possible : state_.white_queen_castle_is_possible};
  for (std::size_t i = 0; i < 4; ++i) {
    if (rights[i]) fill(13 + i, 1.0f);
  }
  fill(17, static_cast<float>(occurrences_));
}

std::string ChessEnv::draw() const {
  static constexpr char kLetters[] = "kqrbnp";
  std::string text;
  for (std::size_t r = 0; r < 8; ++r) {
    text += static_cast<char>('8' - r);
    for (std::size_t c = 0; c < 8; ++c) {
      const std::int64_t id = state_.board[r][c];
      text += ' ';
      if (id == 0) {
        text += '.';
      } else {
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
