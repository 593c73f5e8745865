/*
 * Creates men and kings as heap objects that the caller owns and cannot modify, and gives the
 * piece kinds printable names.
 */
#include "checkers/checkers/piece.hpp"

namespace tavlix::checkers {

std::string debug_name(PieceKind kind) {
  return kind == PieceKind::Man ? "Man" : "King";
}

std::unique_ptr<const Piece> ManPiece::create(std::uint32_t player_id) {
  return std::make_unique<const ManPiece>(player_id);
}

std::unique_ptr<const Piece> KingPiece::create(std::uint32_t player_id) {
  return std::make_unique<const KingPiece>(player_id);
}

}  // namespace tavlix::checkers
