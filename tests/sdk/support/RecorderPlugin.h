#pragma once

// A plug-in that records what the SDK hands it, for end-to-end tests: every camera delivery
// (the front frame's id, size, camera type and first byte, read during the call, and how many
// frames came together), every motion sample, every update tick's results, and its own
// lifecycle. Safe to read from the test's thread while the SDK calls it on others.

#include "common/math/Matrix4.h"
#include "sdk/runtime/plugins/Plugin.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::test {

struct RecordedFrame {
    long id = -1;
    int width = 0;
    int height = 0;
    int cameraType = -1;
    // The first byte of the first plane, read during the delivery; -1 without pixels.
    int firstByte = -1;
    // Frames of the delivery.
    size_t deliveredTogether = 0;
};

struct RecordedUpdate {
    size_t imageTargets = 0;
    size_t objectTargets = 0;
    size_t instantTargets = 0;
    size_t initializationPoses = 0;
    size_t planes = 0;
    sdk::Matrix4 viewMatrix;
};

using MotionSample = std::array<float, 16>;

class RecorderPlugin : public sdk::Plugin {
public:
    explicit RecorderPlugin(std::string identifier = "recorder");

    void initialize(const std::string& temporaryDirectory, sdk::PluginParameterCollection& parameters) override;
    void pause() override;
    void resume(unsigned int argument) override;
    void destroy() override;
    void cameraFrameAvailable(sdk::ManagedCameraFrame& frame) override;
    void cameraFramesAvailable(std::vector<sdk::ManagedCameraFrame>& frames) override;
    void deviceRotationEventAvailable(const sdk::DeviceRotationEvent& event) override;
    void deviceOrientationEventAvailable(const sdk::DeviceOrientationEvent& event) override;
    void prepareUpdate() override;
    void update(const sdk::RecognizedTargetsBucket& bucket) override;

    // Installs a module of the plug-in (before it is added).
    using Plugin::setCameraFrameInputPluginModule;
    using Plugin::setDeviceMotionInputPluginModule;

    std::vector<RecordedFrame> frames() const;
    std::vector<long> frameIds() const;
    std::vector<MotionSample> rotations() const;
    std::vector<MotionSample> orientations() const;
    std::vector<RecordedUpdate> updates() const;
    // "initialize <directory>", "resume <argument>", "pause", "destroy", in order.
    std::vector<std::string> lifecycle() const;
    size_t prepareCount() const;

    // Waits until `count` frames in all were recorded, at most `limit`; false when they did not
    // come.
    bool waitForFrames(size_t count, std::chrono::seconds limit = std::chrono::seconds(60)) const;

    // Runs in every prepareUpdate, on the update thread (an input plug-in delivers from there).
    std::function<void()> onPrepareUpdate;

private:
    mutable std::mutex _mutex;
    mutable std::condition_variable _frameArrived;
    // Guarded by _mutex.
    std::vector<RecordedFrame> _frames;
    std::vector<MotionSample> _rotations;
    std::vector<MotionSample> _orientations;
    std::vector<RecordedUpdate> _updates;
    std::vector<std::string> _lifecycle;
    size_t _prepareCount = 0;
};

}  // namespace ovrix::test
