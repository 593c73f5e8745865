// The module initialisers. `tavlix` holds the five engine classes in this
// order; `checkers` holds CheckersEngine alone, the same class object,
// because both initialisers live in this one shared object; `_native` is
// the native part of the package tavlix_rl, its environments over the same
// cores (src/rl/).

#include "binding/module.hpp"

// Each engine's face, src/<engine>/python.cpp, defines its class.
namespace tavlix {
namespace gato {
binding::ClassObject tictactoe_engine_class();
}
namespace blackjack {
binding::ClassObject blackjack_engine_class();
}
namespace poker {
binding::ClassObject poker_engine_class();
}
namespace chess {
binding::ClassObject chess_engine_class();
}
namespace checkers {
binding::ClassObject checkers_engine_class();
}
namespace rl::face {
PyObject* make_native_module() noexcept;
}
}  // namespace tavlix

PyMODINIT_FUNC PyInit_tavlix() {
  using namespace tavlix;
  static PyModuleDef def = binding::module_def("tavlix");
  return binding::make_module(def, {&gato::tictactoe_engine_class,
                                    &blackjack::blackjack_engine_class, &poker::poker_engine_class,
                                    &chess::chess_engine_class, &checkers::checkers_engine_class});
}

PyMODINIT_FUNC PyInit_checkers() {
  using namespace tavlix;
  static PyModuleDef def = binding::module_def("checkers");
  return binding::make_module(def, {&checkers::checkers_engine_class});
}

PyMODINIT_FUNC PyInit__native() {
  return tavlix::rl::face::make_native_module();
}
