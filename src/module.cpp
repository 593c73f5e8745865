// The two module initialisers. `tavlix` holds the five engine classes in
// this order; `checkers` holds CheckersEngine alone, the same class object.

#include "binding/module.hpp"

// Each engine's face (src/<engine>/python.cpp) defines its class.
namespace tavlix {
namespace gato { binding::ClassObject tictactoe_engine_class(); }
namespace blackjack { binding::ClassObject blackjack_engine_class(); }
namespace poker { binding::ClassObject poker_engine_class(); }
namespace chess { binding::ClassObject chess_engine_class(); }
namespace checkers { binding::ClassObject checkers_engine_class(); }
}  // namespace tavlix

PyMODINIT_FUNC PyInit_tavlix() {
  static PyModuleDef def = tavlix::binding::module_def("tavlix");
  return tavlix::binding::make_module(def, {
#ifdef TAVLIX_HAS_GATO
                                               &tavlix::gato::tictactoe_engine_class,
#endif
#ifdef TAVLIX_HAS_BLACKJACK
                                               &tavlix::blackjack::blackjack_engine_class,
#endif
#ifdef TAVLIX_HAS_POKER
                                               &tavlix::poker::poker_engine_class,
#endif
#ifdef TAVLIX_HAS_CHESS
                                               &tavlix::chess::chess_engine_class,
#endif
#ifdef TAVLIX_HAS_CHECKERS
                                               &tavlix::checkers::checkers_engine_class,
#endif
                                           });
}

PyMODINIT_FUNC PyInit_checkers() {
  static PyModuleDef def = tavlix::binding::module_def("checkers");
  return tavlix::binding::make_module(def, {
#ifdef TAVLIX_HAS_CHECKERS
                                               &tavlix::checkers::checkers_engine_class,
#endif
                                           });
}
