/*
 * Manages a Layer's pixel block: memory from malloc held by a shared_ptr, so copies share pixels,
 * with _capacity counting its elements. allocate always makes a fresh block. resize reuses the
 * current block when hasRoomOfItsOwn allows, and allocates otherwise. clearKeepingBlock empties
 * the view but can keep the block for a later resize. cropOrPadLinearMem builds a new block with
 * rows and columns trimmed or filled. Serialization writes the size, colour space and raw bytes,
 * and reading checks the blob length before resizing.
 */
#include "engine/foundation/Layer.h"

#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <utility>

namespace keldra {

namespace {

// width x height x channels, refused when negative or beyond what memory can address.
std::size_t elementCount(int width, int height, int channels, std::size_t elementSize) {
    if (width < 0 || height < 0 || channels < 1) {
        throw std::length_error("negative layer size");
    }
    std::size_t count = 0;
    std::size_t bytes = 0;
    // On a 64-bit size_t, 2147483647 x 2147483647 x 4 channels passes 2^64 and throws. The byte
    // product only checks that count times elementSize also fits, and the element count is
    // returned.
    if (__builtin_mul_overflow(static_cast<std::size_t>(width), static_cast<std::size_t>(height), &count) ||
        __builtin_mul_overflow(count, static_cast<std::size_t>(channels), &count) ||
        __builtin_mul_overflow(count, elementSize, &bytes)) {
        throw std::length_error("layer size overflows");
    }
    return count;
}

FrameColorSpace stored(FrameColorSpace colorSpace) {
    // Unspecified is kept as Grey. Every other value, named or not, is kept as given.
    return colorSpace == FrameColorSpace::Unspecified ? FrameColorSpace::Grey : colorSpace;
}

void freeBlock(void* block) {
    // Blocks come from malloc, so they are released with free.
    std::free(block);
}

}  // namespace

template <typename T>
Layer<T>::Layer() = default;

template <typename T>
Layer<T>::Layer(int newWidth, int newHeight, const T* source, FrameColorSpace newColorSpace) {
    // allocate sets stride, height, channels and colour space but not width, which is set next.
    allocate(newWidth, newHeight, newColorSpace);
    width = newWidth;
    const std::size_t count = elementCount(width, height, channels, sizeof(T));
    // A zero-element layer has no block, so nothing is copied or cleared.
    if (count == 0) {
        return;
    }
    // The source must hold width x height x channels packed elements.
    if (source) {
        std::memcpy(static_cast<void*>(data), source, count * sizeof(T));
    } else {
        std::memset(static_cast<void*>(data), 0, count * sizeof(T));
    }
}

template <typename T>
Layer<T>::~Layer() = default;

template <typename T>
void Layer<T>::allocate(int newWidth, int newHeight, FrameColorSpace newColorSpace) {
    const int newChannels = channelsOf(newColorSpace);
    const std::size_t count = elementCount(newWidth, newHeight, newChannels, sizeof(T));
    std::shared_ptr<T> block;
    if (count > 0) {
        void* memory = std::malloc(count * sizeof(T));
        if (!memory) {
            throw std::bad_alloc();
        }
        // The deleter runs on the block if the bookkeeping cannot be allocated.
        block = std::shared_ptr<T>(static_cast<T*>(memory), freeBlock);
    }
    // Rows of a fresh block are packed, with stride equal to the width.
    stride = newWidth;
    height = newHeight;
    colorSpace = stored(newColorSpace);
    channels = newChannels;
    // Replacing _buffer drops this layer's share of the old block. Other copies keep their pixels.
    _buffer = std::move(block);
    _capacity = count;
    data = _buffer.get();
}

template <typename T>
bool Layer<T>::hasRoomOfItsOwn(std::size_t count) const {
    // A layer whose pixel pointer was set to memory of someone else's is not refilled in place;
    // one emptied by clearKeepingBlock shows no pixels but still holds its block.
    return count > 0 && count <= _capacity && (data == _buffer.get() || data == nullptr) && ownsPixelsAlone();
}

template <typename T>
void Layer<T>::clearKeepingBlock() {
    // Otherwise this layer gives up its share of the block, and _capacity drops to zero so the
    // next resize allocates.
    const bool keep = ownsPixelsAlone() && (data == _buffer.get() || data == nullptr);
    if (!keep) {
        _buffer.reset();
        _capacity = 0;
    }
    width = 0;
    height = 0;
    stride = 0;
    channels = 1;
    data = nullptr;
    colorSpace = FrameColorSpace::Grey;
}

template <typename T>
void Layer<T>::resize(int newWidth, int newHeight, const T* source, int sourceStride, FrameColorSpace newColorSpace) {
    // When stride, height and colour space already match, the block and layout stay as they are
    // and only width and contents change.
    if (stride != newWidth || height != newHeight || colorSpace != newColorSpace) {
        const int newChannels = channelsOf(newColorSpace);
        // elementCount throws on negative or overflowing sizes before any member changes. A zero
        // count fails the room check, so resizing to nothing goes through allocate and drops the
        // block.
        if (hasRoomOfItsOwn(elementCount(newWidth, newHeight, newChannels, sizeof(T)))) {
            // data is reset to the block start, since clearKeepingBlock leaves it null.
            data = _buffer.get();
            stride = newWidth;
            height = newHeight;
            colorSpace = stored(newColorSpace);
            channels = newChannels;
        } else {
            allocate(newWidth, newHeight, newColorSpace);
        }
    }
    width = newWidth;
    if (width == 0 || height == 0) {
        return;
    }
    const std::size_t rowElements = static_cast<std::size_t>(width) * static_cast<std::size_t>(channels);
    const std::size_t count = rowElements * static_cast<std::size_t>(height);
    if (source) {
        // A sourceStride of 0 or of width means packed rows, copied in one go.
        if (sourceStride == 0 || sourceStride == width) {
            std::memcpy(static_cast<void*>(data), source, count * sizeof(T));
        } else {
            // Otherwise rows are copied one by one. Destination rows lie stride x channels
            // elements apart.
            for (int y = 0; y < height; ++y) {
                std::memcpy(static_cast<void*>(data + static_cast<std::ptrdiff_t>(y) * stride * channels),
                            source + static_cast<std::ptrdiff_t>(y) * sourceStride, rowElements * sizeof(T));
            }
        }
    } else if (data) {
        // With no source, the pixels are zero-filled.
        std::memset(static_cast<void*>(data), 0, count * sizeof(T));
    }
}

template <typename T>
template <typename U, typename>
void Layer<T>::cropOrPadLinearMem(int left, int top, int right, int bottom, unsigned char fill) {
    if (left == 0 && top == 0 && right == 0 && bottom == 0) {
        // All-zero margins change nothing and keep the current block.
        return;
    }
    // Positive margins pad and negative ones crop. For example, width 10 with left -2 and right 3
    // gives newWidth 11: 8 columns are kept from column 2, then 3 fill columns follow.
    const int newWidth = width + left + right;
    const int newHeight = height + top + bottom;
    const int firstRow = std::max(-top, 0);
    const int keptRows = height - firstRow + std::min(bottom, 0);
    const int firstColumn = std::max(-left, 0);
    const int keptColumns = width - firstColumn + std::min(right, 0);
    // Crops that leave nothing, or take more than the layer has on a side, are not made.
    if (newWidth <= 0 || newHeight <= 0 || keptRows < 0 || keptColumns < 0) {
        return;
    }
    const std::size_t c = static_cast<std::size_t>(channels);
    const std::size_t newRow = static_cast<std::size_t>(newWidth) * c;
    // Only the unsigned char version is instantiated, so elements and bytes count the same.
    const std::size_t total = elementCount(newWidth, newHeight, channels, 1);
    unsigned char* block = static_cast<unsigned char*>(std::malloc(total));
    if (!block) {
        throw std::bad_alloc();
    }
    std::shared_ptr<unsigned char> owner(block, freeBlock);

    unsigned char* out = block;
    const std::size_t topRows = static_cast<std::size_t>(std::max(top, 0));
    std::memset(out, fill, topRows * newRow);
    out += topRows * newRow;
    const std::size_t oldRow = static_cast<std::size_t>(stride) * c;
    const unsigned char* in = data + static_cast<std::size_t>(firstRow) * oldRow;
    // With no column change and packed rows, the kept rows are contiguous, so a single copy does
    // it.
    if (left == 0 && right == 0 && stride == width) {
        std::memcpy(out, in, static_cast<std::size_t>(keptRows) * oldRow);
        out += static_cast<std::size_t>(keptRows) * newRow;
    } else {
        const std::size_t leftFill = static_cast<std::size_t>(std::max(left, 0)) * c;
        const std::size_t rightFill = static_cast<std::size_t>(std::max(right, 0)) * c;
        const std::size_t kept = static_cast<std::size_t>(keptColumns) * c;
        // Each kept row gets its left fill, the kept columns from firstColumn, then its right
        // fill.
        for (int row = 0; row < keptRows; ++row, in += oldRow) {
            std::memset(out, fill, leftFill);
            out += leftFill;
            std::memcpy(out, in + static_cast<std::size_t>(firstColumn) * c, kept);
            out += kept;
            std::memset(out, fill, rightFill);
            out += rightFill;
        }
    }
    // The bottom padding rows come last. A negative bottom gives none.
    std::memset(out, fill, static_cast<std::size_t>(std::max(bottom, 0)) * newRow);

    width = newWidth;
    stride = newWidth;
    height = newHeight;
    // The new packed block replaces the old one. Channels and colour space are unchanged.
    _buffer = std::move(owner);
    _capacity = total;
    data = _buffer.get();
}

template <typename T>
void Layer<T>::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["width"] = Variant(width);
    composite["height"] = Variant(height);
    composite["bufferType"] = Variant(static_cast<int>(colorSpace));
    std::vector<unsigned char> bytes;
    // When Variant::isTransient(cache) holds or there are no pixels, an empty blob is written,
    // while the size and colour space still are.
    if (!Variant::isTransient(cache) && data) {
        const std::size_t count = elementCount(width, height, channels, sizeof(T));
        const auto* first = reinterpret_cast<const unsigned char*>(data);
        bytes.assign(first, first + count * sizeof(T));
    }
    Variant::Convert<std::vector<unsigned char>>::VfromT(bytes, composite["data"], cache);
}

template <typename T>
void Layer<T>::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) {
    // std::map::at throws std::out_of_range when a key is missing.
    const int newWidth = composite.at("width").as<int>();
    const int newHeight = composite.at("height").as<int>();
    const auto newColorSpace = static_cast<FrameColorSpace>(composite.at("bufferType").as<int>());
    // A width or height below 1 leaves the layer unchanged.
    if (newWidth < 1 || newHeight < 1) {
        return;
    }
    // std::as_const selects the const asBlob.
    const std::vector<unsigned char>& blob = std::as_const(composite.at("data")).asBlob();
    const std::size_t count = elementCount(newWidth, newHeight, channelsOf(newColorSpace), sizeof(T));
    // A 4 x 4 grey float layer needs 16 elements, or 64 bytes, so a 60-byte blob holds 15 and
    // throws. Extra bytes beyond the needed count are ignored.
    if (blob.size() / sizeof(T) < count) {
        throw std::length_error("layer data is shorter than its size");
    }
    if constexpr (std::is_same_v<T, bool>) {
        // Stored bytes other than 0 and 1 are no valid bool.
        std::vector<unsigned char> normalized(count);
        for (std::size_t i = 0; i < count; ++i) {
            normalized[i] = blob[i] != 0 ? 1 : 0;
        }
        resize(newWidth, newHeight, reinterpret_cast<const bool*>(normalized.data()), 0, newColorSpace);
    } else {
        // A sourceStride of 0 reads the blob as packed rows.
        resize(newWidth, newHeight, reinterpret_cast<const T*>(blob.data()), 0, newColorSpace);
    }
}

// These explicit instantiations make the definitions in this file available for each listed
// element type.
template class Layer<unsigned char>;
template class Layer<short>;
template class Layer<std::pair<short, short>>;
template class Layer<unsigned int>;
template class Layer<int>;
template class Layer<float>;
template class Layer<double>;
template class Layer<bool>;
template class Layer<wchar_t>;
template class Layer<std::array<float, 2>>;
// Crop and pad exist only for byte layers.
template void Layer<unsigned char>::cropOrPadLinearMem<unsigned char, void>(int, int, int, int, unsigned char);

}  // namespace keldra
