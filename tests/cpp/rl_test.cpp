// The environment adapters without Python: one table of games, each played
// at random with the contract checked on the way (the mask against
// is_legal, clones and saved forms replaying exactly), and the saved form
// refused whole when cut.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "rl/games.hpp"
#include "rl/registry.hpp"

namespace tavlix::rl {
namespace {

struct Maker {
  const char* name;
  std::function<std::unique_ptr<Adapter>()> make;
};

class Adapters : public testing::TestWithParam<Maker> {};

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
  values.push_back(env.current_player());
  values.push_back(env.terminated());
  values.push_back(env.truncated());
  return values;
}

TEST_P(Adapters, RandomPlayKeepsTheContract) {
  auto env = GetParam().make();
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
      EXPECT_THROW(env->step(env->action_space()), IllegalAction);
      if (steps++ == 3) {
        twin = env->clone();
        loaded = load_adapter(env->save());
      }
      const std::uint64_t action = random_legal(*env, pick);
      env->step(action);
      if (twin) {
        twin->step(action);
        loaded->step(action);
        ASSERT_EQ(snapshot(*twin), snapshot(*env));
        ASSERT_EQ(snapshot(*loaded), snapshot(*env));
      }
    }
    EXPECT_EQ(env->current_player(), -1);
    env->write_mask(mask.data());
    for (std::uint8_t bit : mask) EXPECT_EQ(bit, 0);
    EXPECT_THROW(env->step(0), IllegalAction);
  }
}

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
  EXPECT_EQ(load_adapter(blob)->save(), blob);
}

INSTANTIATE_TEST_SUITE_P(
    Games, Adapters,
    testing::Values(Maker{"tictactoe", [] { return std::make_unique<TictactoeEnv>(); }},
                    Maker{"blackjack", [] { return std::make_unique<BlackjackEnv>(3); }},
                    Maker{"checkers", [] { return std::make_unique<CheckersEnv>(200); }},
                    Maker{"chess", [] { return std::make_unique<ChessEnv>(200); }},
                    Maker{"poker", [] { return std::make_unique<PokerEnv>(4, true); }}),
    [](const testing::TestParamInfo<Maker>& info) { return std::string(info.param.name); });

TEST(Generator, SeedsGiveTheirOwnStreamsAndZeroStateIsRefused) {
  Generator a(5), b(5), c(6);
  for (int i = 0; i < 10; ++i) {
    const auto x = a.next();
    EXPECT_EQ(x, b.next());
    EXPECT_NE(x, c.next());
  }
  EXPECT_TRUE(a.seeded());
  EXPECT_FALSE(Generator().seeded());
  EXPECT_FALSE(a.restore(Generator::State{}, true));
  EXPECT_TRUE(a.seeded());
  EXPECT_NE(Generator().state(), Generator().state());
}

TEST(Generator, BelowStaysInRangeAndRefusesZero) {
  Generator g(1);
  for (std::uint64_t n : {1ULL, 2ULL, 3ULL, 52ULL, ~0ULL}) {
    for (int i = 0; i < 100; ++i) EXPECT_LT(g.below(n), n);
  }
  EXPECT_THROW(g.below(0), Fault);
}

}  // namespace
}  // namespace tavlix::rl
