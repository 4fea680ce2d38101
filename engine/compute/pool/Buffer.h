#pragma once

#include "engine/compute/pool/BufferPool.h"

#include <cstdint>
#include <limits>
#include <memory>
#include <new>

namespace cmp {

// A kernel's scratch array, drawn from the process-wide block pool and put back when the buffer
// goes, so that warm kernels make no system allocation. The contents are undefined when the
// buffer is made. Neither copied nor moved: kernels hold buffers through shared pointers.
template <typename T>
class Buffer {
public:
    // Room for `count` elements, in a block of the size class of count * sizeof(T) bytes.
    explicit Buffer(unsigned long count) : data(nullptr), size(blockSizeFor(byteCount(count))) {
        data = static_cast<T*>(takeBlock(size));
    }

    // A buffer over memory the caller owns and keeps alive; it never enters the pool.
    struct Wrapping {};
    Buffer(Wrapping, T* memory) : data(memory), size(0) {}
    static std::shared_ptr<Buffer> wrap(T* memory) { return std::make_shared<Buffer>(Wrapping{}, memory); }

    ~Buffer() {
        if (size != 0) {
            returnBlock(data, size);
        }
    }

    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;

    T* data;
    // The block's size in bytes; 0 for wrapped memory.
    uint64_t size;

private:
    static uint64_t byteCount(unsigned long count) {
        if (count > std::numeric_limits<uint64_t>::max() / sizeof(T)) {
            throw std::bad_alloc();
        }
        return static_cast<uint64_t>(count) * sizeof(T);
    }
};

}  // namespace cmp
