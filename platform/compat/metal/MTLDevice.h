#pragma once

// A GPU as Metal presents it. The platform layer asks the system for its default device and
// makes command queues from it; an app may hand over a device of its own (any class deriving
// from MTLDevice). Holding one by shared pointer stands for retaining it.
//
// Here the system default device is a stand-in on the CPU that the process has unless a test
// switches it off (ovrix::compat::setSystemDefaultMetalDeviceAvailable), as on hardware without
// Metal.

#include "platform/compat/metal/MTLBuffer.h"
#include "platform/compat/metal/MTLCommandQueue.h"
#include "platform/compat/metal/MTLLibrary.h"
#include "platform/compat/metal/MTLRenderPipeline.h"
#include "platform/compat/metal/MTLTexture.h"
#include "platform/compat/metal/MTLTextureDescriptor.h"

#include <memory>
#include <string>

class NSError;

enum MTLResourceOptions : unsigned long {
    MTLResourceStorageModeShared = 0,
};

class MTLDevice {
public:
    virtual ~MTLDevice() = default;

    // A new command queue of this device.
    virtual std::shared_ptr<MTLCommandQueue> newCommandQueue() = 0;

    // The objects below live in memory on the CPU whatever the device; a device of an app may
    // make its own.

    // A zero-filled texture; null for a size of 0 or a format this stand-in does not hold.
    virtual std::shared_ptr<MTLTexture> newTextureWithDescriptor(const MTLTextureDescriptor& descriptor);
    // A zero-filled buffer; null for length 0.
    virtual std::shared_ptr<MTLBuffer> newBufferWithLength(unsigned long length, MTLResourceOptions options);
    // A buffer holding a copy of `length` bytes at `pointer`; null for length 0.
    virtual std::shared_ptr<MTLBuffer> newBufferWithBytes(const void* pointer, unsigned long length,
                                                          MTLResourceOptions options);
    // The library of the functions the source declares; the text is not compiled.
    virtual std::shared_ptr<MTLLibrary> newLibraryWithSource(const std::string& source, const void* options,
                                                             NSError* error);
    // A record of the pipeline; null (with the error filled when given) when a function is
    // missing.
    virtual std::shared_ptr<MTLRenderPipelineState> newRenderPipelineStateWithDescriptor(
        const MTLRenderPipelineDescriptor& descriptor, NSError* error);
    virtual std::shared_ptr<MTLSamplerState> newSamplerStateWithDescriptor(const MTLSamplerDescriptor& descriptor);

protected:
    MTLDevice() = default;
};

// The system's default device (the same object on every call), or null where there is none.
std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice();

namespace ovrix::compat {

// Whether MTLCreateSystemDefaultDevice finds a device (it does at start). A test that switches it
// off switches it on again.
void setSystemDefaultMetalDeviceAvailable(bool available);

}  // namespace ovrix::compat
