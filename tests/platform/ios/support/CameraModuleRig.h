#pragma once

// The Apple camera module over the capture rig with a real video camera system of either API:
// a back and a front camera of 1280 x 720 '420v', samples delivered by hand, every luma byte of
// sample n set to lumaOfSample(n) and every chroma byte to 128. The OpenGL ES system copies in a
// camera context of its own; the Metal one on the resources' default device.

#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/AppleSystemResourceManager.h"
#include "platform/ios/camera/AppleCameraModuleInternal.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemMetalConnector.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESConnector.h"
#include "tests/platform/ios/support/CaptureRigFixture.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

namespace ovrix::test {

enum class CameraSystemApi { OpenGLES, Metal };

const char* apiName(CameraSystemApi api);

class CameraModuleRig : public CaptureRigFixture {
protected:
    void TearDown() override;

    static std::uint8_t lumaOfSample(std::size_t index) { return static_cast<std::uint8_t>(40 + index % 100); }

    // The rig's cameras (of width x height) and frame source, the system and the module; false
    // (with the reason in `skipReason`) where no OpenGL ES context can be made.
    bool build(CameraSystemApi api, bool manualDelivery = true, int width = 1280, int height = 720);
    // Module, system and resources gone, the rig emptied for the next case.
    void demolish();

    dispatch_queue_t captureQueue() const;
    void flushCaptureQueue() const;
    // start() and the capture queue flushed: the session runs when it could start.
    void startAndWait(std::function<void(bool)> completion = nullptr);
    void stopAndWait(std::function<void(bool)> completion = nullptr);
    void moveCamera(AVCaptureDevicePosition position);

    // The first luma texel of the storage frame of that id (OpenGL ES: read back in the camera
    // context, which must be current nowhere else; Metal: only from a ready frame).
    std::optional<int> storageLumaTexel(std::int64_t frameId);

    CameraSystemApi api = CameraSystemApi::Metal;
    std::string skipReason;
    std::shared_ptr<EAGLContext> cameraContext;
    std::unique_ptr<apple::AppleSystemResourceManager> resources;
    std::shared_ptr<OXVideoCameraSystemOpenGLESConnector> glesConnector;
    std::shared_ptr<OXVideoCameraSystemMetalConnector> metalConnector;
    std::shared_ptr<OXVideoCameraSystem> system;
    std::unique_ptr<apple::AppleCameraModuleInternal> module;
};

}  // namespace ovrix::test
