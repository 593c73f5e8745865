/*
 * Checks the rules of checkers from the inside out: board storage and tile ownership, then move
 * generation, the turn flow of Game, the numbered actions and state exchange of Checkers, and the
 * printed picture. Positions are often drawn as eight strings with the last row first, so string i
 * is row 7 - i, and results are compared as drawn text or as position lists. Text taken before a
 * refused call and compared after it shows that nothing changed. Each test builds its own objects,
 * so the tests do not depend on their order.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "checkers/checkers/display.hpp"
#include "checkers_boards.hpp"

namespace tavlix::checkers {
namespace {

using testing::draw;
using test_support::fault_message;
using testing::picture;
using testing::state_cells;

using Path = std::vector<BoardPosition>;

}  // namespace

// GoogleTest finds these printers by argument-dependent lookup, which does not look inside an
// unnamed namespace. They therefore stand between the two unnamed blocks; moved into one, failures
// would no longer print moves in this readable form.
void PrintTo(const MoveResult& result, std::ostream* out) { *out << debug_name(result); }
void PrintTo(const BoardPosition& p, std::ostream* out) { *out << "(" << p.row << ", " << p.column << ")"; }
void PrintTo(const SimpleMove& m, std::ostream* out) {
  PrintTo(m.from, out);
  *out << "->";
  PrintTo(m.to, out);
}

namespace {

// A piece that counts its destructions, to see who releases what.
class CountedPiece final : public Piece {
 public:
  explicit CountedPiece(int& destroyed) : destroyed_(destroyed) {}
  ~CountedPiece() override { ++destroyed_; }
  std::uint32_t get_player_id() const override { return 1; }
  PieceKind get_type() const override { return PieceKind::Man; }

 private:
  // Held by reference, so the counter must outlive every board that holds such a piece.
  int& destroyed_;
};

// Every root-to-leaf path of a capture tree.
void collect_paths(const JumpMove& node, Path& prefix, std::vector<Path>& paths) {
  // The prefix is shared down the recursion: each call adds its square and takes it off before
  // returning, so siblings start from the same prefix. A node without children ends a path, so a
  // lone root gives one path holding just its own square.
  prefix.push_back(node.position);
  if (node.next_jumps.empty()) paths.push_back(prefix);
  for (const JumpMove& child : node.next_jumps) collect_paths(child, prefix, paths);
  prefix.pop_back();
}

std::vector<Path> leaf_paths(const JumpMove& root) {
  std::vector<Path> paths;
  Path prefix;
  collect_paths(root, prefix, paths);
  return paths;
}

std::size_t node_count(const JumpMove& node) {
  // The node itself counts, so a root without captures gives 1.
  std::size_t count = 1;
  for (const JumpMove& child : node.next_jumps) count += node_count(child);
  return count;
}

std::vector<BoardPosition> child_squares(const JumpMove& node) {
  // Keeps the order in which generation added the children, so comparing the result also checks
  // the order of directions.
  std::vector<BoardPosition> squares;
  for (const JumpMove& child : node.next_jumps) squares.push_back(child.position);
  return squares;
}

// ---- board ------------------------------------------------------------------

TEST(CheckersBoard, StartingPositionHasTwelveMenEachOnEvenSquares) {
  const Board board = Board::new_checkerboard(1, 2);
  ASSERT_EQ(board.tile_count(), 64u);
  for (std::uint64_t row = 0; row < 8; ++row) {
    for (std::uint64_t column = 0; column < 8; ++column) {
      const Piece* piece = board.get_tile(row, column).get_piece();
      // Men stand where row plus column is even, four to a row. Rows 0 to 2 give player 1 twelve,
      // rows 5 to 7 give player 2 twelve, and rows 3 and 4 start empty.
      const bool expected = (row + column) % 2 == 0 && (row <= 2 || row >= 5);
      ASSERT_EQ(piece != nullptr, expected) << row << "," << column;
      if (piece == nullptr) continue;
      EXPECT_EQ(piece->get_player_id(), row <= 2 ? 1u : 2u);
      EXPECT_EQ(piece->get_type(), PieceKind::Man);
    }
  }
}

TEST(CheckersBoard, EqualPlayerIdsAreRefused) {
  // A piece shows its side by its id alone, so with equal ids neither side could be told from the
  // other.
  EXPECT_EQ(fault_message([] { Board::new_checkerboard(2, 2); }),
            "Player 1 and Player 2 have the same ID: 2");
}

TEST(CheckersBoard, SizesWithoutTiles) {
  // A board may have rows and yet no columns. The last check asks for 2^40 by 2^40 tiles, a
  // product of 2^80 that 64 bits cannot hold, so it has to fault rather than wrap to a small
  // board.
  const Board board = Board::create(3, 0);
  EXPECT_EQ(board.rows(), 3u);
  EXPECT_EQ(board.columns(), 0u);
  EXPECT_EQ(board.tile_count(), 0u);
  EXPECT_FALSE(fault_message([] { Board::create(1ull << 40, 1ull << 40); }).empty());
}

TEST(CheckersBoard, IndexPastTheEndFaultsWithoutChangingTheBoard) {
  Board board = Board::new_checkerboard(1, 2);
  const std::string before = draw(board);
  // The flat index is 8 * row + column: (8, 0) and (7, 8) both give 64, and (9, 0) gives 72. In
  // the swap the first square is valid and the second is not, so both must be checked before a
  // tile moves. Row 2^61 times 8 is 2^64, which would wrap to 0; the message shows the largest
  // 64-bit value instead.
  EXPECT_EQ(fault_message([&] { board.get_tile(8, 0); }),
            "index out of bounds: the len is 64 but the index is 64");
  EXPECT_EQ(fault_message([&] { board.swap_tiles({0, 0}, {7, 8}); }),
            "index out of bounds: the len is 64 but the index is 64");
  EXPECT_EQ(fault_message([&] { board.set_tile(9, 0, empty_tile()); }),
            "index out of bounds: the len is 64 but the index is 72");
  // A flat index that would wrap past 2^64 must not land inside the board.
  EXPECT_EQ(fault_message([&] { board.get_tile(1ull << 61, 0); }),
            "index out of bounds: the len is 64 but the index is 18446744073709551615");
  EXPECT_EQ(draw(board), before);
}

TEST(CheckersBoard, ReplacingATileDestroysItsPieceOnce) {
  int destroyed = 0;
  {
    Board board = Board::create(2, 2);
    board.set_tile(0, 0, occupied_tile(std::make_unique<CountedPiece>(destroyed)));
    // A swap hands over the tiles with their pieces, so the count must stay 0 here and rise only
    // when the occupied tile is replaced.
    board.swap_tiles({0, 0}, {1, 1});
    EXPECT_EQ(board.get_tile(0, 0).get_piece(), nullptr);
    ASSERT_NE(board.get_tile(1, 1).get_piece(), nullptr);
    EXPECT_EQ(destroyed, 0);
    board.set_tile(1, 1, empty_tile());
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(board.get_tile(1, 1).get_piece(), nullptr);
    board.set_tile(0, 1, occupied_tile(std::make_unique<CountedPiece>(destroyed)));
  }
  EXPECT_EQ(destroyed, 2);  // the board released the second piece
}

TEST(CheckersBoard, ACopyOwnsPiecesOfItsOwn) {
  Board original = Board::new_checkerboard(1, 2);
  original.set_tile(3, 3, occupied_tile(KingPiece::create(2)));
  // A board owns its tiles, so the copy needs new pieces: with shared ones, clearing a square of
  // the original would leave the copy pointing at a destroyed piece. The king added above checks
  // that the copy keeps the kind of each piece and not just its owner.
  Board copy = original;
  const std::string picture_before = draw(original);
  EXPECT_EQ(draw(copy), picture_before);
  EXPECT_NE(copy.get_tile(0, 0).get_piece(), original.get_tile(0, 0).get_piece());
  original.set_tile(0, 0, empty_tile());
  original.swap_tiles({3, 3}, {4, 4});
  EXPECT_EQ(draw(copy), picture_before);
  ASSERT_NE(copy.get_tile(3, 3).get_piece(), nullptr);
  EXPECT_EQ(copy.get_tile(3, 3).get_piece()->get_type(), PieceKind::King);
  // Assignment differs from the copy above in that the target already holds tiles, which have to
  // give way to the new ones.
  copy = original;
  EXPECT_EQ(draw(copy), draw(original));
}

// ---- move generation ----------------------------------------------------------

TEST(CheckersSimpleMoves, MenStepForwardOnly) {
  const Board board = picture({
      "........",
      "........",
      "........",
      "........",
      "........",
      "r.......",
      "........",
      "........",
  });
  // The direction comes from the flag and not from the piece on the square, so the same man is
  // asked both ways. On column 0 the left step would leave the board, so each direction yields one
  // move: (3, 1) with false, (1, 1) with true.
  const auto up = find_simple_moves_for_man(board, false, 2, 0);
  ASSERT_EQ(up.size(), 1u);
  EXPECT_EQ(up[0], (SimpleMove{{2, 0}, {3, 1}}));
  const auto down = find_simple_moves_for_man(board, true, 2, 0);
  ASSERT_EQ(down.size(), 1u);
  EXPECT_EQ(down[0].to, (BoardPosition{1, 1}));
}

TEST(CheckersSimpleMoves, EdgesAndNeighboursLimitSteps) {
  const Board board = picture({
      "r.......",
      "........",
      "........",
      "....b...",
      "...R....",
      "........",
      "........",
      "R.......",
  });
  EXPECT_TRUE(find_simple_moves_for_man(board, false, 7, 0).empty());  // on its far row
  EXPECT_EQ(find_simple_moves_for_king(board, 0, 0),
            (std::vector<SimpleMove>{{{0, 0}, {1, 1}}}));
  // King at (3, 3): (4, 4) is taken, the others in direction order.
  EXPECT_EQ(find_simple_moves_for_king(board, 3, 3),
            (std::vector<SimpleMove>{{{3, 3}, {2, 2}}, {{3, 3}, {2, 4}}, {{3, 3}, {4, 2}}}));
}

// One position and the captures expected from it. An empty list of paths means that the man has no
// capture.
struct ManJumpCase {
  const char* name;
  std::vector<std::string_view> rows;
  std::vector<Path> paths;  // every root-to-leaf path of the man on (2, 2)
};

class CheckersManJumps : public ::testing::TestWithParam<ManJumpCase> {};

TEST_P(CheckersManJumps, TreeOfTheManOnC3) {
  const ManJumpCase& c = GetParam();
  std::vector<OwnedTile> tiles;
  // The rows are written top-down but from_tiles gets row 0 first, so the lines are walked in
  // reverse.
  for (auto line = c.rows.rbegin(); line != c.rows.rend(); ++line)
    for (const char ch : *line) tiles.push_back(testing::tile_of(ch));
  const Board board = Board::from_tiles(8, 8, std::move(tiles));
  // The root is only the man's own square; each call below hangs the captures of one diagonal
  // under it. Left is tried before right, which fixes the order of the expected paths.
  JumpMove root{{2, 2}, {}};
  try_jump_moves_for_man(board, 1, +1, -1, root);
  try_jump_moves_for_man(board, 1, +1, +1, root);
  // Without captures the root is itself a leaf, so the walk reports the one-square path (2, 2)
  // instead of nothing.
  const std::vector<Path> expected = c.paths.empty() ? std::vector<Path>{{{2, 2}}} : c.paths;
  EXPECT_EQ(leaf_paths(root), expected);
}

// In the forward chain the piece on (1, 1) could be jumped to the empty (0, 0), so only the
// direction rule keeps it out of the tree. In the last case the man goes over (3, 3) to (4, 4) and
// over (5, 3) to (6, 2); the piece on (7, 1) then stays, as landing behind it would need row 8.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckersManJumps,
    ::testing::Values(
        // rows top-down: index 0 is row 7, index 5 is row 2 (the man's row)
        ManJumpCase{"BothSidesLeftFirst",
                    {"........", "........", "........", "........", ".b.b....", "..r.....", "........", "........"},
                    {{{2, 2}, {4, 0}}, {{2, 2}, {4, 4}}}},
        ManJumpCase{"OwnPieceIsNotJumped",
                    {"........", "........", "........", "........", ".b.r....", "..r.....", "........", "........"},
                    {{{2, 2}, {4, 0}}}},
        ManJumpCase{"ChainForwardButNeverBackward",
                    {"........", "........", ".....b..", "........", "...b....", "..r.....", ".b......", "........"},
                    {{{2, 2}, {4, 4}, {6, 6}}}},
        ManJumpCase{"LandingMustBeEmpty",
                    {"........", "........", "........", "....b...", "...b....", "..r.....", "........", "........"},
                    {}},
        ManJumpCase{"NothingBeyondTheLastRow",
                    {".b......", "........", "...b....", "........", "...b....", "..r.....", "........", "........"},
                    {{{2, 2}, {4, 4}, {6, 2}}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckersKingJumps, LoopAroundFourPiecesBothWaysJumpingEachOnce) {
  const Board board = picture({
      "........",
      "........",
      "...b.b..",
      "........",
      "...b.b..",
      "....R...",
      "........",
      "........",
  });
  // The king goes (2, 4), (4, 2), (6, 4), (4, 6) and back to (2, 4), or the other way round.
  // Closing the loop needs its starting square to count as empty while it travels, although the
  // board still shows it there.
  const JumpMove root = find_jump_moves_for_king(board, 1, 2, 4);
  const std::vector<Path> paths = leaf_paths(root);
  ASSERT_FALSE(paths.empty());
  int full_loops = 0;
  // The set is given its own ordering, by row and then by column, and collects the first landings
  // of the full loops.
  std::set<BoardPosition, bool (*)(const BoardPosition&, const BoardPosition&)> seconds(
      [](const BoardPosition& a, const BoardPosition& b) {
        return std::tie(a.row, a.column) < std::tie(b.row, b.column);
      });
  for (const Path& path : paths) {
    std::set<std::pair<std::uint64_t, std::uint64_t>> jumped;
    for (std::size_t i = 1; i < path.size(); ++i) {
      // The jumped piece is midway between two landings: (2, 4) to (4, 2) gives (3, 3). A failed
      // insert means that the same midpoint came up earlier in this path.
      const auto middle = std::pair((path[i - 1].row + path[i].row) / 2,
                                    (path[i - 1].column + path[i].column) / 2);
      EXPECT_TRUE(jumped.insert(middle).second) << "a piece jumped twice";
    }
    // Four jumps make five squares, so a path of that length ending on the start is a whole loop.
    // Its first landing tells which way round it went.
    if (path.size() == 5 && path.back() == (BoardPosition{2, 4})) {
      ++full_loops;
      seconds.insert(path[1]);
    }
  }
  EXPECT_EQ(full_loops, 2);
  EXPECT_EQ(seconds.size(), 2u);  // one loop each way round
  EXPECT_EQ(child_squares(root), (std::vector<BoardPosition>{{4, 2}, {4, 6}}));
}

TEST(CheckersKingJumps, KingsDoNotFly) {
  const Board board = picture({
      "........",
      "........",
      "........",
      "........",
      "...b....",
      "........",
      ".R......",
      "........",
  });
  // The king on (1, 1) and the man on (3, 3) share a diagonal with (2, 2) empty between them. A
  // king that could slide would capture here; this one has to stand next to its victim.
  EXPECT_TRUE(find_jump_moves_for_king(board, 1, 1, 1).next_jumps.empty());
}

TEST(CheckersKingJumps, HugeLatticeKeepsEveryFirstJumpWithinBudget) {
  // A king amid a dense lattice of opposing men on a 61 x 61 board has
  // astronomically many sequences; generation must stay bounded.
  constexpr std::uint64_t size = 61;
  Board board = Board::create(size, size);
  // Men on odd rows and odd columns, 30 by 30 of them, leave the squares of even row and column
  // free. The king starts on (30, 30) and each jump moves it by two, so it stays on those free
  // squares.
  for (std::uint64_t row = 1; row < size; row += 2)
    for (std::uint64_t column = 1; column < size; column += 2)
      board.set_tile(row, column, occupied_tile(ManPiece::create(2)));
  board.set_tile(30, 30, occupied_tile(KingPiece::create(1)));
  JumpBudget budget;
  const JumpMove root = find_jump_moves_for_king(board, 1, 30, 30, budget);
  EXPECT_EQ(child_squares(root),
            (std::vector<BoardPosition>{{28, 28}, {28, 32}, {32, 28}, {32, 32}}));
  // The search must have used up its budget, or the bound below would prove nothing. All four
  // first jumps are kept even so; the allowance of 5 is the root plus those four children.
  EXPECT_EQ(budget.deep_nodes_left, 0u);
  EXPECT_LE(node_count(root), deep_jump_budget + 5);
}

TEST(CheckersJumpTree, ContainsPathsByPrefix) {
  JumpMove root{{2, 2}, {}};
  root.next_jumps.push_back(JumpMove{{4, 4}, {}});
  // A path is contained when it can be followed from the root, wherever it stops. The empty path
  // therefore matches, and so does the root alone, while a path that goes on below the last node
  // does not.
  const std::vector<std::pair<Path, bool>> cases{
      {{}, true},
      {{{2, 2}}, true},
      {{{2, 2}, {4, 4}}, true},
      {{{2, 2}, {4, 0}}, false},
      {{{3, 3}}, false},
      {{{2, 2}, {4, 4}, {6, 6}}, false},
  };
  for (const auto& [path, contained] : cases)
    EXPECT_EQ(root.contains_jump_sequence(path), contained) << path.size();
}

// ---- game flow ------------------------------------------------------------------

std::string snapshot(const Game& game) {
  // Joins the drawn board, the index of the player to move and the action numbers of both move
  // lists, so one string comparison covers them together. A capture tree adds one number, not one
  // for each of its paths.
  std::string text = draw(game.board()) + "player " + std::to_string(game.current_player());
  for (const SimpleMove& m : game.simple_moves())
    text += " s" + std::to_string(Checkers::simple_move_to_action(m));
  for (const JumpMove& j : game.jump_moves())
    text += " j" + std::to_string(Checkers::jump_move_to_action(j));
  return text;
}

TEST(CheckersGame, NewGameOffersSevenStepsInScanOrder) {
  const Game game;
  EXPECT_EQ(game.current_player(), 0u);
  EXPECT_TRUE(game.jump_moves().empty());
  // The men on rows 0 and 1 are blocked by their own side. On row 2 the man on column 0 has one
  // step and the other three have two, which makes seven.
  EXPECT_EQ(game.simple_moves(),
            (std::vector<SimpleMove>{{{2, 0}, {3, 1}},
                                     {{2, 2}, {3, 1}},
                                     {{2, 2}, {3, 3}},
                                     {{2, 4}, {3, 3}},
                                     {{2, 4}, {3, 5}},
                                     {{2, 6}, {3, 5}},
                                     {{2, 6}, {3, 7}}}));
}

TEST(CheckersGame, SimpleMoveMovesThePieceAndPassesTheTurn) {
  Game game;
  EXPECT_EQ(game.apply_simple_move({{2, 2}, {3, 3}}), MoveResult::accepted());
  EXPECT_EQ(game.board().get_tile(2, 2).get_piece(), nullptr);
  ASSERT_NE(game.board().get_tile(3, 3).get_piece(), nullptr);
  EXPECT_EQ(game.current_player(), 1u);
}

TEST(CheckersGame, RefusedMovesChangeNothing) {
  Game game;
  const std::string before = snapshot(game);
  // The first move goes two rows without capturing; the second is a proper step, but of a man
  // belonging to the player not on turn.
  EXPECT_EQ(game.apply_simple_move({{2, 2}, {4, 4}}), MoveResult::illegal_move());
  EXPECT_EQ(game.apply_simple_move({{5, 1}, {4, 0}}), MoveResult::illegal_move());
  const Path no_capture{{2, 2}, {4, 4}};
  EXPECT_EQ(game.apply_jump_move(no_capture), MoveResult::illegal_move());
  // With no capture trees even an empty path finds no match and is refused. It faults only when a
  // capture is available.
  EXPECT_EQ(game.apply_jump_move({}), MoveResult::illegal_move());
  EXPECT_EQ(snapshot(game), before);
}

TEST(CheckersGame, CapturesAreCompulsoryAndOneJumpPassesTheTurn) {
  Game game(picture({
                "........",
                "........",
                ".....b..",
                "........",
                "...b....",
                "..r.....",
                "........",
                "r.......",
            }),
            0);
  const std::string before = snapshot(game);
  // (0, 0) -> (1, 1) is a listed step, yet refused while a capture exists.
  EXPECT_EQ(game.simple_moves().front(), (SimpleMove{{0, 0}, {1, 1}}));
  EXPECT_EQ(game.apply_simple_move({{0, 0}, {1, 1}}), MoveResult::must_take_jump());
  EXPECT_EQ(snapshot(game), before);
  // A path may stop after any landing, so this prefix of the longer capture is enough. It removes
  // (3, 3) and leaves (5, 5), although the man on (4, 4) could jump on to (6, 6).
  const Path one_jump{{2, 2}, {4, 4}};
  EXPECT_EQ(game.apply_jump_move(one_jump), MoveResult::accepted());
  EXPECT_EQ(draw(game.board()),
            "........\n"
            "........\n"
            ".....b..\n"
            "....r...\n"
            "........\n"
            "........\n"
            "........\n"
            "r.......\n");
  EXPECT_EQ(game.current_player(), 1u);  // although (4, 4) could jump on
}

TEST(CheckersGame, WholeSequenceRemovesEveryJumpedPiece) {
  Game game(picture({
                "........",
                "........",
                ".....b..",
                "........",
                "...b....",
                "..r.....",
                "........",
                "........",
            }),
            0);
  const Path both{{2, 2}, {4, 4}, {6, 6}};
  // The two midpoints (3, 3) and (5, 5) held all of player 2's men. With both gone the opponent
  // has no move, so the same call reports the win.
  EXPECT_EQ(game.apply_jump_move(both), MoveResult::won(1));
  EXPECT_EQ(draw(game.board()),
            "........\n"
            "......r.\n"
            "........\n"
            "........\n"
            "........\n"
            "........\n"
            "........\n"
            "........\n");
}

TEST(CheckersGame, PathsThatJumpNothingAreFaultsOrRefusals) {
  Game game(picture({"........", "........", "........", "........", "...b....", "..r.....",
                     "........", "........"}),
            0);
  const std::string before = snapshot(game);
  // The man on (2, 2) can capture here, so the empty path matches its tree and gets as far as the
  // fault. The path of one square below matches as well but is refused, since it would pass the
  // turn without moving.
  EXPECT_FALSE(fault_message([&] { game.apply_jump_move({}); }).empty());
  const Path standing{{2, 2}};
  EXPECT_EQ(game.apply_jump_move(standing), MoveResult::illegal_move());
  EXPECT_EQ(snapshot(game), before);
}

// One move in coded form, with the index of the player making it, the square on which the piece
// must end and the id of its owner. The player is an index, 0 or 1, while the owner is an id, 1 or
// 2.
struct CrowningCase {
  const char* name;
  std::vector<std::string_view> rows;
  std::uint64_t player;
  std::uint64_t action;
  BoardPosition lands;
  std::uint32_t owner;
};

class CheckersCrowning : public ::testing::TestWithParam<CrowningCase> {};

TEST_P(CheckersCrowning, MenReachingTheFarRowBecomeKings) {
  const CrowningCase& c = GetParam();
  Checkers env;
  IntBoard cells;
  for (auto line = c.rows.rbegin(); line != c.rows.rend(); ++line) {
    auto& row = cells.emplace_back();
    // The position of the character in the string is the cell code: '.' is 0, 'r' 1, 'R' 2, 'b' 3
    // and 'B' 4. The lines are read in reverse because set_state takes row 0 first.
    for (const char ch : *line)
      row.push_back(static_cast<std::uint8_t>(std::string_view(".rRbB").find(ch)));
  }
  env.set_state(c.player, cells);
  // Asks only for a move that was not refused: in each case the opponent's last man stands on its
  // own far row and cannot step, so the move also wins and the result is not plain acceptance.
  ASSERT_FALSE(env.step(c.action).refused());
  const Piece* piece = env.game().board().get_tile(c.lands.row, c.lands.column).get_piece();
  ASSERT_NE(piece, nullptr);
  EXPECT_EQ(piece->get_type(), PieceKind::King);
  EXPECT_EQ(piece->get_player_id(), c.owner);
}

// An action is 32 * from + to, and a square is numbered 4 * row + column / 2 with the division
// rounded down. (6, 2) gives 25 and (7, 3) gives 29, so the first action is 829.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckersCrowning,
    ::testing::Values(
        // (6, 2) -> (7, 3): squares 25 and 29.
        CrowningCase{"ManOfPlayer1BySimpleMove",
                     {"........", "..r.....", "........", "........", "........", "........",
                      "........", "b......."},
                     0, 32 * 25 + 29, {7, 3}, 1},
        // (5, 1) over (6, 2) to (7, 3): squares 20 and 29.
        CrowningCase{"ManOfPlayer1ByCapture",
                     {"........", "..b.....", ".r......", "........", "........", "........",
                      "........", "b......."},
                     0, 32 * 20 + 29, {7, 3}, 1},
        // (1, 1) -> (0, 0): squares 4 and 0.
        CrowningCase{"ManOfPlayer2BySimpleMove",
                     {".......r", "........", "........", "........", "........", "........",
                      ".b......", "........"},
                     1, 32 * 4 + 0, {0, 0}, 2},
        // A king reaching the far row stays the same king.
        CrowningCase{"KingStaysKing",
                     {"........", "..R.....", "........", "........", "........", "........",
                      "........", "b......."},
                     0, 32 * 25 + 29, {7, 3}, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckersGame, BlockingTheLastPieceWins) {
  // Player 2's man on (1, 1) advances towards row 0; once the king takes
  // (0, 2) both its squares are held and it cannot jump off the board.
  Game game(picture({
                "........",
                "........",
                "........",
                "........",
                "........",
                "..r.....",
                ".b.R....",
                "r.......",
            }),
            0);
  // Player 1's man on (2, 2) fills the landing square behind (1, 1), so the man on (0, 0) cannot
  // capture. With a capture on offer the king's step below would be refused.
  ASSERT_TRUE(game.jump_moves().empty());
  EXPECT_EQ(game.apply_simple_move({{1, 3}, {0, 2}}), MoveResult::won(1));
  EXPECT_TRUE(game.is_over());
  EXPECT_EQ(game.apply_simple_move({{1, 1}, {0, 0}}), MoveResult::illegal_move());
}

TEST(CheckersGame, TakingTheLastPieceWinsAndEveryLaterMoveIsRefused) {
  Game game(picture({"........", "........", "........", "........", "...b....", "..r.....",
                     "........", "........"}),
            0);
  const Path capture{{2, 2}, {4, 4}};
  EXPECT_EQ(game.apply_jump_move(capture), MoveResult::won(1));
  EXPECT_TRUE(game.is_over());
  // The turn has passed to a player without pieces, so both lists are empty and no move can match.
  // The step would have been fine for player 1 had it still been their turn.
  EXPECT_EQ(game.apply_simple_move({{4, 4}, {5, 5}}), MoveResult::illegal_move());
}

TEST(CheckersGame, PlayerIndexOutsideTheTwoFaults) {
  // The player index is checked when the constructor computes the first moves, so a bad index
  // shows as a fault of construction.
  EXPECT_EQ(fault_message([] { Game(Board::new_checkerboard(1, 2), 2); }),
            "index out of bounds: the len is 2 but the index is 2");
}

// ---- environment ------------------------------------------------------------------

TEST(CheckersEnv, SquareNumbersRoundTrip) {
  // Only the 32 squares with an even sum of row and column have numbers. Square 13, for one, is
  // (3, 3) and turns back into 13.
  for (std::uint64_t s = 0; s < 32; ++s) {
    const BoardPosition p = Checkers::square_position(s);
    EXPECT_EQ((p.row + p.column) % 2, 0u);
    EXPECT_EQ(Checkers::square(p), s);
  }
}

TEST(CheckersEnv, CaptureNamedByAnyFirstLandingIsAccepted) {
  Checkers env;
  env.set_state(0, state_cells({
                       ".......b",
                       "........",
                       "........",
                       "........",
                       ".b.b....",
                       "..r.....",
                       "........",
                       "r.......",
                   }));
  // The man on (2, 2), square 9, can land on (4, 0), square 16, or on (4, 4), square 18. The list
  // names the piece's first capture alone, 32 * 9 + 16 = 304, yet 306 is accepted because any
  // first landing may be chosen.
  EXPECT_EQ(env.legal_actions(), (std::vector<std::uint64_t>{304}));
  EXPECT_EQ(env.step(306), MoveResult::accepted());
  EXPECT_EQ(draw(env.game().board()),
            ".......b\n"
            "........\n"
            "........\n"
            "....r...\n"
            ".b......\n"
            "........\n"
            "........\n"
            "r.......\n");
}

TEST(CheckersEnv, ActionsBeyondTheBoardAreRefused) {
  Checkers env;
  const std::string before = snapshot(env.game());
  // Valid numbers end at 32 * 32 - 1 = 1023. The value 1024 + 301 would turn into the legal
  // opening step 301 if it were reduced modulo 1024. The last two are in range but name no legal
  // move: 302 goes from (2, 2) to (3, 5), and 0 stays on its square.
  for (const std::uint64_t action : {1024ull, 1024ull + 301, 4096ull, ~0ull, 302ull, 0ull})
    EXPECT_EQ(env.step(action), MoveResult::illegal_move()) << action;
  EXPECT_EQ(snapshot(env.game()), before);
}

struct BadStateCase {
  const char* name;
  std::uint64_t player;
  IntBoard cells;
  std::string message;
};

class CheckersBadState : public ::testing::TestWithParam<BadStateCase> {};

TEST_P(CheckersBadState, IsRefusedWholeAndChangesNothing) {
  const BadStateCase& c = GetParam();
  Checkers env;
  // A first move takes the game away from its starting position, so a failed set_state that fell
  // back to a new game would be noticed too.
  ASSERT_FALSE(env.step(301).refused());
  const auto before = env.get_state();
  const std::string moves = snapshot(env.game());
  EXPECT_EQ(fault_message([&] { env.set_state(c.player, c.cells); }), c.message);
  EXPECT_EQ(env.get_state(), before);
  EXPECT_EQ(snapshot(env.game()), moves);
}

// The cell codes end at 4, so 5 faults. The largest board has 1024 * 1024 = 1048576 cells, and
// 1025 rows of 1024 go just beyond it. The case without rows faults, unlike a board of one row
// without cells, which is accepted.
INSTANTIATE_TEST_SUITE_P(
    Cases, CheckersBadState,
    ::testing::Values(
        BadStateCase{"Empty", 0, {}, "index out of bounds: the len is 0 but the index is 0"},
        BadStateCase{"CellFive", 0, {{0, 1}, {5, 0}}, "internal error: entered unreachable code"},
        BadStateCase{"Ragged", 0, {{0, 1}, {1}},
                     "board rows differ in length: row 0 has 2 cells but row 1 has 1"},
        BadStateCase{"PlayerTwo", 2, {{1}}, "index out of bounds: the len is 2 but the index is 2"},
        BadStateCase{"PlayerTwoFiftyFive", 255, {{1}},
                     "index out of bounds: the len is 2 but the index is 255"},
        BadStateCase{"TooManyCells", 0, IntBoard(1025, std::vector<std::uint8_t>(1024)),
                     "board too large: more than 1048576 cells"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckersEnv, StateBoardGoesBackMirrored) {
  Checkers env;
  const IntBoard board = std::get<1>(env.get_state());
  EXPECT_EQ(board[0], (std::vector<std::uint8_t>{0, 3, 0, 3, 0, 3, 0, 3}));
  EXPECT_EQ(board[7], (std::vector<std::uint8_t>{1, 0, 1, 0, 1, 0, 1, 0}));
  // get_state gives the top row first, but set_state reads the first row as row 0, so handing the
  // board straight back turns it upside down. Player 1's men then fill rows 5 to 7 and still
  // advance towards row 7, where they block one another.
  env.set_state(0, board);
  EXPECT_TRUE(env.legal_actions().empty());  // player 1's men face the wall
  EXPECT_TRUE(std::get<2>(env.get_state()));
  const Board& mirrored = env.game().board();
  EXPECT_EQ(mirrored.get_tile(0, 1).get_piece()->get_player_id(), 2u);
  EXPECT_EQ(mirrored.get_tile(7, 0).get_piece()->get_player_id(), 1u);
}

TEST(CheckersEnv, OtherBoardShapesWork) {
  Checkers env;
  // One row without cells is a valid board. Its observation still has two planes, each with that
  // one empty row, and the player to move has nothing to play.
  env.set_state(1, {{}});
  EXPECT_EQ(env.get_observation().nested(), (std::vector<IntBoard>{{{}}, {{}}}));
  EXPECT_TRUE(env.legal_actions().empty());
  EXPECT_EQ(env.step(0), MoveResult::illegal_move());
  // A 3 x 3 board: player 2's man on (2, 2) has one step, to (1, 1).
  env.set_state(1, {{0, 0, 0}, {0, 0, 0}, {0, 0, 3}});
  // The man appears in the second plane, that of player 2, and in its first row, because the
  // planes too are given top row first.
  EXPECT_EQ(env.get_observation().nested(),
            (std::vector<IntBoard>{{{0, 0, 0}, {0, 0, 0}, {0, 0, 0}},
                                   {{0, 0, 10}, {0, 0, 0}, {0, 0, 0}}}));
  // Squares keep the numbering of the full board at this width: (2, 2) is 9 and (1, 1) is 4.
  // Player 1 has no pieces, so the step wins at once.
  EXPECT_EQ(env.legal_actions(), (std::vector<std::uint64_t>{32 * 9 + 4}));
  EXPECT_EQ(env.step(32 * 9 + 4), MoveResult::won(2));
}

// ---- display ------------------------------------------------------------------------

TEST(CheckersDisplay, StartingPosition) {
  // Row 7 is printed first as rank 8 and row 0 last as rank 1, so player 1 is at the bottom.
  EXPECT_EQ(Checkers().render(),
            "   A  B  C  D  E  F  G  H\n"
            "8 [ ][b][ ][b][ ][b][ ][b] 8\n"
            "7 [b][ ][b][ ][b][ ][b][ ] 7\n"
            "6 [ ][b][ ][b][ ][b][ ][b] 6\n"
            "5 [ ][ ][ ][ ][ ][ ][ ][ ] 5\n"
            "4 [ ][ ][ ][ ][ ][ ][ ][ ] 4\n"
            "3 [r][ ][r][ ][r][ ][r][ ] 3\n"
            "2 [ ][r][ ][r][ ][r][ ][r] 2\n"
            "1 [r][ ][r][ ][r][ ][r][ ] 1\n"
            "   A  B  C  D  E  F  G  H\n");
}

TEST(CheckersDisplay, OtherSizes) {
  std::string none;
  // Without rows the two lines of file letters remain, one straight after the other.
  print_board(none, Board::create(0, 8));
  EXPECT_EQ(none, "   A  B  C  D  E  F  G  H\n   A  B  C  D  E  F  G  H\n");

  // With ten rows the rank numbers on the left are padded to two characters so that the squares
  // line up; those on the right are not padded.
  Board tall = Board::create(10, 8);
  tall.set_tile(9, 0, occupied_tile(KingPiece::create(2)));
  tall.set_tile(0, 1, occupied_tile(KingPiece::create(1)));
  std::string ten;
  print_board(ten, tall);
  EXPECT_EQ(ten,
            "   A  B  C  D  E  F  G  H\n"
            "10 [B][ ][ ][ ][ ][ ][ ][ ] 10\n"
            " 9 [ ][ ][ ][ ][ ][ ][ ][ ] 9\n"
            " 8 [ ][ ][ ][ ][ ][ ][ ][ ] 8\n"
            " 7 [ ][ ][ ][ ][ ][ ][ ][ ] 7\n"
            " 6 [ ][ ][ ][ ][ ][ ][ ][ ] 6\n"
            " 5 [ ][ ][ ][ ][ ][ ][ ][ ] 5\n"
            " 4 [ ][ ][ ][ ][ ][ ][ ][ ] 4\n"
            " 3 [ ][ ][ ][ ][ ][ ][ ][ ] 3\n"
            " 2 [ ][ ][ ][ ][ ][ ][ ][ ] 2\n"
            " 1 [ ][R][ ][ ][ ][ ][ ][ ] 1\n"
            "   A  B  C  D  E  F  G  H\n");
}

TEST(CheckersDisplay, FileLettersBeyondAsciiStayValidText) {
  std::string line;
  // Column 63 has code 65 + 63 = 128, the first beyond ASCII, and takes two bytes in UTF-8. With
  // the line feed that makes the three bytes compared.
  print_justified_file(line, 64, 0);  // the 64th letter has code 128
  EXPECT_EQ(line.substr(line.size() - 3), "\xC2\x80\n");
  // The printer appends, so the text of the first call has to go before the next.
  line.clear();
  // The last column index is 0xD800 - 65, so its code is exactly 0xD800. The replacement character
  // takes three bytes, four with the line feed.
  print_justified_file(line, 0xD800 - 65 + 1, 0);  // the last code is a surrogate
  EXPECT_EQ(line.substr(line.size() - 4), "\xEF\xBF\xBD\n");
}

TEST(CheckersDisplay, ForeignPlayerIdFaults) {
  Board board = Board::create(1, 1);
  // The board itself takes a piece with any id; the fault comes only when the picture needs a
  // letter for player 3.
  board.set_tile(0, 0, occupied_tile(ManPiece::create(3)));
  std::string out;
  EXPECT_EQ(fault_message([&] { print_board(out, board); }),
            "internal error: entered unreachable code");
}

}  // namespace
}  // namespace tavlix::checkers
