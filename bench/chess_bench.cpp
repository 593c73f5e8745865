// The chess generators side by side on the same positions: the literal
// filter (replay every candidate, regenerate the opponent's attacked set),
// the mailbox generator the engine had before (kept with the tests), and the
// bitboard generator on the compact form, through the State functions the
// Python face calls and on the compact form directly. Then perft with bulk
// counting from the start position and from Kiwipete, mailbox against
// bitboard, each run checking its leaf count.
//
//   build/release/bench/chess_bench --benchmark_repetitions=5
//       --benchmark_report_aggregates_only=true   (one command line)
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "chess_mailbox.hpp"
#include "chess_oracle.hpp"
#include "chess_perft.hpp"
#include "chess_positions.hpp"

namespace {

using namespace tavlix::chess;

const std::vector<State>& positions() {
  static const std::vector<State> fixed = testing::random_play_positions(2024, 20, 100);
  return fixed;
}

const std::vector<Position>& compact_positions() {
  static const std::vector<Position> fixed = [] {
    std::vector<Position> compact;
    for (const State& state : positions()) compact.push_back(Position::of(state));
    return compact;
  }();
  return fixed;
}

void per_position(benchmark::State& bench) {
  bench.SetItemsProcessed(bench.iterations() * static_cast<std::int64_t>(positions().size()));
}

// ---- Legal move generation per position --------------------------------

void BM_LiteralGenerator(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(oracle::get_possible_moves(state, state.current_player));
  per_position(bench);
}
BENCHMARK(BM_LiteralGenerator)->Unit(benchmark::kMillisecond);

void BM_MailboxGenerator(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(mailbox::get_possible_moves(state, state.current_player));
  per_position(bench);
}
BENCHMARK(BM_MailboxGenerator)->Unit(benchmark::kMicrosecond);

// get_possible_moves on a State: the conversion to the compact form, the
// generation, and the list of NormalMoves.
void BM_BitboardGenerator(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(get_possible_moves(state, state.current_player));
  per_position(bench);
}
BENCHMARK(BM_BitboardGenerator)->Unit(benchmark::kMicrosecond);

// The compact form from a State, and the moves into a fixed buffer.
void BM_BitboardGeneratorFromState(benchmark::State& bench) {
  MoveBuffer moves;
  for (auto _ : bench)
    for (const State& state : positions()) {
      moves.clear();
      legal_moves(Position::of(state), state.current_player, moves);
      benchmark::DoNotOptimize(moves.size());
    }
  per_position(bench);
}
BENCHMARK(BM_BitboardGeneratorFromState)->Unit(benchmark::kMicrosecond);

// The generation alone, on positions held in the compact form.
void BM_BitboardGeneratorCompact(benchmark::State& bench) {
  MoveBuffer moves;
  for (auto _ : bench)
    for (const Position& position : compact_positions()) {
      moves.clear();
      legal_moves(position, position.current_player, moves);
      benchmark::DoNotOptimize(moves.size());
    }
  per_position(bench);
}
BENCHMARK(BM_BitboardGeneratorCompact)->Unit(benchmark::kMicrosecond);

// The same positions counted without listing: the legality masks and the
// population counts, a floor for the generation above.
void BM_BitboardCountCompact(benchmark::State& bench) {
  for (auto _ : bench)
    for (const Position& position : compact_positions())
      benchmark::DoNotOptimize(count_legal_moves(position, position.current_player));
  per_position(bench);
}
BENCHMARK(BM_BitboardCountCompact)->Unit(benchmark::kMicrosecond);

// What a Python call of get_possible_moves runs in the core: moves and
// castlings.
void BM_MailboxMovesAndCastlings(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(mailbox::get_all_possible_moves(state, state.current_player, false));
  per_position(bench);
}
BENCHMARK(BM_MailboxMovesAndCastlings)->Unit(benchmark::kMicrosecond);

void BM_BitboardMovesAndCastlings(benchmark::State& bench) {
  for (auto _ : bench)
    for (const State& state : positions())
      benchmark::DoNotOptimize(get_all_possible_moves(state, state.current_player, false));
  per_position(bench);
}
BENCHMARK(BM_BitboardMovesAndCastlings)->Unit(benchmark::kMicrosecond);

// What Python's next_state runs after the transition.
void BM_MailboxUpdateState(benchmark::State& bench) {
  for (auto _ : bench)
    for (State state : positions()) {
      mailbox::update_state(state);
      benchmark::DoNotOptimize(state.white_king_is_checked);
    }
  per_position(bench);
}
BENCHMARK(BM_MailboxUpdateState)->Unit(benchmark::kMicrosecond);

void BM_BitboardUpdateState(benchmark::State& bench) {
  for (auto _ : bench)
    for (State state : positions()) {
      update_state(state);
      benchmark::DoNotOptimize(state.white_king_is_checked);
    }
  per_position(bench);
}
BENCHMARK(BM_BitboardUpdateState)->Unit(benchmark::kMicrosecond);

// The transition on the first legal move of each position: a copy of the
// 520-byte State against one of the 72-byte compact form.
const std::vector<NormalMove>& first_moves() {
  static const std::vector<NormalMove> fixed = [] {
    std::vector<NormalMove> moves;
    for (const State& state : positions()) {
      const MoveList listed = get_possible_moves(state, state.current_player);
      moves.push_back(listed.empty() ? NormalMove{{0, 0}, {0, 0}} : listed.front());
    }
    return moves;
  }();
  return fixed;
}

void BM_StateNextState(benchmark::State& bench) {
  for (auto _ : bench)
    for (std::size_t i = 0; i < positions().size(); ++i) {
      const State& state = positions()[i];
      if (first_moves()[i].from == first_moves()[i].to) continue;
      benchmark::DoNotOptimize(next_state(state, state.current_player, first_moves()[i]));
    }
  per_position(bench);
}
BENCHMARK(BM_StateNextState)->Unit(benchmark::kMicrosecond);

void BM_CompactNextState(benchmark::State& bench) {
  for (auto _ : bench)
    for (std::size_t i = 0; i < compact_positions().size(); ++i) {
      const Position& position = compact_positions()[i];
      const NormalMove& move = first_moves()[i];
      if (move.from == move.to) continue;
      const Move compact{static_cast<std::uint8_t>(move.from.row * 8 + move.from.column),
                         static_cast<std::uint8_t>(move.to.row * 8 + move.to.column)};
      benchmark::DoNotOptimize(next_state(position, position.current_player, compact));
    }
  per_position(bench);
}
BENCHMARK(BM_CompactNextState)->Unit(benchmark::kMicrosecond);

// ---- Perft with bulk counting -------------------------------------------

// The standard counts from the start position hold for the engine's rules
// up to depth 4; at depth 5 the 258 en passant captures drop out (no
// promotion or castling is reached that early).
constexpr std::uint64_t START_DEPTH_5 = 4'865'609 - 258;

State kiwipete() {
  return testing::named_state(testing::PERFT_POSITIONS[1]);
}

// Kiwipete's counts under the engine's rules differ from the standard ones
// by more than the en passant captures and under-promotions of the last ply
// (their subtrees go too), so the mailbox perft counts them in this run.
std::uint64_t kiwipete_depth_4() {
  static const std::uint64_t nodes = testing::mailbox_perft(kiwipete(), 4);
  return nodes;
}

void check_leaves(benchmark::State& bench, std::uint64_t nodes, std::uint64_t expected) {
  bench.counters["leaves"] = static_cast<double>(nodes);
  bench.counters["leaves_per_second"] = benchmark::Counter(
      static_cast<double>(nodes) * static_cast<double>(bench.iterations()),
      benchmark::Counter::kIsRate);
  if (nodes != expected)
    bench.SkipWithError(("leaf count " + std::to_string(nodes) + ", expected " +
                         std::to_string(expected))
                            .c_str());
}

void BM_MailboxPerftStart(benchmark::State& bench) {
  std::uint64_t nodes = 0;
  for (auto _ : bench) nodes = testing::mailbox_perft(testing::start_state(), 5);
  check_leaves(bench, nodes, START_DEPTH_5);
}
BENCHMARK(BM_MailboxPerftStart)->Unit(benchmark::kMillisecond);

void BM_BitboardPerftStart(benchmark::State& bench) {
  const Position start = Position::of(testing::start_state());
  std::uint64_t nodes = 0;
  for (auto _ : bench) nodes = perft(start, 5);
  check_leaves(bench, nodes, START_DEPTH_5);
}
BENCHMARK(BM_BitboardPerftStart)->Unit(benchmark::kMillisecond);

void BM_MailboxPerftKiwipete(benchmark::State& bench) {
  const std::uint64_t expected = kiwipete_depth_4();
  std::uint64_t nodes = 0;
  for (auto _ : bench) nodes = testing::mailbox_perft(kiwipete(), 4);
  check_leaves(bench, nodes, expected);
}
BENCHMARK(BM_MailboxPerftKiwipete)->Unit(benchmark::kMillisecond);

void BM_BitboardPerftKiwipete(benchmark::State& bench) {
  const std::uint64_t expected = kiwipete_depth_4();
  const Position position = Position::of(kiwipete());
  std::uint64_t nodes = 0;
  for (auto _ : bench) nodes = perft(position, 4);
  check_leaves(bench, nodes, expected);
}
BENCHMARK(BM_BitboardPerftKiwipete)->Unit(benchmark::kMillisecond);

}  // namespace
