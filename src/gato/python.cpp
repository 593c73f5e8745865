// TictactoeEngine: the Python face of the tic-tac-toe record.

#include "binding/engine_class.hpp"
#include "gato/gato.hpp"

namespace tavlix::gato {

// The rows of `set_state`, read into the 3x3 board as they arrive. Only
// nine entries can ever be used, so once an entry outside the board has
// been met the call is bound to fail: reading goes on only to keep the
// count of marks (and any conversion error) exact for boards of up to
// `kEntriesRead` entries, then stops. A small argument that repeats one
// huge row therefore costs neither memory nor time.
struct RowsArgument {
  static constexpr std::size_t kEntriesRead = 4096;
  BoardRows rows;
};

}  // namespace tavlix::gato

namespace tavlix::binding {

template <>
struct Convert<gato::RowsArgument> {
  static gato::RowsArgument from_python(PyObject* object) {
    require_sequence(object);
    gato::RowsArgument read;
    std::size_t entries = 0;
    const auto more = [&] {
      return !read.rows.outside() || entries < gato::RowsArgument::kEntriesRead;
    };
    for_each_item(object, [&](PyObject* row) {
      require_sequence(row);
      read.rows.next_row();
      for_each_item(row, [&](PyObject* entry) {
        read.rows.add(binding::from_python<std::int64_t>(entry));
        ++entries;
        return more();
      });
      return more();
    });
    return read;
  }
};

}  // namespace tavlix::binding

namespace tavlix::gato {

using binding::arg;
using binding::read;
using binding::write;
using SavedState = std::tuple<std::uint8_t, RowsArgument>;

binding::ClassObject tictactoe_engine_class() {
  return binding::define_class<Tictactoe>(
      "TictactoeEngine", binding::constructor([] { return Tictactoe(); }),
      read("legal_actions", &Tictactoe::legal_actions),
      write("step", &Tictactoe::step, arg("action")), read("get_state", &Tictactoe::get_state),
      write(
          "set_state",
          [](Tictactoe& game, const SavedState& state) {
            return game.set_state(std::get<0>(state), std::get<1>(state).rows);
          },
          arg("state")),
      read("to_play", &Tictactoe::to_play), write("reset", &Tictactoe::reset),
      read("expert_action",
           [](const Tictactoe& game) { return game.expert_action(thread_random()); }),
      read("print", &Tictactoe::print));
}

}  // namespace tavlix::gato
