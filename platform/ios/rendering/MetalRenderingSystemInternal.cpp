/*
 * Holds the Metal rendering system's camera-frame rendering: the video camera system and its
 * connector, a rendering context over a device, queue and pixel format, the camera-frame renderer
 * over that context, and the plug-in module list. connectCameraFrameRendering replaces the context
 * and the renderer together. Render draws the camera image for the processed frame id, then runs
 * each module's start and end around a pass with the context's encoder.
 */
#include "platform/ios/rendering/MetalRenderingSystemInternal.h"

#include "platform/ios/camera/textures/MetalCameraFrameRenderer.h"
#include "platform/ios/camera/textures/MetalCameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/MetalManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetal.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetalConnector.h"
#include "platform/ios/camera/textures/frames/MetalRenderingContext.h"
#include "sdk/runtime/camera/RenderableCameraFrameBucketInternal.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/runtime/plugins/MetalRenderingObjects.h"
#include "sdk/runtime/plugins/MetalRenderingPluginModule.h"

#include <utility>

namespace ovrix::apple {

MetalRenderingSystemInternal::MetalRenderingSystemInternal() : RenderingSystemInternal(sdk::RenderingAPI::Metal) {}

MetalRenderingSystemInternal::~MetalRenderingSystemInternal() = default;

std::shared_ptr<OXVideoCameraSystem> MetalRenderingSystemInternal::createVideoCameraSystem(
    AppleSystemResourceManager& manager) {
    // The connector is kept next to the camera system, which gets it as its delegate; each call
    // replaces both.
    _videoCameraSystemConnector = std::make_shared<OXVideoCameraSystemMetalConnector>(&manager);
    _videoCameraSystem = OXVideoCameraSystemMetal::initWithDelegate(_videoCameraSystemConnector);
    return _videoCameraSystem;
}

std::shared_ptr<universal_sdk::ManagedCameraFrameConverter>
MetalRenderingSystemInternal::createManagedCameraFrameConverter() {
    // Before any context exists, the converter is given a null device.
    return std::make_shared<MetalManagedCameraFrameConverter>(_context ? _context->getDevice() : nullptr);
}

std::unique_ptr<universal_sdk::CameraFrameRendererDataSource>
MetalRenderingSystemInternal::createDefaultCameraFrameRendererDataSource(sdk::RuntimeParameters& runtime,
                                                                        sdk::CameraParameters& camera) {
    std::shared_ptr<OXCameraFrameStorage> storage;
    // The storage stays null when there is no camera system, or when it has no frame renderer yet;
    // the data source is built either way.
    if (_videoCameraSystem) {
        if (auto renderer = _videoCameraSystem->cameraFrameRenderer()) {
            storage = renderer->cameraFrameStorage();
        }
    }
    return std::make_unique<MetalCameraFrameRendererDataSource>(std::move(storage), camera, runtime);
}

universal_sdk::CameraFrameRenderer* MetalRenderingSystemInternal::getCameraFrameRenderer() {
    return _cameraFrameRenderer.get();
}

void MetalRenderingSystemInternal::connectCameraFrameRendering(std::shared_ptr<MTLDevice> device,
                                                               std::shared_ptr<MTLCommandQueue> queue,
                                                               MTLPixelFormat pixelFormat,
                                                               sdk::RuntimeParameters& runtime,
                                                               sdk::CameraParameters& camera,
                                                               sdk::TrackingParameters& tracking) {
    // The old renderer refers to the old context: it goes first.
    _cameraFrameRenderer.reset();
    _context = std::make_unique<sdk::MetalRenderingContext>(std::move(device), std::move(queue), pixelFormat);
    // Only a pointer is kept, so the tracking parameters must outlive this system or last until
    // the next connect.
    _tracking = &tracking;
    _cameraFrameRenderer = std::make_unique<MetalCameraFrameRenderer>(*_context);
    // The renderer is reset before the new context and built after it, so a non-null renderer
    // always has a live context, which render relies on when it reads the context.
    _cameraFrameRenderer->setDataSource(createDefaultCameraFrameRendererDataSource(runtime, camera));
}

void MetalRenderingSystemInternal::disconnect() {
    setConnected(false);
    if (_cameraFrameRenderer) {
        _cameraFrameRenderer->disconnect();
    }
}

void MetalRenderingSystemInternal::render() {
    // Both are set only by connectCameraFrameRendering, so this returns before the first connect;
    // disconnect keeps both, so frames still draw after it.
    if (!_cameraFrameRenderer || !_tracking) {
        return;
    }
    _cameraFrameRenderer->render(_tracking->getProcessedFrameId(), false);
    const sdk::MetalRenderingObjects objects(_context->getDevice(), _context->getRenderCommandEncoder(),
                                             _context->getPixelFormat());
    // The bucket wraps the input plug-in camera-frame ring buffer, and each module's start and end
    // in this pass share it with the same rendering objects.
    universal_sdk::RenderableCameraFrameBucketInternal bucket(getInputPluginCameraFrameRingBuffer());
    _modules.renderPass([&](sdk::MetalRenderingPluginModule& module) { module.startRender(objects, bucket); },
                        [&](sdk::MetalRenderingPluginModule& module) { module.endRender(objects, bucket); });
}

void MetalRenderingSystemInternal::addMetalRenderingPluginModule(sdk::MetalRenderingPluginModule* module) {
    _modules.add(module);
}

void MetalRenderingSystemInternal::removeMetalRenderingPluginModule(sdk::MetalRenderingPluginModule* module) {
    _modules.remove(module);
}

std::shared_ptr<OXVideoCameraSystemMetal> MetalRenderingSystemInternal::getVideoCameraSystem() const {
    return _videoCameraSystem;
}

}  // namespace ovrix::apple
