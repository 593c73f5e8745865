// A list with a fixed capacity held inline: the legal actions of a position
// are few and bounded, and returning them must not cost a heap allocation.
#pragma once

#include <array>
#include <cstddef>
#include <source_location>

#include "common/checked.hpp"

namespace tavlix {

template <class T, std::size_t Capacity>
class BoundedList {
 public:
  // Faults rather than writing past the end.
  void push_back(const T& value, std::source_location where = std::source_location::current()) {
    if (size_ == Capacity) fail_index(Capacity, size_, where);
    items_[size_++] = value;
  }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  const T& operator[](std::size_t index) const noexcept { return items_[index]; }
  const T* begin() const noexcept { return items_.data(); }
  const T* end() const noexcept { return items_.data() + size_; }

  friend bool operator==(const BoundedList& a, const BoundedList& b) {
    if (a.size_ != b.size_) return false;
    for (std::size_t i = 0; i < a.size_; ++i)
      if (!(a.items_[i] == b.items_[i])) return false;
    return true;
  }

 private:
  std::array<T, Capacity> items_{};
  std::size_t size_ = 0;
};

}  // namespace tavlix
