// The pieces of checkers: a man or a king belonging to one player, reached
// through the `Piece` interface. A piece never changes once made (crowning
// replaces the man by a king). The board keeps one byte per square (see
// board.hpp) and shows its squares as shared, immutable piece objects.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavlix::checkers {

enum class PieceKind : std::uint8_t { Man = 0, King = 1 };

std::string debug_name(PieceKind kind);

class Piece {
 public:
  constexpr Piece() = default;
  virtual ~Piece() = default;
  virtual std::uint32_t get_player_id() const = 0;
  virtual PieceKind get_type() const = 0;
};

class ManPiece final : public Piece {
 public:
  constexpr explicit ManPiece(std::uint32_t player_id) : player_id_(player_id) {}
  static std::unique_ptr<const Piece> create(std::uint32_t player_id);

  std::uint32_t get_player_id() const override { return player_id_; }
  PieceKind get_type() const override { return PieceKind::Man; }

 private:
  std::uint32_t player_id_;
};

class KingPiece final : public Piece {
 public:
  constexpr explicit KingPiece(std::uint32_t player_id) : player_id_(player_id) {}
  static std::unique_ptr<const Piece> create(std::uint32_t player_id);

  std::uint32_t get_player_id() const override { return player_id_; }
  PieceKind get_type() const override { return PieceKind::King; }

 private:
  std::uint32_t player_id_;
};

}  // namespace tavlix::checkers
