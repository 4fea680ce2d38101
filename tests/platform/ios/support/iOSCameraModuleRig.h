#pragma once

// The iOS camera module as the platform component builds it, over the capture rig: the internal
// module over a recording video camera system, the module over a bare platform component, a
// camera bridge set and connected, and runtime values (surface size, angle) the test sets. Each
// case starts with a 64-bit processor, the start's main screen, camera access granted, samples
// delivered by hand; it ends with all of them put back.
//
// The standard cameras: a back camera with '420f' and '420v' formats 640x480@30, 1280x720@30,
// 1280x720@60, 1920x1080@30, 2592x1936@30 and a '420f'-only 1920x1440@30; a front camera with
// '420f' and '420v' 640x480@30 and 1280x720@30.

#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/camera/iOSCameraModuleInternal.h"
#include "sdk/runtime/bridges/UniversalCameraInterface.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "tests/platform/ios/support/CaptureEventLog.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"
#include "tests/platform/ios/support/VideoCameraDoubles.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ovrix::test {

// A platform component with no modules of its own: the camera module's base needs one.
class BareComponent : public sdk::OvrixPlatformComponent {
public:
    void connect(universal_sdk::PlatformRuntimeInterface*, universal_sdk::UniversalCameraInterface*) override {}
    void disconnect(universal_sdk::PlatformRuntimeInterface*) override {}
};

class iOSCameraModuleRig : public CaptureRigFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // A format of the given subtype (both subtypes when `both`), of width x height up to `rate`.
    static void addFormat(compat::CaptureRig::Device& device, int32_t width, int32_t height, double rate,
                          bool both = true);
    static compat::CaptureRig::Device standardBack();
    static compat::CaptureRig::Device standardFront();
    static void addStandardCameras();

    // Module, bridge and all; `connect` false leaves the module unconnected.
    void build(bool connect = true);
    void demolish();

    // The record the search finds, or null (the error in `lastError`).
    ios::iOSCamera* find(sdk::CameraPosition position, sdk::CameraResolution resolution, sdk::CameraFrameRate rate,
                         sdk::CameraResolutionMatchMode mode);
    // The back camera's record, 1280x720@30 exactly, made active.
    ios::iOSCamera* activateBack();

    dispatch_queue_t captureQueue() const;
    void flushCaptureQueue() const;
    // The Apple module's start with the capture queue flushed after it.
    void startCapture();
    void stopCapture();

    // The bridge's camera frame size, as a frame's metadata would set it.
    void setFrameSize(int width, int height);

    const std::shared_ptr<CaptureEventLog> log = std::make_shared<CaptureEventLog>();
    std::shared_ptr<RecordingVideoCameraSystem> system;
    std::unique_ptr<apple::AppleSystemResourceManager> resources;
    universal_sdk::RuntimeParametersInternal runtimeInternal;
    sdk::RuntimeParameters runtime;
    std::unique_ptr<ios::iOSCameraModuleInternal> internal;
    std::unique_ptr<BareComponent> component;
    std::unique_ptr<ios::iOSCameraModule> module;
    std::unique_ptr<universal_sdk::UniversalCameraInterface> bridge;
    std::unique_ptr<sdk::Error> lastError;
};

}  // namespace ovrix::test
