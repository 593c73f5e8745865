// The environment adapters without Python: one table of games, each played
// at random with the contract checked on the way (the mask against
// is_legal, clones and saved forms replaying exactly), and the saved form
// refused whole when cut; and the board games' views (observations, masks,
// legal lists, ends and rewards) against the same game played on the core
// the plain way beside the adapter.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "checkers/checkers.hpp"
#include "rl/games.hpp"
#include "rl/registry.hpp"
#include "rl/small_mask.hpp"
#include "rl/vector.hpp"

namespace tavlix::rl {
namespace {

// The name becomes the suffix of each test's name. The adapter is built by a call, so each test
// and each replay starts from a fresh one.
struct Maker {
  const char* name;
  std::function<std::unique_ptr<Adapter>()> make;
};

class Adapters : public testing::TestWithParam<Maker> {};

// The adapter writes through a bare pointer, so the buffer first has room for the whole action
// space and is then cut to the returned count. Call it only on a running game: with no legal
// action the count is 0, and below(0) throws.
std::uint64_t random_legal(const Adapter& env, Generator& pick) {
  std::vector<std::uint32_t> legal(env.action_space());
  legal.resize(env.legal_actions(legal.data()));
  return legal[pick.below(legal.size())];
}

// Everything a caller can read, flattened.
std::vector<double> snapshot(const Adapter& env) {
  std::vector<double> values;
  std::vector<float> obs(env.layout().size());
  for (std::size_t p = 0; p < env.num_players(); ++p) {
    env.write_observation(p, obs.data());
    values.insert(values.end(), obs.begin(), obs.end());
  }
  std::vector<double> rewards(env.num_players());
  env.write_rewards(rewards.data());
  values.insert(values.end(), rewards.begin(), rewards.end());
  // The player to move (-1 once the game is over) and the two flags widen to double, so one exact
  // vector comparison covers the whole visible state.
  values.push_back(env.current_player());
  values.push_back(env.terminated());
  values.push_back(env.truncated());
  return values;
}

TEST_P(Adapters, RandomPlayKeepsTheContract) {
  auto env = GetParam().make();
  // Made once, outside the episode loop, so the choices go on along one stream while reset gives
  // the adapter a new seed each time.
  Generator pick(7);
  for (int episode = 0; episode < 30; ++episode) {
    env->reset(episode);
    std::unique_ptr<Adapter> twin;
    std::unique_ptr<Adapter> loaded;
    std::vector<std::uint8_t> mask(env->action_space());
    int steps = 0;
    while (!env->terminated() && !env->truncated()) {
      env->write_mask(mask.data());
      for (std::uint64_t a = 0; a < env->action_space(); ++a)
        ASSERT_EQ(mask[a] != 0, env->is_legal(a)) << a;
      // The action space's size is the first number out of range. Once the copies exist, only env
      // gets this refused call, so the later comparisons also show that a refusal changes nothing
      // visible.
      EXPECT_THROW(env->step(env->action_space()), IllegalAction);
      // True on the fourth pass, with three actions played, so the copies are taken in mid-game.
      // An episode that ends sooner makes no copies, hence the test on twin below.
      if (steps++ == 3) {
        twin = env->clone();
        loaded = load_adapter(env->save());
      }
      // The action is drawn once, from env, and given to all three. Any chance inside an adapter
      // must therefore come from state that clone and save carry along.
      const std::uint64_t action = random_legal(*env, pick);
      env->step(action);
      if (twin) {
        twin->step(action);
        loaded->step(action);
        ASSERT_EQ(snapshot(*twin), snapshot(*env));
        ASSERT_EQ(snapshot(*loaded), snapshot(*env));
      }
    }
    // An ended game has nobody to move, an empty mask and refuses even action 0, whether it
    // terminated or was truncated.
    EXPECT_EQ(env->current_player(), -1);
    env->write_mask(mask.data());
    for (std::uint8_t bit : mask) EXPECT_EQ(bit, 0);
    EXPECT_THROW(env->step(0), IllegalAction);
  }
}

// Each call builds its own adapter and uses the seed both for it and for the choices, so nothing
// can carry over from the first run. The trail holds a snapshot after each step, so games of
// different length also compare unequal.
TEST_P(Adapters, SameSeedSameEpisode) {
  auto play = [&](std::uint64_t seed) {
    auto env = GetParam().make();
    env->reset(seed);
    Generator pick(seed);
    std::vector<double> trail;
    while (!env->terminated() && !env->truncated()) {
      env->step(random_legal(*env, pick));
      const auto now = snapshot(*env);
      trail.insert(trail.end(), now.begin(), now.end());
    }
    return trail;
  };
  EXPECT_EQ(play(3), play(3));
}

TEST_P(Adapters, EveryCutOfTheSavedFormIsRefused) {
  auto env = GetParam().make();
  env->reset(1);
  Generator pick(1);
  for (int i = 0; i < 5 && !env->terminated(); ++i) env->step(random_legal(*env, pick));
  const std::string blob = env->save();
  for (std::size_t length = 0; length < blob.size(); ++length)
    EXPECT_THROW(load_adapter(blob.substr(0, length)), BadBlob) << length;
  // The uncut form must load and save back to the same bytes, which also shows that the refusals
  // above come from the cut and not from the form itself.
  EXPECT_EQ(load_adapter(blob)->save(), blob);
}

INSTANTIATE_TEST_SUITE_P(
    Games, Adapters,
    testing::Values(Maker{"tictactoe", [] { return std::make_unique<TictactoeEnv>(); }},
                    Maker{"blackjack", [] { return std::make_unique<BlackjackEnv>(3); }},
                    Maker{"checkers", [] { return std::make_unique<CheckersEnv>(200); }},
                    Maker{"chess", [] { return std::make_unique<ChessEnv>(200); }},
                    Maker{"poker", [] { return std::make_unique<PokerEnv>(4, true); }},
                    // Episodes longer than the actions an adapter keeps in place.
                    Maker{"blackjack_twelve_seats", [] { return std::make_unique<BlackjackEnv>(12); }},
                    Maker{"poker_ten_seats", [] { return std::make_unique<PokerEnv>(10, true); }}),
    [](const testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

TEST_P(Adapters, SavedFormsAndClonesAgreeAtEveryStepThroughReseeds) {
  auto env = GetParam().make();
  Generator pick(11);
  std::size_t longest = 0;
  for (std::uint64_t episode = 0; episode < 6; ++episode) {
    env->reset(episode);
    std::size_t steps = 0;
    while (!env->terminated() && !env->truncated() && steps < 400) {
      // Reseeds within the episode (after one and after five actions) go
      // into the saved form as much as the actions do.
      if (steps == 1 || steps == 5) env->reseed(100 + episode + steps);
      const std::string blob = env->save();
      ASSERT_EQ(load_adapter(blob)->save(), blob) << "step " << steps;
      std::unique_ptr<Adapter> twin = env->clone();
      ASSERT_EQ(twin->save(), blob) << "step " << steps;
      const std::uint64_t action = random_legal(*env, pick);
      env->step(action);
      twin->step(action);
      // A clone is a copy of its own: stepping one leaves the other alone.
      ASSERT_EQ(twin->save(), env->save());
      ASSERT_NE(env->save(), blob);
      ++steps;
    }
    longest = std::max(longest, steps);
  }
  EXPECT_GT(longest, 3U);
}

// A random draw is the listed action at the index the same generator
// would give for the list's length, and advances the generator as that
// index does: random play through the batch driver, which never lists,
// then chooses exactly as a caller choosing from legal_actions() would.
// Long games reach the positions where few pieces are left to move, and
// those where a piece holds many of the actions.
template <class Env>
class DrawsFromTheList : public testing::Test {};
using DrawnGames = testing::Types<TictactoeEnv, BlackjackEnv, CheckersEnv, ChessEnv, PokerEnv>;
TYPED_TEST_SUITE(DrawsFromTheList, DrawnGames);

TYPED_TEST(DrawsFromTheList, AtTheIndexTheGeneratorGives) {
  TypeParam env;
  Generator pick(5);
  std::vector<std::uint32_t> listed(env.action_space());
  std::size_t decisions = 0;
  for (std::uint64_t episode = 0; episode < 40; ++episode) {
    env.reset(episode);
    while (!env.terminated() && !env.truncated()) {
      const std::size_t count = env.legal_actions(listed.data());
      ASSERT_GT(count, 0U);
      for (std::uint64_t seed = 0; seed < 4; ++seed) {
        Generator draw(1000 * episode + seed), same = draw;
        ASSERT_EQ(env.draw_legal(draw), listed[same.draw_below(count)]) << "episode " << episode;
        ASSERT_EQ(draw.state(), same.state());
      }
      env.step(listed[pick.below(count)]);
      ++decisions;
    }
    Generator draw(episode), same = draw;
    EXPECT_EQ(env.draw_legal(draw), 0U);
    EXPECT_EQ(draw.state(), same.state());
  }
  EXPECT_GT(decisions, 40U);
}

// The card games' masks and legal counts come straight from bit sets:
// every set of twelve and sixteen actions against a plain loop, the bytes
// past the row untouched.
TEST(SmallMask, EveryBitSetGivesItsRowAndCount) {
  for (const std::size_t width : {std::size_t{12}, std::size_t{16}}) {
    for (std::uint32_t set = 0; set < (1U << width); ++set) {
      const auto bits = static_cast<std::uint16_t>(set);
      std::array<std::uint8_t, 18> row;
      row.fill(7);
      write_small_mask(bits, row.data(), width);
      unsigned count = 0;
      for (std::size_t a = 0; a < width; ++a) {
        ASSERT_EQ(row[a], (bits >> a) & 1U) << "set " << set << " action " << a;
        count += (bits >> a) & 1U;
      }
      for (std::size_t a = width; a < row.size(); ++a) ASSERT_EQ(row[a], 7) << "set " << set;
      ASSERT_EQ(count_bits(bits), count) << "set " << set;
    }
  }
}

// The actions a short game keeps in place, and the rest it keeps on the
// heap, read back in order, copied whole and cleared.
TEST(ActionHistory, KeepsEveryActionInOrderPastItsInlineRoom) {
  for (std::size_t count : {0, 2, 3, 4, 40}) {
    ActionHistory<std::uint8_t, 3> history;
    for (std::size_t i = 0; i < count; ++i) history.push((i * 37) % 256);
    ActionHistory<std::uint8_t, 3> copy = history;
    copy.push(9);
    ActionHistory<std::uint8_t, 3> assigned;
    assigned.push(1);
    assigned.push(2);
    assigned.push(3);
    assigned.push(4);
    assigned = history;
    ASSERT_EQ(history.size(), count);
    ASSERT_EQ(copy.size(), count + 1);
    ASSERT_EQ(assigned.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      EXPECT_EQ(history[i], (i * 37) % 256) << count << " " << i;
      EXPECT_EQ(copy[i], history[i]);
      EXPECT_EQ(assigned[i], history[i]);
    }
    EXPECT_EQ(copy[count], 9);
    history.clear();
    EXPECT_EQ(history.size(), 0U);
    history.push(200);
    EXPECT_EQ(history[0], 200);
    EXPECT_EQ(copy[0], count > 0 ? 0 : 9);
  }
  ActionHistory<std::uint8_t, 3> narrow;
  EXPECT_THROW(narrow.push(256), std::logic_error);
  EXPECT_EQ(narrow.size(), 0U);
  ActionHistory<std::uint16_t, 0> wide;
  wide.push(4095);
  EXPECT_EQ(wide[0], 4095);
}

TEST(Generator, SeedsGiveTheirOwnStreamsAndZeroStateIsRefused) {
  Generator a(5), b(5), c(6);
  for (int i = 0; i < 10; ++i) {
    const auto x = a.next();
    // Both b and c draw exactly once per round, so each value is compared with the one at the same
    // place in a's stream.
    EXPECT_EQ(x, b.next());
    EXPECT_NE(x, c.next());
  }
  EXPECT_TRUE(a.seeded());
  EXPECT_FALSE(Generator().seeded());
  // The all-zero state is refused by the return value, not by a throw, and the next line checks
  // that the generator still counts as seeded afterwards.
  EXPECT_FALSE(a.restore(Generator::State{}, true));
  EXPECT_TRUE(a.seeded());
  EXPECT_NE(Generator().state(), Generator().state());
}

TEST(Generator, BelowStaysInRangeAndRefusesZero) {
  Generator g(1);
  // The bounds run from 1, where 0 is the only answer allowed, to the largest 64-bit value. Zero
  // is tested apart, since no number lies below it.
  for (std::uint64_t n : {1ULL, 2ULL, 3ULL, 52ULL, ~0ULL}) {
    for (int i = 0; i < 100; ++i) EXPECT_LT(g.below(n), n);
  }
  EXPECT_THROW(g.below(0), Fault);
}

// What a board game's adapter must show after every step, computed apart.
struct Expected {
  std::vector<std::uint32_t> legal;           // ascending
  std::vector<std::vector<float>> views;      // per player
  // At most one of the two flags is set: the plain games call a game truncated only if it has not
  // terminated, so a win on the last allowed ply counts as terminated.
  bool terminated = false;
  bool truncated = false;
  std::vector<double> rewards;
};

// A failed ASSERT leaves only this function, so the caller has to look for a fatal failure itself
// before it plays on.
void expect_shows(const Adapter& env, const Expected& expected) {
  std::vector<std::uint32_t> legal(env.action_space());
  legal.resize(env.legal_actions(legal.data()));
  // Compared as lists, so the adapter must give its actions in ascending order and without
  // repeats.
  ASSERT_EQ(legal, expected.legal);
  std::vector<std::uint8_t> mask(env.action_space()), wanted(env.action_space());
  for (std::uint32_t action : expected.legal) wanted[action] = 1;
  env.write_mask(mask.data());
  ASSERT_EQ(mask, wanted);
  for (std::size_t p = 0; p < env.num_players(); ++p) {
    std::vector<float> view(env.layout().size());
    env.write_observation(p, view.data());
    ASSERT_EQ(view, expected.views[p]) << "player " << p;
  }
  ASSERT_EQ(env.terminated(), expected.terminated);
  ASSERT_EQ(env.truncated(), expected.truncated);
  std::vector<double> rewards(env.num_players());
  env.write_rewards(rewards.data());
  ASSERT_EQ(rewards, expected.rewards);
}

// Checkers on the core: legal first jumps read from the capture trees as
// values, pieces read square by square.
class PlainCheckers {
 public:
  explicit PlainCheckers(std::uint64_t max_plies) : max_plies_(max_plies) { game_.reset(); }

  void step(std::uint64_t action) {
    // Read before the step, because the turn may have passed on by the time the reward is given
    // out.
    const std::size_t mover = game_.to_play();
    const checkers::MoveResult result = game_.step(action);
    ++plies_;
    // Cleared on each step, so the rewards tell of the last step only. If player 1 wins they
    // become {-1, 1}.
    rewards_ = {0.0, 0.0};
    if (result.winner()) {
      won_ = true;
      rewards_[mover] = 1.0;
      rewards_[1 - mover] = -1.0;
    }
  }

  Expected expected() const {
    Expected out;
    out.terminated = won_;
    out.truncated = !won_ && plies_ >= max_plies_;
    out.rewards = rewards_;
    const bool over = out.terminated || out.truncated;
    const checkers::Game& game = game_.game();
    // The set sorts the actions and drops repeats. An action is 32 * from + to, so a jump from
    // square 9 to square 18 is 32 * 9 + 18 = 306.
    std::set<std::uint32_t> legal;
    // The root of a tree is where the piece stands and its children are the first landings. Deeper
    // levels are not read, so an action names one jump and not a whole chain.
    for (const checkers::JumpMove& tree : game.jump_moves()) {
      for (const checkers::JumpMove& jump : tree.next_jumps)
        legal.insert(static_cast<std::uint32_t>(32 * checkers::Checkers::square(tree.position) +
                                                checkers::Checkers::square(jump.position)));
    }
    // Simple moves count only when there is no jump at all, as capturing is compulsory.
    if (game.jump_moves().empty()) {
      for (const checkers::SimpleMove& move : game.simple_moves())
        legal.insert(static_cast<std::uint32_t>(checkers::Checkers::simple_move_to_action(move)));
    }
    if (!over) out.legal.assign(legal.begin(), legal.end());
    for (std::uint32_t player = 0; player < 2; ++player) {
      std::vector<float> view(5 * 64, 0.0f);
      for (std::uint64_t row = 0; row < 8; ++row) {
        for (std::uint64_t column = 0; column < 8; ++column) {
          const checkers::Piece* piece = game.board().piece_at({row, column});
          if (piece == nullptr) continue;
          const bool own = piece->get_player_id() == player + 1;
          const bool king = piece->get_type() == checkers::PieceKind::King;
          // Planes 0 and 1 hold the player's own men and kings, 2 and 3 the opponent's. Rows are
          // flipped, the same way for both players: an opposing king at row 2, column 3 lands at 3
          // * 64 + 5 * 8 + 3 = 235.
          view[((own ? 0 : 2) + (king ? 1 : 0)) * 64 + (7 - row) * 8 + column] = 1.0f;
        }
      }
      // The fifth plane is all ones for the player to move. Once the game is over it stays zero
      // for both.
      if (!over && game_.to_play() == player) std::fill(view.begin() + 4 * 64, view.end(), 1.0f);
      out.views.push_back(view);
    }
    return out;
  }

 private:
  checkers::Checkers game_;
  std::uint64_t max_plies_;
  std::uint64_t plies_ = 0;
  bool won_ = false;
  std::vector<double> rewards_{0.0, 0.0};
};

// Chess on the engine's State: moves from get_all_possible_moves, the whole
// history handed to the verdict, boards read square by square.
class PlainChess {
 public:
  explicit PlainChess(std::uint64_t max_plies) : max_plies_(max_plies) {
    chess::Board board{};
    // The sign of a code gives the side, positive for White, and its size gives the kind. Row 0 is
    // Black's back rank and row 7 is White's.
    const std::int64_t back[8] = {3, 5, 4, 2, 1, 4, 5, 3};
    for (std::size_t c = 0; c < 8; ++c) {
      board[0][c] = -back[c];
      board[1][c] = -6;
      board[6][c] = 6;
      board[7][c] = back[c];
    }
    state_ = chess::State::create(board, "WHITE", true, true, true, true);
    chess::update_state(state_);
    history_.push_back(state_);
  }

  void step(std::uint64_t action) {
    const chess::Color mover = state_.current_player;
    // An action is 64 * from + to, with a square being 8 * row + column. So 3364 splits into 52
    // and 36, a move from row 6, column 4 to row 4, column 4.
    chess::ChessMove move = chess::NormalMove{{static_cast<std::int64_t>(action / 64 / 8),
                                               static_cast<std::int64_t>(action / 64 % 8)},
                                              {static_cast<std::int64_t>(action % 64 / 8),
                                               static_cast<std::int64_t>(action % 64 % 8)}};
    // Castling shares its number with a plain move between the king's two squares, which a rook or
    // queen could also make. The move is taken as a castle only if that castle is possible now.
    for (chess::Castle castle : chess::get_all_possible_moves(state_, mover, false).second) {
      if (castle_action(castle) == action) move = castle;
    }
    state_ = chess::next_state(state_, mover, move);
    chess::update_state(state_);
    history_.push_back(state_);
    // The new state must already be in the history here. The verdict concerns the player now to
    // move, so a checkmate is credited to the mover.
    verdict_ = chess::is_game_over(history_, state_, state_.current_player);
    rewards_ = {0.0, 0.0};
    if (verdict_ == chess::GameOverCode::Checkmate) {
      rewards_[static_cast<std::size_t>(mover)] = 1.0;
      rewards_[1 - static_cast<std::size_t>(mover)] = -1.0;
    }
  }

  chess::GameOverCode verdict() const { return verdict_; }

  Expected expected() const {
    Expected out;
    out.terminated = verdict_ != chess::GameOverCode::Ongoing;
    // The history also holds the starting position, so the plies played are one fewer than its
    // length.
    out.truncated = !out.terminated && history_.size() - 1 >= max_plies_;
    out.rewards = rewards_;
    const bool over = out.terminated || out.truncated;
    if (!over) {
      const auto [moves, castles] = chess::get_all_possible_moves(state_, state_.current_player, false);
      for (const chess::NormalMove& m : moves)
        out.legal.push_back(static_cast<std::uint32_t>(64 * chess::square_index(m.from.row, m.from.column) +
                                                       chess::square_index(m.to.row, m.to.column)));
      for (chess::Castle castle : castles) out.legal.push_back(castle_action(castle));
      std::sort(out.legal.begin(), out.legal.end());
    }
    // The current state is itself in the history, so the count is at least 1. Equality is the
    // State's own.
    const auto occurrences = std::count(history_.begin(), history_.end(), state_);
    for (std::size_t player = 0; player < 2; ++player) {
      const bool white = player == 0;
      std::vector<float> view(18 * 64, 0.0f);
      for (std::size_t r = 0; r < 8; ++r) {
        for (std::size_t c = 0; c < 8; ++c) {
          const std::int64_t id = state_.board[r][c];
          if (id == 0) continue;
          const std::size_t kind = static_cast<std::size_t>(id > 0 ? id : -id) - 1;
          // Own pieces fill planes 0 to 5, the opponent's 6 to 11, and the board is not turned for
          // Black. Code -6 at row 1, column 0 lands at 11 * 64 + 8 = 712 in White's view and at 5
          // * 64 + 8 = 328 in Black's.
          view[(((id > 0) == white ? 0 : 6) + kind) * 64 + r * 8 + c] = 1.0f;
        }
      }
      // Planes 12 to 16: whether this player is to move, then the king-side and queen-side
      // castling rights, the player's own before the opponent's.
      const bool planes[5] = {
          !over && (state_.current_player == chess::Color::White) == white,
          white ? state_.white_king_castle_is_possible : state_.black_king_castle_is_possible,
          white ? state_.white_queen_castle_is_possible : state_.black_queen_castle_is_possible,
          white ? state_.black_king_castle_is_possible : state_.white_king_castle_is_possible,
          white ? state_.black_queen_castle_is_possible : state_.white_queen_castle_is_possible};
      for (std::size_t i = 0; i < 5; ++i) {
        if (planes[i]) std::fill(view.begin() + (12 + i) * 64, view.begin() + (13 + i) * 64, 1.0f);
      }
      std::fill(view.begin() + 17 * 64, view.end(), static_cast<float>(occurrences));
      out.views.push_back(view);
    }
    return out;
  }

 private:
  // Gives the king's start and landing squares in the usual move numbering, so White's king side
  // is 60 * 64 + 62 = 3902.
  static std::uint32_t castle_action(chess::Castle castle) {
    switch (castle) {
      case chess::Castle::KingSideWhite: return 60 * 64 + 62;
      case chess::Castle::QueenSideWhite: return 60 * 64 + 58;
      case chess::Castle::KingSideBlack: return 4 * 64 + 6;
      case chess::Castle::QueenSideBlack: break;
    }
    return 4 * 64 + 2;
  }

  chess::State state_;
  std::uint64_t max_plies_;
  // Kept whole from the starting position, since the verdict, the repetition plane and the ply
  // count are all taken from it.
  std::vector<chess::State> history_;
  chess::GameOverCode verdict_ = chess::GameOverCode::Ongoing;
  std::vector<double> rewards_{0.0, 0.0};
};

// Random games, the adapter and the plain game stepped together. Returns
// how often each way of ending was seen, so a caller can tell that the
// games reached them.
template <class Env, class Plain>
std::vector<int> play_beside(std::uint64_t max_plies, int games, std::uint64_t seed) {
  Generator pick(seed);
  // Indexed directly by the way of ending. In checkers 1 is a win and 0 a truncation; in chess it
  // is the verdict's number, with truncated games under Ongoing.
  std::vector<int> ends(8);
  for (int game = 0; game < games; ++game) {
    Env env(max_plies);
    env.reset(static_cast<std::uint64_t>(game));
    Plain plain(max_plies);
    std::vector<std::uint32_t> legal(env.action_space());
    while (true) {
      // Compared before the end is tested, so both the starting position and the final one are
      // checked.
      const Expected expected = plain.expected();
      expect_shows(env, expected);
      if (testing::Test::HasFatalFailure()) {
        ADD_FAILURE() << "game " << game;
        return ends;
      }
      if (expected.terminated || expected.truncated) {
        // Only the chess game has verdict(), so the choice must be made at compile time for the
        // checkers version to build.
        if constexpr (std::is_same_v<Plain, PlainChess>)
          ++ends[static_cast<std::size_t>(plain.verdict())];
        else
          ++ends[expected.terminated ? 1 : 0];
        break;
      }
      // The call fills the buffer before the element is read. Only the first entries, up to the
      // returned count, belong to this position; later ones may be left from earlier moves.
      const std::uint64_t action = legal[pick.below(env.legal_actions(legal.data()))];
      env.step(action);
      plain.step(action);
    }
  }
  return ends;
}

TEST(BoardViews, CheckersShowsWhatTheCoreHolds) {
  // Short games end by truncation, long ones mostly by a win.
  const std::vector<int> short_games = play_beside<CheckersEnv, PlainCheckers>(40, 100, 1);
  const std::vector<int> long_games = play_beside<CheckersEnv, PlainCheckers>(1000, 150, 2);
  // Without these counts the test could pass without ever having compared a truncated or a won
  // position.
  EXPECT_GT(short_games[0], 0);
  EXPECT_GT(long_games[1], 0);
}

// Random games of the checkers environment beside the core game, checking
// what the views above leave out: the legality of every action number (and
// some past the space), the in-place draw of a legal action, the picture.
// The games must reach crowning and captures by kings, so that those rules
// are compared too.
struct CheckersRun {
  std::uint64_t max_plies;
  int games;
  std::uint64_t seed;
};

class CheckersBesideCore : public testing::TestWithParam<CheckersRun> {};

std::set<std::uint64_t> core_legal(const checkers::Checkers& core) {
  std::set<std::uint64_t> legal;
  const checkers::Game& game = core.game();
  for (const checkers::JumpMove& tree : game.jump_moves())
    for (const checkers::JumpMove& jump : tree.next_jumps)
      legal.insert(32 * checkers::Checkers::square(tree.position) +
                   checkers::Checkers::square(jump.position));
  if (game.jump_moves().empty())
    for (const checkers::SimpleMove& move : game.simple_moves())
      legal.insert(checkers::Checkers::simple_move_to_action(move));
  return legal;
}

TEST_P(CheckersBesideCore, LegalityDrawAndPictureAgree) {
  const CheckersRun run = GetParam();
  Generator pick(run.seed);
  int crowned = 0, king_captures = 0, wins = 0;
  for (int game = 0; game < run.games; ++game) {
    CheckersEnv env(run.max_plies);
    env.reset(run.seed + static_cast<std::uint64_t>(game));
    checkers::Checkers core;
    core.reset();
    std::vector<std::uint32_t> listed(env.action_space());
    while (true) {
      ASSERT_EQ(env.render(), core.render()) << "game " << game;
      if (env.terminated() || env.truncated()) {
        for (std::uint64_t action = 0; action < 1024; ++action) ASSERT_FALSE(env.is_legal(action));
        Generator draw(run.seed);
        EXPECT_EQ(env.draw_legal(draw), 0U);
        break;
      }
      const std::set<std::uint64_t> legal = core_legal(core);
      for (std::uint64_t action = 0; action < 1100; ++action)
        ASSERT_EQ(env.is_legal(action), legal.count(action) == 1) << "game " << game << " action " << action;
      const std::size_t count = env.legal_actions(listed.data());
      ASSERT_EQ(count, legal.size());
      Generator draw(run.seed + 7 * static_cast<std::uint64_t>(game)), same = draw;
      const std::uint64_t drawn = env.draw_legal(draw);
      EXPECT_EQ(drawn, listed[same.draw_below(count)]);
      EXPECT_EQ(draw.state(), same.state());

      const std::uint64_t action = listed[pick.below(count)];
      const checkers::Board& board = core.game().board();
      const checkers::BoardPosition from = checkers::Checkers::square_position(action / 32);
      const checkers::BoardPosition to = checkers::Checkers::square_position(action % 32);
      const bool king = board.piece_at(from)->get_type() == checkers::PieceKind::King;
      const bool jump = from.row + 2 == to.row || to.row + 2 == from.row;
      const checkers::MoveResult result = core.step(action);
      env.step(action);
      king_captures += king && jump;
      crowned += !king && core.game().board().piece_at(to)->get_type() == checkers::PieceKind::King;
      wins += result.winner().has_value();
      ASSERT_EQ(env.terminated(), result.winner().has_value()) << "game " << game;
    }
  }
  // Short games end before kings play much; long ones also end in wins.
  EXPECT_GT(crowned, 0);
  if (run.max_plies >= 200) {
    EXPECT_GT(king_captures, 0);
    EXPECT_GT(wins, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Runs, CheckersBesideCore,
                         testing::Values(CheckersRun{1000, 60, 5}, CheckersRun{200, 60, 17},
                                         CheckersRun{60, 80, 31}));

TEST(BoardViews, ChessShowsWhatTheEngineHolds) {
  // Long random games reach every verdict: mates, stalemates, repetitions
  // and bare kings.
  std::vector<int> ends = play_beside<ChessEnv, PlainChess>(60, 40, 3);
  const std::vector<int> long_games = play_beside<ChessEnv, PlainChess>(512, 40, 4);
  // The two runs are added together, so a verdict needs to turn up in only one of them.
  for (std::size_t code = 0; code < ends.size(); ++code) ends[code] += long_games[code];
  for (int code = 0; code <= 4; ++code) EXPECT_GT(ends[static_cast<std::size_t>(code)], 0) << code;
}

// The chess adapter's two writes, in both forms, against their definition:
// mask byte 64 * square + to is 1 exactly where the piece on `square` has
// `to` among its targets; plane p of the observation holds 1 on the
// squares of sets[p] for the twelve piece planes, and values[p - 12]
// everywhere for the last six. Every byte is written, whatever was there.
TEST(ChessWrites, BothFormsWriteEveryByteAsDefined) {
  struct Case {
    const char* name;
    std::vector<std::uint8_t> squares;
    std::vector<chess::Bitboard> targets;
    std::array<chess::Bitboard, 12> sets;
    std::array<float, 6> values;
  };
  const chess::Bitboard all = ~chess::Bitboard{0};
  std::vector<Case> cases = {
      {"nothing", {}, {}, {}, {0, 0, 0, 0, 0, 0}},
      {"corners", {0, 63}, {chess::bits::bit(63), chess::bits::bit(0)},
       {chess::bits::bit(0), 0, 0, 0, 0, chess::bits::bit(63)}, {1, 0, 1, 0, 1, 3}},
      {"full rows and planes", {0, 7, 31, 32, 63}, {all, all, all, all, all},
       {all, 0, all, 0, all, 0, all, 0, all, 0, all, 0}, {1, 1, 1, 1, 1, 2}},
      {"top bits of each half", {5, 40}, {0x8000000080000000ULL, 0x0000000180000001ULL},
       {0x8080808080808080ULL, 0x0101010101010101ULL}, {0, 1, 0, 1, 0, 1}},
  };
  // Sixteen pieces on random squares with random targets, random planes.
  Generator random(17);
  for (int i = 0; i < 200; ++i) {
    Case drawn{"random", {}, {}, {}, {}};
    chess::Bitboard taken = 0;
    const std::size_t pieces = random.below(17);
    while (chess::bits::count(taken) < static_cast<int>(pieces)) taken |= chess::bits::bit(static_cast<int>(random.below(64)));
    for (chess::Bitboard rest = taken; rest != 0; rest &= rest - 1) {
      drawn.squares.push_back(static_cast<std::uint8_t>(chess::bits::lowest(rest)));
      drawn.targets.push_back(random.next() & random.next());
    }
    for (chess::Bitboard& set : drawn.sets) set = random.next() & random.next() & random.next();
    for (float& value : drawn.values) value = static_cast<float>(random.below(4));
    cases.push_back(drawn);
  }
  using MaskWrite = void (*)(const chess::PiecePlay&, std::uint8_t*) noexcept;
  using PlanesWrite = void (*)(const chess_writes::Planes&, float*) noexcept;
  std::vector<std::pair<MaskWrite, PlanesWrite>> forms = {
      {&chess_writes::mask_portable, &chess_writes::planes_portable},
      {&chess_writes::mask, &chess_writes::planes}};
  if (chess_writes::vectors()) forms.emplace_back(&chess_writes::mask_vectors, &chess_writes::planes_vectors);
  for (std::size_t form = 0; form < forms.size(); ++form) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + ", form " + std::to_string(form));
      chess::PiecePlay play;
      play.pieces = static_cast<std::uint8_t>(c.squares.size());
      for (std::size_t i = 0; i < c.squares.size(); ++i) {
        play.squares[i] = c.squares[i];
        play.targets[i] = c.targets[i];
      }
      std::vector<std::uint8_t> mask(64 * 64, 0xab);
      forms[form].first(play, mask.data());
      std::vector<std::uint8_t> expected_mask(64 * 64, 0);
      for (std::size_t i = 0; i < c.squares.size(); ++i)
        for (int to = 0; to < 64; ++to)
          expected_mask[64 * c.squares[i] + static_cast<std::size_t>(to)] = chess::bits::has(c.targets[i], to);
      ASSERT_EQ(mask, expected_mask);

      const chess_writes::Planes planes{c.sets, c.values};
      std::vector<float> observation(18 * 64, -7.0f);
      forms[form].second(planes, observation.data());
      std::vector<float> expected(18 * 64);
      for (std::size_t plane = 0; plane < 18; ++plane)
        for (int square = 0; square < 64; ++square)
          expected[64 * plane + static_cast<std::size_t>(square)] =
              plane < 12 ? (chess::bits::has(c.sets[plane], square) ? 1.0f : 0.0f) : c.values[plane - 12];
      ASSERT_EQ(observation, expected);
    }
  }
}

// The writes of only what changed (through the caches or streamed), over
// rows that hold an earlier full write: the result equals a full write of
// the new results, and a write of results equal to those held writes
// nothing at all.
TEST(ChessWrites, ChangedFormsLeaveRowsAsAFullWriteWould) {
  struct Results {
    chess::PiecePlay play;
    chess_writes::Planes planes;
  };
  Generator random(23);
  const auto draw = [&](std::size_t pieces, chess::Bitboard density) {
    Results r{};
    chess::Bitboard taken = 0;
    while (chess::bits::count(taken) < static_cast<int>(pieces)) taken |= chess::bits::bit(static_cast<int>(random.below(64)));
    for (chess::Bitboard rest = taken; rest != 0; rest &= rest - 1) {
      r.play.squares[r.play.pieces] = static_cast<std::uint8_t>(chess::bits::lowest(rest));
      // Some pieces without a move, as blocked pieces have.
      r.play.targets[r.play.pieces++] = random.below(4) == 0 ? 0 : random.next() & random.next() & density;
    }
    for (chess::Bitboard& set : r.planes.sets) set = random.next() & random.next() & random.next() & density;
    for (float& value : r.planes.values) value = static_cast<float>(random.below(4));
    return r;
  };
  // Pairs of results before and after: unrelated ones, and ones that
  // differ in a few squares, pieces or values, as a move changes them.
  std::vector<std::pair<Results, Results>> pairs;
  pairs.push_back({Results{}, Results{}});
  pairs.push_back({draw(16, ~0ULL), Results{}});
  pairs.push_back({Results{}, draw(16, ~0ULL)});
  for (int i = 0; i < 300; ++i) {
    const chess::Bitboard density = i % 3 == 0 ? ~0ULL : random.next();
    Results before = draw(random.below(17), density);
    Results after = i % 2 == 0 ? draw(random.below(17), density) : before;
    if (i % 2 == 1) {
      after.planes.sets[random.below(12)] ^= chess::bits::bit(static_cast<int>(random.below(64)));
      after.planes.values[random.below(6)] = static_cast<float>(random.below(4));
      if (after.play.pieces > 0) after.play.targets[random.below(after.play.pieces)] = random.next();
      if (random.below(2) == 0) after.play.pieces = static_cast<std::uint8_t>(random.below(after.play.pieces + 1));
    }
    pairs.push_back({before, after});
  }
  using MaskRows = void (*)(const chess::PiecePlay&, chess::Bitboard, std::uint8_t*) noexcept;
  using PlanesChanged = void (*)(const chess_writes::Planes&, const chess_writes::Planes&, float*) noexcept;
  std::vector<std::pair<MaskRows, PlanesChanged>> forms = {
      {&chess_writes::mask_rows_portable, &chess_writes::planes_changed_portable},
      {&chess_writes::mask_rows, &chess_writes::planes_changed}};
  if (chess_writes::vectors()) {
    forms.emplace_back(&chess_writes::mask_rows_vectors, &chess_writes::planes_changed_vectors);
    forms.emplace_back(&chess_writes::mask_rows_streamed, &chess_writes::planes_changed_streamed);
  }
  // Rows on cache lines, as the batch's are (the streamed forms need it).
  using Mask = LineVector<std::uint8_t>;
  using Observation = LineVector<float>;
  for (std::size_t form = 0; form < forms.size(); ++form) {
    for (std::size_t k = 0; k < pairs.size(); ++k) {
      SCOPED_TRACE("pair " + std::to_string(k) + ", form " + std::to_string(form));
      const auto& [before, after] = pairs[k];
      Mask mask(64 * 64), expected_mask(64 * 64);
      chess_writes::mask_portable(before.play, mask.data());
      chess_writes::mask_portable(after.play, expected_mask.data());
      const chess::Bitboard held = chess_writes::movers(before.play), now = chess_writes::movers(after.play);
      forms[form].first(after.play, held & ~now, mask.data());
      ASSERT_EQ(mask, expected_mask);
      Observation observation(18 * 64), expected(18 * 64);
      chess_writes::planes_portable(before.planes, observation.data());
      chess_writes::planes_portable(after.planes, expected.data());
      forms[form].second(after.planes, before.planes, observation.data());
      ASSERT_EQ(observation, expected);
    }
    // Nothing changed: not a byte is written (junk stays junk).
    const Results same = draw(12, ~0ULL);
    Observation junk(18 * 64, -7.0f);
    forms[form].second(same.planes, same.planes, junk.data());
    EXPECT_EQ(junk, Observation(18 * 64, -7.0f));
    chess::PiecePlay none{};
    Mask junk_mask(64 * 64, 0xab);
    forms[form].first(none, 0, junk_mask.data());
    EXPECT_EQ(junk_mask, Mask(64 * 64, 0xab));
  }
}

// The squares whose mask rows hold a 1: those of the pieces with a move.
TEST(ChessWrites, MoversAreThePiecesWithTargets) {
  chess::PiecePlay play{};
  EXPECT_EQ(chess_writes::movers(play), 0U);
  play.pieces = 3;
  play.squares = {4, 12, 60};
  play.targets = {chess::bits::bit(5), 0, chess::bits::bit(0) | chess::bits::bit(63)};
  EXPECT_EQ(chess_writes::movers(play), chess::bits::bit(4) | chess::bits::bit(60));
}

}  // namespace
}  // namespace tavlix::rl
