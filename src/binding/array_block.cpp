#include "binding/array_block.hpp"

#include <cstdint>
#include <cstring>
#include <limits>

namespace tavlix::binding {
namespace {

PyObject* numpy_attribute(const char* name) {
  Ref numpy = Ref::checked(PyImport_ImportModule("numpy"));
  return Ref::checked(PyObject_GetAttrString(numpy.get(), name)).release();
}

PyObject* frombuffer() {
  // Kept for the life of the process, like the classes.
  static PyObject* function = numpy_attribute("frombuffer");
  return function;
}

}  // namespace

ArrayBlock::ArrayBlock(const char* dtype, std::size_t item_size,
                       const std::vector<Py_ssize_t>& shape, Access access) {
  std::size_t items = 1;
  for (Py_ssize_t extent : shape) {
    const auto e = static_cast<std::size_t>(extent);
    if (extent < 0 || (e != 0 && items > std::numeric_limits<std::size_t>::max() / e))
      throw std::bad_alloc();
    items *= e;
  }
  if (item_size != 0 && items > static_cast<std::size_t>(PY_SSIZE_T_MAX) / item_size)
    throw std::bad_alloc();
  size_ = items * item_size;
  if (size_ > static_cast<std::size_t>(PY_SSIZE_T_MAX) - kSlack) throw std::bad_alloc();
  // numpy cannot view an empty buffer with some types; one spare byte
  // keeps the block non-empty and is never part of the array. The rest of
  // the slack lets the array start on a cache line wherever the allocator
  // put the bytearray (it promises only 16 bytes), so that the batch's
  // chunks, whole multiples of 64 environments, never share a line of any
  // result between two threads.
  Ref bytes = Ref::checked(
      PyByteArray_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size_ + kSlack)));
  base_ = PyByteArray_AsString(bytes.get());
  if (base_ == nullptr) throw PythonError{};
  std::memset(base_, 0, size_ + kSlack);
  const auto address = reinterpret_cast<std::uintptr_t>(base_);
  const std::size_t offset = (kAlignment - address % kAlignment) % kAlignment;
  data_ = base_ + offset;

  // A sealed block is viewed through a read-only memoryview, which holds
  // a buffer export of the bytearray as an array over it would.
  Ref source = Ref::borrow(bytes.get());
  if (access == Access::sealed) {
    Ref view = Ref::checked(PyMemoryView_FromObject(bytes.get()));
    source = Ref::checked(PyObject_CallMethod(view.get(), "toreadonly", nullptr));
  }
  Ref type = Ref::checked(PyUnicode_FromString(dtype));
  Ref count = Ref::checked(PyLong_FromSize_t(items));
  Ref start = Ref::checked(PyLong_FromSize_t(offset));
  Ref frombuffer_args = Ref::checked(PyTuple_New(4));
  PyTuple_SetItem(frombuffer_args.get(), 0, source.release());
  PyTuple_SetItem(frombuffer_args.get(), 1, type.release());
  PyTuple_SetItem(frombuffer_args.get(), 2, count.release());
  PyTuple_SetItem(frombuffer_args.get(), 3, start.release());
  Ref flat = Ref::checked(PyObject_CallObject(frombuffer(), frombuffer_args.get()));

  Ref dims = Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(shape.size())));
  for (std::size_t i = 0; i < shape.size(); ++i)
    PyTuple_SetItem(dims.get(), static_cast<Py_ssize_t>(i),
                    Ref::checked(PyLong_FromSsize_t(shape[i])).release());
  Ref reshape = Ref::checked(PyObject_GetAttrString(flat.get(), "reshape"));
  Ref array = Ref::checked(PyObject_CallFunctionObjArgs(reshape.get(), dims.get(), nullptr));
  if (access != Access::writable) {
    Ref flags = Ref::checked(PyObject_GetAttrString(array.get(), "flags"));
    if (PyObject_SetAttrString(flags.get(), "writeable", Py_False) != 0) throw PythonError{};
  }
  bytes_ = std::move(bytes);
  array_ = std::move(array);
}

void* ArrayBlock::data() const {
  if (!bytes_ || PyByteArray_AsString(bytes_.get()) != base_ ||
      PyByteArray_Size(bytes_.get()) != static_cast<Py_ssize_t>(size_ + kSlack))
    throw RuntimeError("a result array's memory was replaced");
  return data_;
}

}  // namespace tavlix::binding
