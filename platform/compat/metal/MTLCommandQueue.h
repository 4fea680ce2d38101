#pragma once

// A queue of command buffers for one device. Holding one by shared pointer stands for retaining
// it.

class MTLCommandQueue {
public:
    virtual ~MTLCommandQueue() = default;

protected:
    MTLCommandQueue() = default;
};
