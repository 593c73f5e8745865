// The environments of tavlix_rl: one adapter per game over its core, all
// behind the interface `Adapter`. No Python here; src/rl/python.cpp is the
// face, and a batch driver may step many adapters on worker threads.
//
// The contract, for every adapter:
//
// - Fixed per instance (game and options): `name()`, `num_players()`,
//   `action_space()` (actions are 0 .. action_space() - 1) and `layout()`,
//   the observation's shape. Observations are float32 in C order.
// - `reset(seed)` starts an episode; with a seed the adapter's generators
//   are reseeded from it first, without one they continue (a new adapter
//   draws its first seed from operating-system entropy). Everything that
//   follows a `reset(seed)` is a function of the seed and the actions.
// - `step(action)` applies one action of `current_player()`. An action
//   outside the space, not legal now, or sent after the episode ended
//   throws `IllegalAction` and changes nothing. Other faults of the core
//   are never expected: legality is checked before the core is called.
// - `current_player()` is the player to act, 0 .. num_players() - 1, or
//   -1 once `terminated()` or `truncated()` holds. `terminated()` means the
//   rules ended the episode; `truncated()` that a length limit did.
// - `write_observation(player, out)` fills layout().size() floats as seen
//   by `player` (0 .. num_players() - 1); `write_mask(out)` fills
//   action_space() bytes, 1 exactly for the actions `step` accepts now (all
//   0 once the episode is over); `legal_actions(out)` writes the same
//   actions ascending and returns their count (out needs action_space()
//   entries); `write_rewards(out)` and `write_returns(out)` fill
//   num_players() doubles: every player's reward from the last step, and
//   the totals of the episode so far.
// - `clone()` is an exact copy, generators included; `save()` the
//   serialised form, which `load` (registry.hpp) reads back, checking it
//   whole. `policy_generator()` is the adapter's second stream, for draws
//   made on behalf of players (a random legal action, the tic-tac-toe
//   expert's choice); it never affects the game's own chance.
// - Adapters share nothing with each other: distinct adapters may be used
//   on distinct threads at once; one adapter is not thread-safe.
//
// The concrete adapters are `final`, so a driver templated on one calls
// them without virtual dispatch.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "rl/generator.hpp"

namespace tavlix::rl {

// The observation's shape: `rank` extents (1 to 3), e.g. planes, rows,
// columns; unused extents are 1.
struct Layout {
  std::uint32_t rank = 3;
  std::array<std::uint32_t, 3> shape{1, 1, 1};
  constexpr std::size_t size() const noexcept {
    return std::size_t{shape[0]} * shape[1] * shape[2];
  }
  friend constexpr auto operator<=>(const Layout&, const Layout&) = default;
};

// A refused action. The message names the legal actions.
class IllegalAction : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// A call that makes no sense in the adapter's state or with these options.
class Misuse : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// One named integer of a step's extra information.
struct InfoEntry {
  const char* key;
  std::int64_t value;
};

class Adapter {
 public:
  virtual ~Adapter() = default;

  virtual std::string_view name() const noexcept = 0;
  virtual std::size_t num_players() const noexcept = 0;
  virtual std::size_t action_space() const noexcept = 0;
  virtual Layout layout() const noexcept = 0;

  virtual void reset(std::optional<std::uint64_t> seed) = 0;
  virtual void step(std::uint64_t action) = 0;
  virtual bool is_legal(std::uint64_t action) const noexcept = 0;
  virtual int current_player() const noexcept = 0;
  virtual bool terminated() const noexcept = 0;
  virtual bool truncated() const noexcept = 0;

  virtual void write_observation(std::size_t player, float* out) const = 0;
  virtual void write_mask(std::uint8_t* out) const = 0;
  virtual std::size_t legal_actions(std::uint32_t* out) const = 0;
  virtual void write_rewards(double* out) const noexcept = 0;
  virtual void write_returns(double* out) const noexcept = 0;
  // The extra information of the last step (may be empty).
  virtual std::span<const InfoEntry> info() const noexcept = 0;

  virtual std::unique_ptr<Adapter> clone() const = 0;
  // The same as a clone, then both generators reseeded from `seed`: the
  // copy's future chance differs from the original's.
  virtual void reseed(std::uint64_t seed) = 0;
  virtual std::string save() const = 0;
  virtual std::string render() const = 0;
  virtual Generator& policy_generator() noexcept = 0;
};

// The board games' length limit `max_plies` runs from 1 to this.
inline constexpr std::uint64_t kMaxPliesLimit = std::uint64_t{1} << 20;

// `max_plies` itself when it is 1 to kMaxPliesLimit; Misuse otherwise.
std::uint64_t checked_max_plies(std::uint64_t max_plies);

// The message of an `IllegalAction` for the action written `action`,
// listing `legal`.
std::string illegal_action_message(std::string_view action, std::span<const std::uint32_t> legal);

}  // namespace tavlix::rl
