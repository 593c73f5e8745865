/*
 * Rebuilds an adapter from its saved bytes by matching the name in the header against each game's
 * kName.
 */
#include "rl/registry.hpp"

#include "rl/games.hpp"

namespace tavlix::rl {
namespace {

template <class Game>
std::unique_ptr<Adapter> load_game(Reader& in) {
  return std::make_unique<Game>(Game::load(in));
}

template <class... Games>
std::unique_ptr<Adapter> load_one_of(std::string_view name, Reader& in) {
  std::unique_ptr<Adapter> adapter;
  ((name == Games::kName ? (adapter = load_game<Games>(in), true) : false) || ...);
  if (!adapter) throw BadBlob("unknown game");
  return adapter;
}

}  // namespace

std::unique_ptr<Adapter> load_adapter(std::string_view blob) {
  Reader in(blob);
  // The name is a view into `blob`; reading it leaves `in` at the game's own data.
  const std::string_view name = in.header();
  return load_one_of<TictactoeEnv, BlackjackEnv, CheckersEnv, ChessEnv,
                     PokerEnv>(name, in);
}

}  // namespace tavlix::rl
