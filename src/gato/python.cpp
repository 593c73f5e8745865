// TictactoeEngine: the Python face of the tic-tac-toe record.

#include "binding/engine_class.hpp"
#include "gato/gato.hpp"

namespace tavlix::gato {

using binding::arg;
using binding::read;
using binding::write;
using SavedState = std::tuple<std::uint8_t, std::vector<std::vector<std::int64_t>>>;

binding::ClassObject tictactoe_engine_class() {
  return binding::define_class<Tictactoe>(
      "TictactoeEngine", binding::constructor([] { return Tictactoe(); }),
      read("legal_actions", &Tictactoe::legal_actions),
      write("step", &Tictactoe::step, arg("action")), read("get_state", &Tictactoe::get_state),
      write(
          "set_state",
          [](Tictactoe& game, const SavedState& state) {
            return game.set_state(std::get<0>(state), std::get<1>(state));
          },
          arg("state")),
      read("to_play", &Tictactoe::to_play), write("reset", &Tictactoe::reset),
      read("expert_action",
           [](const Tictactoe& game) { return game.expert_action(thread_random()); }),
      read("print", &Tictactoe::print));
}

}  // namespace tavlix::gato
