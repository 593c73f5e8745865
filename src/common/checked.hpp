// Checked operations that fault instead of invoking undefined behaviour:
// indexing, equality assertions, lookups of values that may be missing, and
// integer division. Each fault message is formed here once, for every engine.
#pragma once

#include <concepts>
#include <cstddef>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "common/fault.hpp"

namespace tavlix {

[[noreturn]] void fail_index(std::size_t length, std::size_t index, std::source_location where);
[[noreturn]] void fail_equal(std::string_view left, std::string_view right,
                             std::source_location where);
[[noreturn]] void fail_missing(std::string_view what, std::source_location where);

// Element `index` of any sized random-access container, or the fault
// "index out of bounds: the len is <len> but the index is <index>".
template <class Container>
decltype(auto) at(Container& container, std::size_t index,
                  std::source_location where = std::source_location::current()) {
  const std::size_t length = std::size(container);
  if (index >= length) fail_index(length, index, where);
  return container[index];
}

// The debug name of a value in an equality fault. Integers print their
// digits; an enum gets its name from a `debug_name` overload found by ADL.
template <std::integral T>
std::string debug_name(T value) {
  return std::to_string(value);
}

// Asserts left == right, or faults with the `(left == right)` message naming
// both values by their debug names.
template <class L, class R>
void assert_equal(const L& left, const R& right,
                  std::source_location where = std::source_location::current()) {
  if (left == right) return;
  fail_equal(debug_name(left), debug_name(right), where);
}

// The value of an optional that must be present, or a missing-value fault.
template <class T>
decltype(auto) expect(std::optional<T>& value, std::string_view what,
                      std::source_location where = std::source_location::current()) {
  if (!value) fail_missing(what, where);
  return *value;
}
template <class T>
decltype(auto) expect(const std::optional<T>& value, std::string_view what,
                      std::source_location where = std::source_location::current()) {
  if (!value) fail_missing(what, where);
  return *value;
}

// map.at(key) with a missing-value fault in place of std::out_of_range.
template <class Map, class Key>
decltype(auto) lookup(Map& map, const Key& key, std::string_view what,
                      std::source_location where = std::source_location::current()) {
  auto found = map.find(key);
  if (found == map.end()) fail_missing(what, where);
  return (found->second);
}

template <std::integral T>
T checked_div(T dividend, T divisor, std::source_location where = std::source_location::current()) {
  if (divisor == 0) fail("attempt to divide by zero", where);
  if constexpr (std::is_signed_v<T>) {
    if (divisor == -1 && dividend == std::numeric_limits<T>::min())
      fail("attempt to divide with overflow", where);
  }
  return dividend / divisor;
}

template <std::integral T>
T checked_rem(T dividend, T divisor, std::source_location where = std::source_location::current()) {
  if (divisor == 0) fail("attempt to calculate the remainder with a divisor of zero", where);
  if constexpr (std::is_signed_v<T>) {
    if (divisor == -1) return 0;
  }
  return dividend % divisor;
}

}  // namespace tavlix
