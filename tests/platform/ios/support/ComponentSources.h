/*
 * Supplies minimal rendering data sources for building an iOS component in tests: each of the four
 * external or internal, Metal or OpenGL ES interfaces gets a stub whose context, device, queue,
 * texture and handler getters return null or zero. externalMetalComponent builds a component whose
 * configuration callback creates an external Metal rendering system from the Metal stub.
 */
#pragma once

// App-side data sources for building an iOS platform component in tests: each rendering system
// kind's source with no context, device or handlers of its own, and a component over an
// external Metal system (the lightest to build).

#include "platform/ios/component/iOSComponent.h"
#include "platform/ios/rendering/ExternalMetalRenderingDataSource.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingDataSource.h"
#include "platform/ios/rendering/InternalMetalRenderingDataSource.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingDataSource.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"

#include <cstdint>
#include <functional>
#include <memory>

namespace ovrix::ios::test {

class NilMetalSource : public sdk::ExternalMetalRenderingDataSource {
public:
    // A fixed 4x4 view: small, but not zero in either dimension.
    sdk::Size<int> getMetalRenderingViewSize() override { return {4, 4}; }
    std::shared_ptr<MTLDevice> getMetalDevice() override { return nullptr; }
    std::shared_ptr<MTLCommandQueue> getMetalCommandQueue() override { return nullptr; }
    MTLPixelFormat getMetalPixelFormat() override { return static_cast<MTLPixelFormat>(80); }
};

class NoHandlersMetalSource : public sdk::InternalMetalRenderingDataSource {
public:
    // Empty std::function handlers, so the internal system is given no update or draw callback to
    // run.
    std::function<void()> getInternalUpdateHandler() override { return nullptr; }
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> getInternalDrawHandler() override { return nullptr; }
};

class NoContextGlesSource : public sdk::ExternalOpenGLESRenderingDataSource {
public:
    sdk::Size<int> getEAGLRenderingViewSize() override { return {4, 4}; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraRendering() override { return nullptr; }
    std::shared_ptr<EAGLContext> getEAGLContextForCameraToTextureRendering() override { return nullptr; }
    // Texture id 0, which in OpenGL ES names no texture object.
    uint32_t getCameraFrameRenderingTargetTextureId() override { return 0; }
};

class NoHandlersGlesSource : public sdk::InternalOpenGLESRenderingDataSource {
public:
    std::function<void()> getInternalUpdateHandler() override { return nullptr; }
    std::function<void(double, double)> getInternalDrawHandler() override { return nullptr; }
};

inline std::shared_ptr<sdk::iOSComponent> externalMetalComponent() {
    // The component runs this lambda with its configuration; the stub source is handed over as a
    // shared_ptr, so nothing else has to keep it alive.
    return std::make_shared<sdk::iOSComponent>([](iOSComponentConfiguration& configuration) {
        configuration.createExternalMetalRenderingSystem(std::make_shared<NilMetalSource>());
    });
}

}  // namespace ovrix::ios::test
