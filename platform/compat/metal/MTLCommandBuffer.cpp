#include "platform/compat/metal/MTLCommandBuffer.h"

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
    // The constructor is private to keep encoders to their buffer.
    std::shared_ptr<MTLBlitCommandEncoder> encoder(new MTLBlitCommandEncoder());
    _blitEncoders.push_back(encoder);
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
    for (const auto& encoder : _blitEncoders) {
        for (const MTLBlitCommandEncoder::Copy& copy : encoder->_copies) {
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
    }
    _blitEncoders.clear();
}
