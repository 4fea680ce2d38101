/*
 * Sets up Metal rendering for an app that drives its own frames. connect picks the device (the
 * data source's, which also becomes the resource manager's device and pixel format, or else the
 * manager's), rebuilds camera frame rendering with it and builds a renderer bound to the new
 * rendering context. start then checks that this context exists and has a device. The handed-out
 * handlers lock the system again on each call and forward to the renderer.
 */
#include "platform/ios/rendering/ExternalMetalRenderingSystemInternal.h"

#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/textures/frames/MetalRenderingContext.h"
#include "platform/ios/rendering/ExternalMetalRenderer.h"

#include <stdexcept>
#include <utility>

namespace ovrix::apple {

ExternalMetalRenderingSystemInternal::ExternalMetalRenderingSystemInternal(
    std::shared_ptr<sdk::ExternalMetalRenderingDataSource> dataSource)
    : _dataSource(std::move(dataSource)) {
    if (!_dataSource) {
        throw std::invalid_argument("An external Metal rendering system needs a data source.");
    }
    _parameters.setActiveRenderingAPI(sdk::RenderingAPI::Metal);
}

ExternalMetalRenderingSystemInternal::~ExternalMetalRenderingSystemInternal() = default;

void ExternalMetalRenderingSystemInternal::connect(sdk::OvrixPlatformComponent& component,
                                                   AppleSystemResourceManager& manager, AppleCameraModuleInternal&,
                                                   sdk::CameraParameters& camera, sdk::RuntimeParameters& runtime,
                                                   sdk::TrackingParameters& tracking) {
    // Disconnected during the rebuild, so handlers called meanwhile skip the old renderer.
    setConnected(false);
    std::shared_ptr<MTLDevice> device = _dataSource->getMetalDevice();
    if (device) {
        manager.setMetalDevice(device);
        // The manager's pixel format changes only together with the app's own device; with the
        // platform's device the manager keeps its format, while camera frame rendering still gets
        // the data source's format.
        manager.setMetalPixelFormat(_dataSource->getMetalPixelFormat());
    } else {
        device = manager.getMetalDevice();
    }
    // The renderer refers to the context that the connect replaces.
    _renderer.reset();
    connectCameraFrameRendering(std::move(device), _dataSource->getMetalCommandQueue(),
                                _dataSource->getMetalPixelFormat(), runtime, camera, tracking);
    // Binds the renderer to the context that the connect just above produced.
    _renderer = std::make_shared<ExternalMetalRenderer>(component, *getMetalRenderingContext());
    setConnected(true);
}

sdk::CallStatus ExternalMetalRenderingSystemInternal::start() {
    sdk::MetalRenderingContext* context = getMetalRenderingContext();
    // A missing context and a context without a device both fail the start with the same error.
    if (context == nullptr || !context->getDevice()) {
        return sdk::CallStatus::Failure(sdk::Error(kNoMetalDeviceCode, kErrorDomain, kNoMetalDeviceMessage));
    }
    return sdk::CallStatus::Success();
}

std::function<void()> ExternalMetalRenderingSystemInternal::getExternalUpdateHandler() {
    std::weak_ptr<RenderingSystemInternal> weakSystem = weak_from_this();
    return [weakSystem] {
        // The cast only restores the type of the weak pointer that weak_from_this made for this
        // same object.
        const auto system = std::static_pointer_cast<ExternalMetalRenderingSystemInternal>(weakSystem.lock());
        if (system && system->isConnected() && system->_renderer) {
            system->_renderer->update();
        }
    };
}

std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)>
ExternalMetalRenderingSystemInternal::getExternalDrawHandler() {
    std::weak_ptr<RenderingSystemInternal> weakSystem = weak_from_this();
    return [weakSystem](std::shared_ptr<MTLRenderCommandEncoder> encoder) {
        const auto system = std::static_pointer_cast<ExternalMetalRenderingSystemInternal>(weakSystem.lock());
        if (system && system->isConnected() && system->_renderer) {
            system->_renderer->draw(std::move(encoder));
        }
    };
}

}  // namespace ovrix::apple
