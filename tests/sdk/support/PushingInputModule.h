#pragma once

// A camera-frame input module for end-to-end tests: the test pushes frames through it as a
// plug-in's own camera would, and reads what the SDK told it about the platform camera.

#include "common/camera/CameraFrame.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"

#include <atomic>
#include <vector>

namespace ovrix::test {

class PushingInputModule : public sdk::CameraFrameInputPluginModule {
public:
    explicit PushingInputModule(bool requestsCameraFrameRendering = false)
        : CameraFrameInputPluginModule(requestsCameraFrameRendering) {}

    void onCameraReleased() override { _released.fetch_add(1); }
    void onCameraReleaseFailed(const sdk::Error& /*error*/) override { _releaseFailures.fetch_add(1); }

    // Into the SDK through the handlers it installed; nothing without them.
    void push(const sdk::CameraFrame& frame) const { notifyNewUnmanagedCameraFrameToSDK(frame); }
    void push(const std::vector<sdk::CameraFrame>& frames) const { notifyNewUnmanagedCameraFramesToSDK(frames); }

    int releasedCount() const { return _released.load(); }
    int releaseFailedCount() const { return _releaseFailures.load(); }

private:
    std::atomic<int> _released{0};
    std::atomic<int> _releaseFailures{0};
};

}  // namespace ovrix::test
