// Chess as an environment, on the engine's rules: no en passant, a pawn
// reaching the last row becomes a queen, castling as the engine allows it,
// and the game ends in checkmate, stalemate, the third occurrence of a
// position (the engine's repetition rule, counting the current position),
// or insufficient material. Player 0 is White, player 1 Black.
//
// Squares are numbered as the engine's board: square = 8 * row + column,
// row 0 being rank 8 and column 0 file a (a8 = 0, h8 = 7, a1 = 56,
// h1 = 63). An action is 64 * from + to; a castling is the king's
// two-square move (e1g1 = 60 * 64 + 62, e1c1, e8g8, e8c8).
//
// Observation, shape (18, 8, 8), rows as the board (rank 8 first), for the
// player asked about:
//   planes 0..5    its king, queen, rook, bishop, knight, pawns
//   planes 6..11   the opponent's, in the same order
//   plane 12       all 1 when it is that player's move
//   planes 13, 14  all 1 while it may still castle king side, queen side
//   planes 15, 16  the same for the opponent
//   plane 17       how often the current position has occurred (1 to 3)
// Rewards: +1 to the side that mates and -1 to the mated side on the last
// step, 0 otherwise (draws included). `max_plies` (default 512) truncates.
//
// Repetitions are counted as the game goes. Under these rules a capture, a
// pawn move or a lost castle right can never be undone, so no position from
// before one can occur again: the adapter keeps only the positions since
// the last such move, as their hashes and the moves between them (any of
// them is rebuilt by taking moves back), and a step costs the same at ply
// 5 and at ply 500.
//
// The adapter plays on the engine's compact form of a position (a set of
// squares per kind and colour), moves its pieces in place, and keeps the
// legal actions as the engine's generator finds them piece by piece: for
// each piece of the side to move that has a move (and the king) its square
// and one set of target squares.
// A legality test is one bit, reading the sets in order lists the actions
// ascending, and the counts per piece find the k-th legal action without a
// list.
#pragma once

#include <array>
#include <vector>

#include "chess/chess.hpp"
#include "rl/episode.hpp"

namespace tavlix::rl {

// The two writes of a step, most of its time: the mask, all 0 but for the
// rows of the pieces that may move, and the observation, twelve planes from
// sets of squares and six planes of one value each. Where the processor has
// 32-byte vectors (asked at run time: the build targets the baseline) each
// row and plane is written as whole vectors computed from its set, with no
// branch per square; elsewhere zeros are written first, then the ones.
namespace chess_writes {

struct Planes {
  std::array<chess::Bitboard, 12> sets;
  std::array<float, 6> values;
};

// Whether the vector writes run here: call the `_vectors` forms only where
// they do (without the vector code built in they are the portable ones).
bool vectors() noexcept;
void mask_portable(const chess::PiecePlay& play, std::uint8_t* out) noexcept;
void mask_vectors(const chess::PiecePlay& play, std::uint8_t* out) noexcept;
void planes_portable(const Planes& planes, float* out) noexcept;
void planes_vectors(const Planes& planes, float* out) noexcept;
// The form this processor runs.
void mask(const chess::PiecePlay& play, std::uint8_t* out) noexcept;
void planes(const Planes& planes, float* out) noexcept;

// Between two decisions of one game most of its observation and mask stay
// as they were: the mask rows of the pieces that could move then or can
// move now and the 64-byte lines of the planes (16 squares each) whose
// squares changed are all that differ. These write only those, into rows
// that hold what `Written` records.
struct Written {
  Planes planes{};
  // The squares whose mask rows hold some 1.
  chess::Bitboard movers = 0;
  // Where the environment's state lay at the write, as addresses only
  // (never read through): its lines that the next step reads, from
  // `state` on for `state_lines` lines, and the line its next seen
  // position is written to. A step's own reads then need not wait on the
  // memory either.
  std::uintptr_t state = 0;
  std::uint32_t state_lines = 0;
  std::uint32_t seen_offset = 0;
};
// The squares of `play`'s pieces that have a move.
chess::Bitboard movers(const chess::PiecePlay& play) noexcept;
// Writes the rows of `play`'s pieces that have a move and zeros in the
// rows of `clear`, leaving the other rows as they are.
void mask_rows_portable(const chess::PiecePlay& play, chess::Bitboard clear, std::uint8_t* out) noexcept;
void mask_rows_vectors(const chess::PiecePlay& play, chess::Bitboard clear, std::uint8_t* out) noexcept;
// Writes `now` over planes that hold `last`: the lines of the twelve set
// planes where the sets differ, the value planes whose value differs.
void planes_changed_portable(const Planes& now, const Planes& last, float* out) noexcept;
void planes_changed_vectors(const Planes& now, const Planes& last, float* out) noexcept;
void mask_rows(const chess::PiecePlay& play, chess::Bitboard clear, std::uint8_t* out) noexcept;
void planes_changed(const Planes& now, const Planes& last, float* out) noexcept;
// The vector forms with streaming stores, which write whole lines around
// the caches: for rows that would not stay in them (a large batch's), no
// line is read before it is written. Only where vectors() holds and the
// rows start on 32 bytes (streams_into); the writer fences its stores
// (store_fence) before anyone else reads the rows.
void mask_rows_streamed(const chess::PiecePlay& play, chess::Bitboard clear, std::uint8_t* out) noexcept;
void planes_changed_streamed(const Planes& now, const Planes& last, float* out) noexcept;
bool streams_into(const float* observation, const std::uint8_t* mask) noexcept;
// Asks the memory for the lines that the next write over `last` is likely
// to touch: the changed lines lie apart, where the processor's own
// prefetching, which follows runs of lines, does not foresee them. A
// player's move changes little, and the side to move changes: the lines
// of both sides' pieces, the mask rows of the pieces that could move and
// those of the side to move next are asked for (the squares are those of
// `last`, before the move); so are the environment's own lines that the
// step reads. The rows' lines only with `rows_too`: streamed rows need
// none, a streaming store reading nothing.
void prefetch(const Written& last, const float* observation, const std::uint8_t* mask, bool rows_too) noexcept;

}  // namespace chess_writes

class ChessEnv final : public Episode<ChessEnv> {
 public:
  static constexpr std::string_view kName = "chess";
  // The core draws nothing at random.
  static constexpr bool kCoreDrawsCurrent = false;
  static constexpr std::uint64_t kDefaultMaxPlies = 512;

  // Misuse when `max_plies` is 0 or above 2^20.
  explicit ChessEnv(std::uint64_t max_plies = kDefaultMaxPlies);

  // After a terminating step: "verdict", the engine's game-over code
  // (1 checkmate, 2 stalemate, 3 repetition, 4 insufficient material).
  std::span<const InfoEntry> info() const noexcept override {
    return terminated() ? std::span<const InfoEntry>(info_, 1) : std::span<const InfoEntry>();
  }

  // The position, as the engine's State.
  chess::State state() const { return position_.state(); }

  // What the batch driver keeps per environment to write only what changed.
  using Written = chess_writes::Written;
  // Asks for the lines the next step and write over `last` are likely to
  // touch (those of the rows only with `rows`).
  static void prefetch_rows(const Written& last, const float* observation, const std::uint8_t* mask,
                            bool rows) noexcept {
    chess_writes::prefetch(last, observation, mask, rows);
  }

 private:
  friend Episode<ChessEnv>;

  std::size_t players() const noexcept { return 2; }
  std::size_t actions() const noexcept { return 64 * 64; }
  Layout shape() const noexcept { return {3, {18, 8, 8}}; }
  void start();
  bool legal(std::uint64_t action) const noexcept {
    const std::uint8_t slot = slot_[action / 64];
    return slot != kNoSlot && chess::bits::has(play_.targets[slot], static_cast<int>(action % 64));
  }
  std::size_t list_legal(std::uint32_t* out) const noexcept;
  // The draw of a uniformly chosen legal action reads these two.
  std::size_t legal_count() const noexcept { return legal_count_; }
  std::uint64_t nth_legal(std::size_t k) const noexcept;
  void mask(std::uint8_t* out) const noexcept;
  int player() const noexcept { return static_cast<int>(position_.current_player); }
  void apply(std::uint64_t action);
  void observe(std::size_t player, float* out) const;
  // Streamed (`stream`, where the rows allow it) or through the caches.
  void write_rows(std::size_t player, float* observation, std::uint8_t* mask, Written& last,
                  bool full, bool stream) const noexcept;
  // The observation of `player`, as sets and values.
  chess_writes::Planes planes_of(std::size_t player) const noexcept;
  std::string draw() const;
  void save_options(Writer& out) const { out.put<std::uint32_t>(static_cast<std::uint32_t>(max_plies_)); }
  static ChessEnv load_options(Reader& in);

  // Finds the legal actions of the side to move and its check flag.
  void find_legal();
  // Counts the current position, after `move`, a normal move that can be
  // taken back (`reversible`), or any other.
  void count_position(bool reversible, chess::Move move);

  chess::Position position_;
  // The legal actions: play_.targets[i] holds bit `to` when action
  // 64 * play_.squares[i] + to is legal, castlings included (on the king's
  // square); slot_[square] is the i of a square's piece, kNoSlot for none.
  static constexpr std::uint8_t kNoSlot = 0xff;
  chess::PiecePlay play_;
  std::array<std::uint8_t, 64> slot_{};
  std::uint32_t legal_count_ = 0;
  std::uint32_t max_plies_;
  // A hash of the position, the same for equal positions since the last
  // irreversible move (reset there, then updated move by move).
  std::uint64_t hash_ = 0;
  // The positions since the last irreversible move, as their hashes and the
  // moves between them: seen move i led from position i to position i + 1,
  // and taking the moves back from the current position rebuilds each
  // earlier one, so a position costs ten bytes rather than a copy. The
  // first kInlineSeen are kept in the adapter itself; a longer run of
  // reversible moves continues on the heap, which the next irreversible
  // move empties.
  static constexpr std::size_t kInlineSeen = 32;
  struct SeenSpill {
    std::vector<std::uint64_t> hashes;
    std::vector<chess::Move> moves;
  };
  std::uint64_t seen_hash(std::size_t i) const noexcept {
    return i < kInlineSeen ? seen_hashes_[i] : seen_more_.get()->hashes[i - kInlineSeen];
  }
  chess::Move seen_move(std::size_t i) const noexcept {
    return i < kInlineSeen ? seen_moves_[i] : seen_more_.get()->moves[i - kInlineSeen];
  }
  std::uint32_t seen_count_ = 0;
  Spill<SeenSpill> seen_more_;
  // Two bits per position seen among 512, picked by its hash: a position
  // whose two bits are not both set has not occurred before, and the count
  // then reads nothing beyond the adapter itself. With this many bits a
  // run of a hundred reversible moves still leaves most new positions
  // unread.
  std::array<std::uint64_t, 8> seen_filter_{};
  int occurrences_ = 1;  // of the current position
  InfoEntry info_[1] = {{"verdict", 0}};
  std::array<chess::Move, kInlineSeen> seen_moves_{};
  // Last, so that a step reads one line of them (see Written).
  std::array<std::uint64_t, kInlineSeen> seen_hashes_{};
};

}  // namespace tavlix::rl
