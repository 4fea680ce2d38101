#pragma once

// The encoder of one render pass. Our code only passes it on; a Metal rendering system derives
// from it. Holding one by shared pointer stands for retaining it.

class MTLRenderCommandEncoder {
public:
    virtual ~MTLRenderCommandEncoder() = default;

protected:
    MTLRenderCommandEncoder() = default;
};
