// The pieces of checkers: a man or a king belonging to one player. Pieces are
// reached only through the `Piece` interface and owned by the tile they stand
// on; a piece never changes once made (crowning replaces the man by a king).
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace tavlix::checkers_reference {

enum class PieceKind : std::uint8_t { Man = 0, King = 1 };

std::string debug_name(PieceKind kind);

class Piece {
 public:
  virtual ~Piece() = default;
  virtual std::uint32_t get_player_id() const = 0;
  virtual PieceKind get_type() const = 0;
};

class ManPiece final : public Piece {
 public:
  explicit ManPiece(std::uint32_t player_id) : player_id_(player_id) {}
  static std::unique_ptr<const Piece> create(std::uint32_t player_id);

  std::uint32_t get_player_id() const override { return player_id_; }
  PieceKind get_type() const override { return PieceKind::Man; }

 private:
  std::uint32_t player_id_;
};

class KingPiece final : public Piece {
 public:
  explicit KingPiece(std::uint32_t player_id) : player_id_(player_id) {}
  static std::unique_ptr<const Piece> create(std::uint32_t player_id);

  std::uint32_t get_player_id() const override { return player_id_; }
  PieceKind get_type() const override { return PieceKind::King; }

 private:
  std::uint32_t player_id_;
};

}  // namespace tavlix::checkers_reference
