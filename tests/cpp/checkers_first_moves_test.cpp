// The 8 x 8 game answers steps, refusals, the verdict and the first moves
// from the first stage of generation, and builds its full lists only when
// asked. Every answer must be the one the full lists give: here against the
// earlier implementation (checkers_reference/), on positions from random
// play and on random boards (kings, dense boards, pieces on the light
// squares, pieces of a third player, no moves at all), every query asked
// before the lists are built, after every move.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <string>
#include <thread>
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int runs_divisor = 4;
#else
constexpr int runs_divisor = 1;
#endif

// A position: the player index to move and the 64 squares, row 0 first:
// '.' empty, 'r'/'R' man/king of player 1, 'b'/'B' of player 2, 'x'/'X' of
// player 3 (whom neither player is).
struct Position {
  std::uint64_t player;
  std::string squares;
};

std::uint32_t owner_of(char c) {
  return c == 'r' || c == 'R' ? 1 : c == 'b' || c == 'B' ? 2 : 3;
}
bool is_king_char(char c) {
  return c == 'R' || c == 'B' || c == 'X';
}

now::Game now_game(const Position& p) {
  std::vector<now::OwnedTile> tiles;
  for (const char c : p.squares) {
    if (c == '.')
      tiles.push_back(now::empty_tile());
    else if (is_king_char(c))
      tiles.push_back(now::occupied_tile(now::KingPiece::create(owner_of(c))));
    else
      tiles.push_back(now::occupied_tile(now::ManPiece::create(owner_of(c))));
  }
  return now::Game(now::Board::from_tiles(8, 8, std::move(tiles)), p.player);
}

ref::Game ref_game(const Position& p) {
  std::vector<ref::OwnedTile> tiles;
  for (const char c : p.squares) {
    if (c == '.')
      tiles.push_back(ref::empty_tile());
    else if (is_king_char(c))
      tiles.push_back(ref::occupied_tile(ref::KingPiece::create(owner_of(c))));
    else
      tiles.push_back(ref::occupied_tile(ref::ManPiece::create(owner_of(c))));
  }
  return ref::Game(ref::Board::from_tiles(8, 8, std::move(tiles)), p.player);
}

Position position_of(const now::Game& game) {
  Position p{game.current_player(), std::string(64, '.')};
  for (std::uint64_t i = 0; i < 64; ++i) {
    const now::Piece* piece = game.board().piece_at({i / 8, i % 8});
    if (piece == nullptr) continue;
    const bool king = piece->get_type() == now::PieceKind::King;
    const std::uint32_t id = piece->get_player_id();
    p.squares[i] = id == 1 ? (king ? 'R' : 'r') : id == 2 ? (king ? 'B' : 'b') : (king ? 'X' : 'x');
  }
  return p;
}

std::uint32_t cell_of(ref::BoardPosition p) {
  return static_cast<std::uint32_t>(p.row * 8 + p.column);
}

// The direction index (as in FirstMoves::offsets) from one square to
// another a diagonal step or jump away.
unsigned direction(std::uint32_t from, std::uint32_t to) {
  const bool up = to > from;
  const bool right = to % 8 > from % 8;
  return (up ? 2u : 0u) + (right ? 1u : 0u);
}

// The first stage as the reference's full lists give it.
now::FirstMoves expected_first(const ref::Game& game) {
  now::FirstMoves first;
  for (const ref::SimpleMove& m : game.simple_moves()) {
    const std::uint32_t from = cell_of(m.from), to = cell_of(m.to);
    first.steps[direction(from, to)] |= std::uint64_t{1} << from;
  }
  for (const ref::JumpMove& tree : game.jump_moves()) {
    for (const ref::JumpMove& jump : tree.next_jumps) {
      const std::uint32_t from = cell_of(tree.position), to = cell_of(jump.position);
      first.jumps[direction(from, to)] |= std::uint64_t{1} << from;
    }
  }
  return first;
}

using Pairs = std::vector<std::pair<std::uint32_t, std::uint32_t>>;

// The first moves in list order from the reference: every first jump of
// every tree (or only each tree's first), else every simple move.
Pairs expected_first_moves(const ref::Game& game, bool one_per_tree) {
  Pairs moves;
  for (const ref::JumpMove& tree : game.jump_moves()) {
    for (const ref::JumpMove& jump : tree.next_jumps) {
      moves.emplace_back(cell_of(tree.position), cell_of(jump.position));
      if (one_per_tree) break;
    }
  }
  if (game.jump_moves().empty())
    for (const ref::SimpleMove& m : game.simple_moves())
      moves.emplace_back(cell_of(m.from), cell_of(m.to));
  return moves;
}

// Both full lists, the board and the turn, in one text.
template <class Game>
std::string describe(const Game& game) {
  std::string out = "player " + std::to_string(game.current_player()) + " board ";
  const std::uint64_t columns = game.board().columns();
  for (std::uint64_t i = 0; i < game.board().rows() * columns; ++i) {
    const auto* piece = game.board().get_tile(i / columns, i % columns).get_piece();
    out += piece == nullptr ? "."
                            : std::to_string(piece->get_player_id()) +
                                  (static_cast<int>(piece->get_type()) == 1 ? "K" : "M");
  }
  return out + " simple " + simple_text(game.simple_moves()) + " jumps " +
         trees_text(game.jump_moves());
}

// A move named as Checkers::step names it: by the action's two squares, a
// simple move when they are a diagonal step apart, else a one-jump capture.
template <class Game, class Position, class SimpleMove>
std::string apply_action(Game& game, std::uint64_t action) {
  const std::uint64_t from_row = action / 128;
  const Position from{from_row, 2 * ((action / 32) % 4) + from_row % 2};
  const std::uint64_t to_row = (action / 4) % 8;
  const Position to{to_row, 2 * (action % 4) + to_row % 2};
  const auto distance = [](std::uint64_t a, std::uint64_t b) { return a > b ? a - b : b - a; };
  if (distance(from.row, to.row) == 1 && distance(from.column, to.column) == 1)
    return debug_name(game.apply_simple_move(SimpleMove{from, to}));
  const std::array<Position, 2> path{from, to};
  return debug_name(game.apply_jump_move(path));
}

std::string apply_now(now::Game& game, std::uint64_t action) {
  return apply_action<now::Game, now::BoardPosition, now::SimpleMove>(game, action);
}
std::string apply_ref(ref::Game& game, std::uint64_t action) {
  return apply_action<ref::Game, ref::BoardPosition, ref::SimpleMove>(game, action);
}

// A step or first jump on the reference, by its two squares.
ref::MoveResult apply_first(ref::Game& game, ref::BoardPosition from, ref::BoardPosition to) {
  const std::uint64_t rows = from.row > to.row ? from.row - to.row : to.row - from.row;
  if (rows == 1) return game.apply_simple_move({from, to});
  const std::array<ref::BoardPosition, 2> path{from, to};
  return game.apply_jump_move(path);
}

// Everything the game answers from its first stage, asked of `fresh` (whose
// lists are not built), against the reference in the same position.
void expect_first_stage(const now::Game& fresh, const ref::Game& theirs, const std::string& where) {
  SCOPED_TRACE(where);
  const now::Player player = fresh.players()[fresh.current_player()];
  ASSERT_NE(fresh.first_moves(), nullptr);
  const now::FirstMoves first = *fresh.first_moves();
  // The sets the game keeps move by move are those of its board.
  ASSERT_EQ(first, now::find_first_moves_8x8(fresh.board(), player.id, player.toward_row_zero));
  ASSERT_EQ(first, expected_first(theirs));
  ASSERT_EQ(fresh.is_over(), theirs.is_over());
  ASSERT_EQ(fresh.must_jump(), !theirs.jump_moves().empty());
  for (const bool one_per_tree : {false, true}) {
    Pairs seen;
    const auto visit = [&](std::uint32_t from, std::uint32_t to) { seen.emplace_back(from, to); };
    if (one_per_tree)
      fresh.for_each_first_move<true>(visit);
    else
      fresh.for_each_first_move(visit);
    ASSERT_EQ(seen, expected_first_moves(theirs, one_per_tree)) << "one per tree " << one_per_tree;
  }
  std::vector<now::CellMove> listed(now::FirstMoves::list_room);
  listed.resize(first.list(listed.data()));
  Pairs listed_pairs;
  for (const now::CellMove& m : listed) listed_pairs.emplace_back(m.from, m.to);
  ASSERT_EQ(listed_pairs, expected_first_moves(theirs, false));
}

// Every action of the 1,024 and some past them, each on a copy of `fresh`,
// against the reference: the same result, and after an accepted one the
// same position and lists, the first stage checked before the lists.
void expect_every_action(const now::Game& fresh, const Position& p, const std::string& where,
                         std::mt19937_64& rng) {
  ref::Game theirs = ref_game(p);
  std::vector<std::uint64_t> actions(1024);
  for (std::uint64_t a = 0; a < 1024; ++a) actions[a] = a;
  for (int i = 0; i < 8; ++i) actions.push_back(1024 + rng() % 8192);
  actions.push_back(rng());
  for (const std::uint64_t action : actions) {
    now::Game mine = fresh;
    const std::string result = apply_now(mine, action);
    ASSERT_EQ(result, apply_ref(theirs, action)) << where << " action " << action;
    if (result == "IllegalMove" || result == "MustTakeJump") continue;
    expect_first_stage(mine, theirs, where + " after action " + std::to_string(action));
    ASSERT_EQ(describe(mine), describe(theirs)) << where << " action " << action;
    theirs = ref_game(p);
  }
}

// Plays `plies` random first moves from `p`, checking the first stage of
// every position before anything builds the lists, every action every
// `every` plies, and the lists themselves after. Returns the positions met.
int play_and_check(const Position& p, int plies, int every, std::mt19937_64& rng,
                   const std::string& name) {
  now::Game mine = now_game(p);
  ref::Game theirs = ref_game(p);
  int positions = 0;
  for (int ply = 0; ply <= plies; ++ply) {
    const std::string where = name + " ply " + std::to_string(ply);
    expect_first_stage(mine, theirs, where);
    if (::testing::Test::HasFailure()) return positions;
    if (every > 0 && ply % every == 0) {
      expect_every_action(mine, position_of(mine), where, rng);
      if (::testing::Test::HasFailure()) return positions;
    }
    ++positions;
    if (mine.is_over()) break;
    // A first move drawn from the game's own listing, applied by action on
    // both.
    Pairs moves;
    mine.for_each_first_move(
        [&](std::uint32_t from, std::uint32_t to) { moves.emplace_back(from, to); });
    const auto [from, to] = moves[rng() % moves.size()];
    const std::uint64_t action =
        32 * now::Checkers::square({from / 8, from % 8}) + now::Checkers::square({to / 8, to % 8});
    // Every third move is played unchecked, as the environment plays the
    // actions it has checked; the others by action, or for pieces on the
    // light squares (which have no action of their own) through the Game
    // API.
    if (ply % 3 == 2) {
      const std::uint32_t winner = mine.play_first_move(from, to);
      const std::string theirs_result =
          ref::debug_name(apply_first(theirs, {from / 8, from % 8}, {to / 8, to % 8}));
      EXPECT_EQ(winner == 0 ? "Accepted" : "Won(" + std::to_string(winner) + ")", theirs_result)
          << where;
    } else if ((from / 8 + from % 8) % 2 == 0) {
      EXPECT_EQ(apply_now(mine, action), apply_ref(theirs, action)) << where;
    } else {
      const bool jump = (from > to ? from - to : to - from) > 9;
      if (jump) {
        const std::array<now::BoardPosition, 2> a{{{from / 8, from % 8}, {to / 8, to % 8}}};
        const std::array<ref::BoardPosition, 2> b{{{from / 8, from % 8}, {to / 8, to % 8}}};
        EXPECT_EQ(now::debug_name(mine.apply_jump_move(a)),
                  ref::debug_name(theirs.apply_jump_move(b)));
      } else {
        EXPECT_EQ(now::debug_name(mine.apply_simple_move({{from / 8, from % 8}, {to / 8, to % 8}})),
                  ref::debug_name(theirs.apply_simple_move({{from / 8, from % 8}, {to / 8, to % 8}})));
      }
    }
    // The lists of the position the move left: on every other ply built by
    // the game itself, so that the next move is made from a game with its
    // lists built; on the others through a copy, the game keeping its lists
    // unbuilt.
    if (ply % 2 == 1) {
      EXPECT_EQ(describe(mine), describe(theirs)) << where;
    } else {
      const now::Game copy = mine;
      EXPECT_EQ(describe(copy), describe(theirs)) << where;
    }
  }
  return positions;
}

Position random_position(std::mt19937_64& rng) {
  // Density from sparse to full; a third player's pieces now and then;
  // pieces on any square, light ones included, in some of the boards.
  const unsigned density = 1 + rng() % 5;
  const bool light_squares = rng() % 3 == 0;
  const bool third_player = rng() % 4 == 0;
  const std::string kinds = third_player ? "rRbBxX" : "rRbB";
  Position p{rng() % 2, std::string(64, '.')};
  for (std::uint64_t i = 0; i < 64; ++i) {
    if (!light_squares && (i / 8 + i % 8) % 2 == 1) continue;
    if (rng() % density == 0) p.squares[i] = kinds[rng() % kinds.size()];
  }
  return p;
}

// Rows drawn top-down, as the display draws them.
Position drawn(std::uint64_t player, const std::vector<std::string>& top_down) {
  Position p{player, ""};
  for (auto line = top_down.rbegin(); line != top_down.rend(); ++line) p.squares += *line;
  return p;
}

TEST(CheckersFirstMoves, RandomGamesFromTheStart) {
  std::mt19937_64 rng(21);
  const Position start = position_of(now::Game());
  int positions = 0;
  for (int game = 0; game < 120 / runs_divisor; ++game) {
    positions += play_and_check(start, 300, 9, rng, "game " + std::to_string(game));
    if (HasFailure()) return;
  }
  EXPECT_GT(positions, 5000 / runs_divisor);
}

TEST(CheckersFirstMoves, RandomBoards) {
  std::mt19937_64 rng(22);
  for (int board = 0; board < 600 / runs_divisor; ++board) {
    play_and_check(random_position(rng), 40, 4, rng, "board " + std::to_string(board));
    if (HasFailure()) return;
  }
}

struct HandMade {
  const char* name;
  Position position;
};

void PrintTo(const HandMade& c, std::ostream* out) {
  *out << c.name;
}

class CheckersFirstMovesHandMade : public ::testing::TestWithParam<HandMade> {};

TEST_P(CheckersFirstMovesHandMade, SameAsTheFullLists) {
  std::mt19937_64 rng(3);
  play_and_check(GetParam().position, 30, 1, rng, GetParam().name);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckersFirstMovesHandMade,
    ::testing::Values(
        // A king that can run a loop of captures back to its own square.
        HandMade{"KingLoop", drawn(0, {"........", "........", "...b.b..", "........", "...b.b..",
                                       "....R...", "........", "........"})},
        // Men of player 2 capturing towards row 0, a chain and a crowning.
        HandMade{"ChainToTheFarRow", drawn(1, {"........", "..b.....", ".r......", "........",
                                               "...r....", "........", ".r......", "........"})},
        // Every square full: no step and no jump for anyone.
        HandMade{"FullBoard", drawn(0, {"bbbbbbbb", "bbbbbbbb", "bbbbbbbb", "bbbbbbbb",
                                        "rrrrrrrr", "rrrrrrrr", "rrrrrrrr", "rrrrrrrr"})},
        // The player to move has no piece.
        HandMade{"NoPieces", drawn(0, {"b.......", "........", "........", "........", "........",
                                       "........", "........", "........"})},
        // Blocked men: pieces, but no move.
        HandMade{"BlockedMen", drawn(0, {"........", "........", "........", "........", "b.b.b.b.",
                                         ".r.r.r.r", "b.b.b.b.", ".r.r.r.r"})},
        // A king among opposing men on every other square: wide trees.
        HandMade{"KingInALattice", drawn(0, {"........", ".b.b.b.b", "........", ".b.b.b.b",
                                             "....R...", ".b.b.b.b", "........", ".b.b.b.b"})},
        // Pieces on the edges, where a step or jump would wrap a row.
        HandMade{"EdgesDoNotWrap", drawn(0, {"B......b", "r......r", ".b....b.", "R......R",
                                             "b......b", ".r....r.", "b......B", "R......r"})},
        // A third player's pieces: opponents to both.
        HandMade{"ThirdPlayer", drawn(1, {"........", "..b.....", "...x....", "....X...",
                                          "..x.....", ".B......", "x.......", "........"})}),
    [](const auto& info) { return std::string(info.param.name); });

// Moves named with squares off the board or not a step or jump apart, and
// capture paths of every length, through the Game API before the lists are
// built: the refusals and faults of the full lists.
TEST(CheckersFirstMoves, OddRequestsBeforeTheListsAreBuilt) {
  std::mt19937_64 rng(9);
  const std::vector<now::BoardPosition> squares = {
      {0, 0}, {1, 1}, {2, 2}, {2, 0}, {3, 3}, {7, 7}, {8, 0}, {0, 8}, {9, 9}, {~0ull, 1}, {1, ~0ull}};
  int tried = 0;
  for (int round = 0; round < 200 / runs_divisor; ++round) {
    const Position p = random_position(rng);
    for (const now::BoardPosition a : squares) {
      for (const now::BoardPosition b : squares) {
        now::Game mine = now_game(p);
        ref::Game theirs = ref_game(p);
        ASSERT_EQ(now::debug_name(mine.apply_simple_move({a, b})),
                  ref::debug_name(theirs.apply_simple_move({{a.row, a.column}, {b.row, b.column}})));
        ++tried;
      }
    }
    // Capture paths: every prefix of a random path down each tree, one
    // square too many, and the empty path, each on a fresh game.
    const now::Game lists_from = now_game(p);
    for (const now::JumpMove& tree : lists_from.jump_moves()) {
      std::vector<now::BoardPosition> path{tree.position};
      for (const now::JumpMove* node = &tree; !node->next_jumps.empty();) {
        node = &node->next_jumps[rng() % node->next_jumps.size()];
        path.push_back(node->position);
      }
      path.push_back(path.back());
      for (std::size_t length = 0; length <= path.size(); ++length) {
        now::Game mine = now_game(p);
        ref::Game theirs = ref_game(p);
        std::vector<now::BoardPosition> a(path.begin(), path.begin() + static_cast<std::ptrdiff_t>(length));
        std::vector<ref::BoardPosition> b;
        for (const now::BoardPosition s : a) b.push_back({s.row, s.column});
        std::string mine_result, theirs_result;
        try {
          mine_result = now::debug_name(mine.apply_jump_move(a));
        } catch (const tavlix::Fault& fault) {
          mine_result = "fault: " + fault.message();
        }
        try {
          theirs_result = ref::debug_name(theirs.apply_jump_move(b));
        } catch (const tavlix::Fault& fault) {
          theirs_result = "fault: " + fault.message();
        }
        ASSERT_EQ(mine_result, theirs_result) << "path length " << length;
        ASSERT_EQ(describe(mine), describe(theirs)) << "path length " << length;
        if (mine.first_moves() != nullptr) expect_first_stage(mine, theirs, "after a path");
        ++tried;
      }
    }
  }
  EXPECT_GT(tried, 20000 / runs_divisor);
}

// Copies carry the position and its moves whether or not the lists were
// built; a game moved from is left with no moves.
TEST(CheckersFirstMoves, CopiesAndMoves) {
  std::mt19937_64 rng(17);
  for (int round = 0; round < 100; ++round) {
    const Position p = random_position(rng);
    const std::string expected = describe(ref_game(p));
    const now::Game unbuilt = now_game(p);
    now::Game built = now_game(p);
    built.move_lists();
    for (const now::Game* source : std::array<const now::Game*, 2>{&unbuilt, &built}) {
      now::Game copy(*source);
      now::Game assigned = now_game(random_position(rng));
      assigned.move_lists();
      assigned = *source;
      ASSERT_EQ(describe(copy), expected);
      ASSERT_EQ(describe(assigned), expected);
      ASSERT_EQ(*assigned.first_moves(), *source->first_moves());
      now::Game moved(std::move(copy));
      ASSERT_EQ(describe(moved), expected);
      EXPECT_TRUE(copy.is_over());
      EXPECT_FALSE(copy.must_jump());
      EXPECT_EQ(copy.first_moves(), nullptr);
      EXPECT_TRUE(copy.simple_moves().empty());
      EXPECT_TRUE(copy.jump_moves().empty());
    }
    EXPECT_EQ(describe(unbuilt), expected);
  }
}

// The unchecked move is for the squares of the 8 x 8 board only: anything
// else faults and changes nothing.
TEST(CheckersFirstMoves, UncheckedMoveOutsideTheBoardFaults) {
  struct Case {
    std::uint64_t size;
    std::uint32_t from, to;
  };
  for (const Case c : {Case{8, 64, 55}, Case{8, 9, 64}, Case{8, 200, 0}, Case{10, 20, 31},
                       Case{3, 0, 4}}) {
    std::vector<std::uint8_t> codes(c.size * c.size, 0);
    codes[0] = 1;
    codes[c.size + 1] = 3;
    now::Game game(now::Board::from_cells(c.size, c.size, codes), 0);
    const now::Game before = game;
    std::string message;
    try {
      game.play_first_move(c.from, c.to);
    } catch (const tavlix::Fault& fault) {
      message = fault.message();
    }
    EXPECT_EQ(message, "a first move is played on the squares of the 8 x 8 board")
        << c.size << " " << c.from << " " << c.to;
    EXPECT_EQ(describe(game), describe(before));
  }
}

// One const game read from many threads at once, its lists built by the
// first that asks: every thread sees the whole lists, and copies taken
// meanwhile play on alone.
TEST(CheckersFirstMoves, OneGameReadFromManyThreads) {
  std::mt19937_64 rng(31);
  std::vector<Position> positions;
  for (int i = 0; i < 64; ++i) positions.push_back(random_position(rng));
  std::vector<std::string> expected;
  for (const Position& p : positions) expected.push_back(describe(ref_game(p)));
  for (int round = 0; round < 20 / runs_divisor; ++round) {
    std::vector<now::Game> games;
    for (const Position& p : positions) games.push_back(now_game(p));
    const std::vector<now::Game>& shared = games;
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < 8; ++t) {
      threads.emplace_back([&, t] {
        for (std::size_t k = 0; k < shared.size(); ++k) {
          const std::size_t i = (k * 7 + t * 13) % shared.size();
          now::Game copy = shared[i];
          if (describe(shared[i]) != expected[i]) ++mismatches;
          if (describe(copy) != expected[i]) ++mismatches;
        }
      });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(mismatches.load(), 0);
  }
}

}  // namespace
