/*
 * Owns the iOS platform modules and wires plug-ins into them. The initializer list builds each
 * module from those named before it, together with a system-resource manager and the tracking
 * module's parameters, so it relies on the members' declaration order. Plug-in notices hook a
 * plug-in's camera-frame input into the internal camera and runtime modules and swap the
 * renderer's data source. They also add or remove the plug-in's rendering module for the API the
 * rendering system uses. Managed frames from the core go into the rendering system's input-plugin
 * ring buffer.
 */
#include "platform/ios/component/iOSComponentInternal.h"

#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "platform/ios/component/iOSComponent.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"

namespace ovrix::ios {

// The rendering system creates the video camera system on the shared resource manager and hands it
// to the internal camera module.
iOSComponentInternal::iOSComponentInternal(sdk::iOSComponent& component,
                                           const std::shared_ptr<apple::RenderingSystemInternal>& renderingSystem)
    : _component(component),
      _runtimeModule(component),
      _internalCameraModule(_systemResourceManager, _runtimeModule.getRuntimeParameters(),
                            renderingSystem->createVideoCameraSystem(_systemResourceManager)),
      _cameraModule(component, _internalCameraModule),
      _internalRenderingModule(component, _systemResourceManager, _internalCameraModule, _cameraModule,
                               _runtimeModule.getRuntimeParameters(), _trackingModule.getTrackingParameters(),
                               renderingSystem),
      _renderingModule(component, _internalRenderingModule) {
    // This runs once both camera modules exist, so the public camera parameters can point at the
    // internal iOS ones.
    _cameraModule.getCameraParameters().setInternaliOSCameraParameters(
        _internalCameraModule.getInternaliOSCameraParameters());
}

void iOSComponentInternal::pluginAdded(sdk::Plugin& plugin) {
    // A plug-in without a camera-frame input module still gets its rendering module added below.
    if (sdk::CameraFrameInputPluginModule* input = plugin.getCameraFrameInputPluginModule()) {
        // The three handlers capture `this`; pluginRemoved replaces all of them with empty
        // functions.
        input->registerNotifyNewUnmanagedCameraFrameHandler(
            [this](const sdk::CameraFrame& frame) { _internalCameraModule.forwardExternalCameraFrame(frame); });
        input->registerCameraToSurfaceAngleChangedHandler(
            [this](float angle) { _runtimeModule.cameraToSurfaceAngleChanged(angle); });
        // The error handler comes from the internal camera module seen as
        // AppleCameraModuleInternal.
        input->registerOnPluginCameraErrorHandler(
            static_cast<apple::AppleCameraModuleInternal&>(_internalCameraModule).getExternalErrorHandler());
        // Before the system's first connect there is no renderer yet; it then starts with the
        // source the system gives it.
        if (universal_sdk::CameraFrameRenderer* renderer = renderingSystem().getCameraFrameRenderer()) {
            renderer->setDataSource(renderingSystem().createCameraFrameInputPluginModuleDataSource(
                _runtimeModule.getRuntimeParameters(), _cameraModule.getCameraParameters()));
        }
    }
    addRenderingModuleForPlugin(plugin);
}

void iOSComponentInternal::pluginRemoved(sdk::Plugin& plugin) {
    if (sdk::CameraFrameInputPluginModule* input = plugin.getCameraFrameInputPluginModule()) {
        // The renderer goes back to the default data source before the plug-in's handlers are
        // cleared.
        if (universal_sdk::CameraFrameRenderer* renderer = renderingSystem().getCameraFrameRenderer()) {
            renderer->setDataSource(renderingSystem().createDefaultCameraFrameRendererDataSource(
                _runtimeModule.getRuntimeParameters(), _cameraModule.getCameraParameters()));
        }
        input->registerNotifyNewUnmanagedCameraFrameHandler({});
        input->registerCameraToSurfaceAngleChangedHandler({});
        input->registerOnPluginCameraErrorHandler({});
    }
    removeRenderingModuleForPlugin(plugin);
}

void iOSComponentInternal::managedCameraFrameAvailable(sdk::ManagedCameraFrame& frame) {
    // The frame goes straight into the ring buffer; the component takes no lock of its own.
    renderingSystem().getInputPluginCameraFrameRingBuffer().newCameraFrameAvailable(frame);
}

void iOSComponentInternal::addRenderingModuleForPlugin(sdk::Plugin& plugin) {
    apple::RenderingSystemInternal& system = renderingSystem();
    const sdk::RenderingAPI api = system.getRenderingAPI();
    // OpenGL ES 2 and 3 both use the OpenGL ES module; any other API value adds nothing.
    if (api == sdk::RenderingAPI::OpenGLES2 || api == sdk::RenderingAPI::OpenGLES3) {
        if (sdk::OpenGLESRenderingPluginModule* module = plugin.getOpenGLESRenderingPluginModule()) {
            system.addOpenGLESRenderingPluginModule(module);
        }
    } else if (api == sdk::RenderingAPI::Metal) {
        if (sdk::MetalRenderingPluginModule* module = plugin.getMetalRenderingPluginModule()) {
            system.addMetalRenderingPluginModule(module);
        }
    }
}

void iOSComponentInternal::removeRenderingModuleForPlugin(sdk::Plugin& plugin) {
    apple::RenderingSystemInternal& system = renderingSystem();
    const sdk::RenderingAPI api = system.getRenderingAPI();
    // Removal uses the API the system reports now, just as the add did.
    if (api == sdk::RenderingAPI::OpenGLES2 || api == sdk::RenderingAPI::OpenGLES3) {
        if (sdk::OpenGLESRenderingPluginModule* module = plugin.getOpenGLESRenderingPluginModule()) {
            system.removeOpenGLESRenderingPluginModule(module);
        }
    } else if (api == sdk::RenderingAPI::Metal) {
        if (sdk::MetalRenderingPluginModule* module = plugin.getMetalRenderingPluginModule()) {
            system.removeMetalRenderingPluginModule(module);
        }
    }
}

}  // namespace ovrix::ios
