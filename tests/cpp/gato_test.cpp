#include "gato/gato.hpp"

#include <gtest/gtest.h>

#include <deque>

#include "common/checked.hpp"

namespace tavlix::gato {
namespace {

// Answers draws from a script and remembers the bounds it was asked for.
class ScriptedRandom : public RandomSource {
 public:
  explicit ScriptedRandom(std::deque<std::uint64_t> answers) : answers_(std::move(answers)) {}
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
  const auto state = played({0, 3, 1, 4, 2}).get_state();
  EXPECT_EQ(std::get<1>(state), 0);  // Cross to move
  EXPECT_EQ(std::get<3>(state), 0);  // decided: public number of Cross
}

TEST(Tictactoe, RefusedStepsChangeNothing) {
  Tictactoe game = played({4});
  const auto before = game.get_state();
  EXPECT_THROW(game.step(4), Fault);
  EXPECT_THROW(game.step(9), Fault);
  EXPECT_EQ(game.get_state(), before);
}

TEST(Tictactoe, SetStateCommitsTheBoardOnlyWhenReadWhole) {
  Tictactoe game = played({4});
  try {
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
  ScriptedRandom random({0, 6});
  EXPECT_EQ(game.expert_action(random), 1u);
  EXPECT_EQ(game.expert_action(random), 8u);
  EXPECT_EQ(random.bounds, (std::vector<std::uint64_t>{7, 7}));
}

TEST(Expert, RulesBeforeTheDrawDrawNothing) {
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
  for (const auto& c : cases) EXPECT_EQ(have_winning_move(c.cells, M::Nought), c.answer);
}

}  // namespace
}  // namespace tavlix::gato
