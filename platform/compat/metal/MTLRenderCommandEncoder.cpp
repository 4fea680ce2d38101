/*
 * Records each encoder call as one MTLEncodedCommand, appended in call order, filling only the
 * fields that call carries. The pipeline state and fragment samplers are also kept on the side,
 * last value winning, for the renderPipelineState and fragmentSamplerState queries. The recorded
 * commands of those two calls carry no object.
 */
#include "platform/compat/metal/MTLRenderCommandEncoder.h"

#include <utility>

void MTLRenderCommandEncoder::setRenderPipelineState(std::shared_ptr<MTLRenderPipelineState> pipelineState) {
    // The pipeline is not in the record; renderPipelineState() gives only the last one set.
    _commands.push_back(MTLEncodedCommand{"setRenderPipelineState", 0, nullptr, nullptr, 0, 0});
    _pipelineState = std::move(pipelineState);
}

void MTLRenderCommandEncoder::setVertexBuffer(std::shared_ptr<MTLBuffer> buffer, unsigned long offset,
                                              unsigned long index) {
    // The record holds the buffer, so it lives as long as the encoder's command list.
    _commands.push_back(MTLEncodedCommand{"setVertexBuffer", index, nullptr, std::move(buffer), offset, 0});
}

void MTLRenderCommandEncoder::setFragmentTexture(std::shared_ptr<MTLTexture> texture, unsigned long index) {
    _commands.push_back(MTLEncodedCommand{"setFragmentTexture", index, std::move(texture), nullptr, 0, 0});
}

void MTLRenderCommandEncoder::setFragmentSamplerState(std::shared_ptr<MTLSamplerState> sampler,
                                                      unsigned long index) {
    _commands.push_back(MTLEncodedCommand{"setFragmentSamplerState", index, nullptr, nullptr, 0, 0});
    // Keeps one entry per index: setting index 2 again replaces that entry's sampler, and setting
    // null stores null, which the lookup then returns.
    for (auto& entry : _samplers) {
        if (entry.first == index) {
            entry.second = std::move(sampler);
            return;
        }
    }
    _samplers.emplace_back(index, std::move(sampler));
}

void MTLRenderCommandEncoder::drawPrimitives(MTLPrimitiveType, unsigned long vertexStart, unsigned long vertexCount) {
    // The vertex start goes in index and the count in count; drawPrimitives(t, 6, 3) records index
    // 6, count 3.
    _commands.push_back(MTLEncodedCommand{"drawPrimitives", vertexStart, nullptr, nullptr, 0, vertexCount});
}

void MTLRenderCommandEncoder::setCullMode(MTLCullMode cullMode) {
    // The type field carries the cull mode.
    _commands.push_back(MTLEncodedCommand{"setCullMode", 0, nullptr, nullptr, 0, 0, cullMode});
}

void MTLRenderCommandEncoder::drawIndexedPrimitives(MTLPrimitiveType, unsigned long indexCount, MTLIndexType indexType,
                                                    std::shared_ptr<MTLBuffer> indexBuffer,
                                                    unsigned long indexBufferOffset) {
    // The index type goes in type and the index count in count; neither draw records its primitive
    // type.
    _commands.push_back(MTLEncodedCommand{"drawIndexedPrimitives", 0, nullptr, std::move(indexBuffer),
                                          indexBufferOffset, indexCount, indexType});
}

void MTLRenderCommandEncoder::endEncoding() {
    // Recording does not stop here; calls made after endEncoding are appended too.
    _commands.push_back(MTLEncodedCommand{"endEncoding", 0, nullptr, nullptr, 0, 0});
}

std::shared_ptr<MTLSamplerState> MTLRenderCommandEncoder::fragmentSamplerState(unsigned long index) const {
    // A linear search of the per-index list; an index never set gives null.
    for (const auto& entry : _samplers) {
        if (entry.first == index) {
            return entry.second;
        }
    }
    return nullptr;
}
