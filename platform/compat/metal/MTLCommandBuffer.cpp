#include "platform/compat/metal/MTLCommandBuffer.h"

#include "platform/compat/metal/MTLCommandQueue.h"

#include <stdexcept>
#include <utility>

void MTLBlitCommandEncoder::copyFromTexture(std::shared_ptr<MTLTexture> sourceTexture, unsigned long sourceSlice,
                                            unsigned long sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
                                            std::shared_ptr<MTLTexture> destinationTexture,
                                            unsigned long destinationSlice, unsigned long destinationLevel,
                                            MTLOrigin destinationOrigin) {
    _copies.push_back(Copy{std::move(sourceTexture), sourceSlice, sourceLevel, sourceOrigin, sourceSize,
                           std::move(destinationTexture), destinationSlice, destinationLevel, destinationOrigin});
}

std::shared_ptr<MTLBlitCommandEncoder> MTLCommandBuffer::blitCommandEncoder() {
    // An encoder of an earlier use of this buffer that nobody holds any more serves again.
    if (_encodersInUse < _blitEncoders.size() && _blitEncoders[_encodersInUse].use_count() == 1) {
        // Copied before it is touched: taking the reference orders this after the last holder's
        // release of it.
        std::shared_ptr<MTLBlitCommandEncoder> encoder = _blitEncoders[_encodersInUse++];
        encoder->_copies.clear();
        return encoder;
    }
    // The constructor is private to keep encoders to their buffer.
    std::shared_ptr<MTLBlitCommandEncoder> encoder(new MTLBlitCommandEncoder());
    _blitEncoders.insert(_blitEncoders.begin() + static_cast<std::ptrdiff_t>(_encodersInUse++), encoder);
    return encoder;
}

std::shared_ptr<MTLRenderCommandEncoder> MTLCommandBuffer::renderCommandEncoderWithDescriptor(
    const MTLRenderPassDescriptor&) {
    return std::make_shared<MTLRenderCommandEncoder>();
}

void MTLCommandBuffer::commit() {
    if (_committed) {
        return;
    }
    _committed = true;
    for (std::size_t index = 0; index < _encodersInUse; ++index) {
        MTLBlitCommandEncoder& encoder = *_blitEncoders[index];
        for (const MTLBlitCommandEncoder::Copy& copy : encoder._copies) {
            if (!copy.source || !copy.destination) {
                throw std::invalid_argument("copyFromTexture: no texture");
            }
            if (copy.sourceSlice != 0 || copy.sourceLevel != 0 || copy.destinationSlice != 0 ||
                copy.destinationLevel != 0) {
                throw std::out_of_range("copyFromTexture: textures here have one slice and one level");
            }
            MTLTexture::copyRegion(*copy.source, copy.sourceOrigin, copy.size, *copy.destination,
                                   copy.destinationOrigin);
        }
        // The textures go; the list keeps its room for the next use.
        encoder._copies.clear();
    }
}

void MTLCommandBuffer::reset() {
    for (std::size_t index = 0; index < _encodersInUse; ++index) {
        _blitEncoders[index]->_copies.clear();
    }
    _encodersInUse = 0;
    _committed = false;
}

std::shared_ptr<MTLCommandBuffer> MTLCommandQueue::commandBuffer() {
    const std::lock_guard<std::mutex> lock(_buffersMutex);
    // With a count of one nobody else has the buffer to copy it, and the queue copies only under
    // its lock, so the count cannot grow meanwhile. The copy is taken before the reset: taking the
    // reference orders the reset after the last holder's release (on whatever thread it was).
    for (const std::shared_ptr<MTLCommandBuffer>& kept : _buffers) {
        if (kept.use_count() == 1) {
            std::shared_ptr<MTLCommandBuffer> buffer = kept;
            buffer->reset();
            return buffer;
        }
    }
    _buffers.push_back(std::make_shared<MTLCommandBuffer>());
    return _buffers.back();
}
