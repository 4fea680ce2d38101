#pragma once

// The camera source of the ARKit plug-in: each ARKit frame's image becomes one camera frame of
// the SDK core, copied tightly packed (luma rows, then interleaved chroma rows, no padding) into
// a pooled chunk that goes back to the pool when the core's synchronous consumers have returned.
// The frame carries the camera's intrinsics (read once per frame size) and its pose turned into
// the SDK's axes, with the frame's time in nanoseconds.
//
// A frame the core could not use is not delivered (its id is skipped): no image or fewer than
// two planes, no camera, intrinsics with a focal length that is not positive, odd sizes or a
// chroma plane that is not half the luma plane each way, a buffer that cannot be locked, or all
// five chunks still held by consumers. A frame whose time is not finite or beyond what a frame
// time holds in nanoseconds (about 9.2e9 s) is not delivered either, with a log line. A frame
// of another size than the previous one starts a new pool and reads the intrinsics again.
//
// Threads: updateFrameData on the update thread only; a chunk may go back from any thread.

#include "common/camera/CameraFramePlane.h"
#include "common/core/DynamicPoolContainer.h"
#include "common/core/Error.h"
#include "common/math/Matrix4.h"
#include "platform/compat/simd/simd.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

class ARFrame;

namespace ovrix::ios {

class ARKitCameraFrameInputPluginModuleLifecycleObserver;

class ARKitCameraFrameInputPluginModule : public ovrix::sdk::CameraFrameInputPluginModule {
public:
    static constexpr std::size_t kMaximumChunkCount = 5;

    explicit ARKitCameraFrameInputPluginModule(ARKitCameraFrameInputPluginModuleLifecycleObserver& observer);
    ~ARKitCameraFrameInputPluginModule() override;

    // Copies and delivers one frame; once per update tick.
    void updateFrameData(long frameId, const ARFrame* frame);

    void onCameraReleased() override;
    void onCameraReleaseFailed(const ovrix::sdk::Error& error) override;
    void pauseCameraFrameUpdates() override;
    void resumeCameraFrameUpdates() override;

    // The plug-in gives the camera back to the core.
    void releaseCamera();
    // A session failure, for the core.
    void cameraError(const ovrix::sdk::Error& error);

    // The pose the core gets for a camera-to-world transform: Rz(90) Rx(90) T Rx(180).
    static ovrix::sdk::Matrix4 devicePose(const simd_float4x4& cameraTransform);

private:
    using Pool = ovrix::common_code::DynamicPoolContainer<uint8_t>;

    ARKitCameraFrameInputPluginModuleLifecycleObserver& _observer;
    std::unique_ptr<Pool> _pool;
    std::size_t _poolWidth = 0;
    std::size_t _poolHeight = 0;
    std::unique_ptr<simd_float3x3> _intrinsics;
    std::vector<ovrix::sdk::CameraFramePlane> _planes;
};

}  // namespace ovrix::ios
