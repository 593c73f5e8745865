// The squares of a checkers board. A tile is empty or holds exactly one piece.
// Tiles are immutable: changing a square means replacing its tile. A tile
// handed to the board (`OwnedTile`, released through its interface) is read
// once and released; the board keeps one byte per square and shows each
// square as a shared tile of the same content (`PieceTile`, or the one
// `EmptyTile` that every empty square of every board shares).
#pragma once

#include <memory>

#include "checkers/checkers/piece.hpp"

namespace tavlix::checkers {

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

// A tile with its piece kept inside it, as the board shows its squares.
template <class PieceType>
class PieceTile final : public Tile {
 public:
  constexpr explicit PieceTile(std::uint32_t player_id) : piece_(player_id) {}
  const Piece* get_piece() const override { return &piece_; }

 private:
  PieceType piece_;
};

// Destroys a tile (and with it its piece) unless it is the shared empty tile.
struct TileRelease {
  void operator()(const Tile* tile) const noexcept;
};

using OwnedTile = std::unique_ptr<const Tile, TileRelease>;

// The shared empty tile; never allocates.
OwnedTile empty_tile() noexcept;
const Tile& shared_empty() noexcept;
// A tile owning `piece`; a null piece gives an empty tile.
OwnedTile occupied_tile(std::unique_ptr<const Piece> piece);

}  // namespace tavlix::checkers
