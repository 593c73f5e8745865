/*
 * Exercises the shared helpers that the games rest on: checked access and arithmetic, the
 * per-thread random source and bit selection for deck draws. Failing calls go through
 * fault_message, which turns the raised Fault into its text, so the checks pin down exact wording
 * as well as the failure. The random tests all draw from thread_random(), whose state carries over
 * from one draw to the next, so they check ranges and differences rather than fixed values.
 */
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <map>
#include <random>
#include <vector>

#include "common/checked.hpp"
#include "common/deck_draw.hpp"
#include "common/random.hpp"
#include "fault_message.hpp"

namespace tavlix {
namespace {

using test_support::fault_message;

TEST(Checked, IndexOutOfBoundsNamesLengthAndIndex) {
  std::array<int, 3> row{1, 2, 3};
  EXPECT_EQ(at(row, 2), 3);
  EXPECT_EQ(fault_message([&] { at(row, 3); }),
            "index out of bounds: the len is 3 but the index is 3");
  std::vector<int> empty;
  EXPECT_EQ(fault_message([&] { at(empty, SIZE_MAX); }),
            "index out of bounds: the len is 0 but the index is 18446744073709551615");
}

TEST(Checked, FaultRecordsItsSourceLine) {
  // The Fault must be built on the line directly after this one; a line put between them makes the
  // expected number wrong.
  const int line = __LINE__ + 1;
  auto fault = Fault("x");
  EXPECT_EQ(fault.where().line(), static_cast<unsigned>(line));
}

TEST(Checked, EqualityFaultUsesDebugNames) {
  EXPECT_NO_THROW(assert_equal(4, 4));
  EXPECT_EQ(fault_message([] { assert_equal(1, 2); }),
            "assertion failed: `(left == right)`\n  left: `1`,\n right: `2`");
}

TEST(Checked, DivisionByZeroFaults) {
  EXPECT_EQ(checked_div(7, 2), 3);
  EXPECT_EQ(fault_message([] { checked_div(1, 0); }), "attempt to divide by zero");
  EXPECT_EQ(fault_message([] { checked_rem(1u, 0u); }),
            "attempt to calculate the remainder with a divisor of zero");
}

TEST(Checked, MissingValuesFault) {
  std::map<int, int> map{{1, 10}};
  EXPECT_EQ(lookup(map, 1, "key"), 10);
  EXPECT_NE(fault_message([&] { lookup(map, 2, "key 2"); }).find("key 2"), std::string::npos);
  std::optional<int> none;
  EXPECT_FALSE(fault_message([&] { expect(none, "value"); }).empty());
}

TEST(Random, EmptyRangeFaults) {
  EXPECT_EQ(fault_message([] { thread_random().below(0); }), "cannot sample empty range");
}

TEST(Random, DrawsStayBelowTheBoundAndCoverIt) {
  // With uniform draws, 2000 rounds make a missed value negligible even for 52: about 52 *
  // (51/52)^2000, below 1e-15.
  for (std::uint64_t n : {1ull, 2ull, 3ull, 7ull, 52ull}) {
    std::vector<int> seen(n, 0);
    for (int i = 0; i < 2000; ++i) {
      const auto k = thread_random().below(n);
      ASSERT_LT(k, n);
      ++seen[k];
    }
    for (auto count : seen) EXPECT_GT(count, 0) << "n = " << n;
  }
}

TEST(Random, HugeBoundsStayInRange) {
  // Just over half the 64-bit range, so the bound does not fit a signed 64-bit integer and nearly
  // half of all raw 64-bit words lie outside it.
  const std::uint64_t n = (1ull << 63) + 1;
  for (int i = 0; i < 1000; ++i) ASSERT_LT(thread_random().below(n), n);
}

// Four draws of 62 bits give 248 bits to compare, so two independent streams match by chance
// practically never.
std::array<std::uint64_t, 4> four_draws() {
  std::array<std::uint64_t, 4> draws{};
  for (auto& draw : draws) draw = thread_random().below(std::uint64_t{1} << 62);
  return draws;
}

TEST(Random, ForkedChildDrawsItsOwnStream) {
  four_draws();  // the generator of this thread is seeded before the fork
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const auto draws = four_draws();
    const bool sent = write(pipe_ends[1], draws.data(), sizeof draws) == sizeof draws;
    // _exit ends the child without running exit handlers or flushing the stdio buffers copied from
    // the parent, and keeps it from going on into the remaining tests.
    _exit(sent ? 0 : 1);
  }
  std::array<std::uint64_t, 4> in_child{};
  const ssize_t got = read(pipe_ends[0], in_child.data(), sizeof in_child);
  int status = 0;
  waitpid(child, &status, 0);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof in_child));
  // This is the parent's second batch, drawn from the state it had at the fork; a child still
  // using its inherited copy would have produced the same four numbers.
  EXPECT_NE(in_child, four_draws());
}

// A deck kept as a bit set draws the k-th card left as the k-th lowest set
// bit: checked against a plain scan, over edge words and random ones.
TEST(DeckDraw, SelectBitFindsTheKthSetBit) {
  std::mt19937_64 random(11);
  std::vector<std::uint64_t> masks = {1, 0x8000000000000000ULL, (std::uint64_t{1} << 52) - 1,
                                      ~std::uint64_t{0}, 0xf0f0f0f0f0f0f0f0ULL,
                                      0x0000000100000001ULL, 0x00ff0000000000ffULL};
  for (int i = 0; i < 500; ++i) masks.push_back(random() | 1);
  for (std::uint64_t mask : masks) {
    unsigned k = 0;
    for (unsigned bit = 0; bit < 64; ++bit) {
      // k counts the set bits below this one: in 0xf0f0f0f0f0f0f0f0, bit 4 is k 0 and bit 12 is k
      // 4.
      if (((mask >> bit) & 1U) == 0) continue;
      ASSERT_EQ(select_bit(mask, k), bit) << std::hex << mask << " k " << std::dec << k;
      ++k;
    }
  }
}

}  // namespace
}  // namespace tavlix
