// The squares of a checkers board. A tile is empty or holds exactly one piece
// that it owns. Tiles are immutable: changing a square means replacing its
// tile. Every empty square of every board shares one immutable `EmptyTile`,
// so clearing a square or building a board of empty squares allocates
// nothing; `OwnedTile` releases a tile through its interface and leaves that
// shared instance alone.
#pragma once

#include <memory>

#include "checkers_reference/piece.hpp"

namespace tavlix::checkers_reference {

class Tile {
 public:
  constexpr Tile() = default;
  Tile(const Tile&) = delete;
  Tile& operator=(const Tile&) = delete;
  virtual ~Tile() = default;

  // The piece on this tile, or null for an empty tile.
  virtual const Piece* get_piece() const = 0;
};

class EmptyTile final : public Tile {
 public:
  constexpr EmptyTile() = default;
  const Piece* get_piece() const override { return nullptr; }
};

class OccupiedTile final : public Tile {
 public:
  explicit OccupiedTile(std::unique_ptr<const Piece> piece);
  const Piece* get_piece() const override { return piece_.get(); }

 private:
  std::unique_ptr<const Piece> piece_;  // never null
};

// Destroys a tile (and with it its piece) unless it is the shared empty tile.
struct TileRelease {
  void operator()(const Tile* tile) const noexcept;
};

using OwnedTile = std::unique_ptr<const Tile, TileRelease>;

// The shared empty tile; never allocates.
OwnedTile empty_tile() noexcept;
// A tile owning `piece`; a null piece gives an empty tile.
OwnedTile occupied_tile(std::unique_ptr<const Piece> piece);

}  // namespace tavlix::checkers_reference
