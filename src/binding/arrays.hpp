// Fresh numpy arrays as results, made without numpy's C API, which the
// stable ABI cannot use (and without making numpy a need of the module:
// it is imported on the first array asked for).
//
// A pool hands out arrays of one shape and type. It keeps a chunk: a
// bytearray of many slots, viewed by numpy as an array of shape
// (slots, *shape). Each request fills the next slot through a raw pointer
// and returns `chunk[i]`, a new array that views that slot alone; a slot is
// never handed out twice, and a used-up chunk is dropped by the pool and
// lives on only as long as arrays viewing it. Making a view costs far less
// than making an array, which is why the pool exists.
//
// The pointer stays valid: the pool holds the chunk while it writes, and a
// bytearray cannot be resized while numpy views it (nor can the chunk,
// which does not own its data). Callers write only inside the slot.
#pragma once

#include <cstddef>
#include <vector>

#include "binding/convert.hpp"

namespace tavlix::binding {

class ArrayPool {
 public:
  // `dtype` is a numpy type name ("float32", "bool") of `item_size` bytes;
  // `shape` that of one array.
  ArrayPool(const char* dtype, std::size_t item_size, std::vector<Py_ssize_t> shape);
  ArrayPool(const ArrayPool&) = delete;
  ArrayPool& operator=(const ArrayPool&) = delete;

  // A new array whose memory `fill(void*)` has written.
  template <class Fill>
  Object make(Fill&& fill) {
    void* slot = next_slot();
    fill(slot);
    return take_slot();
  }

  std::size_t slot_bytes() const noexcept { return slot_bytes_; }

 private:
  void* next_slot();
  Object take_slot();
  void new_chunk();

  const char* dtype_;
  std::vector<Py_ssize_t> shape_;
  std::size_t slot_bytes_;
  std::size_t slots_per_chunk_;
  // Owned references, released when the chunk is replaced; a pool kept for
  // the life of the process keeps its last chunk.
  PyObject* chunk_ = nullptr;
  unsigned char* data_ = nullptr;
  std::size_t next_ = 0;
};

}  // namespace tavlix::binding
