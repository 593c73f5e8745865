// What every adapter shares: the two generators, the episode's bookkeeping
// (rewards, returns, the end flags) and the serialised form. A game derives
// `Game final : Episode<Game>` and supplies, as private members reached
// through `friend Episode<Game, ...>` (the same arguments):
//
//   static constexpr std::string_view kName;
//   std::size_t players() const;      std::size_t actions() const;
//   Layout shape() const;
//   void start();                     // a new episode; may draw chance()
//   bool legal(std::uint64_t) const;  // below actions() and legal now
//   std::size_t list_legal(std::uint32_t* out) const;   // ascending
//   void mask(std::uint8_t* out) const; // writes all actions() bytes: 1 at
//                                       // each legal action, 0 elsewhere
//   int player() const;               // to act, while the episode runs
//   void apply(std::uint64_t action); // a legal action: sets rewards_ and
//                                     // end_episode / truncate_episode
//   void observe(std::size_t player, float* out) const;
//   std::string draw() const;
//   void save_options(Writer&) const;
//   static Game load_options(Reader&);
//
// and may declare `static constexpr bool kCoreDrawsCurrent = false` when
// its core never draws through current_generator() (it is given chance()
// explicitly, or draws nothing): its steps then skip making the chance
// generator current.
//
// A game whose observation and mask are large may also supply
//
//   struct Written;                   // what it last wrote into a pair of rows
//   void write_rows(std::size_t player, float* observation, std::uint8_t* mask,
//                   Written& last, bool full) const;
//
// which writes the same observation and mask as observe(player) and
// write_mask() would, but where `full` is false only the parts that differ
// from what `last` records (the rows must then hold exactly that), and
// records what the rows now hold in `last`. The batch driver keeps one
// Written per environment and so rewrites only what a step changed.
//
// The serialised form keeps the game's options, the chance generator's
// state at the start of the episode (and at any reseed since), the actions
// taken, and both generators' current states. Reading replays the actions
// through the rules, so a blob either yields a state the rules reach or is
// refused; the replayed chance generator must end where the blob says.
#pragma once

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "rl/adapter.hpp"
#include "rl/serial.hpp"

namespace tavlix::rl {

// Writes the 64 bits of `bits` as 64 bytes of 0 or 1, bit i to out[i]: a
// mask row straight from a bit set, every byte written once.
inline void spread_bits(std::uint64_t bits, std::uint8_t* out) noexcept {
  static_assert(std::endian::native == std::endian::little, "lane k must be byte k in memory");
  for (int byte = 0; byte < 8; ++byte) {
    // The byte repeated in all eight lanes, lane k keeping its bit k; adding
    // 0x7f to a lane carries into its top bit exactly when that bit was set.
    const std::uint64_t lanes = ((bits >> (8 * byte)) & 0xffU) * 0x0101010101010101ULL;
    const std::uint64_t spread =
        (((lanes & 0x8040201008040201ULL) + 0x7f7f7f7f7f7f7f7fULL) >> 7) & 0x0101010101010101ULL;
    std::memcpy(out + 8 * byte, &spread, 8);  // lane k is byte k in memory
  }
}

// Writes the low `count` bits of `bits` as `count` floats of 0 or 1, bit i
// to out[i], four at a time from a table: an observation plane straight
// from a bit set, every float written once.
inline void spread_floats(std::uint64_t bits, float* out, std::size_t count) noexcept {
  static constexpr auto kNibbles = [] {
    std::array<std::array<float, 4>, 16> table{};
    for (std::size_t nibble = 0; nibble < 16; ++nibble) {
      for (std::size_t i = 0; i < 4; ++i) table[nibble][i] = (nibble >> i) & 1U ? 1.0f : 0.0f;
    }
    return table;
  }();
  std::size_t i = 0;
  for (; i + 4 <= count; i += 4) std::memcpy(out + i, kNibbles[(bits >> i) & 0xfU].data(), sizeof(float) * 4);
  for (; i < count; ++i) out[i] = (bits >> i) & 1U ? 1.0f : 0.0f;
}

// A `T` on the heap, made on first use and copied whole with its owner:
// one pointer in place for what most environments never need (a long
// game's actions, reseeds within an episode, more than a few players).
template <class T>
class Spill {
 public:
  Spill() = default;
  Spill(const Spill& other) : value_(other.value_ ? std::make_unique<T>(*other.value_) : nullptr) {}
  Spill& operator=(const Spill& other) {
    if (this == &other) return *this;
    if (!other.value_)
      value_.reset();
    else if (value_)
      *value_ = *other.value_;
    else
      value_ = std::make_unique<T>(*other.value_);
    return *this;
  }
  Spill(Spill&&) noexcept = default;
  Spill& operator=(Spill&&) noexcept = default;
  ~Spill() = default;

  // Null until made.
  T* get() const noexcept { return value_.get(); }
  T& make() {
    if (!value_) value_ = std::make_unique<T>();
    return *value_;
  }

 private:
  std::unique_ptr<T> value_;
};

// One number per player (the rewards, the returns), held inside the
// adapter for up to `Inline` players and on the heap only beyond: a step
// of a batch then touches no memory outside its environment for them.
template <std::size_t Inline>
class PlayerValues {
 public:
  void assign(std::size_t count, double value) {
    size_ = static_cast<std::uint32_t>(count);
    if (count > Inline)
      heap_.make().assign(count, value);
    else
      std::fill_n(inline_.begin(), count, value);
  }
  std::size_t size() const noexcept { return size_; }
  double* begin() noexcept { return size_ > Inline ? heap_.get()->data() : inline_.data(); }
  const double* begin() const noexcept {
    return size_ > Inline ? heap_.get()->data() : inline_.data();
  }
  double* end() noexcept { return begin() + size_; }
  const double* end() const noexcept { return begin() + size_; }
  double& operator[](std::size_t i) noexcept { return begin()[i]; }
  double operator[](std::size_t i) const noexcept { return begin()[i]; }
  // Every value 0 (the in-place ones as one fixed-size store, beyond the
  // count too: they are never read there).
  void zero() noexcept {
    if (size_ > Inline)
      std::fill(heap_.get()->begin(), heap_.get()->end(), 0.0);
    else
      inline_.fill(0.0);
  }
  // Copies the values to `out` (size() of them).
  void copy_to(double* out) const noexcept {
    if (size_ == Inline)
      std::memcpy(out, inline_.data(), sizeof inline_);
    else
      std::copy(begin(), end(), out);
  }

 private:
  std::array<double, Inline> inline_{};
  Spill<std::vector<double>> heap_;
  std::uint32_t size_ = 0;  // the players: a game has a few hundred at most
};

// The actions of an episode in order, the first `Inline` of them held in
// place as `Action` and the rest on the heap: a short game records its
// actions without touching memory outside its environment. `Action` must
// hold every action of the game; one that does not is refused (a game
// whose actions outgrow it is a fault of the adapter, never of the input,
// since only legal actions are recorded).
template <class Action, std::size_t Inline>
class ActionHistory {
 public:
  std::size_t size() const noexcept { return size_; }
  void clear() noexcept {
    if (size_ > Inline) more_.get()->clear();
    size_ = 0;
  }
  void push(std::uint64_t action) {
    if constexpr (sizeof(Action) < sizeof(std::uint16_t)) {
      if (action > std::numeric_limits<Action>::max()) [[unlikely]]
        too_wide();
    }
    if constexpr (Inline > 0) {
      if (size_ < Inline) {
        inline_[size_++] = static_cast<Action>(action);
        return;
      }
    }
    more_.make().push_back(static_cast<std::uint16_t>(action));
    ++size_;
  }
  [[noreturn, gnu::cold, gnu::noinline]] static void too_wide() {
    throw std::logic_error("an action too wide for the episode's history");
  }
  // The action at position i (< size()).
  std::uint16_t operator[](std::size_t i) const noexcept {
    if constexpr (Inline > 0) {
      if (i < Inline) return inline_[i];
    }
    return (*more_.get())[i - Inline];
  }

 private:
  std::array<Action, Inline> inline_{};
  std::uint32_t size_ = 0;  // the loader takes 2^25 actions at most
  Spill<std::vector<std::uint16_t>> more_;
};

// A second, independent seed for the policy stream.
constexpr std::uint64_t policy_seed(std::uint64_t seed) noexcept {
  return seed ^ 0x6a09e667f3bcc909ULL;
}

// `InlinePlayers`: how many players' rewards and returns the adapter holds
// in place (see PlayerValues); more players still work, on the heap.
// `History`: how the actions are kept (see ActionHistory); a game whose
// episodes are short keeps them in place, in the narrowest type that holds
// its actions.
template <class Game, std::size_t InlinePlayers = 2,
          class History = ActionHistory<std::uint16_t, 0>>
class Episode : public Adapter {
 public:
  std::string_view name() const noexcept final { return Game::kName; }
  std::size_t num_players() const noexcept final { return game().players(); }
  std::size_t action_space() const noexcept final { return game().actions(); }
  Layout layout() const noexcept final { return game().shape(); }

  void reset(std::optional<std::uint64_t> seed) final {
    if (seed) {
      chance_.seed_with(*seed);
      policy_.seed_with(policy_seed(*seed));
    } else if (chance_.stale()) {
      chance_.seed_from_entropy();
    }
    restart();
  }

  void step(std::uint64_t action) final {
    if (!is_legal(action)) [[unlikely]]
      refuse_number(action);
    if (chance_.stale()) [[unlikely]]
      refresh_chance();
    play(action);
  }

  bool is_legal(std::uint64_t action) const noexcept final {
    return !over() && action < game().actions() && game().legal(action);
  }
  int current_player() const noexcept final { return over() ? -1 : game().player(); }
  bool terminated() const noexcept final { return terminated_; }
  bool truncated() const noexcept final { return truncated_; }

  void write_observation(std::size_t player, float* out) const final {
    game().observe(player, out);
  }
  void write_mask(std::uint8_t* out) const final {
    if (over())
      std::memset(out, 0, game().actions());
    else
      game().mask(out);
  }
  // The observation of `player` and the mask, written whole (`full`) or
  // only where they differ from `last` (see Written above); with `stream`,
  // by stores that bypass the caches where the game has them, which the
  // caller then fences (store_fence).
  template <class G = Game>
    requires requires { typename G::Written; }
  void write_since(std::size_t player, float* observation, std::uint8_t* mask,
                   typename G::Written& last, bool full, bool stream) const {
    game().write_rows(player, observation, mask, last, full, stream);
  }
  std::size_t legal_actions(std::uint32_t* out) const final {
    return over() ? 0 : game().list_legal(out);
  }
  // A uniformly drawn legal action from `from`, the one legal_actions()
  // then from.below(count) would give; 0, with no draw, when there is none.
  // A game may supply `legal_count()` and `nth_legal(k)` so that the draw
  // needs no list.
  std::uint64_t draw_legal(Generator& from) const {
    if (over()) return 0;
    if constexpr (requires(const Game& g) {
                    g.legal_count();
                    g.nth_legal(std::size_t{0});
                  }) {
      const std::size_t count = game().legal_count();
      return count == 0 ? 0 : game().nth_legal(from.draw_below(count));
    } else {
      std::uint32_t legal[kMaxListed];
      const std::size_t count = game().list_legal(legal);
      return count == 0 ? 0 : legal[from.draw_below(count)];
    }
  }
  void write_rewards(double* out) const noexcept final { rewards_.copy_to(out); }
  void write_returns(double* out) const noexcept final { returns_.copy_to(out); }
  std::span<const InfoEntry> info() const noexcept override { return {}; }

  // Refuses the action written `action` (one outside the space, such as a
  // negative number).
  [[noreturn, gnu::cold, gnu::noinline]] void refuse_number(std::uint64_t action) const {
    refuse(std::to_string(action));
  }
  [[noreturn]] void refuse(const std::string& action) const {
    if (over())
      throw IllegalAction("action " + action +
                          " refused: the episode is over, call reset() (legal actions: none)");
    std::vector<std::uint32_t> legal(kMaxListed);
    legal.resize(legal_actions(legal.data()));
    throw IllegalAction(illegal_action_message(action, legal));
  }

  std::unique_ptr<Adapter> clone() const final { return std::make_unique<Game>(game()); }
  void reseed(std::uint64_t seed) final {
    chance_.seed_with(seed);
    policy_.seed_with(policy_seed(seed));
    mark_reseed();
  }
  std::string render() const final { return game().draw(); }
  Generator& policy_generator() noexcept final { return policy_; }

  std::string save() const final {
    Writer out(Game::kName);
    game().save_options(out);
    const std::vector<Reseed>* later = later_reseeds_.get();
    const std::size_t later_count = later == nullptr ? 0 : later->size();
    out.put<std::uint32_t>(static_cast<std::uint32_t>(1 + later_count));
    out.put<std::uint32_t>(0);
    put_state(out, start_state_, start_seeded_);
    for (std::size_t i = 0; i < later_count; ++i) {
      out.put<std::uint32_t>((*later)[i].at);
      put_state(out, (*later)[i].state, (*later)[i].seeded);
    }
    std::string actions(2 * history_.size(), '\0');
    for (std::size_t i = 0; i < history_.size(); ++i) {
      const std::uint16_t action = history_[i];
      actions[2 * i] = static_cast<char>(action & 0xff);
      actions[2 * i + 1] = static_cast<char>(action >> 8);
    }
    out.put_bytes(actions);
    put_state(out, chance_.state(), chance_.seeded());
    put_state(out, policy_.state(), policy_.seeded());
    return std::move(out).finish();
  }

  // Reads what `save` wrote after the header (see registry.hpp).
  static Game load(Reader& in) {
    Game game = Game::load_options(in);
    Episode& episode = game;
    const auto reseeds = in.get_in<std::uint32_t>("reseed count", 1, 1U << 20);
    std::vector<Reseed> marks;
    for (std::uint32_t i = 0; i < reseeds; ++i) {
      Reseed mark;
      mark.at = in.get<std::uint32_t>("reseed position");
      get_state(in, mark.state, mark.seeded);
      if ((i == 0 && mark.at != 0) || (i > 0 && mark.at < marks.back().at))
        throw BadBlob("reseeds out of order");
      marks.push_back(mark);
    }
    const std::string_view actions = in.get_bytes("actions", std::size_t{1} << 26);
    if (actions.size() % 2 != 0) throw BadBlob("odd length of actions");
    Generator::State chance_state;
    bool chance_seeded = false;
    get_state(in, chance_state, chance_seeded);
    Generator::State policy_state;
    bool policy_seeded = false;
    get_state(in, policy_state, policy_seeded);
    in.finish();

    // Replay from the start of the episode, every action checked; a reseed
    // recorded at position i took effect just before action i.
    episode.chance_.restore(marks[0].state, marks[0].seeded);
    episode.restart();
    std::size_t next_mark = 1;
    auto apply_marks = [&](std::size_t at) {
      while (next_mark < marks.size() && marks[next_mark].at == at) {
        episode.chance_.restore(marks[next_mark].state, marks[next_mark].seeded);
        episode.later_reseeds_.make().push_back(marks[next_mark]);
        ++next_mark;
      }
    };
    const std::size_t count = actions.size() / 2;
    for (std::size_t i = 0; i < count; ++i) {
      apply_marks(i);
      const std::uint64_t action =
          static_cast<unsigned char>(actions[2 * i]) |
          static_cast<std::uint64_t>(static_cast<unsigned char>(actions[2 * i + 1])) << 8;
      if (!episode.is_legal(action)) throw BadBlob("an action the rules refuse");
      episode.play(action);
    }
    apply_marks(count);
    if (next_mark != marks.size()) throw BadBlob("reseed beyond the last action");
    if (episode.chance_.state() != chance_state || episode.chance_.seeded() != chance_seeded)
      throw BadBlob("chance generator does not match its actions");
    if (!episode.policy_.restore(policy_state, policy_seeded)) throw BadBlob("bad generator state");
    return game;
  }

 protected:
  Episode() = default;

  // Call at the end of a game's constructor: a new adapter is ready to play.
  void begin() { restart(); }

  Generator& chance() noexcept { return chance_; }
  std::size_t steps_taken() const noexcept { return history_.size(); }
  void end_episode() noexcept { terminated_ = true; }
  void truncate_episode() noexcept { truncated_ = true; }
  bool over() const noexcept { return terminated_ || truncated_; }

 private:
  struct Reseed {
    std::uint32_t at = 0;
    Generator::State state{};
    bool seeded = false;
  };

  // The largest action list any game writes at once (chess's 64 x 64).
  static constexpr std::size_t kMaxListed = 4096;

  Game& game() noexcept { return static_cast<Game&>(*this); }
  const Game& game() const noexcept { return static_cast<const Game&>(*this); }

  void restart() {
    start_state_ = chance_.state();
    start_seeded_ = chance_.seeded();
    if (std::vector<Reseed>* later = later_reseeds_.get()) later->clear();
    history_.clear();
    terminated_ = truncated_ = false;
    rewards_.assign(game().players(), 0.0);
    returns_.assign(game().players(), 0.0);
    if constexpr (core_draws_current()) {
      UsingGenerator using_chance(chance_);
      game().start();
    } else {
      game().start();
    }
  }

  static constexpr bool core_draws_current() noexcept {
    if constexpr (requires { Game::kCoreDrawsCurrent; })
      return Game::kCoreDrawsCurrent;
    else
      return true;
  }

  void play(std::uint64_t action) {
    rewards_.zero();
    history_.push(action);
    if constexpr (core_draws_current()) {
      UsingGenerator using_chance(chance_);
      game().apply(action);
    } else {
      game().apply(action);
    }
    for (std::size_t i = 0; i < returns_.size(); ++i) returns_[i] += rewards_[i];
  }

  // Fresh entropy for a chance generator drawn from entropy before a fork
  // (out of line: a step almost never needs it).
  [[gnu::cold, gnu::noinline]] void refresh_chance() {
    chance_.seed_from_entropy();
    mark_reseed();
  }

  void mark_reseed() {
    later_reseeds_.make().push_back(
        Reseed{static_cast<std::uint32_t>(history_.size()), chance_.state(), chance_.seeded()});
  }

  static void put_state(Writer& out, const Generator::State& state, bool seeded) {
    for (std::uint64_t word : state) out.put<std::uint64_t>(word);
    out.put<std::uint8_t>(seeded ? 1 : 0);
  }
  static void get_state(Reader& in, Generator::State& state, bool& seeded) {
    for (std::uint64_t& word : state) word = in.get<std::uint64_t>("generator state");
    seeded = in.get_bool("seeded flag");
    if (state == Generator::State{}) throw BadBlob("bad generator state");
  }

  // Cold: written when an episode starts, read by save().
  // The chance generator's state at the start of the episode (the first
  // reseed of the serialised form), and any reseed since.
  Generator::State start_state_{};
  Spill<std::vector<Reseed>> later_reseeds_;

  Generator chance_;

 protected:
  PlayerValues<InlinePlayers> rewards_;
  PlayerValues<InlinePlayers> returns_;

 private:
  History history_;
  // Hot: what a batch's sampling and legality passes read, next to the
  // game's own state, which follows the base in memory.
  Generator policy_;
  bool start_seeded_ = false;
  bool terminated_ = false;
  bool truncated_ = false;
};

}  // namespace tavlix::rl
