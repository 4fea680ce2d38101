#pragma once

// A queue of command buffers for one device. Holding one by shared pointer stands for retaining
// it.

#include "platform/compat/metal/MTLCommandBuffer.h"

#include <memory>

class MTLCommandQueue {
public:
    virtual ~MTLCommandQueue() = default;

    // A new command buffer of this queue.
    virtual std::shared_ptr<MTLCommandBuffer> commandBuffer() { return std::make_shared<MTLCommandBuffer>(); }

protected:
    MTLCommandQueue() = default;
};
