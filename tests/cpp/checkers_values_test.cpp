// Boards, games and environments as plain values: copies that play on
// alone, boards moved from, and the pieces of players other than 1 and 2,
// which the board keeps beside its one byte per square.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "checkers_boards.hpp"

namespace tavlix::checkers {
namespace {

using testing::fault_message;
using testing::picture;
using testing::snapshot;

std::vector<BoardPosition> child_squares(const JumpMove& node) {
  std::vector<BoardPosition> squares;
  for (const JumpMove& child : node.next_jumps) squares.push_back(child.position);
  return squares;
}

TEST(CheckersBoard, PiecesOfOtherPlayersKeepTheirIdsAndKinds) {
  Board board = Board::new_checkerboard(7, 9);
  EXPECT_EQ(board.get_tile(0, 0).get_piece()->get_player_id(), 7u);
  EXPECT_EQ(board.get_tile(7, 7).get_piece()->get_player_id(), 9u);
  board.set_tile(3, 3, occupied_tile(KingPiece::create(7)));
  const Board copy = board;
  board.set_tile(3, 3, empty_tile());
  const Piece* king = copy.get_tile(3, 3).get_piece();
  ASSERT_NE(king, nullptr);
  EXPECT_EQ(king->get_player_id(), 7u);
  EXPECT_EQ(king->get_type(), PieceKind::King);
  EXPECT_EQ(board.get_tile(3, 3).get_piece(), nullptr);
  // Player 1 sees a third player's pieces as opponents.
  Board mixed = picture({"...", "...", "r.."});
  mixed.set_tile(1, 1, occupied_tile(ManPiece::create(3)));
  EXPECT_EQ(child_squares(find_jump_moves_for_king(mixed, 1, 0, 0)),
            (std::vector<BoardPosition>{{2, 2}}));
}

TEST(CheckersBoard, KindsOfForeignPieceAreBounded) {
  // 251 (id, kind) pairs fit beside the codes of players 1 and 2.
  Board board = Board::create(1, 2);
  for (std::uint32_t id = 3; id < 3 + 125; ++id) {
    board.set_tile(0, 0, occupied_tile(ManPiece::create(id)));
    board.set_tile(0, 0, occupied_tile(KingPiece::create(id)));
  }
  board.set_tile(0, 1, occupied_tile(ManPiece::create(500)));
  EXPECT_EQ(fault_message([&] { board.set_tile(0, 1, occupied_tile(KingPiece::create(500))); }),
            "a board holds at most 251 kinds of piece of players other than 1 and 2");
  EXPECT_EQ(board.get_tile(0, 1).get_piece()->get_player_id(), 500u);
  EXPECT_EQ(board.get_tile(0, 1).get_piece()->get_type(), PieceKind::Man);
  EXPECT_EQ(board.get_tile(0, 0).get_piece()->get_player_id(), 127u);
  // Pairs met before still go in.
  board.set_tile(0, 1, occupied_tile(KingPiece::create(4)));
  EXPECT_EQ(board.get_tile(0, 1).get_piece()->get_type(), PieceKind::King);
}

// ---- values ---------------------------------------------------------------------

// Games and environments are values: a copy plays on alone and the original
// stays exactly as it was, on boards held inside the value (8 x 8) and on
// larger ones whose squares live on the heap.
struct CopyCase {
  const char* name;
  std::vector<std::string_view> rows;
  std::uint64_t player;
};

class CheckersCopies : public ::testing::TestWithParam<CopyCase> {};

TEST_P(CheckersCopies, PlayOnAlone) {
  const CopyCase& c = GetParam();
  std::vector<OwnedTile> tiles;
  for (auto line = c.rows.rbegin(); line != c.rows.rend(); ++line)
    for (const char ch : *line) tiles.push_back(testing::tile_of(ch));
  Game original(Board::from_tiles(c.rows.size(), c.rows.front().size(), std::move(tiles)),
                c.player);
  const std::string before = snapshot(original);
  Game copy = original;
  ASSERT_EQ(snapshot(copy), before);
  // One move on the copy: a capture if there is one, else a step.
  if (!copy.jump_moves().empty()) {
    const JumpMove tree = copy.jump_moves()[0];
    const std::array<BoardPosition, 2> path{tree.position, tree.next_jumps[0].position};
    ASSERT_FALSE(copy.apply_jump_move(path).refused());
  } else {
    ASSERT_FALSE(copy.apply_simple_move(copy.simple_moves()[0]).refused());
  }
  EXPECT_NE(snapshot(copy), before);
  EXPECT_EQ(snapshot(original), before);
  // And the other way round, through assignment.
  Game assigned;
  assigned = original;
  const std::string copied = snapshot(assigned);
  original = Game();
  EXPECT_EQ(snapshot(assigned), copied);
  // A game moved from is left on an empty board.
  Game moved = std::move(assigned);
  EXPECT_EQ(snapshot(moved), copied);
  EXPECT_EQ(assigned.board().tile_count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CheckersCopies,
    ::testing::Values(CopyCase{"Capture8x8",
                               {"........", "........", ".....b..", "........", "...b....",
                                "..r.....", "........", "r......."},
                               0},
                      CopyCase{"Kings8x8",
                               {"........", "..B.....", "........", "........", "....R...",
                                "........", "........", "........"},
                               1},
                      CopyCase{
                          "TenByTen",
                          {"..........", ".b.b......", "..........", "....B.....", "...r......",
                           "..........", "..........", ".....b....", "......r...", ".........."},
                          0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CheckersEnv, CopiedEnvironmentsAreIndependent) {
  Checkers original;
  ASSERT_FALSE(original.step(301).refused());
  const auto state = original.get_state();
  const auto actions = original.legal_actions();
  Checkers copy = original;
  EXPECT_EQ(copy.get_state(), state);
  EXPECT_EQ(copy.legal_actions(), actions);
  ASSERT_FALSE(copy.step(actions.front()).refused());
  EXPECT_NE(copy.get_state(), state);
  EXPECT_EQ(original.get_state(), state);
  EXPECT_EQ(original.legal_actions(), actions);
  EXPECT_EQ(original.render(), Checkers(original).render());
}

}  // namespace
}  // namespace tavlix::checkers
