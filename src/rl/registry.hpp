// Reading a saved environment back, whatever its game.
#pragma once

#include <memory>
#include <string_view>

#include "rl/adapter.hpp"
#include "rl/serial.hpp"

namespace tavlix::rl {

// The adapter a blob describes; BadBlob when it is not one in full.
std::unique_ptr<Adapter> load_adapter(std::string_view blob);

// The same for a blob that must be of `Game`.
template <class Game>
Game load_as(std::string_view blob) {
  Reader in(blob);
  if (in.header() != Game::kName) throw BadBlob("saved for another game");
  return Game::load(in);
}

}  // namespace tavlix::rl
