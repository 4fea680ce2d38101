/*
 * Owns the Metal rendering system's render loop. Connect rebuilds the camera-frame rendering over
 * the resource manager's Metal device, queue and pixel format, then builds a fresh
 * InternalMetalRenderer over that context with the data source's handlers. The lifecycle calls,
 * the frame rate and the view and image requests go to that renderer, and each does nothing,
 * returns nil or succeeds while there is none. The preferred frame rate is kept in the rendering
 * parameters, so each renderer a connect builds is given it.
 */
#include "platform/ios/rendering/InternalMetalRenderingSystemInternal.h"

#include "platform/compat/uikit/UIImage.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/rendering/InternalMetalRenderer.h"
#include "platform/ios/rendering/OXMetalRenderTarget.h"
#include "platform/ios/rendering/OXMetalView.h"

#include <stdexcept>
#include <utility>

namespace ovrix::apple {

InternalMetalRenderingSystemInternal::InternalMetalRenderingSystemInternal(
    unsigned preferredFramesPerSecond, std::shared_ptr<sdk::InternalMetalRenderingDataSource> dataSource)
    : _dataSource(std::move(dataSource)) {
    // Checked in the body, after the member has been moved in, because connect dereferences the
    // data source to fetch its handlers.
    if (!_dataSource) {
        throw std::invalid_argument("An internal Metal rendering system needs a data source.");
    }
    _parameters.setActiveRenderingAPI(sdk::RenderingAPI::Metal);
    _parameters.setPreferredFramesPerSecond(preferredFramesPerSecond);
}

// The renderer (a member of this class) and its render loop go before the base's context.
InternalMetalRenderingSystemInternal::~InternalMetalRenderingSystemInternal() = default;

void InternalMetalRenderingSystemInternal::connect(sdk::OvrixPlatformComponent& component,
                                                   AppleSystemResourceManager& manager, AppleCameraModuleInternal&,
                                                   sdk::CameraParameters& camera, sdk::RuntimeParameters& runtime,
                                                   sdk::TrackingParameters& tracking) {
    // Marked disconnected while the renderer and context are replaced, and connected again only
    // once the new renderer has its frame rate.
    setConnected(false);
    // The old render loop reaches the context that the connect replaces.
    _renderer.reset();
    connectCameraFrameRendering(manager.getMetalDevice(), manager.getMetalCommandQueue(),
                                manager.getMetalPixelFormat(), runtime, camera, tracking);
    _renderer = std::make_shared<InternalMetalRenderer>(component, manager, *getMetalRenderingContext(),
                                                        _dataSource->getInternalUpdateHandler(),
                                                        _dataSource->getInternalDrawHandler());
    // A new renderer holds its default rate, so the kept rate is passed on; since it is not
    // started yet, this only stores the rate and restarts nothing.
    _renderer->setPreferredFramesPerSecond(_parameters.getPreferredFramesPerSecond());
    setConnected(true);
}

sdk::CallStatus InternalMetalRenderingSystemInternal::start() {
    return _renderer ? _renderer->start() : sdk::CallStatus::Success();
}

void InternalMetalRenderingSystemInternal::resume() {
    if (_renderer) {
        _renderer->resume();
    }
}

void InternalMetalRenderingSystemInternal::suspend() {
    if (_renderer) {
        _renderer->suspend();
    }
}

void InternalMetalRenderingSystemInternal::stop() {
    if (_renderer) {
        _renderer->stop();
    }
}

void InternalMetalRenderingSystemInternal::setPreferredFramesPerSecond(unsigned framesPerSecond) {
    _parameters.setPreferredFramesPerSecond(framesPerSecond);
    if (_renderer) {
        _renderer->setPreferredFramesPerSecond(framesPerSecond);
    }
}

std::shared_ptr<OXMetalView> InternalMetalRenderingSystemInternal::getMetalView() {
    return _renderer ? _renderer->getMetalView() : nullptr;
}

void InternalMetalRenderingSystemInternal::captureImage(std::function<void(UIImage*)> handler) {
    if (!_renderer || !handler) {
        return;
    }
    // The adapter hands the handler a raw image pointer, which stays valid while the handler runs
    // because the lambda's shared pointer holds the image.
    _renderer->getMetalRenderTarget()->captureImage(
        [handler = std::move(handler)](std::shared_ptr<UIImage> image) { handler(image.get()); });
}

}  // namespace ovrix::apple
