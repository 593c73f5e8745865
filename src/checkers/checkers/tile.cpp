/*
 * Hands out tiles through an owning pointer whose deleter spares the one static empty tile, so
 * empty squares cost no allocation.
 */
#include "checkers/checkers/tile.hpp"

namespace tavlix::checkers {
namespace {

// Initialized at compile time, so static initializers elsewhere can already use it.
constinit const EmptyTile shared_empty_tile{};

}  // namespace

OccupiedTile::OccupiedTile(std::unique_ptr<const Piece> piece) : piece_(std::move(piece)) {}

void TileRelease::operator()(const Tile* tile) const noexcept {
  if (tile != &shared_empty_tile) delete tile;
}

OwnedTile empty_tile() noexcept {
  return OwnedTile(&shared_empty_tile);
}

const Tile& shared_empty() noexcept {
  return shared_empty_tile;
}

OwnedTile occupied_tile(std::unique_ptr<const Piece> piece) {
  if (!piece) return empty_tile();
  return OwnedTile(new OccupiedTile(std::move(piece)));
}

}  // namespace tavlix::checkers
