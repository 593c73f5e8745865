#include "binding/arrays.hpp"

#include <algorithm>

namespace tavlix::binding {
namespace {

// A chunk of about this many bytes, and at least this many slots: small
// enough that an array kept alone keeps little memory alive, large enough
// that making chunks (a few microseconds) costs little per array.
constexpr std::size_t kChunkBytes = 8192;
constexpr std::size_t kMinimumSlots = 8;

PyObject* numpy_frombuffer() {
  // Kept for the life of the process, like the classes.
  static PyObject* frombuffer = nullptr;
  if (frombuffer == nullptr) {
    Ref numpy = Ref::checked(PyImport_ImportModule("numpy"));
    frombuffer = Ref::checked(PyObject_GetAttrString(numpy.get(), "frombuffer")).release();
  }
  return frombuffer;
}

}  // namespace

ArrayPool::ArrayPool(const char* dtype, std::size_t item_size, std::vector<Py_ssize_t> shape)
    : dtype_(dtype), shape_(std::move(shape)) {
  std::size_t items = 1;
  for (Py_ssize_t extent : shape_) items *= static_cast<std::size_t>(extent);
  slot_bytes_ = std::max<std::size_t>(items * item_size, 1);
  slots_per_chunk_ = std::max(kChunkBytes / slot_bytes_, kMinimumSlots);
  next_ = slots_per_chunk_;
}

void ArrayPool::new_chunk() {
  Ref bytes = Ref::checked(PyByteArray_FromStringAndSize(
      nullptr, static_cast<Py_ssize_t>(slot_bytes_ * slots_per_chunk_)));
  Ref dtype = Ref::checked(PyUnicode_FromString(dtype_));
  Ref flat = Ref::checked(
      PyObject_CallFunctionObjArgs(numpy_frombuffer(), bytes.get(), dtype.get(), nullptr));
  Ref shape = Ref::checked(PyTuple_New(static_cast<Py_ssize_t>(shape_.size() + 1)));
  PyTuple_SetItem(shape.get(), 0,
                  Ref::checked(PyLong_FromSize_t(slots_per_chunk_)).release());
  for (std::size_t i = 0; i < shape_.size(); ++i) {
    PyTuple_SetItem(shape.get(), static_cast<Py_ssize_t>(i + 1),
                    Ref::checked(PyLong_FromSsize_t(shape_[i])).release());
  }
  Ref reshape = Ref::checked(PyObject_GetAttrString(flat.get(), "reshape"));
  Ref chunk = Ref::checked(PyObject_CallFunctionObjArgs(reshape.get(), shape.get(), nullptr));
  auto* data = reinterpret_cast<unsigned char*>(PyByteArray_AsString(bytes.get()));
  if (data == nullptr) throw PythonError{};
  Py_XDECREF(chunk_);
  chunk_ = chunk.release();
  data_ = data;
  next_ = 0;
}

void* ArrayPool::next_slot() {
  if (next_ >= slots_per_chunk_) new_chunk();
  return data_ + next_ * slot_bytes_;
}

Object ArrayPool::take_slot() {
  Ref view = Ref::checked(PySequence_GetItem(chunk_, static_cast<Py_ssize_t>(next_)));
  ++next_;
  return Object(std::move(view));
}

}  // namespace tavlix::binding
