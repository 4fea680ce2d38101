/*
 * Assembles a rendering system inside the modules a platform component would give it. The
 * constructor links the runtime, camera and tracking parameters to their internal halves first,
 * then builds the video camera system, camera module, internal rendering module and iOS rendering
 * module, each from those before it. connect and disconnect drive the rendering module against the
 * runtime bridge. The destructor disconnects when needed and detaches the camera-frame data
 * source.
 */
#include "tests/platform/ios/support/RenderingSystemRig.h"

#include "common/camera/ColorSpace.h"
#include "platform/ios/camera/textures/CameraFrameRenderer.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"
#include "tests/platform/ios/support/CameraFrameRendererFixtures.h"

#include <cstddef>
#include <utility>
#include <vector>

namespace ovrix::test {

RenderingSystemRig::RenderingSystemRig(std::shared_ptr<apple::RenderingSystemInternal> renderingSystem)
    : system(std::move(renderingSystem)) {
    // The links come first because the modules built below are given these parameter objects.
    component.runtime.getRuntimeParameters().setInternalRuntimeParameters(&bridge.getInternalRuntimeParameters());
    component.camera.getCameraParameters().setInternalCameraParameters(&cameraInternal);
    tracking.setInternalTrackingParameters(&trackingInternal);
    videoCameraSystem = system->createVideoCameraSystem(manager);
    appleCamera = std::make_unique<apple::AppleCameraModuleInternal>(manager, videoCameraSystem);
    renderingInternal = std::make_unique<apple::AppleRenderingModuleInternal>(
        component, manager, *appleCamera, component.camera, component.runtime.getRuntimeParameters(), tracking,
        system);
    rendering = std::make_unique<ios::iOSRenderingModule>(component, *renderingInternal);
}

RenderingSystemRig::~RenderingSystemRig() {
    if (_connected) {
        disconnect();
    }
    // A test may keep the system beyond the rig: its camera-frame data source, which refers to
    // the rig's parameters, goes now.
    if (universal_sdk::CameraFrameRenderer* renderer = system->getCameraFrameRenderer()) {
        renderer->setDataSource(nullptr);
    }
}

void RenderingSystemRig::connect() {
    // The runtime module must have the bridge as its interface before the rendering module
    // connects through it.
    component.runtime.setRuntimeInterface(&bridge);
    rendering->connect(&bridge);
    _connected = true;
}

void RenderingSystemRig::disconnect() {
    rendering->disconnect(&bridge);
    _connected = false;
}

void RenderingSystemRig::useInputPluginFrame(sdk::Size<int> size, std::uint8_t grey) {
    cameraInternal.setCameraFrameSize(size);
    deliverManagedFrame(system->getInputPluginCameraFrameRingBuffer(), 1, sdk::ColorSpace::Rgba, size,
                        {std::vector<std::uint8_t>(static_cast<std::size_t>(size.width * size.height * 4), grey)});
    // Marks frame 1, the id just delivered, as the processed frame.
    trackingInternal.setProcessedFrameId(1);
    system->getCameraFrameRenderer()->setDataSource(system->createCameraFrameInputPluginModuleDataSource(
        component.runtime.getRuntimeParameters(), component.camera.getCameraParameters()));
}

void RecordingOpenGLESModule::startRender(sdk::RenderableCameraFrameBucket&) {
    // The hook runs before the log entry, so anything it logs comes ahead of "<name> start".
    if (onStart) {
        onStart();
    }
    _log.add(_name + " start");
}

void RecordingMetalModule::startRender(const sdk::MetalRenderingObjects& objects, sdk::RenderableCameraFrameBucket&) {
    if (onStart) {
        onStart(objects);
    }
    _log.add(_name + " start");
}

}  // namespace ovrix::test
