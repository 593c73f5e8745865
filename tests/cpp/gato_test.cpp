/*
 * Plays tic-tac-toe games through step, place, set_state and expert_action and checks rewards, the
 * stored state and the text of refusals. Cells are numbered 0 to 8 row by row; boards hold 1 for
 * Nought and -1 for Cross, while players are 0 for Cross and 1 for Nought. A newly built game
 * starts with Nought, but after reset() Cross moves first, so the helpers played and cross_plays
 * give the first move to different sides. Scripted draws make the expert's random choice
 * repeatable.
 */
#include "gato/gato.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>

#include "common/checked.hpp"

namespace tavlix::gato {
namespace {

// Answers draws from a script and remembers the bounds it was asked for.
class ScriptedRandom : public RandomSource {
 public:
  explicit ScriptedRandom(std::deque<std::uint64_t> answers) : answers_(std::move(answers)) {}
  // An empty range faults before the script is touched, with the caller's location. Otherwise the
  // script must still hold an answer, which is returned without a check against n.
  std::uint64_t below(std::uint64_t n, std::source_location where) override {
    if (n == 0) throw Fault("cannot sample empty range", where);
    bounds.push_back(n);
    const auto answer = answers_.front();
    answers_.pop_front();
    return answer;
  }
  std::vector<std::uint64_t> bounds;

 private:
  std::deque<std::uint64_t> answers_;
};

Tictactoe played(std::initializer_list<std::uint64_t> actions) {
  Tictactoe game;
  for (auto action : actions) game.step(action);
  return game;
}

TEST(Tictactoe, RewardsAndFinishFlag) {
  struct Case {
    std::vector<std::uint64_t> actions;
    float reward;
    bool done;
  };
  // Nought opens in these games. The third case fills the board without a line, which pays 0.5.
  const Case cases[] = {
      {{4}, 0.0f, false},
      {{0, 3, 1, 4, 2}, 1.0f, true},
      {{0, 1, 2, 4, 3, 5, 7, 6, 8}, 0.5f, true},
      {{0, 3, 1, 4, 2, 8}, 1.0f, true},  // play goes on after a decided game
  };
  for (const auto& c : cases) {
    Tictactoe game;
    StepResult result;
    for (auto action : c.actions) result = game.step(action);
    EXPECT_EQ(std::get<1>(result), c.reward);
    EXPECT_EQ(std::get<2>(result), c.done);
  }
}

TEST(Tictactoe, DecidedPlayerIsTheOneToMoveAfterTheLine) {
  // Nought completes row 0 with its third mark on 2, yet the decided number is that of Cross, who
  // would move next.
  const auto state = played({0, 3, 1, 4, 2}).get_state();
  EXPECT_EQ(std::get<1>(state), 0);  // Cross to move
  EXPECT_EQ(std::get<3>(state), 0);  // decided: public number of Cross
}

TEST(Tictactoe, RefusedStepsChangeNothing) {
  // Cell 4 is occupied and 9 lies off the board; both refusals must leave the player to move and
  // the marks as they were.
  Tictactoe game = played({4});
  const auto before = game.get_state();
  EXPECT_THROW(game.step(4), Fault);
  EXPECT_THROW(game.step(9), Fault);
  EXPECT_EQ(game.get_state(), before);
}

// Cross plays `own` (three cells) while Nought answers on the first cells
// outside it; returns the outcome of each step.
std::vector<Tictactoe::Outcome> cross_plays(Tictactoe& game, const std::array<std::uint64_t, 3>& own) {
  // For own = {0, 1, 2} Nought gets 3 and 4. With two answers the third Cross mark is the fifth on
  // the board, enough marks for lines to be read.
  std::vector<std::uint64_t> others;
  for (std::uint64_t a = 0; a < 9; ++a) {
    if (std::find(own.begin(), own.end(), a) == own.end()) others.push_back(a);
  }
  std::vector<Tictactoe::Outcome> outcomes;
  game.reset();
  for (std::size_t i = 0; i < 3; ++i) {
    outcomes.push_back(game.place(own[i]));
    if (i < 2) outcomes.push_back(game.place(others[i]));
  }
  return outcomes;
}

TEST(Tictactoe, EveryLineDecidesOnItsThirdMark) {
  const std::array<std::uint64_t, 3> lines[] = {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}, {0, 3, 6},
                                                {1, 4, 7}, {2, 5, 8}, {0, 4, 8}, {2, 4, 6}};
  for (const auto& line : lines) {
    // The second order turns {0, 1, 2} into {2, 0, 1}, so the line is closed once at its last cell
    // and once in its middle.
    for (const auto& order : {line, std::array{line[2], line[0], line[1]}}) {
      Tictactoe game;
      const auto outcomes = cross_plays(game, order);
      for (std::size_t i = 0; i + 1 < outcomes.size(); ++i) {
        EXPECT_EQ(outcomes[i].reward, 0.0f) << "line " << line[0] << line[1] << line[2];
        EXPECT_FALSE(outcomes[i].done);
      }
      EXPECT_EQ(outcomes.back().reward, 1.0f) << "line " << line[0] << line[1] << line[2];
      EXPECT_TRUE(outcomes.back().done);
      EXPECT_EQ(std::get<3>(game.get_state()), 1);  // decided: Nought, next to move
    }
  }
}

TEST(Tictactoe, ThreeMarksOffEveryLineDecideNothing) {
  // Cross's three cells meet no line; Nought's two cannot make one.
  const std::array<std::uint64_t, 3> shapes[] = {{0, 1, 3}, {0, 4, 5}, {2, 4, 8 - 1}, {1, 3, 5},
                                                 {0, 2, 7}, {6, 8, 1}, {3, 7, 2}, {0, 5, 7}};
  for (const auto& shape : shapes) {
    Tictactoe game;
    const auto outcomes = cross_plays(game, shape);
    EXPECT_EQ(outcomes.back().reward, 0.0f) << shape[0] << shape[1] << shape[2];
    EXPECT_FALSE(outcomes.back().done);
    // 2 stands for no decided player.
    EXPECT_EQ(std::get<3>(game.get_state()), 2);
  }
}

TEST(Tictactoe, LoadedLineDecidesTheNextStepWhoeverOwnsIt) {
  struct Case {
    std::uint8_t player;
    std::vector<std::vector<std::int64_t>> rows;
    std::uint64_t action;
    float reward;
    std::uint8_t decided;
  };
  const Case cases[] = {
      // Nought's row loaded, Cross moves elsewhere: the line still counts.
      {0, {{1, 1, 1}, {-1, -1, 0}, {0, 0, 0}}, 8, 1.0f, 1},
      // Cross's column, Nought to move.
      {1, {{-1, 1, 0}, {-1, 1, 0}, {-1, 0, 0}}, 8, 1.0f, 0},
      // A line of three alone: four marks after the step, lines unread.
      {1, {{-1, -1, -1}, {0, 0, 0}, {0, 0, 0}}, 4, 0.0f, 2},
      // Entries other than 1 and -1 count as marks but leave cells empty.
      {0, {{1, 1, 1}, {7, 0, 0}, {0, 0, 0}}, 8, 1.0f, 1},
  };
  for (const auto& c : cases) {
    Tictactoe game;
    // The loaded count matters: three marks plus this step make four and no line is looked at,
    // while the fourth case's 7 brings the count to five.
    game.set_state(c.player, c.rows);
    const auto [observation, reward, done] = game.step(c.action);
    EXPECT_EQ(reward, c.reward);
    EXPECT_EQ(done, c.reward != 0.0f);
    EXPECT_EQ(std::get<3>(game.get_state()), c.decided);
  }
}

TEST(Tictactoe, RefusalsNameTheRowOrTheOccupant) {
  struct Case {
    std::uint64_t action;
    std::string message;
  };
  // The row is action / 3: 9 and 11 give row 3, 12 gives row 4, and 2^64 - 1 gives
  // 6148914691236517205. An occupied cell is reported with its occupant on the left.
  const Case cases[] = {
      {9, "index out of bounds: the len is 3 but the index is 3"},
      {11, "index out of bounds: the len is 3 but the index is 3"},
      {12, "index out of bounds: the len is 3 but the index is 4"},
      {~std::uint64_t{0}, "index out of bounds: the len is 3 but the index is 6148914691236517205"},
      {4, "assertion failed: `(left == right)`\n  left: `Nought`,\n right: `Nil`"},
      {0, "assertion failed: `(left == right)`\n  left: `Cross`,\n right: `Nil`"},
  };
  for (const auto& c : cases) {
    Tictactoe game = played({4, 0});  // a new game: Nought on 4, Cross on 0
    const auto before = game.get_state();
    try {
      game.place(c.action);
      ADD_FAILURE() << "no fault for " << c.action;
    } catch (const Fault& fault) {
      EXPECT_EQ(fault.message(), c.message);
    }
    EXPECT_EQ(game.get_state(), before);
  }
}

TEST(Tictactoe, StepReportsWhatPlaceDecidesWithTheBoardAsPlanes) {
  // With Cross opening after reset(), these nine moves fill the board without a line, so the
  // comparison runs through undecided steps to the final draw.
  const std::uint64_t game_actions[] = {0, 1, 2, 4, 3, 5, 7, 6, 8};
  Tictactoe stepped, placed;
  stepped.reset();
  placed.reset();
  for (std::uint64_t action : game_actions) {
    const auto [observation, reward, done] = stepped.step(action);
    const auto outcome = placed.place(action);
    EXPECT_EQ(reward, outcome.reward);
    EXPECT_EQ(done, outcome.done);
    EXPECT_EQ(stepped.get_state(), placed.get_state());
    const auto values = std::get<2>(stepped.get_state());
    for (std::size_t a = 0; a < 9; ++a) {
      EXPECT_EQ(observation[0][a / 3][a % 3], values[a / 3][a % 3] == -1);  // Cross
      EXPECT_EQ(observation[1][a / 3][a % 3], values[a / 3][a % 3] == 1);   // Nought
    }
  }
}

TEST(Tictactoe, SetStateCommitsTheBoardOnlyWhenReadWhole) {
  Tictactoe game = played({4});
  try {
    // The three ones and the 5 are counted, then the 5 faults because its row index is 3. The
    // count therefore reads 4 while the board keeps the old Nought on cell 4.
    game.set_state(0, {{1, 1, 1}, {}, {}, {5}});
    FAIL() << "no fault";
  } catch (const Fault& fault) {
    EXPECT_EQ(fault.message(), "index out of bounds: the len is 3 but the index is 3");
  }
  const auto state = game.get_state();
  EXPECT_EQ(std::get<0>(state), 4);        // count of non-zero entries
  EXPECT_EQ(std::get<1>(state), 0);        // Cross to move
  EXPECT_EQ(std::get<2>(state)[1][1], 1);  // old board kept
}

TEST(Expert, RandomStepDrawsAmongFreeCellsInOrder) {
  Tictactoe game = played({4, 0});  // centre taken, no threats
  // The free cells are 1, 2, 3, 5, 6, 7 and 8, so draw 0 picks cell 1 and draw 6 picks cell 8.
  ScriptedRandom random({0, 6});
  EXPECT_EQ(game.expert_action(random), 1u);
  EXPECT_EQ(game.expert_action(random), 8u);
  EXPECT_EQ(random.bounds, (std::vector<std::uint64_t>{7, 7}));
}

TEST(Expert, RulesBeforeTheDrawDrawNothing) {
  // An empty script has no answer to give; the test relies on the expert taking the centre or a
  // block before it draws.
  ScriptedRandom random({});
  EXPECT_EQ(Tictactoe().expert_action(random), 4u);
  EXPECT_EQ(played({0, 3, 1}).expert_action(random), 2u);  // Cross blocks row 0
  EXPECT_TRUE(random.bounds.empty());
}

TEST(Expert, HaveWinningMove) {
  using M = Mark;
  struct Case {
    std::array<Mark, 3> cells;
    std::optional<std::size_t> answer;
  };
  const Case cases[] = {
      {{M::Nought, M::Nought, M::Nil}, 2},
      {{M::Nil, M::Nought, M::Nought}, 0},
      {{M::Nought, M::Cross, M::Nought}, std::nullopt},
      {{M::Nought, M::Nil, M::Nil}, std::nullopt},
      {{M::Nought, M::Nought, M::Nought}, std::nullopt},
  };
  // The answer is a position within the three cells, given where two Noughts leave one Nil; a full
  // line has no free cell and gives nothing.
  for (const auto& c : cases) EXPECT_EQ(have_winning_move(c.cells, M::Nought), c.answer);
}

}  // namespace
}  // namespace tavlix::gato
