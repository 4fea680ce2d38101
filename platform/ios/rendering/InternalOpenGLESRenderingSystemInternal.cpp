/*
 * Runs the OpenGL ES rendering system's own render loop. Connect drops the old renderer, connects
 * the base's camera-frame rendering, builds an InternalOpenGLESRenderer over the kept OpenGL ES
 * parameters and points the video camera connector at the new target's camera context. Render
 * draws the camera image and the plug-in modules from the render queue. Stop suspends the loop,
 * deletes the camera image's objects with the target's rendering context made current, then stops
 * the loop. Calls made before connect do nothing, return nil or succeed.
 */
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"

#include "platform/compat/uikit/UIImage.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESConnector.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRenderer.h"
#include "platform/ios/rendering/InternalOpenGLESRenderer.h"
#include "platform/ios/rendering/OXEAGLView.h"
#include "platform/ios/rendering/OXOpenGLESRenderTarget.h"
#include "platform/ios/rendering/gles/CurrentEAGLContextHandler.h"

#include <optional>
#include <stdexcept>
#include <utility>

namespace ovrix::ios {

InternalOpenGLESRenderingSystemInternal::InternalOpenGLESRenderingSystemInternal(
    sdk::OpenGLESRenderingAPI api, unsigned preferredFramesPerSecond,
    std::shared_ptr<sdk::InternalOpenGLESRenderingDataSource> dataSource)
    : OpenGLESRenderingSystemInternal(api), _dataSource(std::move(dataSource)), _parameters(api) {
    // Thrown from the body after the member has been moved in; connect dereferences the data
    // source to fetch its handlers.
    if (!_dataSource) {
        throw std::invalid_argument("An internal OpenGL ES rendering system needs a data source.");
    }
    // Kept in the parameters so that the new renderer each connect builds is given it.
    _parameters.getRenderingParametersInternal().setPreferredFramesPerSecond(preferredFramesPerSecond);
}

// The renderer (a member of this class) and its render loop go before the base's camera-frame
// renderer.
InternalOpenGLESRenderingSystemInternal::~InternalOpenGLESRenderingSystemInternal() = default;

void InternalOpenGLESRenderingSystemInternal::connect(sdk::OvrixPlatformComponent& component,
                                                      apple::AppleSystemResourceManager& manager,
                                                      apple::AppleCameraModuleInternal& appleCamera,
                                                      sdk::CameraParameters& camera, sdk::RuntimeParameters& runtime,
                                                      sdk::TrackingParameters& tracking) {
    setConnected(false);
    // The old render loop draws with the camera-frame renderer that the connect replaces.
    _renderer.reset();
    // Runs with no renderer alive, so no frame can draw while the base replaces its camera-frame
    // rendering.
    OpenGLESRenderingSystemInternal::connect(component, manager, appleCamera, camera, runtime, tracking);
    _renderer = std::make_shared<InternalOpenGLESRenderer>(component, manager, _parameters,
                                                           _dataSource->getInternalUpdateHandler(),
                                                           _dataSource->getInternalDrawHandler());
    _renderer->setPreferredFramesPerSecond(_parameters.getRenderingParametersInternal().getPreferredFramesPerSecond());
    if (videoCameraSystemConnector()) {
        // The target is captured by shared pointer, so the connector can still reach its camera
        // context after this renderer is replaced.
        std::shared_ptr<OXOpenGLESRenderTarget> target = _renderer->getOpenGLESRenderTarget();
        videoCameraSystemConnector()->setEAGLContextTransferHandler([target] { return target->camContext(); });
    }
    setConnected(true);
}

sdk::CallStatus InternalOpenGLESRenderingSystemInternal::start() {
    return _renderer ? _renderer->start() : sdk::CallStatus::Success();
}

void InternalOpenGLESRenderingSystemInternal::resume() {
    if (_renderer) {
        _renderer->resume();
    }
}

void InternalOpenGLESRenderingSystemInternal::render() {
    // Nothing is drawn until the base has a camera-frame renderer, and the plug-in modules' pass
    // is skipped along with it.
    if (cameraFrameRenderer() == nullptr) {
        return;
    }
    cameraFrameRenderer()->render(processedFrameId(), false);
    renderPluginModules();
}

void InternalOpenGLESRenderingSystemInternal::suspend() {
    if (_renderer) {
        _renderer->suspend();
    }
}

void InternalOpenGLESRenderingSystemInternal::stop() {
    if (!_renderer) {
        return;
    }
    // No frame may draw with the objects while they are deleted on this thread.
    _renderer->suspend();
    {
        // The optional holds the context handler only around the destroy call, and stays empty
        // when the target has no rendering context.
        std::optional<apple::CurrentEAGLContextHandler> contextScope;
        if (std::shared_ptr<EAGLContext> context = _renderer->getOpenGLESRenderTarget()->renderingContext()) {
            contextScope.emplace(std::move(context), false);
        }
        cameraFrameRenderer()->destroy();
    }
    // Stopping comes last, so the target drops its contexts only after the camera image's objects
    // are gone.
    _renderer->stop();
}

// Stored even before connect; a started renderer restarts its loop at the new rate.
void InternalOpenGLESRenderingSystemInternal::setPreferredFramesPerSecond(unsigned framesPerSecond) {
    _parameters.getRenderingParametersInternal().setPreferredFramesPerSecond(framesPerSecond);
    if (_renderer) {
        _renderer->setPreferredFramesPerSecond(framesPerSecond);
    }
}

std::shared_ptr<OXEAGLView> InternalOpenGLESRenderingSystemInternal::getEAGLView() {
    return _renderer ? _renderer->getEAGLView() : nullptr;
}

std::shared_ptr<EAGLContext> InternalOpenGLESRenderingSystemInternal::getCurrentContext() {
    // The target's rendering context, not the camera context handed to the connector.
    return _renderer ? _renderer->getOpenGLESRenderTarget()->renderingContext() : nullptr;
}

void InternalOpenGLESRenderingSystemInternal::captureImage(std::function<void(UIImage*)> handler) {
    if (!_renderer || !handler) {
        return;
    }
    _renderer->getOpenGLESRenderTarget()->captureImage(
        [handler = std::move(handler)](std::shared_ptr<UIImage> image) { handler(image.get()); });
}

}  // namespace ovrix::ios
