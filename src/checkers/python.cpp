// CheckersEngine: the Python face of the checkers environment.

#include "binding/engine_class.hpp"
#include "checkers/checkers.hpp"
#include "common/fault.hpp"

namespace tavlix::checkers {

// The board of `set_state`: rows of cell codes, converted with the size
// limit applied while reading, so a huge board built from one repeated row
// object is refused before it costs any memory.
struct CellRows {
  IntBoard rows;
};

// One list of an observation plane: a run of its buffer.
struct ObservationRow {
  std::span<const std::uint8_t> values;
};

// One plane: `count` consecutive runs of `width` values, iterated as rows.
struct ObservationPlane {
  struct Iterator {
    const ObservationPlane* plane;
    std::size_t index;
    ObservationRow operator*() const {
      return {plane->values.subspan(index * plane->width, plane->width)};
    }
    Iterator& operator++() {
      ++index;
      return *this;
    }
    bool operator!=(const Iterator& other) const { return index != other.index; }
  };

  std::span<const std::uint8_t> values;
  std::size_t width;
  std::size_t count;

  std::size_t size() const { return count; }
  Iterator begin() const { return {this, 0}; }
  Iterator end() const { return {this, count}; }
};

}  // namespace tavlix::checkers

namespace tavlix::binding {

template <>
struct Convert<checkers::CellRows> {
  static checkers::CellRows from_python(PyObject* object) {
    require_sequence(object);
    checkers::CellRows board;
    std::uint64_t cells = 0;
    for_each_item(object, [&](PyObject* row) {
      checkers::check_board_size(board.rows.size() + 1, "rows");
      require_sequence(row);
      std::vector<std::uint8_t>& line = board.rows.emplace_back();
      line.reserve(size_hint(row));
      for_each_item(row, [&](PyObject* cell) {
        checkers::check_board_size(++cells, "cells");
        line.push_back(binding::from_python<std::uint8_t>(cell));
      });
    });
    return board;
  }
};

template <>
struct Convert<checkers::ObservationRow> {
  static Ref to_python(const checkers::ObservationRow& row) {
    return Convert<std::vector<std::uint8_t>>::list_of(row.values);
  }
};

template <>
struct Convert<checkers::ObservationPlane> {
  static Ref to_python(const checkers::ObservationPlane& plane) {
    return Convert<std::vector<checkers::ObservationRow>>::list_of(plane);
  }
};

// The observation as two lists of row lists, read straight from its buffer.
template <>
struct Convert<checkers::Observation> {
  static Ref to_python(const checkers::Observation& observation) {
    const std::span<const std::uint8_t> cells = observation.cells;
    const std::size_t size = observation.rows * observation.columns;
    const std::array<checkers::ObservationPlane, 2> planes{
        checkers::ObservationPlane{cells.first(size), observation.columns, observation.rows},
        checkers::ObservationPlane{cells.subspan(size), observation.columns, observation.rows}};
    return Convert<std::vector<checkers::ObservationPlane>>::list_of(planes);
  }
};

}  // namespace tavlix::binding

namespace tavlix::checkers {

using binding::arg;
using binding::read;
using binding::write;
using SavedState = std::tuple<std::uint8_t, CellRows>;
using StepResult = std::tuple<Observation, double, bool>;

// A refused move becomes an engine fault here and nowhere else.
StepResult step(Checkers& env, std::uint64_t action) {
  const MoveResult result = env.step(action);
  if (result.refused()) fail(std::string(refusal_message(result)));
  const bool won = result.winner().has_value();
  return {env.get_observation(), won ? 1.0 : 0.0, won};
}

binding::ClassObject checkers_engine_class() {
  return binding::define_class<Checkers>(
      "CheckersEngine", binding::constructor([] { return Checkers(); }),
      read("legal_actions", &Checkers::legal_actions),
      write("step", &step, arg("action")),
      read("get_state", &Checkers::get_state),
      write("set_state",
            [](Checkers& env, const SavedState& state) {
              return env.set_state(std::get<0>(state), std::get<1>(state).rows);
            },
            arg("state")),
      read("to_play", &Checkers::to_play),
      write("reset", &Checkers::reset),
      read("print", &Checkers::print));
}

}  // namespace tavlix::checkers
