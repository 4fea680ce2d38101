#pragma once

#include "engine/compute/pool/Buffer.h"
#include "engine/compute/pool/PooledArray.h"

#include <cstddef>
#include <optional>

namespace cmp {

// The pixels of a pyramid's levels while a caller works on them: entry 0 wraps the base image's
// pixels (never pooled), entry k >= 1 is the pooled buffer that makeLevel gave level k. The
// entries' records sit in the object (in a pooled block past the first eight levels), so a warm
// pyramid allocates nothing. Neither copied nor moved: the constructor that takes `fill` lets a
// function return one it filled.
class PyramidBuffers {
public:
    static constexpr std::size_t kInlineLevels = 8;

    PyramidBuffers(unsigned char* basePixels, std::size_t levelCount)
        : _base(Buffer<unsigned char>::Wrapping{}, basePixels),
          _count(levelCount),
          _more(levelCount > kInlineLevels ? levelCount - kInlineLevels : 0) {}

    // The same, then fill(*this).
    template <typename Fill>
    PyramidBuffers(unsigned char* basePixels, std::size_t levelCount, Fill&& fill)
        : PyramidBuffers(basePixels, levelCount) {
        fill(*this);
    }

    // Level buffers go back to the pool in level order.
    ~PyramidBuffers() {
        for (std::size_t k = 1; k < _count; ++k) {
            level(k).reset();
        }
    }

    PyramidBuffers(const PyramidBuffers&) = delete;
    PyramidBuffers& operator=(const PyramidBuffers&) = delete;

    std::size_t size() const { return _count; }
    bool empty() const { return _count == 0; }

    // Entry k; for k >= 1 null until makeLevel(k, ...).
    const Buffer<unsigned char>* operator[](std::size_t k) const {
        if (k == 0) {
            return &_base;
        }
        const std::optional<Buffer<unsigned char>>& entry = const_cast<PyramidBuffers*>(this)->level(k);
        return entry ? &*entry : nullptr;
    }

    // Gives level k (1 ... size()-1) a pooled buffer of `bytes` bytes; returns its pixels.
    unsigned char* makeLevel(std::size_t k, unsigned long bytes) { return level(k).emplace(bytes).data; }

private:
    std::optional<Buffer<unsigned char>>& level(std::size_t k) {
        return k < kInlineLevels ? _inline[k - 1] : _more[k - kInlineLevels];
    }

    Buffer<unsigned char> _base;
    std::size_t _count;
    std::optional<Buffer<unsigned char>> _inline[kInlineLevels - 1];
    PooledArray<std::optional<Buffer<unsigned char>>> _more;
};

}  // namespace cmp
