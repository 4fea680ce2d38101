/*
 * Implements the CPU-side device. The base MTLDevice methods build textures, buffers, libraries
 * and pipeline records in ordinary memory, and the unnamed SystemDevice adds command queues.
 * MTLCreateSystemDefaultDevice hands out one shared SystemDevice, gated by a flag that
 * setSystemDefaultMetalDeviceAvailable flips.
 */
#include "platform/compat/metal/MTLDevice.h"

#include "platform/compat/foundation/NSError.h"

#include <atomic>
#include <cstring>

namespace {

// Atomic so that flipping the flag and looking up the device need no lock.
std::atomic<bool> systemDefaultDeviceAvailable{true};

// MTLCommandQueue's constructor is protected, so queues are made through this empty subclass.
class SystemCommandQueue final : public MTLCommandQueue {};

class SystemDevice final : public MTLDevice {
public:
    std::shared_ptr<MTLCommandQueue> newCommandQueue() override { return std::make_shared<SystemCommandQueue>(); }
};

}  // namespace

std::shared_ptr<MTLTexture> MTLDevice::newTextureWithDescriptor(const MTLTextureDescriptor& descriptor) {
    // A zero dimension or a format with no byte size yields null before any storage is made.
    if (descriptor.width == 0 || descriptor.height == 0 || MTLPixelFormatBytesPerPixel(descriptor.pixelFormat) == 0) {
        return nullptr;
    }
    return std::make_shared<MTLTexture>(descriptor);
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithLength(unsigned long length, MTLResourceOptions) {
    return length == 0 ? nullptr : std::make_shared<MTLBuffer>(length);
}

std::shared_ptr<MTLBuffer> MTLDevice::newBufferWithBytes(const void* pointer, unsigned long length,
                                                         MTLResourceOptions options) {
    std::shared_ptr<MTLBuffer> buffer = newBufferWithLength(length, options);
    if (buffer) {
        // Only a non-null buffer is filled, so length 0 never reads from pointer.
        std::memcpy(buffer->contents(), pointer, length);
    }
    return buffer;
}

// Options and error are ignored; the source is only scanned for declared names.
std::shared_ptr<MTLLibrary> MTLDevice::newLibraryWithSource(const std::string& source, const void*, NSError*) {
    return std::make_shared<MTLLibrary>(source);
}

std::shared_ptr<MTLRenderPipelineState> MTLDevice::newRenderPipelineStateWithDescriptor(
    const MTLRenderPipelineDescriptor& descriptor, NSError* error) {
    if (!descriptor.vertexFunction || !descriptor.fragmentFunction) {
        if (error != nullptr) {
            const std::string text =
                descriptor.vertexFunction ? "No fragment function is set." : "No vertex function is set.";
            *error = NSError("MTLLibraryErrorDomain", 1, NSDictionary{{NSLocalizedDescriptionKey, text}});
        }
        return nullptr;
    }
    return std::make_shared<MTLRenderPipelineState>(descriptor);
}

std::shared_ptr<MTLSamplerState> MTLDevice::newSamplerStateWithDescriptor(const MTLSamplerDescriptor& descriptor) {
    return std::make_shared<MTLSamplerState>(descriptor);
}

std::shared_ptr<MTLDevice> MTLCreateSystemDefaultDevice() {
    // Made once on the first call. Switching availability off only hides it, so the same object
    // comes back when it is switched on again.
    static const std::shared_ptr<MTLDevice> device = std::make_shared<SystemDevice>();
    return systemDefaultDeviceAvailable ? device : nullptr;
}

namespace ovrix::compat {

void setSystemDefaultMetalDeviceAvailable(bool available) {
    systemDefaultDeviceAvailable = available;
}

}  // namespace ovrix::compat
