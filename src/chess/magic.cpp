/*
 * Builds the attack tables that the inline rook and bishop lookups read. For each square, the rays
 * give a mask of the squares that matter, and every subset of that mask is walked once and its
 * attack set stored at the slot the square's factor maps it to. Filling and lookup share
 * Magic::index, so they agree as long as a square's four fields stay as they were during the fill.
 * A running offset places the squares' blocks end to end in one array, rooks before bishops.
 */
#include "chess/magic.hpp"

namespace tavlix::chess::bits {
namespace {

// Factors found by a seeded random search (sparse random words tried until
// no two occupations with different attacks share an index); the tests check
// every occupation of every square against the ray walks.
// clang-format off
constexpr std::array<Bitboard, 64> ROOK_FACTORS = {
    0x1080004008801020ULL, 0x0840092002c03000ULL, 0x1900200010400900ULL, 0x0880100008000480ULL,
    0x4200100420080200ULL, 0x8100020100080400ULL, 0x0200040110886200ULL, 0x0200008040220411ULL,
    0x0404800084400220ULL, 0x0000401000402000ULL, 0x0086001081220440ULL, 0x0408800800100280ULL,
    0x000a001201040820ULL, 0x8848800200840080ULL, 0x4001000100040200ULL, 0x0442000102105084ULL,
    0x9080010020804100ULL, 0x0040404000201009ULL, 0x0000808010002009ULL, 0x2200090021d00100ULL,
    0x0008008008040080ULL, 0x0004004002010040ULL, 0x0011040008015042ULL, 0x00000a0001768104ULL,
    0x0000800080204009ULL, 0x2010004140002001ULL, 0x9800200280100080ULL, 0x1000100080080080ULL,
    0x0442000a00049020ULL, 0x2100040080020080ULL, 0x0800120400900148ULL, 0x0010040a00128541ULL,
    0x2800804000800030ULL, 0x1010002000400041ULL, 0x4000200011004100ULL, 0x0610008410800800ULL,
    0x0400802402800800ULL, 0xc100020080800400ULL, 0x0002000802000401ULL, 0x0182085882000401ULL,
    0x0220204000808000ULL, 0x2860100040024022ULL, 0x0001002004110040ULL, 0x99101042000a0020ULL,
    0x0004080004008080ULL, 0x0010040002008080ULL, 0x2012004881020004ULL, 0x8300842444820011ULL,
    0x0088403882010200ULL, 0x0820400080210100ULL, 0x0110910040a00300ULL, 0x0801100280080480ULL,
    0x0242009008200600ULL, 0x1002000489500200ULL, 0x0040800200010080ULL, 0x0091800041000080ULL,
    0x0000209300488001ULL, 0x04c1002414824001ULL, 0x020020000b001041ULL, 0x7000100004200901ULL,
    0x8002002004100802ULL, 0x30010002084c0007ULL, 0x0888221800813004ULL, 0x4000002840840112ULL,
};
// A factor fits only its own square's mask and shift, so a change to the masks or the square
// numbering needs new factors.
constexpr std::array<Bitboard, 64> BISHOP_FACTORS = {
    0xa010041108003100ULL, 0x006082020a002900ULL, 0x6810010619200000ULL, 0x08281a0520000408ULL,
    0x0001104001000400ULL, 0x0018901008048400ULL, 0x00040a0210245280ULL, 0x000200210808a402ULL,
    0x9140048410821200ULL, 0x0800091010820041ULL, 0x20504804832202c0ULL, 0x0100091401081000ULL,
    0x8021011140000012ULL, 0x0810020804450400ULL, 0x208b0542109008a2ULL, 0x0080084a08040204ULL,
    0x0040e2a80811244cULL, 0x2505022008008108ULL, 0x0430220100420040ULL, 0x010a040420220040ULL,
    0x1105000290400000ULL, 0x0093001200822120ULL, 0x4000a62048043004ULL, 0x280120048a015004ULL,
    0x006090002a020814ULL, 0x44042000240800d0ULL, 0x01102800040a4400ULL, 0x1004080080220040ULL,
    0x0001001011004024ULL, 0x0010044000805040ULL, 0x0914041200820100ULL, 0x0004821012821480ULL,
    0x0024040500c05021ULL, 0x0088611002080200ULL, 0x0116080a00040020ULL, 0x4000020080080080ULL,
    0x2450450140840040ULL, 0x0000880201484100ULL, 0x0222020404020092ULL, 0x8081110600002e00ULL,
    0x2842101105000801ULL, 0x1100809008001025ULL, 0x00020202221c0400ULL, 0x0422014022009020ULL,
    0x0210046102100c00ULL, 0xc004008082029102ULL, 0x00aa461801101200ULL, 0x0404080080201108ULL,
    0x020542108c205002ULL, 0x0410544804100100ULL, 0x0040910841100000ULL, 0x0400200042021100ULL,
    0x00004204850400c0ULL, 0x0200100410a42102ULL, 0x1040020801210102ULL, 0x0805040410420000ULL,
    0x2884804130100200ULL, 0x800c262201242000ULL, 0x1058000194108800ULL, 0x0014221054420204ULL,
    0x0104000012a02200ULL, 0x0200881003300100ULL, 0x0140400202840100ULL, 0x0402020801010201ULL,
};
// clang-format on

// The rays from a square without their last square: a piece there cuts
// nothing beyond it.
Bitboard inner_mask(int square, std::size_t first_ray, std::size_t last_ray) {
  // For a rook on square 0, the rays 1 to 7 and 8 to 56 lose squares 7 and 56, which leaves 12
  // squares.
  Bitboard mask = 0;
  for (std::size_t ray = first_ray; ray < last_ray; ++ray) {
    const Bitboard line = RAYS[ray][static_cast<std::size_t>(square)];
    // At the board's edge a ray can be empty and has no last square to remove.
    if (line == 0) continue;
    // The far end is the highest bit on a ray that climbs in index and the lowest on one that
    // falls.
    const int edge = ascending(static_cast<int>(ray)) ? highest(line) : lowest(line);
    mask |= line & ~bit(edge);
  }
  return mask;
}

// Fills the entries of one square: every subset of its mask, walked with
// the carry-rippler step, is stored at its index.
template <class Walk>
std::uint32_t fill(Magic& magic, int square, Bitboard factor, std::uint32_t offset,
                   std::size_t first_ray, Bitboard* attacks, const Walk& walk) {
  // The upper bound is exclusive: 0 takes rays 0 to 3, the straight ones, and 4 takes the
  // diagonals 4 to 7.
  magic.mask = inner_mask(square, first_ray, first_ray + 4);
  magic.factor = factor;
  // A mask of 12 squares gives a shift of 52, keeping the product's top 12 bits: indexes 0 to
  // 4095.
  magic.shift = static_cast<unsigned>(64 - count(magic.mask));
  magic.offset = offset;
  Bitboard subset = 0;
  do {
    // Subsets may meet in one slot only when their attacks are equal, so overwriting loses
    // nothing.
    attacks[magic.index(subset)] = walk(square, subset);
    // Unsigned wrap-around steps through the subsets in rising order: mask 1010 gives 0000, 0010,
    // 1000, 1010, then 0000 again. The empty subset is both start and end, hence the test after
    // the body.
    subset = (subset - magic.mask) & magic.mask;
  } while (subset != 0);
  // The block has one slot per subset, 4096 for 12 squares, even if some stay unused.
  return offset + (std::uint32_t{1} << (64 - magic.shift));
}

}  // namespace

SliderTables::SliderTables() {
  std::uint32_t offset = 0;
  for (int square = 0; square < 64; ++square)
    offset = fill(rook[static_cast<std::size_t>(square)], square,
                  ROOK_FACTORS[static_cast<std::size_t>(square)], offset, 0, attacks.data(),
                  [](int s, Bitboard occupied) { return walked_rook_attacks(s, occupied); });
  // The offset carries on from the rooks, so bishop blocks start at entry 102400.
  for (int square = 0; square < 64; ++square)
    offset = fill(bishop[static_cast<std::size_t>(square)], square,
                  BISHOP_FACTORS[static_cast<std::size_t>(square)], offset, 4, attacks.data(),
                  [](int s, Bitboard occupied) { return walked_bishop_attacks(s, occupied); });
}

}  // namespace tavlix::chess::bits
