#pragma once

// What the processing step's tests feed the engine service and read from it: deliveries of grey
// camera frames, a receiver that keeps a copy of every state, and a tracker that lets the test
// act while it runs.

#include "common/camera/ManagedCameraFrame.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/image_tracking/State.h"
#include "engine/service/UpdateCallback.h"
#include "tests/engine/service/support/ServiceDoubles.h"
#include "tests/engine/service/support/ServiceScene.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// One grey frame of width x height with id `id`, as the camera delivers it.
inline std::vector<ovrix::sdk::ManagedCameraFrame> greyDelivery(int width, int height, long id) {
    PlaneBytes plane;
    plane.bytes.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
    for (std::size_t i = 0; i < plane.bytes.size(); ++i) {
        plane.bytes[i] = static_cast<unsigned char>(i % 251);
    }
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    return {deliveredFrame({plane}, pinholeMetadata(width, height, w, 0.5f * w, 0.5f * h, ColorSpace::Grayscale), id)};
}

// Keeps a copy of every state it receives; `during` runs inside the callback, with the state.
class StateRecorder : public UpdateCallback {
public:
    void PaviskIr_onUpdate(State& state) override {
        states.push_back(state);
        if (during) {
            during(state);
        }
    }

    std::vector<State> states;
    std::function<void(State&)> during;
};

// A recording tracker named `name` (its state's target name too) that calls `onRun` with the
// frames it runs on.
class HookTracker : public RecordingTracker {
public:
    HookTracker(std::string tag, std::string name, std::int64_t datasetId, std::vector<std::string>& journal)
        : RecordingTracker(std::move(tag), TrackerType::ImageTarget, datasetId, true, journal) {
        trackerName = name;
        state.targetProperties.name = std::move(name);
        state.isTracked = true;
    }
    bool run(MultiFrame& frames) override {
        RecordingTracker::run(frames);
        if (onRun) {
            onRun(frames);
        }
        return active;
    }

    std::function<void(MultiFrame&)> onRun;
};

// Leaves the process-wide tracking mask and configuration as a fresh process has them.
inline void forgetProcessWideStepState() {
    SharedTrackingData& shared = SharedTrackingData::get_instance();
    shared.mask = Image<unsigned char>();
    shared.region = {};
    ConfigurationStore::reset();
}

}  // namespace keldra::test
