#pragma once

// A queue of command buffers for one device. Holding one by shared pointer stands for retaining
// it.

#include "platform/compat/metal/MTLCommandBuffer.h"

#include <memory>
#include <mutex>
#include <vector>

class MTLCommandQueue {
public:
    virtual ~MTLCommandQueue() = default;

    // A command buffer of this queue, not yet committed and empty: one of the queue's earlier
    // buffers that nobody else holds any more, or a new one. Any thread.
    virtual std::shared_ptr<MTLCommandBuffer> commandBuffer();

protected:
    MTLCommandQueue() = default;

private:
    std::mutex _buffersMutex;
    std::vector<std::shared_ptr<MTLCommandBuffer>> _buffers;
};
