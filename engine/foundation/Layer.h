#pragma once

#include "common/core/SoleHolder.h"
#include "engine/foundation/BaseLayer.h"
#include "engine/serialization/Serializable.h"

#include <memory>
#include <type_traits>

namespace keldra {

// Pixels in memory of its own, shared by copies: copying a Layer never copies pixels, and a
// write through one copy is seen by all until one of them gets a new block (construction,
// a resize that changes size or colour space, cropOrPadLinearMem). The stride always equals
// the width.
//
// Instantiated for unsigned char, short, std::pair<short, short>, unsigned int, int, float,
// double, bool, wchar_t and std::array<float, 2>.
//
// Serialized form: "width", "height", "bufferType" (the colour space) as ints and "data", the
// width x height x channels elements as raw bytes. Reading requires the first three members,
// and "data" for a layer of at least one pixel, and refuses (std::length_error) a blob shorter
// than the stated size; a refused or empty (width or height below 1) layer stays as it was.
//
// No locking: a thread that refills a shared block in place races with the other copies'
// readers, so hand other threads a copy that is not refilled afterwards.
template <typename T>
class Layer : public BaseLayer<T>, public Serializable {
public:
    using BaseLayer<T>::width;
    using BaseLayer<T>::height;
    using BaseLayer<T>::stride;
    using BaseLayer<T>::channels;
    using BaseLayer<T>::data;
    using BaseLayer<T>::colorSpace;

    // Empty: 0 x 0, one channel, grey, no pixels.
    Layer();
    // width x height pixels in a new block, copied from `source` as one packed block, or
    // zero-filled when it is null. A colour space of Unspecified is stored as Grey.
    Layer(int width, int height, const T* source, FrameColorSpace colorSpace);
    Layer(const Layer& other) = default;
    Layer& operator=(const Layer& other) = default;
    ~Layer() override;

    // Gives the layer this size and colour space and fills it from `source` (rows
    // `sourceStride` elements apart; 0 means packed) or with zeros. The block is kept, and
    // refilled in place for every copy that shares it, when the stride, the height and the
    // stored colour space already match (Unspecified never matches). For another size of at
    // least one pixel, a block that no other layer shares is kept as well when it has room for
    // the new size, so that a layer refilled at varying sizes stops allocating once it has held
    // its largest. Otherwise a new block replaces it; an empty size leaves no block.
    void resize(int width, int height, const T* source, int sourceStride, FrameColorSpace colorSpace);

    // Empties the layer as a new one is (0 x 0, one channel, grey, no pixels), but keeps a block
    // that no other layer shares, so that a layer emptied and refilled again and again (a pass's
    // working images) stops allocating once it has held its largest; a shared block is let go.
    void clearKeepingBlock();

    // Grows (positive amounts, filled with `fill`) or shrinks (negative amounts) the layer on
    // each side, in a new block. 8-bit layers only.
    template <typename U = T, typename = std::enable_if_t<std::is_same_v<U, unsigned char>>>
    void cropOrPadLinearMem(int left, int top, int right, int bottom, unsigned char fill);

    T* ptr(int x, int y) override { return BaseLayer<T>::ptr(x, y); }
    const T* ptr(int x, int y) const override { return BaseLayer<T>::ptr(x, y); }

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Whether the two layers share one pixel block.
    bool sharesPixelsWith(const Layer& other) const { return _buffer && _buffer == other._buffer; }
    // Whether this layer has a pixel block that no other layer shares: refilling it in place
    // then changes no one else's pixels.
    bool ownsPixelsAlone() const { return ovrix::common_code::isSoleHolder(_buffer); }

private:
    void allocate(int width, int height, FrameColorSpace colorSpace);
    // Whether this layer alone holds its block and the block has room for `count` elements.
    bool hasRoomOfItsOwn(std::size_t count) const;

    std::shared_ptr<T> _buffer;
    std::size_t _capacity = 0;  // elements in _buffer's block
};

}  // namespace keldra
