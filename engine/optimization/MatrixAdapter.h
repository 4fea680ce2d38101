#pragma once

#include <type_traits>

namespace keldra {

// A 3x3 matrix view of someone else's array: element (r, c) is entry
// r * RowStride + c * ColStride. <T, 3, 1> views row-major storage, <T, 1, 3> column-major; a
// const element type makes the view read-only. The rotation routines write through it, so one
// routine serves either storage order.
template <typename T, int RowStride, int ColStride>
class MatrixAdapter {
public:
    explicit MatrixAdapter(T* data) : data_(data) {}
    // A writable view converts to the read-only view of the same storage.
    template <typename U, typename = std::enable_if_t<std::is_same_v<const U, T>>>
    MatrixAdapter(const MatrixAdapter<U, RowStride, ColStride>& other) : data_(other.data()) {}

    T& operator()(int r, int c) const { return data_[r * RowStride + c * ColStride]; }
    T* data() const { return data_; }

private:
    T* data_;
};

}  // namespace keldra
