// One block of memory that C++ code fills and Python reads as a numpy
// array without a copy, built within the stable ABI of Python 3.8, which
// has no buffer protocol for new types.
//
// The memory belongs to a Python `bytearray` made once, at its final size;
// numpy views it through `numpy.frombuffer` (then reshapes it) from the
// first byte on a 64-byte boundary, and the same array object is handed
// out on every call. Why this is safe:
//
// - No view outlives its memory: every numpy array made from the block
//   holds a buffer export of the bytearray, which keeps the bytearray, and
//   so the memory, alive for as long as any such array lives. An array
//   read after the owner of the block is gone reads the block's last
//   contents, never freed memory.
// - Nothing resizes it under a view: a bytearray refuses to be resized
//   while a buffer export of it exists (BufferError), and the block itself
//   holds its own array, so the export exists for the block's whole life.
//   The C++ side never resizes it either.
// - The pointer C++ writes through is checked on every `data()` call
//   against the bytearray's current buffer and size, so even a broken
//   guarantee above ends in RuntimeError, not a write into freed memory.
// - The arrays handed out are read-only (the owner refills them; a caller
//   who keeps results copies them). numpy lets a caller make a read-only
//   array writable again when the memory under it is writable; a sealed
//   block's array is a view of a read-only view of the bytearray, which
//   numpy refuses to make writable. The owner of a sealed block may then
//   rewrite only the bytes that changed, relying on the rest to be as it
//   left them. A caller who reaches the bytearray itself through the views'
//   `.base` and `.obj` changes results that are not its own to change: an
//   owner that rewrites every byte puts them right on its next call, a
//   sealed block's owner only where its results changed.
//
// Writers may fill the block without the interpreter lock (worker
// threads): the owner holds a reference to the bytearray throughout, and
// the checks above happen before the lock is released.
#pragma once

#include <cstddef>
#include <vector>

#include "binding/convert.hpp"

namespace tavlix::binding {

class ArrayBlock {
 public:
  ArrayBlock() = default;
  // Who writes through the array (see above).
  enum class Access {
    read_only,  // the owner; numpy lets a caller make it writable
    sealed,     // the owner alone
    writable,   // the caller too
  };
  // A zeroed block of the numpy type `dtype` ("float32", "bool", ...) of
  // `item_size` bytes per item and the given shape, its array made for
  // `access`. MemoryError when it cannot be allocated.
  ArrayBlock(const char* dtype, std::size_t item_size, const std::vector<Py_ssize_t>& shape,
             Access access = Access::read_only);
  ArrayBlock(ArrayBlock&&) noexcept = default;
  ArrayBlock& operator=(ArrayBlock&&) noexcept = default;

  // Where the array starts: a cache line, whatever the bytearray's own
  // alignment (see the constructor).
  static constexpr std::size_t kAlignment = 64;

  // The block's first byte, after checking that the bytearray still has
  // it; with the interpreter lock held.
  void* data() const;
  std::size_t size() const noexcept { return size_; }
  // The array over the whole block, the same object on every call.
  Object array() const { return Object(Ref::borrow(array_.get())); }

 private:
  // The bytearray's extra bytes: up to kAlignment - 1 before the array to
  // reach the boundary, and one spare byte.
  static constexpr std::size_t kSlack = kAlignment;

  Ref bytes_;
  Ref array_;
  char* base_ = nullptr;  // the bytearray's first byte
  char* data_ = nullptr;  // the array's first byte, kAlignment-aligned
  std::size_t size_ = 0;
};

}  // namespace tavlix::binding
