// The batch driver and its worker pool, without Python: a batch is its
// environments played one by one, whatever the thread count; a refused
// action changes nothing; autoreset follows the next-step rule. Also built
// with ThreadSanitizer by the test command.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <numeric>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "rl/games.hpp"
#include "rl/vector.hpp"

namespace tavlix::rl {
namespace {

// One info key's results.
struct Column {
  std::string key;
  std::vector<std::int64_t> values;
  // Set to 1 where the environment reported this key and 0 where it did not. In the 0 case the
  // matching entry in values must be 0 too, so a real value of 0 can only be told from a missing
  // one here.
  std::vector<std::uint8_t> present;
  friend bool operator==(const Column&, const Column&) = default;
};

// The driver's flag for a key without a column; copies of the results
// copy its value.
struct Flag {
  std::atomic<bool> set{false};
  Flag() = default;
  // std::atomic has no copy operations of its own, so these two are written by hand. Without them
  // Results could not be copied, as the tests do for snapshots and traces.
  Flag(const Flag& other) : set(other.set.load()) {}
  Flag& operator=(const Flag& other) {
    set = other.set.load();
    return *this;
  }
};

// Result blocks in plain vectors, as the Python face keeps them in
// bytearrays; info columns are added as the face adds them (settle).
struct Results {
  // On cache lines, as the face's blocks are (rows are streamed only there).
  LineVector<float> observations;
  std::vector<double> rewards;
  std::vector<std::uint8_t> terminated, truncated, autoreset;
  LineVector<std::uint8_t> mask;
  std::vector<std::int32_t> current_player;
  std::vector<Column> info;
  std::vector<InfoColumn> columns;
  Flag unknown;
  // Whether the driver may rewrite only what changed (nothing else writes
  // these blocks).
  bool kept = false;

  explicit Results(const VectorDriver& driver)
      : observations(driver.size() * driver.layout().size()),
        rewards(driver.size() * driver.num_players()),
        terminated(driver.size()),
        truncated(driver.size()),
        autoreset(driver.size()),
        mask(driver.size() * driver.action_space()),
        current_player(driver.size()) {}

  BatchBlocks blocks() {
    columns.clear();
    for (Column& column : info)
      columns.push_back({column.key.c_str(), column.values.data(), column.present.data()});
    return {observations.data(), rewards.data(),   terminated.data(), truncated.data(),
            current_player.data(), mask.data(), autoreset.data(), columns, &unknown.set, kept};
  }
  // After a batch: columns for the keys reported for the first time.
  void settle(VectorDriver& driver, WorkerPool& pool) {
    if (!unknown.set.exchange(false)) return;
    const std::vector<const char*> keys = driver.new_info_keys(blocks().info);
    EXPECT_FALSE(keys.empty()) << "an unknown key was flagged but none is new";
    for (const char* key : keys)
      info.push_back({key, std::vector<std::int64_t>(driver.size(), -7),
                      std::vector<std::uint8_t>(driver.size(), 9)});
    driver.write_info(pool, blocks());
    EXPECT_FALSE(unknown.set.load()) << "a key is still without a column";
  }
  friend bool operator==(const Results& a, const Results& b) {
    return a.observations == b.observations && a.rewards == b.rewards &&
           a.terminated == b.terminated && a.truncated == b.truncated && a.mask == b.mask &&
           a.autoreset == b.autoreset && a.current_player == b.current_player &&
           a.info == b.info;
  }
};

// What one environment of a batch must show, from a single adapter.
void expect_slot(const Results& results, std::size_t i, const Adapter& env, bool restarted) {
  // Adds the environment's index to every failure reported below, as the same checks run for many
  // slots.
  SCOPED_TRACE("env " + std::to_string(i));
  const std::size_t features = env.layout().size();
  std::vector<float> observation(features);
  const int player = env.current_player();
  // A negative player means that nobody is to move. The observation is then taken from player 0's
  // view; casting -1 to size_t would give a huge index instead.
  env.write_observation(player < 0 ? 0 : static_cast<std::size_t>(player), observation.data());
  EXPECT_TRUE(std::equal(observation.begin(), observation.end(),
                         results.observations.begin() + static_cast<std::ptrdiff_t>(i * features)));
  std::vector<double> rewards(env.num_players());
  env.write_rewards(rewards.data());
  EXPECT_TRUE(std::equal(rewards.begin(), rewards.end(),
                         results.rewards.begin() + static_cast<std::ptrdiff_t>(i * rewards.size())));
  std::vector<std::uint8_t> mask(env.action_space());
  env.write_mask(mask.data());
  EXPECT_TRUE(std::equal(mask.begin(), mask.end(),
                         results.mask.begin() + static_cast<std::ptrdiff_t>(i * mask.size())));
  EXPECT_EQ(results.terminated[i], env.terminated());
  EXPECT_EQ(results.truncated[i], env.truncated());
  EXPECT_EQ(results.current_player[i], player);
  EXPECT_EQ(results.autoreset[i], restarted);
  const std::span<const InfoEntry> info = env.info();
  // The loop over the columns further down cannot notice a key that has no column at all, so each
  // reported key is first looked up here.
  for (const InfoEntry& entry : info)
    EXPECT_TRUE(std::any_of(results.info.begin(), results.info.end(),
                            [&](const Column& column) { return column.key == entry.key; }))
        << entry.key << " has no column";
  for (const Column& column : results.info) {
    SCOPED_TRACE(column.key);
    const auto entry = std::find_if(info.begin(), info.end(),
                                     [&](const InfoEntry& e) { return column.key == e.key; });
    const bool reported = entry != info.end();
    EXPECT_EQ(column.present[i], reported);
    // entry is dereferenced only when the key was found; otherwise it is the end iterator.
    EXPECT_EQ(column.values[i], reported ? entry->value : 0);
  }
}

// A uniformly drawn legal action, as the driver draws it.
std::int64_t draw_action(Adapter& env) {
  // The buffer has room for the whole action space, because the number of legal actions is known
  // only from the return value of legal_actions. The resize then cuts it to that number.
  std::vector<std::uint32_t> legal(env.action_space());
  legal.resize(env.legal_actions(legal.data()));
  // With nothing legal the answer is 0 and the generator is left alone, so its sequence does not
  // move on.
  if (legal.empty()) return 0;
  // Draws from the environment's own policy generator and so advances it. Two environments in the
  // same state give the same action only if they have also made the same draws before.
  return legal[env.policy_generator().below(legal.size())];
}

template <class Game>
class VectorTest : public ::testing::Test {
 protected:
  // Short episodes where the game allows it, so that autoreset happens.
  static Game prototype() {
    // if constexpr compiles just the branch for this Game, so the games in the last branch need no
    // constructor taking a number.
    if constexpr (std::is_same_v<Game, CheckersEnv> || std::is_same_v<Game, ChessEnv>)
      return Game(40);
    else if constexpr (std::is_same_v<Game, PokerEnv>)
      return Game(3);
    else
      return Game();
  }
};

using Games = ::testing::Types<TictactoeEnv, BlackjackEnv, CheckersEnv, ChessEnv, PokerEnv>;
// Each TYPED_TEST below runs once for every game in this list.
TYPED_TEST_SUITE(VectorTest, Games);

// Plays a batch and a row of single environments in lockstep and compares all slots after the
// reset and after every step. The singles follow the restart rule by hand, which makes them the
// reference for the driver.
TYPED_TEST(VectorTest, EqualsSingleEnvironmentsSeededSeedPlusIndex) {
  constexpr std::size_t kEnvs = 37;
  constexpr std::uint64_t kSeed = 1000;
  WorkerPool pool(3);
  VectorOf<TypeParam> batch(this->prototype(), kEnvs);
  Results results(batch);
  batch.reset(kSeed, pool, results.blocks());
  results.settle(batch, pool);

  std::vector<TypeParam> singles(kEnvs, this->prototype());
  for (std::size_t i = 0; i < kEnvs; ++i) {
    // Env i of the batch must behave as if seeded with kSeed + i, so the last one, env 36, matches
    // a single seeded with 1036.
    singles[i].reset(kSeed + i);
    expect_slot(results, i, singles[i], false);
  }
  std::vector<std::int64_t> sampled(kEnvs);
  std::size_t restarts = 0;
  for (int step = 0; step < 120; ++step) {
    // Sampling comes before the singles move, since both sides must draw from the same position.
    // It happens once per step, matching the one draw each running single makes.
    batch.sample(sampled, pool);
    std::vector<bool> restarted(kEnvs);
    for (std::size_t i = 0; i < kEnvs; ++i) {
      TypeParam& single = singles[i];
      // The step after an episode's end restarts the environment instead of playing, and the
      // action sampled for it is 0. The test looks at the state before this step, so an episode
      // that ends now restarts in the next round.
      if (single.terminated() || single.truncated()) {
        ASSERT_EQ(sampled[i], 0);
        // Restarts without a seed, as the batch does; seeding again here would replay the first
        // episode.
        single.reset(std::nullopt);
        restarted[i] = true;
        ++restarts;
      } else {
        ASSERT_EQ(sampled[i], draw_action(single)) << "env " << i;
        single.step(static_cast<std::uint64_t>(sampled[i]));
      }
    }
    batch.step(sampled, pool, results.blocks());
    results.settle(batch, pool);
    for (std::size_t i = 0; i < kEnvs; ++i) expect_slot(results, i, singles[i], restarted[i]);
    // expect_slot records failures without stopping the test. Leaving after the first bad step
    // avoids repeating the same mismatch for the steps that remain.
    if (::testing::Test::HasFailure()) return;
  }
  EXPECT_GT(restarts, 0U) << "no episode ended: autoreset went untested";
}

TYPED_TEST(VectorTest, SameSeedSameResultsAtAnyThreadCount) {
  constexpr std::size_t kEnvs = 256;
  std::vector<Results> finals;
  for (std::size_t threads : {1, 2, 8}) {
    WorkerPool pool(threads);
    VectorOf<TypeParam> batch(this->prototype(), kEnvs);
    Results results(batch);
    batch.reset(77, pool, results.blocks());
    results.settle(batch, pool);
    std::vector<std::int64_t> actions(kEnvs);
    // The trace starts from the results of the reset, so a difference there is carried into the
    // comparison as well.
    Results trace = results;
    for (int step = 0; step < 30; ++step) {
      batch.sample(actions, pool);
      batch.step(actions, pool, results.blocks());
      results.settle(batch, pool);
      // Folding every step in, so that a difference in any step shows.
      for (std::size_t k = 0; k < trace.observations.size(); ++k)
        trace.observations[k] = trace.observations[k] * 0.5f + results.observations[k];
      for (std::size_t k = 0; k < trace.rewards.size(); ++k) trace.rewards[k] += results.rewards[k];
    }
    // These blocks are not folded: they are compared as they stand after the last step.
    trace.terminated = results.terminated;
    trace.truncated = results.truncated;
    trace.mask = results.mask;
    trace.autoreset = results.autoreset;
    trace.current_player = results.current_player;
    // Columns are compared in order, so the keys must also have been added in the same order at
    // each thread count.
    trace.info = results.info;
    finals.push_back(trace);
  }
  // The run with one thread is the baseline for those with two and eight.
  EXPECT_TRUE(finals[0] == finals[1]);
  EXPECT_TRUE(finals[0] == finals[2]);
}

// Any order of calls gives what single environments seeded seed + i give
// under the same calls: a sample drawn while the last step ran (random
// play) must show no trace of having been drawn early, whether the next
// call takes it (sample), passes it by (a caller's own actions, a changed
// copy, a refused step), or reads or replaces environments (get, put,
// reset with and without a seed, reseed). Every call's results, every
// sample and every environment's saved form (both generators included)
// are compared, at several thread counts.
//
// Samples go into two arrays in turn, as the Python face takes them: into
// the other one when the last step drew into it ahead, else into the same
// one again; a T steps with the array as sampled (step_sampled), drawing
// the next actions into the other, and must leave its own untouched.
//
// The script's letters: S sample, T step with the last sample, Q step with
// an equal copy of it (taken as drawn after a comparison), C step
// with a copy of it that changes one action to another legal one, O step
// with the caller's own legal actions, X a step refused (nothing changes),
// G compare a copy of every environment, P put a copy of one environment
// in place of another, R reset without a seed, Z reset with one, E reseed.
// A T whose sample is no longer current (the environments changed since)
// is refused, as the batch refuses it; "?" stands for many calls drawn at
// random.
template <class Game>
class CallOrder {
 public:
  CallOrder(const Game& prototype, std::size_t count, std::size_t threads)
      : pool_(threads), batch_(prototype, count), results_(batch_), singles_(count, prototype),
        sampled_{LineVector<std::int64_t>(count), LineVector<std::int64_t>(count)}, picks_(31) {
    batch_.reset(kSeed, pool_, results_.blocks());
    results_.settle(batch_, pool_);
    for (std::size_t i = 0; i < count; ++i) singles_[i].reset(kSeed + i);
    expect_results(std::vector<bool>(count, false));
  }

  void run(char call) {
    SCOPED_TRACE(std::string("call ") + call);
    const std::size_t n = singles_.size();
    switch (call) {
      case 'S': {
        const std::size_t other = 1 - now_;
        now_ = batch_.draws_ahead() == sampled_[other].data() ? other : now_;
        batch_.sample(sampled_[now_], pool_);
        const std::vector<std::int64_t> drawn(sampled_[now_].begin(), sampled_[now_].end());
        for (std::size_t i = 0; i < n; ++i) {
          const std::int64_t expected = over(singles_[i]) ? 0 : draw_action(singles_[i]);
          ASSERT_EQ(drawn[i], expected) << "env " << i;
        }
        sample_ = drawn;
        break;
      }
      case 'T': {
        if (sample_.empty()) return run('S'), run('T');
        const std::vector<std::int64_t> taken = sample_;
        step(taken, true);
        EXPECT_TRUE(std::equal(taken.begin(), taken.end(), sampled_[now_].begin()))
            << "the sampled array changed in its own step";
        break;
      }
      case 'Q':
        if (sample_.empty()) return run('S'), run('Q');
        step(std::vector<std::int64_t>(sample_));
        break;
      case 'C': {
        if (sample_.empty()) return run('S'), run('C');
        std::vector<std::int64_t> changed = sample_;
        const std::size_t at = pick(n);
        std::vector<std::uint32_t> legal(singles_[at].action_space());
        legal.resize(singles_[at].legal_actions(legal.data()));
        if (legal.size() > 1)
          changed[at] = legal[(std::find(legal.begin(), legal.end(), changed[at]) - legal.begin() + 1) %
                              legal.size()];
        step(changed);
        break;
      }
      case 'O': {
        std::vector<std::int64_t> own(n);
        for (std::size_t i = 0; i < n; ++i) {
          std::vector<std::uint32_t> legal(singles_[i].action_space());
          legal.resize(singles_[i].legal_actions(legal.data()));
          own[i] = legal.empty() ? 99 : legal[pick(legal.size())];
        }
        step(own);
        break;
      }
      case 'X': {
        // The lowest running environment refuses -1.
        std::vector<std::int64_t> bad(n, 0);
        std::size_t at = 0;
        while (at < n && over(singles_[at])) ++at;
        if (at == n) return;
        if (!sample_.empty()) bad = sample_;
        bad[at] = -1;
        const Results before = results_;
        EXPECT_THROW(batch_.step(bad, pool_, results_.blocks()), IllegalActionAt);
        EXPECT_TRUE(results_ == before);
        break;  // the last sample is as current as it was
      }
      case 'G':
        for (std::size_t i = 0; i < n; ++i) ASSERT_EQ(batch_.get(i)->save(), singles_[i].save()) << "env " << i;
        break;
      case 'P': {
        const std::size_t to = pick(n), from = pick(n);
        std::unique_ptr<Adapter> copy = batch_.get(from);
        batch_.put(to, *copy, results_.blocks());
        results_.settle(batch_, pool_);
        singles_[to] = singles_[from];
        sample_.clear();
        // The others keep what their last step reported.
        restarted_[to] = false;
        expect_results(restarted_);
        break;
      }
      case 'R':
      case 'Z': {
        const std::optional<std::uint64_t> seed =
            call == 'Z' ? std::optional<std::uint64_t>(picks_.next()) : std::nullopt;
        batch_.reset(seed, pool_, results_.blocks());
        results_.settle(batch_, pool_);
        for (std::size_t i = 0; i < n; ++i)
          singles_[i].reset(seed ? std::optional(env_seed(*seed, i)) : std::nullopt);
        sample_.clear();
        expect_results(std::vector<bool>(n, false));
        break;
      }
      case 'E': {
        const std::uint64_t seed = picks_.next();
        batch_.reseed(seed, pool_);
        for (std::size_t i = 0; i < n; ++i) singles_[i].reseed(env_seed(seed, i));
        break;
      }
      case '?':
        for (int k = 0; k < 60 && !::testing::Test::HasFatalFailure(); ++k) run("SSTTTTQCOXGPRZE"[pick(15)]);
        break;
      default:
        FAIL() << "no such call";
    }
  }

 private:
  static constexpr std::uint64_t kSeed = 4242;

  static bool over(const Game& env) { return env.terminated() || env.truncated(); }
  std::size_t pick(std::size_t count) { return static_cast<std::size_t>(picks_.below(count)); }

  // Steps the batch with `actions` (`as_sampled`: the array last sampled
  // into, as step_sampled takes it), refused when some single environment
  // refuses its action (then nothing may change), else as the singles.
  void step(const std::vector<std::int64_t>& actions, bool as_sampled = false) {
    const std::size_t n = singles_.size();
    std::size_t refused = n;
    for (std::size_t i = 0; i < n && refused == n; ++i)
      if (!over(singles_[i]) && (actions[i] < 0 || !singles_[i].is_legal(static_cast<std::uint64_t>(actions[i]))))
        refused = i;
    if (refused != n) {
      const Results before = results_;
      try {
        batch_.step(actions, pool_, results_.blocks());
        ADD_FAILURE() << "a step that env " << refused << " refuses was taken";
      } catch (const IllegalActionAt& error) {
        EXPECT_EQ(error.index(), refused);
      }
      EXPECT_TRUE(results_ == before);
      return;
    }
    if (as_sampled) {
      BatchBlocks blocks = results_.blocks();
      blocks.draws = sampled_[1 - now_].data();
      batch_.step_sampled(sampled_[now_], pool_, blocks);
    } else {
      batch_.step(actions, pool_, results_.blocks());
    }
    results_.settle(batch_, pool_);
    std::vector<bool> restarted(n);
    for (std::size_t i = 0; i < n; ++i) {
      restarted[i] = over(singles_[i]);
      if (restarted[i])
        singles_[i].reset(std::nullopt);
      else
        singles_[i].step(static_cast<std::uint64_t>(actions[i]));
    }
    sample_.clear();
    expect_results(restarted);
  }

  void expect_results(const std::vector<bool>& restarted) {
    restarted_ = restarted;
    for (std::size_t i = 0; i < singles_.size(); ++i) expect_slot(results_, i, singles_[i], restarted[i]);
  }

  WorkerPool pool_;
  VectorOf<Game> batch_;
  Results results_;
  std::vector<Game> singles_;
  // The two arrays samples take turns in, and the one sampled into last.
  std::array<LineVector<std::int64_t>, 2> sampled_;
  std::size_t now_ = 0;
  std::vector<std::int64_t> sample_;  // the last sample, while current
  std::vector<bool> restarted_;       // the autoreset entries now shown
  Generator picks_;
};

TYPED_TEST(VectorTest, AnyOrderOfCallsEqualsSingleEnvironments) {
  const char* const scripts[] = {
      "STSTSTSTSTSTSTSTSTST",  // random play
      "STSSTSSSTST",           // a sample again before the step
      "STGSTGSGTSGT",          // copies taken before and after a sample
      "STOSTOOSTCSTC",         // a caller's own actions, a changed sample
      "STXSTSXTXST",           // refused steps, before and after a sample
      "STPSTSPTPPST",          // environments replaced
      "STRSTZSTSRTSZT",        // resets, with and without a seed
      "STESTSETEEST",          // reseeds
      "SQSQTSTQSSQ",           // equal copies of samples, between sampled steps
      "???",
  };
  for (std::size_t threads : {1, 2, 8}) {
    for (const char* script : scripts) {
      SCOPED_TRACE(std::to_string(threads) + " threads, script " + script);
      CallOrder<TypeParam> order(this->prototype(), 130, threads);
      for (const char* call = script; *call != '\0' && !::testing::Test::HasFatalFailure(); ++call)
        order.run(*call);
      order.run('G');
      if (::testing::Test::HasFailure()) return;
    }
  }
}

TYPED_TEST(VectorTest, RefusedActionNamesTheLowestEnvAndChangesNothing) {
  constexpr std::size_t kEnvs = 200;
  WorkerPool pool(4);
  VectorOf<TypeParam> batch(this->prototype(), kEnvs);
  Results results(batch);
  batch.reset(5, pool, results.blocks());
  results.settle(batch, pool);
  std::vector<std::int64_t> actions(kEnvs);
  batch.sample(actions, pool);
  // Both snapshots are taken after sampling, so whatever the draws change is already in them and
  // only the refused step can make a difference.
  const Results before = results;
  std::vector<std::string> saved;
  // The saved form is compared too, as it can show a change of state that the result blocks do
  // not.
  for (std::size_t i = 0; i < kEnvs; ++i) saved.push_back(batch.get(i)->save());

  // Refusals at 150 and 90 (out of the space, negative): 90 is reported.
  actions[150] = static_cast<std::int64_t>(batch.action_space());
  // Both bad actions sit in one batch and the higher index is written first, so the report must go
  // by the environment's index.
  actions[90] = -3;
  try {
    batch.step(actions, pool, results.blocks());
    results.settle(batch, pool);
    FAIL() << "the batch took an illegal action";
  } catch (const IllegalActionAt& refused) {
    EXPECT_EQ(refused.index(), 90U);
    // rfind with position 0 tests for a prefix: it returns 0 only if the message starts with this
    // text. What follows is left open.
    EXPECT_EQ(std::string(refused.what()).rfind("env 90: action -3 is not legal now", 0), 0U)
        << refused.what();
  }
  EXPECT_TRUE(results == before);
  for (std::size_t i = 0; i < kEnvs; ++i) EXPECT_EQ(batch.get(i)->save(), saved[i]);
}

// Blocks that the driver rewrites only where they changed hold, after any
// call, what a full write of every environment would: through steps with
// sampled and with the caller's actions, autoresets, refusals, put, reset
// with and without a seed, and calls that write other blocks meanwhile
// (whose rows are then written whole, in both); with the rows written
// through the caches, and streamed (as a batch too large for them has its
// rows written, here asked for of a small one).
TYPED_TEST(VectorTest, KeptRowsEqualFullWritesAfterEveryCall) {
  constexpr std::size_t kEnvs = 150;
  for (const auto& [threads, stream_above] :
       {std::pair<std::size_t, std::size_t>{1, kStreamRowsAbove}, {4, kStreamRowsAbove}, {1, 0}, {4, 0}}) {
    SCOPED_TRACE("threads " + std::to_string(threads) + (stream_above == 0 ? ", streamed" : ""));
    WorkerPool pool(threads);
    VectorOf<TypeParam> batch(this->prototype(), kEnvs, stream_above);
    Results kept(batch), other(batch);
    kept.kept = other.kept = true;
    const auto expect_all = [&](const Results& results, const std::vector<bool>& restarted) {
      for (std::size_t i = 0; i < kEnvs; ++i) expect_slot(results, i, *batch.get(i), restarted[i]);
    };
    const auto finished = [&] {
      std::vector<bool> over(kEnvs);
      for (std::size_t i = 0; i < kEnvs; ++i) over[i] = batch.get(i)->terminated() || batch.get(i)->truncated();
      return over;
    };
    const std::vector<bool> none(kEnvs, false);
    batch.reset(9, pool, kept.blocks());
    kept.settle(batch, pool);
    expect_all(kept, none);
    Generator random(31);
    std::vector<std::int64_t> actions(kEnvs);
    std::size_t restarts = 0;
    for (int call = 0; call < 160; ++call) {
      SCOPED_TRACE("call " + std::to_string(call));
      Results& into = call % 23 == 11 ? other : kept;
      const std::vector<bool> restarting = finished();
      switch (call % 6) {
        case 0:
        case 1:
          batch.sample(actions, pool);
          break;
        case 2:
        case 3: {
          // The caller's own choice among the legal actions.
          for (std::size_t i = 0; i < kEnvs; ++i) {
            // Any action of a finished environment is ignored.
            actions[i] = -1;
            if (restarting[i]) continue;
            std::unique_ptr<Adapter> env = batch.get(i);
            std::vector<std::uint32_t> legal(env->action_space());
            legal.resize(env->legal_actions(legal.data()));
            actions[i] = legal[random.below(legal.size())];
          }
          break;
        }
        case 4: {
          // A refusal changes no row; then the sampled actions.
          batch.sample(actions, pool);
          const std::size_t bad = random.below(kEnvs);
          if (!restarting[bad]) {
            const Results before = kept;
            std::vector<std::int64_t> refused = actions;
            refused[bad] = static_cast<std::int64_t>(batch.action_space());
            EXPECT_THROW(batch.step(refused, pool, kept.blocks()), IllegalActionAt);
            EXPECT_TRUE(kept == before);
          }
          break;
        }
        default: {
          // Two environments replaced: one a step further, one finished
          // or reset; then all reset, with and without a seed.
          const std::size_t a = random.below(kEnvs), b = random.below(kEnvs);
          std::unique_ptr<Adapter> moved = batch.get(a);
          if (!moved->terminated() && !moved->truncated())
            moved->step(static_cast<std::uint64_t>(draw_action(*moved)));
          batch.put(b, *moved, into.blocks());
          into.settle(batch, pool);
          std::unique_ptr<Adapter> fresh = batch.get(b);
          fresh->reset(call);
          batch.put(a, *fresh, into.blocks());
          into.settle(batch, pool);
          if (call % 48 == 41) {
            if (call % 96 == 41)
              batch.reset(std::optional<std::uint64_t>(call), pool, into.blocks());
            else
              batch.reset(std::nullopt, pool, into.blocks());
            into.settle(batch, pool);
            expect_all(into, none);
            continue;
          }
          for (std::size_t i = 0; i < kEnvs; ++i) actions[i] = 0;
          batch.sample(actions, pool);
          break;
        }
      }
      const std::vector<bool> restarted = finished();
      for (std::size_t i = 0; i < kEnvs; ++i) restarts += restarted[i];
      batch.step(actions, pool, into.blocks());
      into.settle(batch, pool);
      expect_all(into, restarted);
      if (::testing::Test::HasFailure()) return;
    }
    EXPECT_GT(restarts, 0U) << "no episode ended: autoreset went untested";
  }
}

// Kept blocks of which only one is replaced: the rows of the new block,
// and then of the old one again, are written whole, whichever it is.
TYPED_TEST(VectorTest, KeptRowsOfAReplacedBlockAreWrittenWhole) {
  constexpr std::size_t kEnvs = 70;
  for (const bool observations : {true, false}) {
    SCOPED_TRACE(observations ? "observations replaced" : "mask replaced");
    WorkerPool pool(2);
    VectorOf<TypeParam> batch(this->prototype(), kEnvs);
    Results results(batch), other(batch);
    results.kept = true;
    batch.reset(12, pool, results.blocks());
    std::vector<std::int64_t> actions(kEnvs);
    for (int step = 0; step < 12; ++step) {
      // Every third step into the other block of the two, the rest of the
      // results where they always go.
      BatchBlocks blocks = results.blocks();
      const bool elsewhere = step % 3 == 1;
      if (elsewhere) {
        if (observations)
          blocks.observations = other.observations.data();
        else
          blocks.mask = other.mask.data();
      }
      batch.sample(actions, pool);
      std::vector<bool> restarted(kEnvs);
      for (std::size_t i = 0; i < kEnvs; ++i)
        restarted[i] = batch.get(i)->terminated() || batch.get(i)->truncated();
      batch.step(actions, pool, blocks);
      results.settle(batch, pool);
      Results seen = results;
      if (elsewhere) {
        if (observations)
          seen.observations = other.observations;
        else
          seen.mask = other.mask;
      }
      for (std::size_t i = 0; i < kEnvs; ++i) expect_slot(seen, i, *batch.get(i), restarted[i]);
      if (::testing::Test::HasFailure()) return;
    }
  }
}

// The actions sample() drew pass without a look at their environments
// only while nothing has changed since; after a step, or with one
// environment replaced, the same array is checked like any other (whether
// it comes back as the sampled array or not), and a drawn action changed by
// the caller is checked and played as given.
TEST(Vector, SampledActionsAreTrustedOnlyUntilTheEnvironmentsChange) {
  struct Case {
    const char* change;
    std::size_t refused;  // the lowest env that refuses the old sample
  };
  constexpr std::size_t kEnvs = 130;
  for (const Case& c : {Case{"step", 0}, Case{"put", 100}, Case{"nothing", kEnvs}}) {
    SCOPED_TRACE(c.change);
    WorkerPool pool(2);
    VectorOf<TictactoeEnv> batch(TictactoeEnv(), kEnvs);
    Results results(batch);
    batch.reset(3, pool, results.blocks());
    results.settle(batch, pool);
    std::vector<std::int64_t> drawn(kEnvs);
    batch.sample(drawn, pool);
    if (std::string(c.change) == "step") {
      batch.step(drawn, pool, results.blocks());
    } else if (std::string(c.change) == "put") {
      // Env 100 replaced by a copy that took its drawn cell.
      std::unique_ptr<Adapter> moved = batch.get(100);
      moved->step(static_cast<std::uint64_t>(drawn[100]));
      batch.put(100, *moved, results.blocks());
    }
    results.settle(batch, pool);
    const Results before = results;
    std::vector<std::string> saved;
    for (std::size_t i = 0; i < kEnvs; ++i) saved.push_back(batch.get(i)->save());
    if (c.refused == kEnvs) {
      // Env 7 plays another free cell than the one drawn.
      std::vector<std::int64_t> changed = drawn;
      changed[7] = (drawn[7] + 1) % 9;
      std::unique_ptr<Adapter> expected = batch.get(7);
      expected->step(static_cast<std::uint64_t>(changed[7]));
      batch.step(changed, pool, results.blocks());
      results.settle(batch, pool);
      EXPECT_EQ(batch.get(7)->save(), expected->save());
      continue;
    }
    for (const bool as_sampled : {false, true}) {
      SCOPED_TRACE(as_sampled ? "step_sampled" : "step");
      try {
        if (as_sampled)
          batch.step_sampled(drawn, pool, results.blocks());
        else
          batch.step(drawn, pool, results.blocks());
        FAIL() << "a stale sample was played";
      } catch (const IllegalActionAt& refused) {
        EXPECT_EQ(refused.index(), c.refused);
      }
      EXPECT_TRUE(results == before);
      for (std::size_t i = 0; i < kEnvs; ++i) EXPECT_EQ(batch.get(i)->save(), saved[i]);
    }
  }
}

TEST(Vector, ActionsOfFinishedEnvironmentsAreIgnored) {
  WorkerPool pool(2);
  VectorOf<TictactoeEnv> batch(TictactoeEnv(), 2);
  Results results(batch);
  batch.reset(1, pool, results.blocks());
  results.settle(batch, pool);
  // Env 0 plays X's win on the diagonal; env 1 plays along.
  for (std::int64_t cell : {0, 1, 4, 2, 8}) {
    const std::vector<std::int64_t> actions{cell, cell};
    batch.step(actions, pool, results.blocks());
    results.settle(batch, pool);
  }
  EXPECT_EQ(results.terminated, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(results.rewards, (std::vector<double>{1, -1, 1, -1}));
  EXPECT_EQ(results.current_player, (std::vector<std::int32_t>{-1, -1}));
  EXPECT_EQ(results.mask, LineVector<std::uint8_t>(18, 0));
  // Any action, even outside the space, resets a finished environment.
  const std::vector<std::int64_t> junk{-1, 99};
  batch.step(junk, pool, results.blocks());
  results.settle(batch, pool);
  EXPECT_EQ(results.autoreset, (std::vector<std::uint8_t>{1, 1}));
  EXPECT_EQ(results.terminated, (std::vector<std::uint8_t>{0, 0}));
  EXPECT_EQ(results.rewards, std::vector<double>(4, 0.0));
  EXPECT_EQ(results.current_player, (std::vector<std::int32_t>{0, 0}));
  EXPECT_EQ(results.mask, LineVector<std::uint8_t>(18, 1));
}

TEST(Vector, PutTakesOnlyTheSameGameWithTheSameOptions) {
  WorkerPool pool(1);
  VectorOf<CheckersEnv> batch(CheckersEnv(50), 3);
  Results results(batch);
  batch.reset(9, pool, results.blocks());
  results.settle(batch, pool);

  std::unique_ptr<Adapter> taken = batch.get(1);
  const std::int64_t action = draw_action(*taken);
  // Moves the environment one action on, so that put has to replace both the state of slot 2 and
  // its part of the result blocks.
  taken->step(static_cast<std::uint64_t>(action));
  batch.put(2, *taken, results.blocks());
  results.settle(batch, pool);
  expect_slot(results, 2, *taken, false);
  EXPECT_EQ(batch.get(2)->save(), taken->save());

  // Refused for three reasons: another option value, another game, and index 3 in a batch of
  // three. For a bad index put throws Misuse, while get throws std::out_of_range.
  EXPECT_THROW(batch.put(0, CheckersEnv(51), results.blocks()), Misuse);
  EXPECT_THROW(batch.put(0, TictactoeEnv(), results.blocks()), Misuse);
  EXPECT_THROW(batch.put(3, CheckersEnv(50), results.blocks()), Misuse);
  EXPECT_THROW(batch.get(3), std::out_of_range);
}

TEST(Vector, EveryThreadAskedForGetsWorkWhenThereIsEnough) {
  for (std::size_t threads : {1, 2, 16, 64}) {
    const std::size_t count = 4096;
    const std::size_t useful = useful_threads(count, threads);
    EXPECT_EQ(useful, std::min<std::size_t>(threads, count / kMinGrain));
    const std::size_t grain = batch_grain(count, useful);
    // The number of chunks is count / grain rounded up. A grain of 64, for example, gives (4096 +
    // 63) / 64 = 64 chunks; with fewer chunks than useful threads some thread would get none.
    EXPECT_GE((count + grain - 1) / grain, useful) << threads << " threads";
    EXPECT_EQ(grain % kMinGrain, 0U);
  }
  EXPECT_EQ(useful_threads(1, 16), 1U);
  // The thread count is rounded up here: a small remainder of items still earns a second thread.
  EXPECT_EQ(useful_threads(65, 16), 2U);
}

TEST(Vector, BatchesThatCannotFitAreRefusedBeforeBuilding) {
  // The product is 2^60, which fits in size_t but not in memory. In the next line the product
  // itself no longer fits in size_t.
  EXPECT_THROW(check_batch_memory(std::size_t{1} << 40, 1 << 20), std::bad_alloc);
  EXPECT_THROW(check_batch_memory(SIZE_MAX / 2, 4), std::bad_alloc);
  EXPECT_NO_THROW(check_batch_memory(1000, 1000));
  EXPECT_THROW(VectorOf<TictactoeEnv>(TictactoeEnv(), std::size_t{1} << 50), std::bad_alloc);
}

// ---- the pool ---------------------------------------------------------------

struct PoolCase {
  // A grain of 0 is allowed and counts as 1.
  std::size_t threads, count, grain;
};

class PoolTest : public ::testing::TestWithParam<PoolCase> {};

TEST_P(PoolTest, RunsEveryItemOnceInEveryBatch) {
  const auto [threads, count, grain] = GetParam();
  WorkerPool pool(threads);
  // The counters start at zero, as std::atomic is value-initialised since C++20.
  std::vector<std::atomic<int>> hits(count);
  for (int batch = 0; batch < 200; ++batch) {
    pool.run(count, grain, [&](std::size_t begin, std::size_t end) {
      // A failed ASSERT leaves only this call of the lambda, not the test. The items of that chunk
      // are then not counted, so the check at the end fails as well.
      ASSERT_LE(end - begin, grain == 0 ? 1 : grain);
      // Relaxed order is enough for counting; the totals are read only after run has returned.
      for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1, std::memory_order_relaxed);
    });
  }
  for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(hits[i].load(), 200) << "item " << i;
}

// Two phases in one batch, with ordinary batches in between on the same
// pool: each item once per phase, and no chunk of the second phase before
// every chunk of the first has ended.
TEST_P(PoolTest, RunsTwoPhasesTheSecondAfterAllOfTheFirst) {
  const auto [threads, count, grain] = GetParam();
  WorkerPool pool(threads);
  std::vector<std::atomic<int>> first(count), second(count);
  std::atomic<std::size_t> first_items{0};
  std::atomic<int> early{0};
  for (int batch = 0; batch < 200; ++batch) {
    pool.run_two(
        count, grain,
        [&](std::size_t begin, std::size_t end) {
          for (std::size_t i = begin; i < end; ++i) first[i].fetch_add(1, std::memory_order_relaxed);
          first_items.fetch_add(end - begin, std::memory_order_acq_rel);
        },
        [&](std::size_t begin, std::size_t end) {
          ASSERT_LE(end - begin, grain == 0 ? 1 : grain);
          if (first_items.load(std::memory_order_acquire) != count * (batch + 1)) early.fetch_add(1);
          for (std::size_t i = begin; i < end; ++i) second[i].fetch_add(1, std::memory_order_relaxed);
        });
    if (batch % 3 == 0) pool.run(count, grain, [](std::size_t, std::size_t) {});
  }
  EXPECT_EQ(early.load(), 0) << "second-phase chunks that started before the first phase ended";
  for (std::size_t i = 0; i < count; ++i) {
    ASSERT_EQ(first[i].load(), 200) << "item " << i;
    ASSERT_EQ(second[i].load(), 200) << "item " << i;
  }
}

// Covers no items at all, fewer items than one chunk holds, and a remainder: 4097 items at grain
// 64 fill 64 chunks and leave one item over.
INSTANTIATE_TEST_SUITE_P(Splits, PoolTest,
                         ::testing::Values(PoolCase{1, 1000, 64}, PoolCase{4, 0, 8},
                                           PoolCase{4, 3, 8}, PoolCase{4, 1000, 1},
                                           PoolCase{8, 4097, 64}, PoolCase{3, 10, 0},
                                           // Fewer chunks than threads: most runs empty.
                                           PoolCase{8, 130, 64}, PoolCase{2, 4096, 64}),
                         [](const ::testing::TestParamInfo<PoolCase>& info) {
                           // Test names may hold only letters, digits and underscores and must be
                           // unique, for example 4threads_1000items_grain1.
                           return std::to_string(info.param.threads) + "threads_" +
                                  std::to_string(info.param.count) + "items_grain" +
                                  std::to_string(info.param.grain);
                         });

class PoolErrorTest : public ::testing::TestWithParam<std::size_t> {};

TEST_P(PoolErrorTest, RethrowsTheFirstErrorAfterEveryChunkEnded) {
  WorkerPool pool(GetParam());
  std::atomic<int> done{0};
  EXPECT_THROW(pool.run(64, 1,
                        [&](std::size_t begin, std::size_t) {
                          // Counted before the throw, so failing chunks are included. Nine of the
                          // 64 throw: 3, 10, 17 and so on up to 59.
                          done.fetch_add(1);
                          if (begin % 7 == 3) throw std::runtime_error("chunk failed");
                        }),
               std::runtime_error);
  // An error must not cut the batch short: the chunks after the first failure still run, and run
  // throws only when they are done.
  EXPECT_EQ(done.load(), 64);
  // The pool is still usable.
  std::atomic<int> after{0};
  pool.run(64, 1, [&](std::size_t, std::size_t) { after.fetch_add(1); });
  EXPECT_EQ(after.load(), 64);
}

// An error in either phase: both still run on every chunk, and the first
// error is rethrown after them.
TEST_P(PoolErrorTest, TwoPhasesRunToTheEndAndRethrowTheFirstError) {
  WorkerPool pool(GetParam());
  for (const bool first_fails : {true, false}) {
    std::atomic<int> first{0}, second{0};
    auto body = [](std::atomic<int>& counter, bool fails) {
      return [&counter, fails](std::size_t begin, std::size_t) {
        counter.fetch_add(1);
        if (fails && begin % 5 == 2) throw std::runtime_error("chunk failed");
      };
    };
    EXPECT_THROW(pool.run_two(64, 1, body(first, first_fails), body(second, !first_fails)),
                 std::runtime_error);
    EXPECT_EQ(first.load(), 64);
    EXPECT_EQ(second.load(), 64);
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, PoolErrorTest, ::testing::Values(1, 4));

// More threads than cores: nobody polls, every wait sleeps, and no batch
// loses a wake-up.
TEST(Pool, MoreThreadsThanCoresRunEveryItemOnce) {
  WorkerPool pool(available_cores() + 3);
  std::vector<std::atomic<int>> hits(777);
  for (int batch = 1; batch <= 300; ++batch) {
    pool.run(hits.size(), 16, [&](std::size_t begin, std::size_t end) {
      for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1, std::memory_order_relaxed);
    });
    // Checked after every batch and not just at the end, so an item missed in one batch cannot be
    // hidden by a double run in a later one.
    for (std::size_t i = 0; i < hits.size(); ++i) ASSERT_EQ(hits[i].load(), batch) << "item " << i;
  }
}

// One batch after another on one pool, their sizes and chunk sizes
// changing, so that each batch deals its chunks out differently from the
// last: every item of each batch is run exactly once, none beyond it.
TEST(Pool, BatchesOfChangingSizesRunEachItemOnce) {
  struct Batch {
    std::size_t count, grain;
  };
  // Rounded up, these make 16, 7, 3, 333, 2 and 1000 chunks, so few and many follow each other.
  const Batch batches[] = {{1000, 64}, {7, 1}, {130, 64}, {999, 3}, {65, 64}, {1000, 1}};
  WorkerPool pool(4);
  std::vector<std::atomic<int>> hits(1000);
  for (int round = 0; round < 100; ++round) {
    for (const Batch& batch : batches) {
      pool.run(batch.count, batch.grain, [&](std::size_t begin, std::size_t end) {
        for (std::size_t i = begin; i < end; ++i) hits[i].fetch_add(1, std::memory_order_relaxed);
      });
      // exchange reads the counter and clears it for the next batch. The loop covers all 1000
      // counters, so an item run beyond a small batch shows up as 1 where 0 is expected.
      for (std::size_t i = 0; i < hits.size(); ++i)
        ASSERT_EQ(hits[i].exchange(0), i < batch.count ? 1 : 0)
            << "item " << i << " of a batch of " << batch.count;
    }
  }
}

// A thread stuck in one chunk holds up that chunk alone: the other threads
// take the rest of its run (and of every other run) meanwhile, wherever
// the stuck chunk lies.
struct StuckCase {
  std::size_t threads, stuck;
  // GoogleTest prints the parameter of a failing test with this operator.
  friend std::ostream& operator<<(std::ostream& out, const StuckCase& c) {
    return out << c.threads << " threads, chunk " << c.stuck << " stuck";
  }
};

class PoolStuckTest : public ::testing::TestWithParam<StuckCase> {};

TEST_P(PoolStuckTest, OtherThreadsFinishEverythingElse) {
  const auto [threads, stuck] = GetParam();
  constexpr std::size_t kCount = 256;
  WorkerPool pool(threads);
  for (int batch = 0; batch < 20; ++batch) {
    std::atomic<std::size_t> others{0};
    // A plain bool will do: the stuck chunk alone writes it, and it is read after run has
    // returned.
    bool saw_all = false;
    pool.run(kCount, 1, [&](std::size_t begin, std::size_t) {
      // With a grain of 1 each chunk is one item, so begin is the chunk's number.
      if (begin != stuck) {
        others.fetch_add(1, std::memory_order_acq_rel);
        return;
      }
      // Waits for the rest of the batch (or gives up, failing the test
      // rather than hanging it).
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (others.load(std::memory_order_acquire) != kCount - 1 &&
             std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
      // Read again after the loop, which also ends at the deadline; only a full count of the 255
      // other chunks passes.
      saw_all = others.load(std::memory_order_acquire) == kCount - 1;
    });
    ASSERT_TRUE(saw_all) << "batch " << batch;
  }
}

// At least two threads are needed, since the stuck chunk occupies one until the rest is done.
// Dividing 256 evenly, chunk 128 opens the second half, 64 the second quarter, 255 comes last and
// 100 lies inside an eighth.
INSTANTIATE_TEST_SUITE_P(Chunks, PoolStuckTest,
                         ::testing::Values(StuckCase{2, 0}, StuckCase{2, 128}, StuckCase{4, 64},
                                           StuckCase{4, 255}, StuckCase{8, 100}),
                         [](const ::testing::TestParamInfo<StuckCase>& info) {
                           return std::to_string(info.param.threads) + "threads_chunk" +
                                  std::to_string(info.param.stuck);
                         });

TEST(Pool, StopsAndStartsAgain) {
  WorkerPool pool(3);
  std::atomic<std::size_t> sum{0};
  auto add = [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) sum.fetch_add(i);
  };
  pool.run(100, 10, add);
  pool.stop();
  // A stopped pool takes work again without any further call.
  pool.run(100, 10, add);
  // The numbers 0 to 99 add up to 4950, and both runs must have added them in full.
  EXPECT_EQ(sum.load(), 2 * 4950U);
  EXPECT_GE(available_cores(), 1U);
}

}  // namespace
}  // namespace tavlix::rl
