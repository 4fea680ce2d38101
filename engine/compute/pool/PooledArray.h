#pragma once

#include "engine/compute/pool/BufferPool.h"

#include <cstddef>
#include <new>
#include <type_traits>

namespace cmp {

// `count` objects of T, made in one block of the scratch pool and destroyed with the array: the
// per-call bookkeeping of the kernels (per-level records, buffers of buffers) without a system
// allocation once the pool is warm; an empty array takes no block. Neither copied nor moved.
template <typename T>
class PooledArray {
public:
    explicit PooledArray(std::size_t count)
        : _block(count > 0 ? static_cast<T*>(takeBlock(blockSizeFor(byteCount(count)))) : nullptr),
          _blockSize(count > 0 ? blockSizeFor(byteCount(count)) : 0),
          _count(count) {
        static_assert(alignof(T) <= 64, "pooled blocks are 64-byte aligned");
        static_assert(std::is_nothrow_default_constructible_v<T>, "a half-made array would leak");
        for (std::size_t i = 0; i < count; ++i) {
            new (_block + i) T();
        }
    }

    ~PooledArray() {
        for (std::size_t i = _count; i > 0; --i) {
            _block[i - 1].~T();
        }
        if (_block != nullptr) {
            returnBlock(_block, _blockSize);
        }
    }

    PooledArray(const PooledArray&) = delete;
    PooledArray& operator=(const PooledArray&) = delete;

    std::size_t size() const { return _count; }
    T& operator[](std::size_t i) { return _block[i]; }
    const T& operator[](std::size_t i) const { return _block[i]; }
    T* begin() { return _block; }
    T* end() { return _block + _count; }
    const T* begin() const { return _block; }
    const T* end() const { return _block + _count; }

private:
    static uint64_t byteCount(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<uint64_t>(count) * sizeof(T);
    }

    T* _block;
    uint64_t _blockSize;
    std::size_t _count;
};

}  // namespace cmp
