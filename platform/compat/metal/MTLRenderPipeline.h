/*
 * Plain records of render pipeline and sampler requests. A caller fills a descriptor, then moves
 * or copies it into a state object, which only hands it back through descriptor(). No value is
 * checked or acted on.
 */
#pragma once

// Records of the pipeline and sampler states a renderer makes: what it asked for, kept so that a
// test can see it. Nothing is drawn.

#include "platform/compat/metal/MTLLibrary.h"
#include "platform/compat/metal/MTLPixelFormat.h"

#include <memory>
#include <string>

struct MTLRenderPipelineColorAttachmentDescriptor {
    MTLPixelFormat pixelFormat = MTLPixelFormatInvalid;
};

struct MTLRenderPipelineDescriptor {
    std::string label;
    std::shared_ptr<MTLFunction> vertexFunction;
    std::shared_ptr<MTLFunction> fragmentFunction;
    // Eight slots; any slot left unset keeps MTLPixelFormatInvalid.
    MTLRenderPipelineColorAttachmentDescriptor colorAttachments[8];
};

class MTLRenderPipelineState {
public:
    // Moving the descriptor moves its shared_ptrs, so the state shares ownership of the same
    // function objects instead of duplicating them.
    explicit MTLRenderPipelineState(MTLRenderPipelineDescriptor descriptor) : _descriptor(std::move(descriptor)) {}
    const MTLRenderPipelineDescriptor& descriptor() const { return _descriptor; }

private:
    MTLRenderPipelineDescriptor _descriptor;
};

enum MTLSamplerMinMagFilter : unsigned long {
    MTLSamplerMinMagFilterNearest = 0,
    MTLSamplerMinMagFilterLinear = 1,
};

enum MTLSamplerAddressMode : unsigned long {
    MTLSamplerAddressModeClampToEdge = 0,
    MTLSamplerAddressModeRepeat = 2,
};

struct MTLSamplerDescriptor {
    // A default descriptor gives nearest filtering with clamp-to-edge on both axes.
    MTLSamplerMinMagFilter minFilter = MTLSamplerMinMagFilterNearest;
    MTLSamplerMinMagFilter magFilter = MTLSamplerMinMagFilterNearest;
    MTLSamplerAddressMode sAddressMode = MTLSamplerAddressModeClampToEdge;
    MTLSamplerAddressMode tAddressMode = MTLSamplerAddressModeClampToEdge;
};

class MTLSamplerState {
public:
    explicit MTLSamplerState(MTLSamplerDescriptor descriptor) : _descriptor(descriptor) {}
    const MTLSamplerDescriptor& descriptor() const { return _descriptor; }

private:
    MTLSamplerDescriptor _descriptor;
};
