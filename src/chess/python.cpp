// ChessEngine: the Python face of the chess core. The engine holds no game;
// every call reads its positions from the caller's dictionaries (in the
// method body, so their errors carry no argument prefix) and answers with
// new lists and dictionaries.

#include <array>
#include <span>
#include <string>
#include <vector>

#include "binding/dict.hpp"
#include "binding/engine_class.hpp"
#include "chess/chess.hpp"
#include "common/output.hpp"

namespace tavlix::chess {

// A position on its way out: the dictionary keys in their fixed order. The
// king-presence flags stay inside.
struct PositionDict {
  State state;
};

}  // namespace tavlix::chess

namespace tavlix::binding {

// Move texts on their way out. Generated moves stay on the board, so their
// texts come from 4096 normal moves and 4 castlings, each str made once.
inline TextCache& chess_move_texts() {
  static TextCache texts(64 * 64 + chess::CASTLE_NAMES.size());
  return texts;
}

inline Ref castle_text(chess::Castle castle) {
  return chess_move_texts().get(64 * 64 + static_cast<std::size_t>(castle),
                                [&] { return chess::castle_name(castle); });
}

template <>
struct Convert<chess::ChessMove> {
  static Ref to_python(const chess::ChessMove& move) {
    if (const auto* castle = std::get_if<chess::Castle>(&move)) return castle_text(*castle);
    const auto& normal = std::get<chess::NormalMove>(move);
    const auto text = [&] { return chess::convert_move_to_string(normal.from, normal.to); };
    if (!on_board(normal.from) || !on_board(normal.to)) return binding::to_python(text());
    return chess_move_texts().get(index(normal.from) * 64 + index(normal.to), text);
  }

 private:
  static bool on_board(const chess::Square& square) {
    return square.row >= 0 && square.row < 8 && square.column >= 0 && square.column < 8;
  }
  static std::size_t index(const chess::Square& square) {
    return static_cast<std::size_t>(square.row * 8 + square.column);
  }
};

// The text of a move or castling by its place in the cache: from * 64 + to
// for a normal move, 4096 + the castling's value for a castling.
struct TextSlot {
  std::size_t slot;
};

template <>
struct Convert<TextSlot> {
  static Ref to_python(TextSlot text) {
    return chess_move_texts().get(text.slot, [&]() -> std::string {
      if (text.slot >= 64 * 64)
        return std::string(chess::castle_name(static_cast<chess::Castle>(text.slot - 64 * 64)));
      const chess::Move move{static_cast<std::uint8_t>(text.slot / 64),
                             static_cast<std::uint8_t>(text.slot % 64)};
      const chess::NormalMove normal = move.normal();
      return chess::convert_move_to_string(normal.from, normal.to);
    });
  }
};

// The lists of get_possible_moves written straight from the compact form:
// the moves, then the castlings.
template <>
struct Convert<chess::MovesAndCastles> {
  static Ref to_python(const chess::MovesAndCastles& listed) {
    std::array<TextSlot, chess::MAX_MOVES + 2> slots;
    std::size_t size = 0;
    for (const chess::Move move : listed.moves)
      slots[size++] = {std::size_t{move.from} * 64 + move.to};
    for (const chess::Castle castle : listed.castles)
      slots[size++] = {64 * 64 + static_cast<std::size_t>(castle)};
    return Convert<std::vector<TextSlot>>::list_of(std::span<const TextSlot>(slots.data(), size));
  }
};

template <>
struct Convert<chess::PositionDict> {
  static Ref to_python(const chess::PositionDict& position) {
    const chess::State& state = position.state;
    return DictWriter()
        .set("white_king_castle_is_possible", state.white_king_castle_is_possible)
        .set("white_queen_castle_is_possible", state.white_queen_castle_is_possible)
        .set("black_king_castle_is_possible", state.black_king_castle_is_possible)
        .set("black_queen_castle_is_possible", state.black_queen_castle_is_possible)
        .set("white_king_is_checked", state.white_king_is_checked)
        .set("black_king_is_checked", state.black_king_is_checked)
        .set("board", state.board)
        .set("current_player", std::string(chess::color_text(state.current_player)))
        .release();
  }
};

}  // namespace tavlix::binding

namespace tavlix::chess {

using binding::arg;
using binding::Dict;
using binding::write;

// The engine object carries no data; each call works on its own States.
struct ChessEngine {};

namespace {

constexpr const char* BOTH_KINGS_CHECKED = "Both Kings are in check: this position is impossible";

// Reads the keys in a fixed order and stops at the first failure. The check
// flags are never read: a State read from Python has both false.
State convert_py_state(const Dict& dict) {
  const binding::DictReader reader(dict);
  const auto board = reader.get<Board>("board");
  const auto current_player = reader.get<std::string>("current_player");
  const bool white_king = reader.get<bool>("white_king_castle_is_possible");
  const bool white_queen = reader.get<bool>("white_queen_castle_is_possible");
  const bool black_king = reader.get<bool>("black_king_castle_is_possible");
  const bool black_queen = reader.get<bool>("black_queen_castle_is_possible");
  return State::create(board, current_player, white_king, white_queen, black_king, black_queen);
}

PositionDict play(ChessEngine&, const Dict& state_py, const std::string& player,
                  const std::string& move_text) {
  const State state = convert_py_state(state_py);
  const Color color = read_color(player);
  const ChessMove move = convert_move_to_type(move_text);
  State next = next_state(state, color, move);
  update_state(next);
  if (next.white_king_is_checked && next.black_king_is_checked) {
    write_stdout(std::string(BOTH_KINGS_CHECKED) + "\n");
    throw binding::Exception(BOTH_KINGS_CHECKED);
  }
  return {next};
}

// The normal moves in generator order, then the castlings.
MovesAndCastles possible_moves(ChessEngine&, const Dict& state_py, const std::string& player,
                               bool attack) {
  const State state = convert_py_state(state_py);
  const Color color = read_color(player);
  MovesAndCastles listed;
  list_all_moves(state, color, attack, listed);
  return listed;
}

std::vector<ChessMove> castle_moves(ChessEngine&, const Dict& state_py, const std::string& player) {
  const State state = convert_py_state(state_py);
  const Color color = read_color(player);
  const auto castles = get_possible_castle_moves(state, color, false);
  return std::vector<ChessMove>(castles.begin(), castles.end());
}

PositionDict refresh(ChessEngine&, const Dict& state_py) {
  State state = convert_py_state(state_py);
  update_state(state);
  return {state};
}

// The history is counted as it is read, so a long history of a few
// positions costs memory for those few only; signals are looked at as it
// goes, so that Ctrl-C ends a history of millions at once.
std::uint8_t game_over(ChessEngine&, const std::vector<Dict>& states_py, const Dict& state_py,
                       const std::string& player) {
  const State state = convert_py_state(state_py);
  const Color color = read_color(player);
  RepetitionCounter history;
  binding::SignalPoll signals;
  for (const Dict& earlier : states_py) {
    signals.tick();
    history.add(convert_py_state(earlier));
  }
  return static_cast<std::uint8_t>(is_game_over(history, state, color));
}

}  // namespace

binding::ClassObject chess_engine_class() {
  return binding::define_class<ChessEngine>(
      "ChessEngine", binding::constructor([] { return ChessEngine(); }),
      write("next_state", &play, arg("state_py"), arg("_player"), arg("_move")),
      write("get_possible_moves", &possible_moves, arg("state_py"), arg("_player"),
            arg("attack", false)),
      write("get_castle_moves", &castle_moves, arg("state_py"), arg("_player")),
      write("update_state", &refresh, arg("state_py")),
      write("is_game_over", &game_over, arg("states_py"), arg("state_py"), arg("_player")));
}

}  // namespace tavlix::chess
