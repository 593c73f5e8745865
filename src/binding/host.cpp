#include "binding/host.hpp"

#include <cstdint>

#include "binding/ref.hpp"
#include "common/output.hpp"

// The function naming the running interpreter is PyInterpreterState_Get
// from 3.9 on and _PyInterpreterState_Get in 3.8. Both are declared weak,
// so that the one shared object loads under every version, and whichever
// the interpreter exports is used.
extern "C" {
__attribute__((weak)) PyInterpreterState* PyInterpreterState_Get(void);
__attribute__((weak)) PyInterpreterState* _PyInterpreterState_Get(void);
}

namespace tavlix::binding {
namespace {

class InterpreterOutputHost final : public OutputHost {
 public:
  void blocking(const std::function<void()>& wait) override {
    struct Released {
      PyThreadState* saved = PyEval_SaveThread();
      ~Released() { PyEval_RestoreThread(saved); }
    } released;
    wait();
  }
  void interrupted() override {
    if (PyErr_CheckSignals() < 0) throw PythonError{};
  }
};

}  // namespace

bool in_main_interpreter() noexcept {
  PyInterpreterState* (*current)() =
      PyInterpreterState_Get != nullptr ? PyInterpreterState_Get : _PyInterpreterState_Get;
  if (current == nullptr) return true;  // every CPython from 3.8 on has one of them
  // The main interpreter is always the first, numbered 0.
  const std::int64_t id = PyInterpreterState_GetID(current());
  if (id < 0) PyErr_Clear();
  return id == 0;
}

void install_output_host() noexcept {
  static InterpreterOutputHost host;
  set_output_host(&host);
}

}  // namespace tavlix::binding
