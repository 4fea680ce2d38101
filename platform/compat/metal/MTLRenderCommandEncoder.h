#pragma once

// The encoder of one render pass. This stand-in draws nothing: it records every call in order
// (`encodedCommands()`), named after the selector's first keyword, so that a test sees what a
// renderer encoded. A Metal rendering system may derive from it. Holding one by shared pointer
// stands for retaining it.

#include "platform/compat/metal/MTLBuffer.h"
#include "platform/compat/metal/MTLRenderPipeline.h"
#include "platform/compat/metal/MTLTexture.h"

#include <memory>
#include <string>
#include <vector>

enum MTLPrimitiveType : unsigned long {
    MTLPrimitiveTypeTriangle = 3,
    MTLPrimitiveTypeTriangleStrip = 4,
};

enum MTLCullMode : unsigned long {
    MTLCullModeNone = 0,
    MTLCullModeFront = 1,
    MTLCullModeBack = 2,
};

enum MTLIndexType : unsigned long {
    MTLIndexTypeUInt16 = 0,
    MTLIndexTypeUInt32 = 1,
};

// One recorded call; the fields the call does not carry stay empty or 0.
struct MTLEncodedCommand {
    std::string name;
    unsigned long index = 0;
    std::shared_ptr<MTLTexture> texture;
    std::shared_ptr<MTLBuffer> buffer;
    unsigned long offset = 0;
    unsigned long count = 0;
    // The cull mode, or the index type of an indexed draw.
    unsigned long type = 0;
};

class MTLRenderCommandEncoder {
public:
    MTLRenderCommandEncoder() = default;
    virtual ~MTLRenderCommandEncoder() = default;
    MTLRenderCommandEncoder(const MTLRenderCommandEncoder&) = delete;
    MTLRenderCommandEncoder& operator=(const MTLRenderCommandEncoder&) = delete;

    virtual void setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> pipelineState);
    virtual void setVertexBuffer(std::shared_ptr<MTLBuffer> buffer, unsigned long offset, unsigned long index);
    virtual void setFragmentTexture(std::shared_ptr<MTLTexture> texture, unsigned long index);
    virtual void setFragmentSamplerState(std::shared_ptr<MTLSamplerState> sampler, unsigned long index);
    // index: the vertex start.
    virtual void drawPrimitives(MTLPrimitiveType primitiveType, unsigned long vertexStart, unsigned long vertexCount);
    virtual void setCullMode(MTLCullMode cullMode);
    // drawIndexedPrimitives:indexCount:indexType:indexBuffer:indexBufferOffset: (the index buffer
    // and offset recorded as buffer and offset).
    virtual void drawIndexedPrimitives(MTLPrimitiveType primitiveType, unsigned long indexCount, MTLIndexType indexType,
                                       std::shared_ptr<MTLBuffer> indexBuffer, unsigned long indexBufferOffset);
    virtual void endEncoding();

    const std::vector<MTLEncodedCommand>& encodedCommands() const { return _commands; }
    // The pipeline state last set, null before.
    const std::shared_ptr<MTLRenderPipelineState>& renderPipelineState() const { return _pipelineState; }
    // The sampler last set at `index`, null when none.
    std::shared_ptr<MTLSamplerState> fragmentSamplerState(unsigned long index) const;

private:
    std::vector<MTLEncodedCommand> _commands;
    std::shared_ptr<MTLRenderPipelineState> _pipelineState;
    std::vector<std::pair<unsigned long, std::shared_ptr<MTLSamplerState>>> _samplers;
};
