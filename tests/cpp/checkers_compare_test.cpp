// The checkers core against its earlier implementation (checkers_reference/),
// which kept the board as polymorphic tiles and the captures as nested
// trees: both must give the same move lists in the same order, the same
// capture trees, verdicts, refusals, observations, states and pictures, on
// hand-made positions, on odd board shapes and after every step of many
// random games.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "checkers/checkers.hpp"
#include "checkers_reference/checkers.hpp"
#include "checkers_texts.hpp"
#include "common/fault.hpp"

namespace {

namespace now = tavlix::checkers;
namespace ref = tavlix::checkers_reference;
using now::testing::simple_text;
using now::testing::trees_text;
using now::testing::write_tree;
using now::IntBoard;

// Under the sanitizers every step costs several times more; fewer random
// games there still cover tens of thousands of positions.
#if defined(__SANITIZE_ADDRESS__)
constexpr int games_divisor = 4;
#else
constexpr int games_divisor = 1;
#endif

// A position as set_state takes it: the player index to move and the codes
// 0 to 4 of every square, row 0 first.
struct Position {
  std::uint64_t player;
  IntBoard rows;
};

Position position_of(const now::Game& game) {
  const now::Board& board = game.board();
  Position position{game.current_player(), {}};
  for (std::uint64_t row = 0; row < board.rows(); ++row) {
    auto& line = position.rows.emplace_back();
    for (std::uint64_t column = 0; column < board.columns(); ++column)
      line.push_back(board.cell(row * board.columns() + column));
  }
  return position;
}

// Rows drawn top-down as the display draws them ('.', 'r', 'R', 'b', 'B').
Position drawn(std::uint64_t player, std::vector<std::string> top_down) {
  Position position{player, {}};
  for (auto line = top_down.rbegin(); line != top_down.rend(); ++line) {
    auto& row = position.rows.emplace_back();
    for (const char c : *line)
      row.push_back(static_cast<std::uint8_t>(std::string(".rRbB").find(c)));
  }
  return position;
}

// Everything a game shows: whose turn, both move lists in full, the verdict.
template <class Game>
std::string describe(const Game& game) {
  return "player " + std::to_string(game.current_player()) + " over " +
         std::to_string(game.is_over()) + "\nsimple " + simple_text(game.simple_moves()) +
         "\njumps " + trees_text(game.jump_moves());
}

template <class Board>
std::string picture_of(const Board& board) {
  std::string out;
  for (std::uint64_t row = 0; row < board.rows(); ++row) {
    for (std::uint64_t column = 0; column < board.columns(); ++column) {
      const auto* piece = board.get_tile(row, column).get_piece();
      out += piece == nullptr ? "."
                              : std::to_string(piece->get_player_id()) +
                                    (static_cast<int>(piece->get_type()) == 1 ? "K" : "M");
    }
    out += "/";
  }
  return out;
}

void expect_same(const now::Checkers& mine, const ref::Checkers& theirs, const std::string& where) {
  SCOPED_TRACE(where);
  ASSERT_EQ(describe(mine.game()), describe(theirs.game()));
  ASSERT_EQ(picture_of(mine.game().board()), picture_of(theirs.game().board()));
  ASSERT_EQ(mine.legal_actions(), theirs.legal_actions());
  ASSERT_EQ(mine.get_observation().nested(), theirs.get_observation().nested());
  ASSERT_EQ(mine.get_state(), theirs.get_state());
  ASSERT_EQ(mine.to_play(), theirs.to_play());
  ASSERT_EQ(mine.render(), theirs.render());
}

std::string result_text(now::MoveResult r) {
  return now::debug_name(r);
}
std::string result_text(ref::MoveResult r) {
  return ref::debug_name(r);
}

struct Pair {
  now::Checkers mine;
  ref::Checkers theirs;

  void install(const Position& p) {
    mine.set_state(p.player, p.rows);
    theirs.set_state(p.player, p.rows);
  }
  // Steps both with `action`; the results must agree.
  bool step(std::uint64_t action, const std::string& where) {
    const now::MoveResult a = mine.step(action);
    const ref::MoveResult b = theirs.step(action);
    EXPECT_EQ(result_text(a), result_text(b)) << where << " action " << action;
    EXPECT_EQ(now::refusal_message(a), ref::refusal_message(b));
    return !a.refused();
  }
};

// Actions worth trying in a position: every legal one, the simple moves
// that captures forbid, then a spread of others, refused or not.
std::vector<std::uint64_t> probe_actions(const now::Checkers& env, std::mt19937_64& rng) {
  std::vector<std::uint64_t> actions = env.legal_actions();
  for (const now::SimpleMove m : env.game().simple_moves())
    actions.push_back(now::Checkers::simple_move_to_action(m));
  for (const now::JumpMove& tree : env.game().jump_moves())
    for (const now::JumpMove& child : tree.next_jumps)
      actions.push_back(32 * now::Checkers::square(tree.position) +
                        now::Checkers::square(child.position));
  for (int i = 0; i < 12; ++i) actions.push_back(rng() % 1024);
  actions.push_back(1024 + rng() % 4096);
  actions.push_back(rng());
  return actions;
}

// Tries every probe action on the pair in position `p`, restoring the
// position after each accepted one, and compares after each.
void probe(Pair& pair, const Position& p, std::mt19937_64& rng, const std::string& where) {
  for (const std::uint64_t action : probe_actions(pair.mine, rng)) {
    const bool accepted = pair.step(action, where);
    expect_same(pair.mine, pair.theirs, where + " after probe " + std::to_string(action));
    if (accepted) pair.install(p);
  }
}

// Plays random legal actions on both until the game ends or `cap` steps,
// comparing everything after every step and probing some positions. On odd
// boards a listed action may name other squares than the move it came from
// (the numbering is that of the 8 x 8 board) and be refused; then both must
// refuse it, and another is tried. Returns the number of such refusals.
int play_along(Pair& pair, std::mt19937_64& rng, int cap, int probe_every,
               const std::string& name) {
  int refused = 0;
  for (int step = 0; step < cap; ++step) {
    const std::string where = name + " step " + std::to_string(step);
    expect_same(pair.mine, pair.theirs, where);
    if (::testing::Test::HasFailure()) return refused;
    if (probe_every > 0 && step % probe_every == 0)
      probe(pair, position_of(pair.mine.game()), rng, where);
    auto actions = pair.mine.legal_actions();
    bool moved = false;
    while (!moved && !actions.empty()) {
      const std::size_t pick = rng() % actions.size();
      moved = pair.step(actions[pick], where);
      refused += moved ? 0 : 1;
      actions.erase(actions.begin() + static_cast<std::ptrdiff_t>(pick));
    }
    if (!moved) break;
  }
  return refused;
}

TEST(CheckersAgainstReference, RandomGamesFromTheStart) {
  std::mt19937_64 rng(13);
  Pair pair;
  for (int game = 0; game < 250 / games_divisor; ++game) {
    pair.mine.reset();
    pair.theirs.reset();
    // From the start every listed action names its own move.
    EXPECT_EQ(play_along(pair, rng, 400, 7, "game " + std::to_string(game)), 0);
    if (HasFailure()) return;
  }
}

// Random boards of many shapes, pieces on any square (odd ones too) and
// either player to move, then played out.
TEST(CheckersAgainstReference, RandomOddBoards) {
  std::mt19937_64 rng(4);
  Pair pair;
  for (int board = 0; board < 600 / games_divisor; ++board) {
    // Half of them 8 x 8, with pieces on odd squares too.
    const bool eight = board % 2 == 0;
    const std::uint64_t rows = eight ? 8 : 1 + rng() % 11;
    const std::uint64_t columns = eight ? 8 : 1 + rng() % 11;
    const unsigned density = 2 + rng() % 6;  // one square in `density` holds a piece
    Position p{rng() % 2, IntBoard(rows, std::vector<std::uint8_t>(columns))};
    for (auto& row : p.rows)
      for (auto& code : row)
        code = rng() % density == 0 ? static_cast<std::uint8_t>(1 + rng() % 4) : 0;
    pair.install(p);
    play_along(pair, rng, 200, 3, "board " + std::to_string(board));
    if (HasFailure()) return;
  }
}

now::Game game_of(const Position& p) {
  std::vector<std::uint8_t> codes;
  for (const auto& row : p.rows) codes.insert(codes.end(), row.begin(), row.end());
  return now::Game(now::Board::from_cells(p.rows.size(), p.rows[0].size(), codes), p.player);
}

ref::Game reference_game(const Position& p) {
  std::vector<ref::OwnedTile> tiles;
  for (const auto& row : p.rows) {
    for (const std::uint8_t code : row) {
      if (code == 0)
        tiles.push_back(ref::empty_tile());
      else if (code % 2 == 1)
        tiles.push_back(ref::occupied_tile(ref::ManPiece::create((code + 1) / 2)));
      else
        tiles.push_back(ref::occupied_tile(ref::KingPiece::create(code / 2)));
    }
  }
  return ref::Game(ref::Board::from_tiles(p.rows.size(), p.rows[0].size(), std::move(tiles)),
                   p.player);
}

// The result of a move, or the message of the fault it raised.
template <class Move>
std::string outcome(Move move) {
  try {
    return result_text(move());
  } catch (const tavlix::Fault& fault) {
    return "fault: " + fault.message();
  }
}

// Captures along longer paths, through the game itself (the environment
// only ever passes one jump): every prefix of a random root-to-leaf path of
// every tree, the empty path, and one square too many.
TEST(CheckersAgainstReference, CapturePathsOfEveryLength) {
  std::mt19937_64 rng(99);
  now::Checkers env;
  int paths = 0;
  for (int game = 0; game < 300 / games_divisor; ++game) {
    env.reset();
    for (int step = 0; step < 300 && !env.game().is_over(); ++step) {
      const Position p = position_of(env.game());
      for (const now::JumpMove& tree : env.game().jump_moves()) {
        std::vector<now::BoardPosition> path{tree.position};
        for (const now::JumpMove* node = &tree; !node->next_jumps.empty();) {
          node = &node->next_jumps[rng() % node->next_jumps.size()];
          path.push_back(node->position);
        }
        for (std::size_t length = 0; length <= path.size() + 1; ++length) {
          std::vector<now::BoardPosition> prefix(path.begin(),
                                                 path.begin() + std::min(length, path.size()));
          if (length > path.size()) prefix.push_back(path.back());
          std::vector<ref::BoardPosition> theirs_path;
          for (const auto& square : prefix) theirs_path.push_back({square.row, square.column});
          now::Game mine = game_of(p);
          ref::Game theirs = reference_game(p);
          ASSERT_EQ(outcome([&] { return mine.apply_jump_move(prefix); }),
                    outcome([&] { return theirs.apply_jump_move(theirs_path); }))
              << "path length " << length;
          ASSERT_EQ(describe(mine), describe(theirs)) << "path length " << length;
          ASSERT_EQ(picture_of(mine.board()), picture_of(theirs.board()));
          ++paths;
        }
      }
      const auto actions = env.legal_actions();
      env.step(actions[rng() % actions.size()]);
    }
  }
  EXPECT_GT(paths, 1000 / games_divisor);
}

struct HandMade {
  const char* name;
  Position position;
};

void PrintTo(const HandMade& c, std::ostream* out) {
  *out << c.name;
}

class CheckersHandMadeAgainstReference : public ::testing::TestWithParam<HandMade> {};

TEST_P(CheckersHandMadeAgainstReference, SameListsAndPlay) {
  std::mt19937_64 rng(1);
  Pair pair;
  pair.install(GetParam().position);
  play_along(pair, rng, 60, 1, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckersHandMadeAgainstReference,
    ::testing::Values(
        HandMade{"CaptureExample", drawn(0, {".......b", "........", "........", "........",
                                             ".b.b....", "..r.....", "........", "r......."})},
        HandMade{"KingLoop", drawn(0, {"........", "........", "...b.b..", "........", "...b.b..",
                                       "....R...", "........", "........"})},
        HandMade{"ChainAndCrown", drawn(0, {"........", "..b.....", ".r......", "........",
                                            "...b....", "..r.....", ".b......", "........"})},
        HandMade{"BlockedLastPiece", drawn(0, {"........", "........", "........", "........",
                                               "........", "..r.....", ".b.R....", "r......."})},
        HandMade{"Player2ToMoveWithKings",
                 drawn(1, {"..B.....", ".r.r....", "........", ".r.r.B..", "B.......", ".r...r..",
                           "........", "...R...."})},
        HandMade{"MirroredStart", drawn(0, {"r.r.r.r.", ".r.r.r.r", "r.r.r.r.", "........",
                                            "........", ".b.b.b.b", "b.b.b.b.", ".b.b.b.b"})},
        HandMade{"ThreeByThree", drawn(1, {"..b", "...", "..."})},
        HandMade{"NoColumns", Position{1, IntBoard(1)}},
        HandMade{"TenRows", drawn(0, {"B.......", "........", ".r......", "b.b.....", "........",
                                      "........", "........", "...b....", "..R.....", ".R......"})},
        HandMade{"KingInALattice", drawn(0, {"........", ".b.b.b.b", "........", ".b.b.b.b",
                                             "....R...", ".b.b.b.b", "........", ".b.b.b.b"})},
        HandMade{"OneColumn", drawn(0, {"b", ".", "r"})},
        HandMade{"WideRow", drawn(0, {".b.b.b.b.b.b.b", "R.r.r.r.r.r.r."})}),
    [](const auto& info) { return std::string(info.param.name); });

// A king in a dense lattice of opposing men on a large board: the trees are
// cut by the shared budget, and must be cut at the same nodes.
TEST(CheckersAgainstReference, LatticeCutByTheBudget) {
  constexpr std::uint64_t size = 33;
  Position p{0, IntBoard(size, std::vector<std::uint8_t>(size))};
  for (std::uint64_t row = 1; row < size; row += 2)
    for (std::uint64_t column = 1; column < size; column += 2) p.rows[row][column] = 3;
  p.rows[16][16] = 2;
  p.rows[0][0] = 1;
  p.rows[2][2] = 2;
  Pair pair;
  pair.install(p);
  expect_same(pair.mine, pair.theirs, "lattice");
  EXPECT_GT(pair.mine.game().move_lists().jump_nodes.size(), now::deep_jump_budget);
}

// The per-piece generators, for every square and both players and
// directions, on positions from random play.
TEST(CheckersAgainstReference, PerPieceGenerators) {
  std::mt19937_64 rng(5);
  now::Checkers env;
  for (int game = 0; game < 20 / games_divisor; ++game) {
    env.reset();
    for (int step = 0; step < 200 && !env.game().is_over(); ++step) {
      const Position p = position_of(env.game());
      ref::Checkers theirs_env;
      theirs_env.set_state(p.player, p.rows);
      const now::Board& mine = env.game().board();
      const ref::Board& theirs = theirs_env.game().board();
      for (std::uint64_t row = 0; row < 8; ++row) {
        for (std::uint64_t column = 0; column < 8; ++column) {
          for (const bool toward_zero : {false, true})
            ASSERT_EQ(
                simple_text(now::find_simple_moves_for_man(mine, toward_zero, row, column)),
                simple_text(ref::find_simple_moves_for_man(theirs, toward_zero, row, column)));
          ASSERT_EQ(simple_text(now::find_simple_moves_for_king(mine, row, column)),
                    simple_text(ref::find_simple_moves_for_king(theirs, row, column)));
          for (const std::uint32_t id : {1u, 2u, 3u}) {
            std::string a, b;
            write_tree(now::find_jump_moves_for_king(mine, id, row, column), a);
            write_tree(ref::find_jump_moves_for_king(theirs, id, row, column), b);
            ASSERT_EQ(a, b);
            for (const int forward : {-1, +1}) {
              now::JumpMove mine_root{{row, column}, {}};
              ref::JumpMove theirs_root{{row, column}, {}};
              for (const int side : {-1, +1}) {
                now::try_jump_moves_for_man(mine, id, forward, side, mine_root);
                ref::try_jump_moves_for_man(theirs, id, forward, side, theirs_root);
              }
              std::string c, d;
              write_tree(mine_root, c);
              write_tree(theirs_root, d);
              ASSERT_EQ(c, d);
            }
          }
        }
      }
      const auto actions = env.legal_actions();
      env.step(actions[rng() % actions.size()]);
    }
  }
}

}  // namespace
