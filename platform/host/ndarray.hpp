// In-memory numeric arrays of 64-bit integers or floats, of any shape and stride, and the
// typed one-dimensional views that searches read them through. Views share the buffer of
// the array they come from, so taking a column copies no element and allocates nothing.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/error.hpp"

namespace host {

enum class DType { INT64, FLOAT64 };

constexpr std::string_view dtype_name(DType dtype) { return dtype == DType::INT64 ? "int64" : "float64"; }

template <class T>
constexpr DType dtype_of() {
  static_assert(std::is_same_v<T, int64_t> || std::is_same_v<T, double>, "int64 or float64 elements only");
  return std::is_same_v<T, int64_t> ? DType::INT64 : DType::FLOAT64;
}

// Elements `stride` apart; a column of a row-major table has the row length as stride.
template <class T>
class StridedView {
 public:
  constexpr StridedView(const T* data, int64_t size, int64_t stride) : data_(data), size_(size), stride_(stride) {}

  constexpr int64_t size() const { return size_; }
  constexpr const T* data() const { return data_; }
  constexpr T operator[](int64_t index) const { return data_[index * stride_]; }

 private:
  const T* data_;
  int64_t size_;
  int64_t stride_;
};

class NdArray {
 public:
  static constexpr int kMaxDims = 8;

  // A row-major array over `values`; a ValueError when the shape does not hold them.
  template <class T>
  static NdArray of(std::vector<T> values, std::initializer_list<int64_t> shape) {
    if (shape.size() == 0 || shape.size() > kMaxDims) throw ValueError("an array has 1 to {} dimensions", kMaxDims);
    int64_t count = 1;
    for (int64_t extent : shape) count *= extent;
    if (count != static_cast<int64_t>(values.size())) {
      throw ValueError("cannot reshape array of size {} into the shape asked", values.size());
    }
    auto buffer = std::make_shared<const std::vector<T>>(std::move(values));
    NdArray array(buffer, buffer->data(), dtype_of<T>(), static_cast<int>(shape.size()));
    int axis = 0;
    for (int64_t extent : shape) array.shape_[axis++] = extent;
    int64_t stride = 1;
    for (int i = array.ndim_ - 1; i >= 0; --i) {
      array.strides_[i] = stride;
      stride *= array.shape_[i];
    }
    return array;
  }
  template <class T>
  static NdArray of(std::vector<T> values) {
    int64_t size = static_cast<int64_t>(values.size());
    return of(std::move(values), {size});
  }

  // The same buffer seen with another shape and strides (counted in elements), as the
  // host's strided views are made; the caller keeps every reachable element inside it.
  NdArray as_strided(std::initializer_list<int64_t> shape, std::initializer_list<int64_t> strides) const {
    if (shape.size() != strides.size() || shape.size() == 0 || shape.size() > kMaxDims) {
      throw ValueError("shape and strides must have the same 1 to {} entries", kMaxDims);
    }
    NdArray view(owner_, data_, dtype_, static_cast<int>(shape.size()));
    int axis = 0;
    for (int64_t extent : shape) view.shape_[axis++] = extent;
    axis = 0;
    for (int64_t stride : strides) view.strides_[axis++] = stride;
    return view;
  }

  DType dtype() const { return dtype_; }
  int ndim() const { return ndim_; }
  int64_t shape(int axis) const { return shape_[static_cast<size_t>(axis)]; }

  // a[:, index], a view of one fewer dimension. An IndexError for a 1-D array, which has
  // no second axis, and for an index outside the second axis.
  NdArray column(int64_t index) const {
    if (ndim_ < 2) {
      throw IndexError("too many indices for array: array is 1-dimensional, but 2 were indexed");
    }
    if (index < 0 || index >= shape_[1]) {
      throw IndexError("index {} is out of bounds for axis 1 with size {}", index, shape_[1]);
    }
    NdArray view(owner_, element_address(index * strides_[1]), dtype_, ndim_ - 1);
    view.shape_[0] = shape_[0];
    view.strides_[0] = strides_[0];
    for (int axis = 2; axis < ndim_; ++axis) {
      view.shape_[axis - 1] = shape_[axis];
      view.strides_[axis - 1] = strides_[axis];
    }
    return view;
  }

  // The typed view of a 1-D array: a TypeError for the other element type, a ValueError
  // for another number of dimensions.
  template <class T>
  StridedView<T> view() const {
    if (dtype_ != dtype_of<T>()) {
      throw TypeError("expected an array of {}, got one of {}", dtype_name(dtype_of<T>()), dtype_name(dtype_));
    }
    if (ndim_ != 1) throw ValueError("expected a 1-dimensional array, got {} dimensions", ndim_);
    return StridedView<T>(static_cast<const T*>(data_), shape_[0], strides_[0]);
  }

 private:
  NdArray(std::shared_ptr<const void> owner, const void* data, DType dtype, int ndim)
      : owner_(std::move(owner)), data_(data), dtype_(dtype), ndim_(ndim) {}

  const void* element_address(int64_t offset) const {
    if (dtype_ == DType::INT64) return static_cast<const int64_t*>(data_) + offset;
    return static_cast<const double*>(data_) + offset;
  }

  std::shared_ptr<const void> owner_;
  const void* data_;
  DType dtype_;
  int ndim_;
  std::array<int64_t, kMaxDims> shape_{};
  std::array<int64_t, kMaxDims> strides_{};
};

}  // namespace host
