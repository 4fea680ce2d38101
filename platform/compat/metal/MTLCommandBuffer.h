#pragma once

// A command buffer of a queue. Blits are recorded by the blit encoder and run, in order, when the
// buffer is committed (on the committing thread: the stand-in's device is the CPU); a render
// encoder records its calls. A buffer commits once; a second commit does nothing. Its queue
// hands a buffer nobody else holds out again, reset, and the buffer reuses its blit encoders the
// same way, so a steady stream of blits makes no new objects.

#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/compat/metal/MTLTypes.h"

#include <functional>
#include <memory>
#include <vector>

struct MTLRenderPassColorAttachmentDescriptor {
    std::shared_ptr<MTLTexture> texture;
};

struct MTLRenderPassDescriptor {
    MTLRenderPassColorAttachmentDescriptor colorAttachments[8];
};

enum MTLCommandBufferStatus : unsigned long {
    MTLCommandBufferStatusNotEnqueued = 0,
    MTLCommandBufferStatusCompleted = 4,
};

class MTLBlitCommandEncoder {
public:
    MTLBlitCommandEncoder(const MTLBlitCommandEncoder&) = delete;
    MTLBlitCommandEncoder& operator=(const MTLBlitCommandEncoder&) = delete;

    // Copies sourceSize pixels of `sourceTexture` from sourceOrigin to destinationOrigin of
    // `destinationTexture` when the buffer commits; slices and levels other than 0 are refused
    // then (std::out_of_range), as are regions outside either texture.
    void copyFromTexture(std::shared_ptr<MTLTexture> sourceTexture, unsigned long sourceSlice,
                         unsigned long sourceLevel, MTLOrigin sourceOrigin, MTLSize sourceSize,
                         std::shared_ptr<MTLTexture> destinationTexture, unsigned long destinationSlice,
                         unsigned long destinationLevel, MTLOrigin destinationOrigin);
    void endEncoding() {}

private:
    friend class MTLCommandBuffer;
    struct Copy {
        std::shared_ptr<MTLTexture> source;
        unsigned long sourceSlice;
        unsigned long sourceLevel;
        MTLOrigin sourceOrigin;
        MTLSize size;
        std::shared_ptr<MTLTexture> destination;
        unsigned long destinationSlice;
        unsigned long destinationLevel;
        MTLOrigin destinationOrigin;
    };
    MTLBlitCommandEncoder() = default;

    std::vector<Copy> _copies;
};

class MTLCommandBuffer {
public:
    MTLCommandBuffer() = default;
    MTLCommandBuffer(const MTLCommandBuffer&) = delete;
    MTLCommandBuffer& operator=(const MTLCommandBuffer&) = delete;

    std::shared_ptr<MTLBlitCommandEncoder> blitCommandEncoder();
    std::shared_ptr<MTLRenderCommandEncoder> renderCommandEncoderWithDescriptor(
        const MTLRenderPassDescriptor& descriptor);
    // Runs the recorded blits. A blit the textures cannot take throws std::out_of_range (or
    // std::invalid_argument for differing formats); the blits before it stay done.
    void commit();
    void waitUntilCompleted() {}
    MTLCommandBufferStatus status() const { return _committed ? MTLCommandBufferStatusCompleted : MTLCommandBufferStatusNotEnqueued; }

private:
    friend class MTLCommandQueue;

    // Back to a new buffer's state for its queue to hand out again; only its queue holds it.
    void reset();

    // The encoders made for this buffer; the first _encodersInUse record the current commands.
    std::vector<std::shared_ptr<MTLBlitCommandEncoder>> _blitEncoders;
    std::size_t _encodersInUse = 0;
    bool _committed = false;
};
