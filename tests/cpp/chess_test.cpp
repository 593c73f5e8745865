/*
 * Checks a chess engine from the bottom up: piece lookups and state creation, move texts, applying
 * a move, generating moves and castlings, and finally the game verdicts. Most cases are lists of
 * row, column and piece id that become a Board, then a State, whose generated moves are compared
 * as texts such as "e2e4". Row 0 is rank 8 and column 0 is file a, so e2 is (6, 4); positive ids
 * are White and negative ones Black. Fixed examples pin single rules, while the ChessOracle tests
 * compare the engine with a literal implementation on random and odd boards. Each test builds its
 * own states, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "chess_helpers.hpp"

namespace tavlix::chess {
namespace {

using namespace testing;

// ---- Position ----------------------------------------------------------

TEST(ChessPosition, LookupsCoverExactlyTheThirteenIds) {
  // The expectations come from PIECES itself, so this loop proves only that the lookups agree with
  // the table. The two literal ids after it tie the table to fixed meanings.
  for (const PieceInfo& piece : PIECES) {
    EXPECT_EQ(color_of(piece.id), piece.color);
    EXPECT_EQ(kind_of(piece.id), piece.kind);
  }
  EXPECT_EQ(color_of(-3), Color::Black);
  EXPECT_EQ(kind_of(5), PieceType::Knight);
  // These ids lie just past the range on both sides, far outside it, and at the 64-bit minimum.
  // That last one has no positive counterpart, so a lookup that negated the id before checking it
  // would overflow.
  for (std::int64_t id : {std::int64_t{7}, std::int64_t{-7}, std::int64_t{-100},
                          std::numeric_limits<std::int64_t>::min()}) {
    EXPECT_TRUE(contains(fault_message([&] { color_of(id); }), "missing value")) << id;
    EXPECT_TRUE(contains(fault_message([&] { kind_of(id); }), "missing value")) << id;
  }
}

TEST(ChessPosition, CreateFixesKingPresenceAndCastleRights) {
  const State full = start_state();
  EXPECT_TRUE(full.white_king_on_board && full.black_king_on_board);
  EXPECT_TRUE(full.white_king_castle_is_possible && full.black_queen_castle_is_possible);
  EXPECT_FALSE(full.white_king_is_checked || full.black_king_is_checked);

  // All four rights are requested below, yet removing the king from e1, which is (7, 4), must cost
  // White both of its rights and leave Black's alone.
  Board no_white_king = start_board();
  no_white_king[7][4] = 0;
  const State missing = State::create(no_white_king, "BLACK", true, true, true, true);
  EXPECT_EQ(missing.current_player, Color::Black);
  EXPECT_FALSE(missing.white_king_on_board);
  EXPECT_FALSE(missing.white_king_castle_is_possible || missing.white_queen_castle_is_possible);
  EXPECT_TRUE(missing.black_king_castle_is_possible && missing.black_queen_castle_is_possible);

  // Creation does not check ids. An unknown id such as 7 is stored as it is and faults later, when
  // something looks it up.
  const State odd = State::create(board_of({{3, 3, 7}}), "WHITE", true, true, true, true);
  EXPECT_EQ(odd.board[3][3], 7);  // any integer passes the conversion
}

TEST(ChessPosition, ColourTextIsExactAndOtherTextsPrintAndMeanWhite) {
  struct Case {
    const char* text;
    Color color;
    bool prints;
  };
  // clang-format off
  const Case cases[] = {{"WHITE", Color::White, false}, {"BLACK", Color::Black, false},
                        {"white", Color::White, true},  {"BLACK ", Color::White, true},
                        {"", Color::White, true},       {"BL\xC3\x80" "CK", Color::White, true}};
  // clang-format on
  for (const Case& c : cases) {
    ::testing::internal::CaptureStdout();
    // The call must sit between the start and the end of the capture. Google Test allows one
    // stdout capture at a time, so each pass has to collect its text before the next one begins.
    const Color color = read_color(c.text);
    const std::string printed = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(color, c.color) << c.text;
    EXPECT_EQ(printed, c.prints ? "Invalid Color. Must be 'WHITE' or 'BLACK'\n" : "") << c.text;
  }
}

TEST(ChessPosition, EqualityAndHashSeeEveryField) {
  const State base = start_state();
  // Each copy gets exactly one change, with the board counted as one field, so a comparison or
  // hash that skipped a field would fail at that index. A new State field needs another variant
  // here.
  std::vector<State> variants(10, base);
  variants[0].board[4][4] = 6;
  variants[1].current_player = Color::Black;
  variants[2].white_king_on_board = false;
  variants[3].black_king_on_board = false;
  variants[4].white_king_castle_is_possible = false;
  variants[5].white_queen_castle_is_possible = false;
  variants[6].black_king_castle_is_possible = false;
  variants[7].black_queen_castle_is_possible = false;
  variants[8].white_king_is_checked = true;
  variants[9].black_king_is_checked = true;
  State copy = base;
  EXPECT_EQ(copy, base);
  EXPECT_EQ(copy.hash(), base.hash());
  for (std::size_t i = 0; i < variants.size(); ++i) {
    EXPECT_NE(variants[i], base) << i;
    // Different states may in principle share a hash. This asks only that these ten fixed changes
    // do not collide with the base, which is enough to show that each field feeds the hash.
    EXPECT_NE(variants[i].hash(), base.hash()) << i;
  }
}

// ---- Notation ----------------------------------------------------------

TEST(ChessNotation, ReadsNormalMovesAndCastlings) {
  struct Case {
    const char* text;
    // The expected squares show that reading does not check ranks against the board: the row is 8
    // minus the digit, so "e9" gives row -1 and "a0" gives row 8. Such moves fault later, in
    // next_state. A fifth character, as in "e7e8q", is ignored.
    ChessMove move;
  };
  // clang-format off
  const Case cases[] = {
      {"e2e4", NormalMove{{6, 4}, {4, 4}}},
      {"a8h1", NormalMove{{0, 0}, {7, 7}}},
      {"e7e8q", NormalMove{{1, 4}, {0, 4}}},
      {"e9e4", NormalMove{{-1, 4}, {4, 4}}},
      {"a0a1", NormalMove{{8, 0}, {7, 0}}},
      {"CASTLE_KING_SIDE_WHITE", Castle::KingSideWhite},
      {"CASTLE_QUEEN_SIDE_WHITE", Castle::QueenSideWhite},
      {"CASTLE_KING_SIDE_BLACK", Castle::KingSideBlack},
      {"CASTLE_QUEEN_SIDE_BLACK", Castle::QueenSideBlack},
  };
  // clang-format on
  for (const Case& c : cases) EXPECT_EQ(convert_move_to_type(c.text), c.move) << c.text;
}

// The cases also fix the order of the checks. In a text of x's neither the file nor the rank is
// valid and the rank is reported, so the digit is parsed before the file letter is looked up. Byte
// positions matter too: in "e2" followed by a two-byte letter, that letter fills bytes 2 and 3, so
// cutting at index 3 would split it.
TEST(ChessNotation, UnreadableTextsFaultAtTheirFirstBadByte) {
  struct Case {
    // An owning string rather than a pointer, because one case builds a text of ten million
    // characters.
    std::string text;
    const char* message_part;
  };
  // clang-format off
  const Case cases[] = {
      {"", "byte index 1 is out of bounds"},
      {"e", "byte index 2 is out of bounds"},
      {"e2", "byte index 3 is out of bounds"},
      {"e2e", "byte index 4 is out of bounds"},
      {"ex", "rank is not a number"},
      {"e2ex", "rank is not a number"},
      {"castle_queen_side_black", "rank is not a number"},
      {"i2i4", "missing value: file letter"},
      {"e2i4", "missing value: file letter"},
      {"\xC3\xA9" "2e4", "byte index 1 is not a char boundary"},
      {"e2\xC3\xA9", "byte index 3 is not a char boundary"},
      {"e2e\xC3\xA9", "byte index 4 is not a char boundary"},
      {std::string(10'000'000, 'x'), "rank is not a number"},
  };
  // clang-format on
  for (const Case& c : cases) {
    const std::string message = fault_message([&] { convert_move_to_type(c.text); });
    EXPECT_TRUE(contains(message, c.message_part)) << c.text.substr(0, 30) << ": " << message;
    // The message must not quote the whole input, or the ten-million-character case would produce
    // an error of the same size.
    EXPECT_LT(message.size(), 200U);
  }
}

// Writing reverses the reading rule: the column picks the letter and the rank is 8 minus the row,
// so (6, 4) becomes "e2".
TEST(ChessNotation, WritesMovesAndRejectsColumnsOffTheBoard) {
  EXPECT_EQ(convert_move_to_string({6, 4}, {4, 4}), "e2e4");
  EXPECT_EQ(convert_move_to_string({0, 0}, {7, 7}), "a8h1");
  EXPECT_EQ(fault_message([] {
              convert_move_to_string({0, 8}, {0, 0});
            }),
            "index out of bounds: the len is 8 but the index is 8");
  // A negative column is reported as an unsigned 64-bit index, so -1 appears as 2 to the power 64
  // minus 1.
  EXPECT_EQ(fault_message([] {
              convert_move_to_string({0, 0}, {0, -1});
            }),
            "index out of bounds: the len is 8 but the index is 18446744073709551615");
}

// ---- Transition --------------------------------------------------------

TEST(ChessTransition, CastlingsWriteTheirRowAndClearTheirRights) {
  struct Case {
    Castle castle;
    std::size_t row;
    // A 9 marks a square the castling must leave alone. King side writes columns 4 to 7 and queen
    // side writes columns 0 to 4, including column 1, which is emptied although neither king nor
    // rook lands there.
    std::array<std::int64_t, 8> expected_row;
  };
  // clang-format off
  const Case cases[] = {
      {Castle::KingSideWhite, 7, {9, 9, 9, 9, 0, 3, 1, 0}},
      {Castle::QueenSideWhite, 7, {0, 0, 1, 3, 0, 9, 9, 9}},
      {Castle::KingSideBlack, 0, {9, 9, 9, 9, 0, -3, -1, 0}},
      {Castle::QueenSideBlack, 0, {0, 0, -1, -3, 0, 9, 9, 9}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Squares the castling does not write keep the 9 placed there.
    Board board{};
    board[0].fill(9);
    board[7].fill(9);
    State state = State::create(board, "WHITE", true, true, true, true);
    // The board holds no kings, so State::create has turned the rights off. They are set again by
    // hand, since otherwise the checks below could not tell cleared rights from rights that were
    // never there.
    state.white_king_castle_is_possible = state.white_queen_castle_is_possible = true;
    state.black_king_castle_is_possible = state.black_queen_castle_is_possible = true;
    // Black is passed as the player even for White's castlings. The rights cleared must therefore
    // follow the colour of the castling, while the next player follows the argument. Nothing
    // checks that a king or rook really stands on the row.
    const State next = next_state(state, Color::Black, c.castle);
    for (std::size_t column = 0; column < 8; ++column)
      EXPECT_EQ(next.board[c.row][column], c.expected_row[column]) << castle_name(c.castle);
    const bool white = castle_color(c.castle) == Color::White;
    EXPECT_EQ(next.white_king_castle_is_possible, !white);
    EXPECT_EQ(next.white_queen_castle_is_possible, !white);
    EXPECT_EQ(next.black_king_castle_is_possible, white);
    EXPECT_EQ(next.black_queen_castle_is_possible, white);
    EXPECT_EQ(next.current_player, Color::White);  // the opponent of the given player
    EXPECT_EQ(state.board[c.row][4], 9);           // the input is untouched
  }
}

// The new queen takes its colour from the player, not from the pawn: a 6 moved by Black to row 7
// becomes -2. The last row also depends on the player, so a 6 that Black moves to row 0 stays a 6.
TEST(ChessTransition, PawnsBecomeQueensOfTheMovingPlayer) {
  struct Case {
    std::int64_t pawn;
    Square from;
    Square to;
    Color player;
    std::int64_t result;
  };
  // clang-format off
  const Case cases[] = {
      {6, {1, 0}, {0, 0}, Color::White, 2},    {6, {1, 0}, {0, 0}, Color::Black, 6},
      {6, {6, 0}, {7, 0}, Color::Black, -2},   {-6, {6, 3}, {7, 3}, Color::Black, -2},
      {-6, {1, 3}, {0, 3}, Color::White, 2},   {6, {3, 3}, {2, 3}, Color::White, 6},
  };
  // clang-format on
  for (const Case& c : cases) {
    const State state = state_of({{c.from.row, c.from.column, c.pawn}});
    const State next = next_state(state, c.player, NormalMove{c.from, c.to});
    // Square coordinates are signed, so that they can hold off-board values such as -1, and need a
    // cast before they index the board.
    EXPECT_EQ(next.board[static_cast<std::size_t>(c.to.row)][static_cast<std::size_t>(c.to.column)],
              c.result);
    EXPECT_EQ(
        next.board[static_cast<std::size_t>(c.from.row)][static_cast<std::size_t>(c.from.column)],
        0);
  }
}

TEST(ChessTransition, KingAndRookMovesClearRights) {
  // A king move clears both rights of the player, provided the king is the player's own. A rook
  // move goes by the column it leaves: 7 clears the king side, 0 clears the queen side, and a rook
  // leaving column 3 clears nothing.
  struct Case {
    Placed piece;
    Square to;
    Color player;
    std::array<bool, 4> rights;  // white king, white queen, black king, black queen side
  };
  // clang-format off
  const Case cases[] = {
      {{7, 4, 1}, {6, 4}, Color::White, {false, false, true, true}},
      {{0, 4, -1}, {1, 4}, Color::Black, {true, true, false, false}},
      {{0, 4, -1}, {1, 4}, Color::White, {true, true, true, true}},  // not the player's king
      {{7, 7, 3}, {5, 7}, Color::White, {false, true, true, true}},
      {{3, 7, 3}, {3, 5}, Color::White, {false, true, true, true}},  // any row of column 7
      {{7, 0, 3}, {7, 1}, Color::White, {true, false, true, true}},
      {{0, 0, -3}, {4, 0}, Color::Black, {true, true, true, false}},
      {{7, 3, 3}, {7, 1}, Color::White, {true, true, true, true}},
  };
  // clang-format on
  for (const Case& c : cases) {
    // Both kings are present because a side without one has no rights to lose. In the king cases
    // the extra piece repeats a king already on the same square.
    State state = state_of({{7, 4, 1}, {0, 4, -1}, c.piece}, true);
    const State next = next_state(state, c.player, NormalMove{{c.piece.row, c.piece.column}, c.to});
    const std::array<bool, 4> rights = {
        next.white_king_castle_is_possible, next.white_queen_castle_is_possible,
        next.black_king_castle_is_possible, next.black_queen_castle_is_possible};
    EXPECT_EQ(rights, c.rights) << c.piece.row << "," << c.piece.column;
  }
  // A rook captured on its corner clears nothing.
  const State state = state_of({{7, 4, 1}, {0, 4, -1}, {7, 7, 3}, {0, 7, -4}}, true);
  // Black's bishop takes the rook on h1, yet White keeps the king-side right. A right alone is
  // therefore no proof that the rook is there, and the castling generator has to look at the
  // corner itself.
  const State next = next_state(state, Color::Black, NormalMove{{0, 7}, {7, 7}});
  EXPECT_TRUE(next.white_king_castle_is_possible);
}

TEST(ChessTransition, CapturesAndCopiesFlags) {
  State state = start_state();
  // Set by hand although nobody is in check at the start, so a copied flag can be told apart from
  // a recomputed one.
  state.white_king_is_checked = true;
  // The queen goes from d1 to d7 straight over its own pawn on d2. next_state applies the move
  // without testing whether it is legal, so callers must take moves from the generator or check
  // them first.
  const State next = next_state(state, Color::White, NormalMove{{7, 3}, {1, 3}});
  EXPECT_EQ(next.board[1][3], 2);
  EXPECT_EQ(next.board[7][3], 0);
  EXPECT_TRUE(next.white_king_is_checked);  // refreshed only by update_state
  EXPECT_TRUE(next.black_king_on_board);
}

TEST(ChessTransition, ImpossibleMovesFault) {
  struct Case {
    const char* text;
    const char* message;
  };
  // clang-format off
  const Case cases[] = {
      {"e9e4", "index out of bounds: the len is 8 but the index is 18446744073709551615"},
      {"e0e4", "index out of bounds: the len is 8 but the index is 8"},
      {"e2e0", "index out of bounds: the len is 8 but the index is 8"},
      {"e2e9", "index out of bounds: the len is 8 but the index is 18446744073709551615"},
      {"e4e5", "Bad move - piece is empty !!!"},
      {"e4e9", "Bad move - piece is empty !!!"},  // the from square is examined first
  };
  // clang-format on
  const State state = start_state();
  // Each of these texts converts without a fault, so the message comes from next_state. In "e9e4"
  // the row is -1, which again shows up as a huge unsigned index.
  for (const Case& c : cases)
    EXPECT_EQ(fault_message([&] { next_state(state, Color::White, convert_move_to_type(c.text)); }),
              c.message)
        << c.text;
  // Id 7 is not zero, so the square passes the empty test, and the fault comes from the piece
  // lookup instead.
  const State odd = state_of({{3, 3, 7}});
  EXPECT_TRUE(contains(fault_message([&] {
                         next_state(odd, Color::White, NormalMove{{3, 3}, {2, 3}});
                       }),
                       "missing value"));
}

// ---- Generation --------------------------------------------------------

TEST(ChessGeneration, StartPositionInGeneratorOrder) {
  // The order is part of the contract, not just the set. The board is scanned from row 0 down, so
  // the pawns on row 6 precede the knights on row 7, and a pawn's single step precedes its double
  // step.
  const std::vector<std::string> white = {"a2a3", "a2a4", "b2b3", "b2b4", "c2c3", "c2c4", "d2d3",
                                          "d2d4", "e2e3", "e2e4", "f2f3", "f2f4", "g2g3", "g2g4",
                                          "h2h3", "h2h4", "b1a3", "b1c3", "g1f3", "g1h3"};
  EXPECT_EQ(texts(get_possible_moves(start_state(), Color::White)), white);
  EXPECT_EQ(get_possible_moves(start_state(), Color::Black).size(), 20U);
  // In attack mode pawns list their diagonals instead of their steps: two each for files b to g
  // and one each for a and h, which makes 14. The other pieces supply the remaining 24, including
  // squares held by their own side.
  EXPECT_EQ(get_all_possible_moves(start_state(), Color::White, true).first.size(), 38U);
  // The second part of the pair holds the castlings. There are none here, because bishops, knights
  // and the queen stand between king and rooks.
  EXPECT_TRUE(get_all_possible_moves(start_state(), Color::White, false).second.empty());
}

struct MoveCase {
  // Becomes part of the test's name, so it must be unique within the suite and made of letters and
  // digits.
  const char* name;
  std::vector<Placed> pieces;
  Color color;
  // Moves in neither list are not checked, so a case states only what its own rule decides.
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

class ChessMoves : public ::testing::TestWithParam<MoveCase> {};

// Two cases show how the rules combine. With a black rook on e4 checking e1, the knight may block
// with g2e3 and the king may leave with e1d2, but a1a2 answers nothing and must be missing. A
// queen on e2 defended by a rook on e3 cannot be taken by the king, which works only if attacked
// squares include those holding the attacker's own pieces.
TEST_P(ChessMoves, ListsAndLeavesOut) {
  const MoveCase& c = GetParam();
  Board board{};
  for (const Placed& p : c.pieces)
    board[static_cast<std::size_t>(p.row)][static_cast<std::size_t>(p.column)] = p.id;
  // The state says White is to move even in the Black case. The generator must follow the colour
  // it is given, not current_player.
  const State state = State::create(board, "WHITE", false, false, false, false);
  const std::vector<std::string> moves = texts(get_possible_moves(state, c.color));
  for (const std::string& move : c.present) EXPECT_TRUE(has(moves, move)) << move;
  for (const std::string& move : c.absent) EXPECT_FALSE(has(moves, move)) << move;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, ChessMoves,
    ::testing::Values(
        MoveCase{"PawnBlockedDirectlyHasNoForwardMove",
                 {{7, 4, 1}, {0, 4, -1}, {6, 0, 6}, {5, 0, -5}}, Color::White, {}, {"a2a3", "a2a4"}},
        MoveCase{"PawnBlockedTwoAheadStepsOnce",
                 {{7, 4, 1}, {0, 4, -1}, {6, 0, 6}, {4, 0, -5}}, Color::White, {"a2a3"}, {"a2a4"}},
        MoveCase{"PawnCapturesDiagonallyOnlyOpponents",
                 {{7, 4, 1}, {0, 4, -1}, {6, 3, 6}, {5, 2, -5}, {5, 4, 5}}, Color::White,
                 {"d2c3"}, {"d2e3"}},
        MoveCase{"KingCannotStepBackAlongACheckingRay",
                 {{7, 4, 1}, {0, 4, -1}, {4, 4, -3}}, Color::White, {"e1d1", "e1f1"},
                 {"e1e2", "e1e1"}},
        MoveCase{"PinnedPieceKeepsOnlyThePinLine",
                 {{7, 4, 1}, {0, 4, -1}, {5, 4, 3}, {2, 4, -3}}, Color::White,
                 {"e3e4", "e3e6", "e3e2"}, {"e3d3", "e3f3"}},
        MoveCase{"PinnedKnightCannotMove",
                 {{7, 4, 1}, {0, 4, -1}, {6, 3, 5}, {4, 1, -4}}, Color::White, {},
                 {"d2b3", "d2c4", "d2e4", "d2f3", "d2b1", "d2f1"}},
        MoveCase{"KingCannotCaptureADefendedPiece",
                 {{7, 4, 1}, {0, 4, -1}, {6, 4, -2}, {5, 4, -3}}, Color::White, {}, {"e1e2"}},
        MoveCase{"KingCapturesAnUndefendedPiece",
                 {{7, 4, 1}, {0, 4, -1}, {6, 4, -2}}, Color::White, {"e1e2"}, {"e1d1", "e1f2"}},
        MoveCase{"ChecksMustBeAnswered",
                 {{7, 4, 1}, {0, 4, -1}, {4, 4, -3}, {7, 0, 3}, {6, 6, 5}}, Color::White,
                 {"g2e3", "e1d2"}, {"a1a2", "g2h4"}},
        MoveCase{"WithoutAKingNothingIsFiltered",
                 {{0, 4, -1}, {5, 4, 3}, {2, 4, -3}}, Color::White, {"e3d3", "e3f3", "e3e6"}, {}},
        MoveCase{"BlackPawnsAdvanceTowardRowSeven",
                 {{7, 4, 1}, {0, 4, -1}, {1, 3, -6}}, Color::Black, {"d7d6", "d7d5"}, {"d7d8"}}),
    [](const ::testing::TestParamInfo<MoveCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(ChessGeneration, AttackModeCoversDefendedSquaresButNotTheOwnKing) {
  // White pawn d2 with the white king on e3 and a white knight on c3.
  const State state = state_of({{5, 4, 1}, {6, 3, 6}, {5, 2, 5}, {0, 0, -1}});
  // Attack mode lists the squares a side covers rather than the moves it may play, which is what
  // the king and castling rules need from the opponent.
  const std::vector<std::string> attack =
      texts(get_all_possible_moves(state, Color::White, true).first);
  // The knight on c3 is White's own, so d2c3 is no legal move. It is still listed, because it
  // means an enemy king could not capture on c3.
  EXPECT_TRUE(has(attack, "d2c3"));
  EXPECT_FALSE(has(attack, "d2e3"));
  // A pawn on column 0 has a single diagonal, so the exact list also proves that no forward step
  // slips into attack mode.
  const State edge = state_of({{6, 0, 6}});
  EXPECT_EQ(texts(get_all_possible_moves(edge, Color::White, true).first),
            (std::vector<std::string>{"a2b3"}));
  const AttackedSet set = get_squares_under_attack_by_player(state, Color::White);
  EXPECT_TRUE(set.contains(square_index(5, 2)));  // its own knight, defended
  EXPECT_FALSE(set.contains(square_index(5, 4)));
}

TEST(ChessGeneration, InvalidIdsFaultForEitherColour) {
  // The bad id is tried with both signs and both colours, since a scan that skipped the other
  // side's pieces could miss it.
  for (std::int64_t id : {std::int64_t{9}, std::int64_t{7}, std::int64_t{-100}}) {
    const State state = state_of({{7, 4, 1}, {0, 4, -1}, {3, 3, id}});
    for (Color color : {Color::White, Color::Black}) {
      EXPECT_TRUE(
          contains(fault_message([&] { get_possible_moves(state, color); }), "missing value"));
      EXPECT_TRUE(contains(fault_message([&] { get_all_possible_moves(state, color, true); }),
                           "missing value"));
      EXPECT_TRUE(contains(fault_message([&] { get_possible_castle_moves(state, color, false); }),
                           "missing value"));
    }
    // update_state writes its flags into the state it is given, so it needs a copy that is not
    // const.
    State copy = state;
    EXPECT_TRUE(contains(fault_message([&] { update_state(copy); }), "missing value"));
  }
}

TEST(ChessGeneration, UpdateStateSetsBothCheckFlags) {
  // The white rook on e4 checks the king on e8. The black bishop on a4 looks along a4 to e8 and a4
  // to d1, so it misses e1.
  State both = state_of({{7, 4, 1}, {0, 4, -1}, {4, 4, 3}, {4, 0, -4}});
  update_state(both);
  EXPECT_FALSE(both.white_king_is_checked);
  EXPECT_TRUE(both.black_king_is_checked);
  // One row higher, on a5, the bishop reaches e1 through b4, c3 and d2. Now both flags must be
  // set, which shows that they are computed independently of the side to move.
  both = state_of({{7, 4, 1}, {0, 4, -1}, {4, 4, 3}, {3, 0, -4}});
  update_state(both);
  EXPECT_TRUE(both.white_king_is_checked && both.black_king_is_checked);
}

TEST(ChessGeneration, TheCheckTestLooksAtTheLastRowHoldingAKing) {
  // Kings on rows 2 and 6 (two on row 6): only the one on (6, 1) counts.
  State state = state_of({{2, 0, 1}, {6, 1, 1}, {6, 6, 1}, {0, 7, -1}, {2, 7, -3}});
  // The black rook on (2, 7) attacks the king on (2, 0) along an empty row, and White still does
  // not count as checked, because that king is not on the last row holding one.
  update_state(state);
  EXPECT_FALSE(state.white_king_is_checked);
  state = state_of({{2, 0, 1}, {6, 1, 1}, {6, 6, 1}, {0, 7, -1}, {7, 1, -3}});
  // The rook now stands on (7, 1), directly below the king on (6, 1), so the king that counts is
  // attacked.
  update_state(state);
  EXPECT_TRUE(state.white_king_is_checked);
  // The last row wins, but within that row the first column does: (6, 1) is chosen over (6, 6).
  // Any faster search for the king has to keep this choice.
  EXPECT_EQ(find_king(state.board, Color::White), (Square{6, 1}));
}

// ---- The fast filter against the literal one ----------------------------

TEST(ChessOracle, RandomPlayPositionsAgree) {
  const std::vector<State> positions = testing::random_play_positions(7, 60, 150);
  // Guards against a silent pass: with few or no positions the loop below would compare almost
  // nothing.
  ASSERT_GT(positions.size(), 5000U);
  for (const State& state : positions) expect_same_as_oracle(state);
}

TEST(ChessOracle, OddBoardsAgree) {
  // Random pieces anywhere: kings missing, repeated, pawns on their last rows.
  for (const State& state : testing::odd_positions(11, 5000)) expect_same_as_oracle(state);
}

TEST(ChessOracle, HandMadeOddPositionsAgree) {
  const std::vector<std::vector<Placed>> boards = {
      {},                                   // nothing at all
      {{4, 4, 3}, {0, 0, -2}},              // no king on either side
      {{7, 4, 1}, {3, 4, -3}, {6, 3, 4}},   // a king for White only
      {{0, 4, -1}, {5, 4, 3}, {2, 4, -4}},  // a king for Black only
      {{7, 0, 1}, {7, 7, 1}, {3, 3, 1}, {0, 7, -3}, {0, 0, -3}, {0, 4, -1}},  // three kings
      {{6, 2, 1}, {6, 5, 1}, {6, 0, -3}, {2, 5, -3}, {4, 4, -1}},             // two on one row
      {{2, 0, 1}, {6, 1, 1}, {1, 1, -4}, {4, 4, -1}},             // a king off the check test's row
      {{0, 3, 6}, {7, 3, -6}, {7, 4, 1}, {0, 4, -1}, {1, 5, 6}},  // pawns on their last rows
      {{4, 4, 1}, {3, 3, -6}, {3, 5, -6}, {5, 3, 6}, {0, 0, -1}},  // king among pawns
      {{4, 4, 1}, {4, 5, -1}},                                     // kings side by side
  };
  for (const auto& pieces : boards) {
    Board board{};
    for (const Placed& p : pieces)
      board[static_cast<std::size_t>(p.row)][static_cast<std::size_t>(p.column)] = p.id;
    // All rights are requested so that castling is in play too. State::create still removes them
    // for a side without a king.
    expect_same_as_oracle(State::create(board, "WHITE", true, true, true, true));
  }
}

TEST(ChessOracle, CastlingsAskedSquareBySquareMatchTheWholeSet) {
  // Kings and rooks at home with random pieces around them.
  std::size_t offered = 0;
  // Taken by value, because the loop rearranges the board before comparing.
  for (State state : testing::odd_positions(19, 3000)) {
    // Pairs each home row with the id of its king. Three times that id is the rook of the same
    // colour, 3 or -3.
    for (auto [row, king] : {std::pair{7U, 1}, std::pair{0U, -1}}) {
      state.board[row][4] = king;
      state.board[row][0] = state.board[row][7] = 3 * king;
      // Thins out the squares between king and rooks, so that some boards allow castling and
      // others do not. A piece is removed when another square of its column, on row (row + column)
      // % 8, holds an even id, with empty counting as even. For row 7 and column 1 that is row 0.
      // The choice depends only on the board, so runs stay repeatable.
      for (std::size_t column : {1U, 2U, 3U, 5U, 6U})
        if (state.board[row][column] != 0 && state.board[(row + column) % 8][column] % 2 == 0)
          state.board[row][column] = 0;
    }
    // The kings were put on the board after the state was created, and the presence flags do not
    // follow board edits.
    state.white_king_on_board = state.black_king_on_board = true;
    for (Color color : {Color::White, Color::Black}) {
      const AttackedSet whole = get_squares_under_attack_by_player(state, opponent(color));
      // The first call works out the attacked squares it needs by itself, while the second gets
      // the opponent's complete set. Both must offer the same castlings in the same order.
      ASSERT_EQ(get_possible_castle_moves(state, color, false),
                _get_possible_castle_moves(state, color, false, whole));
      // The combined generator is a third route to the castlings, and its normal moves are
      // compared with the oracle, order included.
      const auto [moves, castles] = get_all_possible_moves(state, color, false);
      ASSERT_EQ(castles, _get_possible_castle_moves(state, color, false, whole));
      ASSERT_EQ(texts(moves), texts(oracle::get_possible_moves(state, color)));
      offered += castles.size();
    }
  }
  EXPECT_GT(offered, 500U);  // the boards do reach the castling rules
}

TEST(ChessOracle, SingleMoveChecksAgreeOnOddBoards) {
  for (const State& state : testing::odd_positions(13, 1500)) {
    for (Color color : {Color::White, Color::Black}) {
      // Attack mode supplies unfiltered moves, including ones that expose the king or land on an
      // own piece, so the check test meets both answers and unusual input.
      for (const NormalMove& move : get_all_possible_moves(state, color, true).first) {
        // Moving from an empty square is an error in next_state, so the comparison keeps to
        // squares that hold a piece.
        if (state.board[static_cast<std::size_t>(move.from.row)]
                       [static_cast<std::size_t>(move.from.column)] == 0)
          continue;
        ASSERT_EQ(move_leaves_king_checked(state, color, move),
                  oracle::move_leaves_king_checked(state, color, move));
      }
    }
  }
}

// ---- Castling ----------------------------------------------------------

struct CastleCase {
  const char* name;
  std::vector<Placed> pieces;
  Color color;
  std::array<bool, 4> rights;  // white king, white queen, black king, black queen side
  // The complete list in generator order, queen side before king side. Unlike a MoveCase, an extra
  // entry fails the test.
  std::vector<std::string> expected;
};

class ChessCastling : public ::testing::TestWithParam<CastleCase> {};

// A black rook on column 5 attacks f1, which the king would cross, so king side is lost. A rook on
// column 1 attacks b1, which only White's own rook would cross, so queen side stays. A piece
// standing on b1 does block queen side, so that square must be empty but may be attacked.
TEST_P(ChessCastling, Offers) {
  const CastleCase& c = GetParam();
  Board board{};
  for (const Placed& p : c.pieces)
    board[static_cast<std::size_t>(p.row)][static_cast<std::size_t>(p.column)] = p.id;
  const State state =
      State::create(board, "WHITE", c.rights[0], c.rights[1], c.rights[2], c.rights[3]);
  EXPECT_EQ(names(get_possible_castle_moves(state, c.color, false)), c.expected);
  // Both entry points have to agree, as callers may ask for castlings alone or together with the
  // normal moves.
  EXPECT_EQ(names(get_all_possible_moves(state, c.color, false).second), c.expected);
  // In attack mode no castling is offered, since a castling never captures and so attacks no
  // square.
  EXPECT_TRUE(get_possible_castle_moves(state, c.color, true).empty());
}

// White can castle on both sides from here, so whatever a case adds is the reason for any castling
// that disappears.
const std::vector<Placed> WHITE_HOME = {{7, 0, 3}, {7, 4, 1}, {7, 7, 3}, {0, 4, -1}};
// The list is taken by value, so WHITE_HOME itself stays unchanged. Boards are filled in list
// order, so an added piece on an occupied square replaces the earlier one.
std::vector<Placed> with(std::vector<Placed> pieces, std::initializer_list<Placed> more) {
  pieces.insert(pieces.end(), more);
  return pieces;
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, ChessCastling,
    ::testing::Values(
        CastleCase{"BothSidesQueenFirst", WHITE_HOME, Color::White, {true, true, true, true},
                   {"CASTLE_QUEEN_SIDE_WHITE", "CASTLE_KING_SIDE_WHITE"}},
        CastleCase{"KingInCheck", with(WHITE_HOME, {{3, 4, -3}}), Color::White,
                   {true, true, true, true}, {}},
        CastleCase{"KingSideCrossingAttacked", with(WHITE_HOME, {{3, 5, -3}}), Color::White,
                   {true, true, true, true}, {"CASTLE_QUEEN_SIDE_WHITE"}},
        CastleCase{"NextToTheRookMayBeAttacked", with(WHITE_HOME, {{3, 1, -3}}), Color::White,
                   {true, true, true, true}, {"CASTLE_QUEEN_SIDE_WHITE", "CASTLE_KING_SIDE_WHITE"}},
        CastleCase{"NextToTheRookMustBeEmpty", with(WHITE_HOME, {{7, 1, 5}}), Color::White,
                   {true, true, true, true}, {"CASTLE_KING_SIDE_WHITE"}},
        CastleCase{"OnlyTheRightsHeld", WHITE_HOME, Color::White, {false, true, true, true},
                   {"CASTLE_QUEEN_SIDE_WHITE"}},
        CastleCase{"RookMissing", {{7, 4, 1}, {7, 7, 3}, {0, 4, -1}}, Color::White,
                   {true, true, true, true}, {"CASTLE_KING_SIDE_WHITE"}},
        CastleCase{"WrongColouredRook", {{7, 4, 1}, {7, 7, -3}, {0, 4, -1}}, Color::White,
                   {true, true, true, true}, {}},
        CastleCase{"Black", {{0, 0, -3}, {0, 4, -1}, {0, 7, -3}, {7, 4, 1}}, Color::Black,
                   {true, true, true, true}, {"CASTLE_QUEEN_SIDE_BLACK", "CASTLE_KING_SIDE_BLACK"}},
        CastleCase{"BlackCrossingAttacked", {{0, 0, -3}, {0, 4, -1}, {0, 7, -3}, {7, 4, 1}, {5, 3, 3}},
                   Color::Black, {true, true, true, true}, {"CASTLE_KING_SIDE_BLACK"}},
        CastleCase{"NoKingNoCastling", {{7, 0, 3}, {7, 7, 3}, {0, 4, -1}}, Color::White,
                   {true, true, true, true}, {}}),
    [](const ::testing::TestParamInfo<CastleCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(ChessCastlingFlags, KingPresenceIsFixedAtCreation) {
  // The king was missing at creation; putting it back later offers nothing.
  State state =
      State::create(board_of({{7, 0, 3}, {7, 7, 3}, {0, 4, -1}}), "WHITE", true, true, true, true);
  state.board[7][4] = 1;
  // King, rooks and rights are now in place and no square on the path is attacked. What refuses
  // the castling is white_king_on_board, still false from creation.
  state.white_king_castle_is_possible = state.white_queen_castle_is_possible = true;
  EXPECT_TRUE(get_possible_castle_moves(state, Color::White, false).empty());
}

// ---- Verdicts ----------------------------------------------------------

struct VerdictCase {
  const char* name;
  std::vector<Placed> pieces;  // empty: the start position
  Color color;
  GameOverCode code;
};

class ChessVerdicts : public ::testing::TestWithParam<VerdictCase> {};

// The colour asked about matters: the same mate position is Checkmate for White and Ongoing for
// Black. Bishops are compared by square colour, the parity of row plus column: (7, 2) and (0, 5)
// are both odd, so neither side can win, while (0, 2) is even and the game goes on. In the
// stalemate case the queen on b6 covers a7, b7 and b8 but not the king on a8.
TEST_P(ChessVerdicts, Position) {
  const VerdictCase& c = GetParam();
  Board board = start_board();
  if (!c.pieces.empty()) {
    board = Board{};
    for (const Placed& p : c.pieces)
      board[static_cast<std::size_t>(p.row)][static_cast<std::size_t>(p.column)] = p.id;
  }
  const State state = State::create(board, "WHITE", true, true, true, true);
  // Without a history repetition cannot arise, so the verdict depends on the position alone.
  EXPECT_EQ(is_game_over(NO_HISTORY, state, c.color), c.code);
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Rules, ChessVerdicts,
    ::testing::Values(
        VerdictCase{"Start", {}, Color::White, GameOverCode::Ongoing},
        VerdictCase{"FoolsMate", fools_mate(), Color::White, GameOverCode::Checkmate},
        VerdictCase{"FoolsMateBlackToMove", fools_mate(), Color::Black, GameOverCode::Ongoing},
        VerdictCase{"Stalemate", {{0, 0, -1}, {2, 1, 2}, {7, 7, 1}}, Color::Black,
                    GameOverCode::Stalemate},
        VerdictCase{"KingsAlone", {{7, 4, 1}, {0, 4, -1}}, Color::White,
                    GameOverCode::InsufficientMaterial},
        VerdictCase{"KingAndBishop", {{7, 4, 1}, {0, 4, -1}, {4, 4, 4}}, Color::White,
                    GameOverCode::InsufficientMaterial},
        VerdictCase{"KingAndKnight", {{7, 4, 1}, {0, 4, -1}, {4, 4, -5}}, Color::White,
                    GameOverCode::InsufficientMaterial},
        VerdictCase{"KingAndTwoKnights", {{7, 4, 1}, {0, 4, -1}, {4, 4, 5}, {4, 5, 5}},
                    Color::White, GameOverCode::Ongoing},
        VerdictCase{"BishopsOnOneSquareColour", {{7, 4, 1}, {0, 4, -1}, {7, 2, 4}, {0, 5, -4}},
                    Color::White, GameOverCode::InsufficientMaterial},
        VerdictCase{"BishopsOnBothSquareColours", {{7, 4, 1}, {0, 4, -1}, {7, 2, 4}, {0, 2, -4}},
                    Color::White, GameOverCode::Ongoing},
        VerdictCase{"BishopAgainstKnight", {{7, 4, 1}, {0, 4, -1}, {7, 2, 4}, {0, 1, -5}},
                    Color::White, GameOverCode::Ongoing},
        VerdictCase{"KingAndRook", {{7, 4, 1}, {0, 4, -1}, {4, 4, 3}}, Color::White,
                    GameOverCode::Ongoing}),
    [](const ::testing::TestParamInfo<VerdictCase>& info) { return std::string(info.param.name); });
// clang-format on

TEST(ChessVerdictsHistory, RepetitionCountsTheHistoryOnly) {
  const State start = start_state();
  const State other = next_state(start, Color::White, NormalMove{{6, 4}, {4, 4}});
  // The start position appears three times here, while the position passed below is a different
  // one. The verdict is still Repetition, so any entry repeated often enough counts, not just the
  // current position.
  const std::vector<State> thrice = {start, other, start, other, start};
  // With start as the current position it would be the third occurrence, but the current position
  // is not added to the count. A caller who wants it counted must put it in the history first.
  const std::vector<State> twice = {start, other, start};
  EXPECT_EQ(is_game_over(thrice, other, Color::Black), GameOverCode::Repetition);
  EXPECT_EQ(is_game_over(twice, start, Color::White), GameOverCode::Ongoing);
  State flagged = start;
  flagged.white_king_is_checked = true;  // a differing flag makes a different position
  const std::vector<State> mixed = {start, start, flagged};
  EXPECT_EQ(is_game_over(mixed, start, Color::White), GameOverCode::Ongoing);

  // Counting as the history is read gives the same answers.
  RepetitionCounter counted;
  // The counter is fed one state at a time, so a caller can use it without keeping the whole
  // history in a list.
  for (const State& state : thrice) counted.add(state);
  EXPECT_TRUE(counted.threefold());
  EXPECT_EQ(is_game_over(counted, other, Color::Black), GameOverCode::Repetition);

  // Stalemate comes before repetition.
  const State stalemate = state_of({{0, 0, -1}, {2, 1, 2}, {7, 7, 1}});
  // Three equal entries would be a repetition by themselves, so this result depends on the order
  // of the checks.
  const std::vector<State> stale_history(3, stalemate);
  EXPECT_EQ(is_game_over(stale_history, stalemate, Color::Black), GameOverCode::Stalemate);
}

TEST(ChessVerdictsHistory, InvalidIdsFaultButTheHistoryIsNotScanned) {
  const State bad = state_of({{7, 4, 1}, {0, 4, -1}, {4, 4, 7}});
  EXPECT_TRUE(contains(fault_message([&] { is_game_over(NO_HISTORY, bad, Color::White); }),
                       "missing value"));
  // History entries are only compared with each other. The unknown id 7 is never looked up there,
  // so it does not fault as it does in the current position.
  const std::vector<State> history = {bad};
  EXPECT_EQ(is_game_over(history, start_state(), Color::White), GameOverCode::Ongoing);
}

TEST(ChessOracle, MateAndStalemateVerdictsFollowTheLiteralMoves) {
  for (const State& state : testing::odd_positions(17, 3000)) {
    for (Color color : {Color::White, Color::Black}) {
      const GameOverCode code = is_game_over(NO_HISTORY, state, color);
      // When moves exist, the verdict may be Ongoing or InsufficientMaterial, and this test does
      // not tell them apart. It only rules out the two verdicts that require having no move.
      if (!oracle::get_possible_moves(state, color).empty()) {
        EXPECT_NE(code, GameOverCode::Checkmate);
        EXPECT_NE(code, GameOverCode::Stalemate);
        continue;
      }
      // With no move left, being in check alone decides between the two verdicts, whatever
      // material remains. Mate and stalemate must therefore be settled before insufficient
      // material is considered.
      const bool checked = oracle::_king_is_checked(
          state, color, oracle::get_squares_under_attack_by_player(state, opponent(color)));
      EXPECT_EQ(code, checked ? GameOverCode::Checkmate : GameOverCode::Stalemate);
    }
  }
}

}  // namespace
}  // namespace tavlix::chess
