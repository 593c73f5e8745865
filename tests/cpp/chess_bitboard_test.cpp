// The bitboard generator and the compact form against what they replaced:
// the mailbox generator and the State transition. Every list, set, verdict
// input and successor must be identical, position by position and node by
// node of perft trees.
#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "chess/magic.hpp"
#include "chess_helpers.hpp"

namespace tavlix::chess {
namespace {

using namespace testing;
using testing::texts;

std::vector<std::string> texts(const MoveBuffer& moves) {
  std::vector<std::string> out;
  for (const Move move : moves) {
    const NormalMove normal = move.normal();
    out.push_back(convert_move_to_string(normal.from, normal.to));
  }
  return out;
}

std::vector<Castle> castles_of(const CastleBuffer& castles) {
  return {castles.begin(), castles.end()};
}

// The bitboard results, through the State functions and on the compact
// form, against the mailbox generator's.
void expect_same_as_mailbox(const State& state, std::uint64_t avoid_seed) {
  const Position position = Position::of(state);
  std::mt19937_64 random(avoid_seed);
  for (Color color : {Color::White, Color::Black}) {
    const auto [moves, castles] = get_all_possible_moves(state, color, false);
    const auto [old_moves, old_castles] = mailbox::get_all_possible_moves(state, color, false);
    ASSERT_EQ(texts(moves), texts(old_moves));
    ASSERT_EQ(castles, old_castles);
    ASSERT_EQ(texts(get_possible_moves(state, color)), texts(old_moves));

    MoveBuffer compact;
    legal_moves(position, color, compact);
    ASSERT_EQ(texts(compact), texts(old_moves));
    ASSERT_EQ(count_legal_moves(position, color), old_moves.size());
    ASSERT_EQ(castles_of(legal_castles(position, color)), old_castles);

    ASSERT_EQ(texts(get_all_possible_moves(state, color, true).first),
              texts(mailbox::get_all_possible_moves(state, color, true).first));
    ASSERT_EQ(get_squares_under_attack_by_player(state, color),
              mailbox::get_squares_under_attack_by_player(state, color));

    // King steps kept off any set a caller passes, in both modes.
    const AttackedSet avoid(random() & random());
    for (bool attack : {false, true})
      ASSERT_EQ(texts(_get_possible_moves(state, color, attack, avoid)),
                texts(mailbox::_get_possible_moves(state, color, attack, avoid)))
          << attack;
  }
  State flags = state, old_flags = state;
  update_state(flags);
  mailbox::update_state(old_flags);
  ASSERT_EQ(flags, old_flags);
}

TEST(ChessBitboard, RandomPlayPositionsAgreeWithTheMailbox) {
  const std::vector<State> positions = random_play_positions(23, 60, 150);
  ASSERT_GT(positions.size(), 5000U);
  for (std::size_t i = 0; i < positions.size(); ++i) expect_same_as_mailbox(positions[i], i);
}

TEST(ChessBitboard, OddBoardsAgreeWithTheMailbox) {
  // Random pieces anywhere: kings missing, repeated, pawns on their last rows.
  const std::vector<State> positions = odd_positions(29, 6000);
  for (std::size_t i = 0; i < positions.size(); ++i) expect_same_as_mailbox(positions[i], i);
}

TEST(ChessBitboard, CrowdedBoardsAgreeWithTheMailbox) {
  // Up to every square taken: the move lists grow longest here.
  std::mt19937_64 random(31);
  for (int i = 0; i < 300; ++i) {
    Board board{};
    for (auto& row : board)
      for (auto& square : row) square = std::uniform_int_distribution<std::int64_t>(-6, 6)(random);
    if (i % 3 == 0)  // a board of queens and kings
      for (auto& row : board)
        for (auto& square : row) square = square > 0 ? 2 : square < 0 ? -1 : 0;
    expect_same_as_mailbox(State::create(board, "WHITE", true, true, true, true),
                           static_cast<std::uint64_t>(i));
  }
}

TEST(ChessBitboard, HandMadePositionsAgreeWithTheMailbox) {
  for (const NamedPosition& named : PERFT_POSITIONS) {
    SCOPED_TRACE(named.name);
    expect_same_as_mailbox(named_state(named), 0);
  }
  const std::vector<std::vector<Placed>> boards = {
      {},                                                    // nothing at all
      {{7, 4, 1}, {0, 4, -1}, {4, 4, -3}, {4, 0, -4}},       // check along a file, a pin
      {{7, 4, 1}, {6, 4, 3}, {5, 4, -2}, {6, 3, -5}},        // double check
      {{7, 4, 1}, {6, 5, -6}, {0, 0, -1}},                   // check by a pawn
      {{7, 4, 1}, {6, 4, -1}},                               // check by a king
      {{7, 4, 1}, {7, 5, 1}, {7, 0, -3}, {0, 4, -1}},        // two kings on the row in check
      {{7, 0, 1}, {6, 7, 1}, {0, 7, -3}, {5, 0, -4}},        // the found king moves off its row
      {{0, 4, -1}, {1, 3, 6}, {0, 0, -3}, {7, 4, 1}},        // a white pawn next to the black king
      {{3, 3, 1}, {4, 4, -6}, {2, 2, -6}, {2, 4, 6}},        // pawns of both colours around a king
      {{0, 0, 1}, {0, 1, 1}, {0, 2, 1}, {1, 0, -2}},         // three kings on the top row
      // The check line crossed far out on a rook's and a queen's rays: the
      // one square that blocks is not next to the piece.
      {{7, 4, 1}, {0, 4, -3}, {3, 0, 3}, {5, 7, 2}, {0, 0, -1}},
      {{7, 4, 1}, {4, 1, -4}, {6, 3, 2}, {0, 7, -1}},        // a queen pinned on a diagonal
      {{6, 0, 6}, {6, 7, 6}, {1, 0, -6}, {1, 7, -6}},        // pawns on the edge columns, no kings
  };
  for (const auto& pieces : boards) {
    Board board{};
    for (const Placed& p : pieces)
      board[static_cast<std::size_t>(p.row)][static_cast<std::size_t>(p.column)] = p.id;
    for (const char* player : {"WHITE", "BLACK"})
      expect_same_as_mailbox(State::create(board, player, true, true, true, true), 1);
  }
}

// ---- The legal play piece by piece ----------------------------------------

// piece_play against the generator's list, castlings, count and check test
// for the side to move, on positions it takes: one king, at most 16 pieces.
// Each listed move must be in the set of its piece, every piece of the side
// with a move, and the king, must have its set, and nothing else.
void expect_piece_play_as_lists(const Position& position) {
  const Color us = position.current_player;
  PiecePlay play;
  ASSERT_TRUE(piece_play(position, play));
  MoveBuffer moves;
  legal_moves(position, us, moves);
  std::array<Bitboard, 64> listed{};
  for (const Move move : moves) listed[move.from] |= bits::bit(move.to);
  std::array<Bitboard, 64> played{};
  Bitboard squares = 0;
  int previous = -1;
  std::size_t total = 0;
  for (std::size_t i = 0; i < play.pieces; ++i) {
    ASSERT_GT(play.squares[i], previous) << "ascending";
    previous = play.squares[i];
    squares |= bits::bit(play.squares[i]);
    played[play.squares[i]] = play.targets[i];
    ASSERT_EQ(play.counts[i], bits::count(play.targets[i]));
    total += play.counts[i];
  }
  // Listed: the pieces with a move, and the king whatever it has.
  Bitboard movers = bits::bit(king_square(position, us));
  for (int square = 0; square < 64; ++square)
    if (listed[static_cast<std::size_t>(square)] != 0) movers |= bits::bit(square);
  ASSERT_EQ(squares, movers);
  ASSERT_EQ(played, listed);
  ASSERT_EQ(play.normal_moves, moves.size());
  ASSERT_EQ(total, moves.size());
  ASSERT_EQ(play.normal_moves, count_legal_moves(position, us));
  ASSERT_EQ(castles_of(play.castles), castles_of(legal_castles(position, us)));
  ASSERT_EQ(play.checked, king_is_checked(position, us));
}

// Whether piece_play should take the side to move of a position.
bool plays_piece_by_piece(const Position& position) {
  const Color us = position.current_player;
  const Bitboard kings = position.pieces(PieceType::King, us);
  return kings != 0 && !bits::several(kings) &&
         bits::count(position.colors[static_cast<std::size_t>(us)]) <= 16;
}

TEST(ChessPiecePlay, AgreesWithTheListsForBothSidesOfEveryPositionItTakes) {
  struct Source {
    const char* name;
    std::vector<State> states;
  };
  std::vector<State> named;
  for (const NamedPosition& position : PERFT_POSITIONS) named.push_back(named_state(position));
  const Source sources[] = {
      {"random play", random_play_positions(41, 40, 200)},
      {"odd boards", odd_positions(43, 4000)},
      {"named", named},
  };
  for (const Source& source : sources) {
    SCOPED_TRACE(source.name);
    std::size_t taken = 0, refused = 0;
    for (std::size_t index = 0; index < source.states.size(); ++index) {
      const State& state = source.states[index];
      for (const Color side : {Color::White, Color::Black}) {
        Position position = Position::of(state);
        position.current_player = side;
        if (!plays_piece_by_piece(position)) {
          PiecePlay play;
          ASSERT_FALSE(piece_play(position, play));
          ++refused;
          continue;
        }
        expect_piece_play_as_lists(position);
        if (HasFatalFailure()) {
          ADD_FAILURE() << "position " << index << ", side " << static_cast<int>(side);
          return;
        }
        ++taken;
      }
    }
    EXPECT_GT(taken, 0U);
    // Odd boards hold positions without a king and with several.
    if (source.name == std::string("odd boards")) {
      EXPECT_GT(refused, 0U);
    }
  }
}

// ---- Attack tables ---------------------------------------------------------

// Every occupation that matters, on every square, against the ray walks
// (both through the magic and through the line tables); the
// squares beyond the lines must make no difference either.
TEST(ChessAttackTables, LookupsMatchTheRayWalksForEveryOccupation) {
  const bits::SliderTables& tables = bits::slider_tables();
  std::mt19937_64 random(59);
  for (int square = 0; square < 64; ++square) {
    for (bool rook : {true, false}) {
      const auto index = static_cast<std::size_t>(square);
      const bits::Magic& magic = rook ? tables.rook[index] : tables.bishop[index];
      bits::Bitboard subset = 0;
      do {
        const bits::Bitboard occupied = subset | (random() & ~magic.mask);
        const bits::Bitboard looked_up = rook ? bits::rook_attacks(square, occupied)
                                              : bits::bishop_attacks(square, occupied);
        const bits::Bitboard walked = rook ? bits::walked_rook_attacks(square, occupied)
                                           : bits::walked_bishop_attacks(square, occupied);
        ASSERT_EQ(looked_up, walked) << square << " " << rook << " " << occupied;
        const bits::Bitboard by_lines = rook ? bits::line_rook_attacks(square, occupied)
                                             : bits::line_bishop_attacks(square, occupied);
        ASSERT_EQ(by_lines, walked) << square << " " << rook << " " << occupied;
        subset = (subset - magic.mask) & magic.mask;
      } while (subset != 0);
    }
  }
}

// ---- The compact form ----------------------------------------------------

TEST(ChessCompact, ConvertsBackToTheSameStateAndReadsEverySquare) {
  std::vector<State> states = random_play_positions(37, 10, 80);
  const std::vector<State> odd = odd_positions(41, 500);
  states.insert(states.end(), odd.begin(), odd.end());
  std::mt19937_64 random(43);
  for (State state : states) {
    // Flags in every combination the conversion may meet, consistent or not.
    const auto coin = [&] { return (random() & 1U) != 0; };
    state.white_king_on_board = coin();
    state.black_king_on_board = coin();
    state.white_king_is_checked = coin();
    state.black_king_is_checked = coin();
    state.black_queen_castle_is_possible = coin();
    const Position position = Position::of(state);
    ASSERT_EQ(position.state(), state);
    ASSERT_EQ(position.current_player, state.current_player);
    for (int square = 0; square < 64; ++square)
      ASSERT_EQ(position.id_at(square), state.board[static_cast<std::size_t>(square / 8)]
                                                   [static_cast<std::size_t>(square % 8)]);
  }
  EXPECT_LE(sizeof(Position), 72U);
}

TEST(ChessCompact, FaultsOnTheFirstInvalidIdInRowMajorOrder) {
  struct Case {
    std::vector<Placed> pieces;
    std::int64_t first;
  };
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  const std::int64_t min = std::numeric_limits<std::int64_t>::min();
  // clang-format off
  const Case cases[] = {
      {{{3, 3, 7}}, 7},
      {{{5, 5, 9}, {2, 2, -100}}, -100},
      {{{0, 0, -7}, {0, 1, 7}}, -7},
      {{{7, 7, max}}, max},
      {{{6, 0, min}, {7, 4, 1}}, min},
      {{{0, 4, -1}, {4, 4, 13}, {4, 5, -13}}, 13},
  };
  // clang-format on
  for (const Case& c : cases) {
    Board board{};
    for (const Placed& p : c.pieces)
      board[static_cast<std::size_t>(p.row)][static_cast<std::size_t>(p.column)] = p.id;
    const State state = State::create(board, "WHITE", false, false, false, false);
    const std::string message = fault_message([&] { Position::of(state); });
    EXPECT_EQ(message, "missing value: piece id " + std::to_string(c.first) + " in ID_TO_COLOR");
    EXPECT_EQ(message, fault_message([&] { check_piece_ids(board); }));
  }
}

// Moves of every kind, legal or not: each piece of either colour to every
// square it attacks or defends (captures of its own side included), played
// by either player, and the four castlings on any board.
TEST(ChessCompact, TransitionMatchesTheStateTransition) {
  std::vector<State> states = random_play_positions(47, 10, 100);
  const std::vector<State> odd = odd_positions(53, 400);
  states.insert(states.end(), odd.begin(), odd.end());
  for (const State& state : states) {
    const Position position = Position::of(state);
    for (Color player : {Color::White, Color::Black}) {
      for (Color mover : {Color::White, Color::Black}) {
        for (const NormalMove& move : get_all_possible_moves(state, mover, true).first) {
          const Move compact{static_cast<std::uint8_t>(move.from.row * 8 + move.from.column),
                             static_cast<std::uint8_t>(move.to.row * 8 + move.to.column)};
          const State expected = next_state(state, player, move);
          ASSERT_EQ(next_state(position, player, compact).state(), expected);
          ASSERT_EQ(next_state(position, player, ChessMove{move}).state(), expected);
          Position in_place = position;
          play_in_place(in_place, player, compact);
          ASSERT_EQ(in_place.state(), expected);
        }
      }
      for (std::size_t castle = 0; castle < 4; ++castle) {
        const auto value = static_cast<Castle>(castle);
        ASSERT_EQ(next_state(position, player, value).state(), next_state(state, player, value));
      }
    }
  }
}

TEST(ChessCompact, TransitionFaultsAsTheStateTransition) {
  const char* texts[] = {"e9e4", "e0e4", "e2e0", "e2e9", "e4e5", "e4e9"};
  const State state = start_state();
  const Position position = Position::of(state);
  for (const char* text : texts) {
    const ChessMove move = convert_move_to_type(text);
    const std::string message = fault_message([&] { next_state(position, Color::White, move); });
    EXPECT_FALSE(message.empty()) << text;
    EXPECT_EQ(message, fault_message([&] { next_state(state, Color::White, move); })) << text;
  }
  EXPECT_EQ(fault_message([&] { next_state(position, Color::White, Move{36, 28}); }),
            "Bad move - piece is empty !!!");
  // In place, the fault comes before anything changes.
  Position in_place = position;
  EXPECT_EQ(fault_message([&] { play_in_place(in_place, Color::White, Move{36, 28}); }),
            "Bad move - piece is empty !!!");
  EXPECT_EQ(in_place, position);
}

// ---- Perft ---------------------------------------------------------------

struct TreeCounts {
  std::vector<std::uint64_t> nodes;  // nodes at each depth, the root at 0
};

// Walks the tree of the engine's rules to `depth`, with the State functions
// and with the compact form side by side, and compares at every node the
// lists (bitboard against mailbox), the counted moves and the successors.
void walk(const State& state, const Position& position, int depth, int ply, TreeCounts& counts) {
  ++counts.nodes[static_cast<std::size_t>(ply)];
  if (ply == depth) return;
  const Color mover = state.current_player;
  ASSERT_EQ(position.current_player, mover);
  const auto [moves, castles] = get_all_possible_moves(state, mover, false);
  const auto [old_moves, old_castles] = mailbox::get_all_possible_moves(state, mover, false);
  ASSERT_TRUE(moves == old_moves) << ::testing::PrintToString(texts(moves));
  ASSERT_EQ(castles, old_castles);
  MoveBuffer compact;
  legal_moves(position, mover, compact);
  ASSERT_EQ(compact.size(), moves.size());
  ASSERT_EQ(count_legal_moves(position, mover), moves.size());
  ASSERT_EQ(castles_of(legal_castles(position, mover)), castles);
  for (std::size_t i = 0; i < moves.size(); ++i) {
    ASSERT_EQ(compact[i].normal(), moves[i]);
    const State child = next_state(state, mover, moves[i]);
    const Position compact_child = next_state(position, mover, compact[i]);
    ASSERT_EQ(compact_child.state(), child);
    walk(child, compact_child, depth, ply + 1, counts);
  }
  for (const Castle castle : castles) {
    const State child = next_state(state, mover, castle);
    const Position compact_child = next_state(position, mover, castle);
    ASSERT_EQ(compact_child.state(), child);
    walk(child, compact_child, depth, ply + 1, counts);
  }
}

class ChessPerft : public ::testing::TestWithParam<NamedPosition> {};

TEST_P(ChessPerft, EveryNodeAgreesToDepthFour) {
  const State root = named_state(GetParam());
  constexpr int DEPTH = 4;
  TreeCounts counts{std::vector<std::uint64_t>(DEPTH + 1, 0)};
  walk(root, Position::of(root), DEPTH, 0, counts);
  ASSERT_FALSE(HasFatalFailure());
  for (int depth = 1; depth <= DEPTH; ++depth) {
    EXPECT_EQ(perft(Position::of(root), depth), counts.nodes[static_cast<std::size_t>(depth)])
        << depth;
  }
}

INSTANTIATE_TEST_SUITE_P(Positions, ChessPerft, ::testing::ValuesIn(PERFT_POSITIONS),
                         [](const ::testing::TestParamInfo<NamedPosition>& info) {
                           return std::string(info.param.name);
                         });

// Counts known for the usual rules, less what the engine's rules leave out:
// en passant captures, and three of the four promotions of each promoting
// move (a pawn always becomes a queen). Only depths where those moves are
// the last ply are taken, since their subtrees differ too.
TEST(ChessPerftCounts, StandardCountsLessWhatTheRulesLeaveOut) {
  struct Case {
    std::size_t position;
    int depth;
    std::uint64_t nodes;
  };
  // clang-format off
  const Case cases[] = {
      {0, 1, 20}, {0, 2, 400}, {0, 3, 8'902}, {0, 4, 197'281},
      {0, 5, 4'865'609 - 258},                 // en passant
      {1, 1, 48}, {1, 2, 2'039 - 1},           // en passant
      {2, 1, 14}, {2, 2, 191}, {2, 3, 2'812 - 2},
      {3, 1, 6}, {3, 2, 264 - 48 / 4 * 3},     // 48 promotions: 12 moves, four ways each
      {4, 1, 44 - 4 / 4 * 3},
  };
  // clang-format on
  for (const Case& c : cases) {
    const NamedPosition& named = PERFT_POSITIONS.at(c.position);
    EXPECT_EQ(perft(Position::of(named_state(named)), c.depth), c.nodes)
        << named.name << " depth " << c.depth;
  }
}

}  // namespace
}  // namespace tavlix::chess
