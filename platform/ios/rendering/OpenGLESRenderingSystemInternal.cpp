/*
 * Builds and holds the OpenGL ES pieces of a rendering system: the video camera system with its
 * connector, a camera-frame renderer made at each connect, and the plug-in module set. The
 * renderer's data source reads the camera system's frame storage, so frames reach it only if
 * createVideoCameraSystem ran before connect.
 */
#include "platform/ios/rendering/OpenGLESRenderingSystemInternal.h"

#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLES.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESConnector.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRenderer.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRendererDataSource.h"
#include "platform/ios/camera/textures/OpenGLESManagedCameraFrameConverter.h"
#include "platform/ios/rendering/gles/OpenGLESRenderingParametersInternal.h"
#include "sdk/runtime/camera/RenderableCameraFrameBucketInternal.h"
#include "sdk/runtime/parameters/TrackingParameters.h"
#include "sdk/runtime/plugins/OpenGLESRenderingPluginModule.h"

#include <utility>

namespace ovrix::ios {

OpenGLESRenderingSystemInternal::OpenGLESRenderingSystemInternal(sdk::OpenGLESRenderingAPI api)
    : apple::RenderingSystemInternal(convertOpenGLESRenderingAPI(api)) {}

OpenGLESRenderingSystemInternal::~OpenGLESRenderingSystemInternal() = default;

sdk::RenderingAPI OpenGLESRenderingSystemInternal::convertOpenGLESRenderingAPI(sdk::OpenGLESRenderingAPI api) {
    // Only OpenGLES2 maps to OpenGL ES 2; every other value maps to OpenGL ES 3.
    return api == sdk::OpenGLESRenderingAPI::OpenGLES2 ? sdk::RenderingAPI::OpenGLES2 : sdk::RenderingAPI::OpenGLES3;
}

sdk::OpenGLESRenderingAPI OpenGLESRenderingSystemInternal::getOpenGLESRenderingAPI() {
    // The API is read from the derived class's parameters on every call, not from the value given
    // at construction.
    return getOpenGLESRenderingParametersInternal().getOpenGLESRenderingAPI();
}

std::shared_ptr<OXVideoCameraSystem> OpenGLESRenderingSystemInternal::createVideoCameraSystem(
    apple::AppleSystemResourceManager&) {
    // The connector is made first and kept here because the camera system takes it as its
    // delegate; a second call replaces both.
    _videoCameraSystemConnector = std::make_shared<OXVideoCameraSystemOpenGLESConnector>();
    _videoCameraSystem = OXVideoCameraSystemOpenGLES::initWithDelegate(_videoCameraSystemConnector);
    return _videoCameraSystem;
}

std::shared_ptr<universal_sdk::ManagedCameraFrameConverter>
OpenGLESRenderingSystemInternal::createManagedCameraFrameConverter() {
    return std::make_shared<OpenGLESManagedCameraFrameConverter>(getOpenGLESRenderingAPI());
}

std::unique_ptr<universal_sdk::CameraFrameRendererDataSource>
OpenGLESRenderingSystemInternal::createDefaultCameraFrameRendererDataSource(sdk::RuntimeParameters& runtime,
                                                                           sdk::CameraParameters& camera) {
    std::shared_ptr<OXCameraFrameStorage> storage;
    // Storage stays null when there is no video camera system yet or it has no frame renderer; the
    // data source is made over null anyway.
    if (_videoCameraSystem) {
        if (auto renderer = _videoCameraSystem->cameraFrameRenderer()) {
            storage = renderer->cameraFrameStorage();
        }
    }
    return std::make_unique<OpenGLESCameraFrameRendererDataSource>(std::move(storage), camera, runtime);
}

universal_sdk::CameraFrameRenderer* OpenGLESRenderingSystemInternal::getCameraFrameRenderer() {
    return _cameraFrameRenderer.get();
}

void OpenGLESRenderingSystemInternal::connect(sdk::OvrixPlatformComponent&, apple::AppleSystemResourceManager&,
                                              apple::AppleCameraModuleInternal&, sdk::CameraParameters& camera,
                                              sdk::RuntimeParameters& runtime, sdk::TrackingParameters& tracking) {
    // Only addresses are kept, so these parameters must outlive their use by this system.
    _runtime = &runtime;
    _tracking = &tracking;
    // Assigning a new renderer destroys the one from the previous connect.
    _cameraFrameRenderer = std::make_unique<universal_sdk::OpenGLESCameraFrameRenderer>();
    _cameraFrameRenderer->setDataSource(createDefaultCameraFrameRendererDataSource(runtime, camera));
}

void OpenGLESRenderingSystemInternal::disconnect() {
    // The system is marked disconnected before the renderer is told, so its handlers stop first;
    // the renderer object itself is kept.
    setConnected(false);
    if (_cameraFrameRenderer) {
        _cameraFrameRenderer->disconnect();
    }
}

void OpenGLESRenderingSystemInternal::addOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule* module) {
    _modules.add(module);
}

void OpenGLESRenderingSystemInternal::removeOpenGLESRenderingPluginModule(
    sdk::OpenGLESRenderingPluginModule* module) {
    _modules.remove(module);
}

long OpenGLESRenderingSystemInternal::processedFrameId() const {
    return _tracking ? _tracking->getProcessedFrameId() : -1;
}

void OpenGLESRenderingSystemInternal::renderPluginModules() {
    // State is saved before the modules draw and restored after both passes, so their GL changes
    // do not reach camera-frame rendering.
    _stateRestorationHelper.storeCameraFrameRenderingOpenGLStates();
    // One bucket serves every module's startRender and endRender in this pass.
    universal_sdk::RenderableCameraFrameBucketInternal bucket(getInputPluginCameraFrameRingBuffer());
    _modules.renderPass([&](sdk::OpenGLESRenderingPluginModule& module) { module.startRender(bucket); },
                        [&](sdk::OpenGLESRenderingPluginModule& module) { module.endRender(bucket); });
    _stateRestorationHelper.loadCameraFrameRenderingOpenGLStates();
}

}  // namespace ovrix::ios
