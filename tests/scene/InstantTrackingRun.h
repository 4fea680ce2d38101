#pragma once

// An app that tracks its surroundings with an instant tracker, as the end-to-end tests run it:
// the public SDK object over the generic platform component, an instant tracker reporting to
// an InstantEventRecorder, and a render loop pushing rendered frames of the floor-and-box scene
// into the component's camera module, each followed by update and draw.

#include "engine/foundation/RandomStream.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/InstantEventRecorder.h"
#include "tests/scene/SceneFrame.h"
#include "tests/scene/SceneRenderer.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ovrix::sdk {
class DeviceRotationEvent;
class InstantTracker;
class OvrixUniversalSDK;
class UniversalComponent;
}  // namespace ovrix::sdk

namespace ovrix::test {

class InstantTrackingRun {
public:
    struct Setup {
        std::string workDirectory;
        GreyImage floor;
        GreyImage box;
        // Metres between the camera and the floor, as the app tells the tracker.
        float deviceHeight = 1.1f;
        bool planeDetection = false;
        // Runs the engine's background work inline (SynchronousEngine.h).
        bool synchronousEngine = true;
        // The engine's random draws on the run's thread (its parts seeded as they are made, and
        // with the synchronous engine its inline work) come from this seed: a run's outcome is
        // the same in every process.
        std::uint32_t seed = 1;
    };

    explicit InstantTrackingRun(Setup setup);
    ~InstantTrackingRun();
    InstantTrackingRun(const InstantTrackingRun&) = delete;
    InstantTrackingRun& operator=(const InstantTrackingRun&) = delete;

    // Starts the SDK and makes the tracker; false with `error` set when one of them fails.
    bool start(std::string& error);
    // Pushes the device's rotation at `shot`, renders it, pushes it as frame `tick` and ticks
    // the SDK once.
    void step(int tick, const Shot& shot);
    // Asks the tracker to start tracking on the current frame.
    void requestTracking();
    // Saves the tracked map to `path`, ticking the loop on `shot` until the answer comes (at
    // most a minute); false with `error` set when it failed or did not come.
    bool save(const std::string& path, int& tick, const Shot& shot, std::string& error);
    // Asks the tracker to restore the map saved at `path` (without expanding it).
    bool load(const std::string& path, std::string& error);
    // Whether the load was answered, and how.
    bool loadAnswered() const { return _loadAnswered->load(); }
    bool loadSucceeded() const { return _loadSucceeded->load(); }

    InstantEventRecorder& recorder() { return *_recorder; }
    sdk::UniversalComponent& component() { return *_component; }
    sdk::InstantTracker& tracker() { return *_tracker; }
    const PinholeCamera& camera() const { return _renderer.camera(); }
    const std::vector<Surface>& surfaces() const { return _renderer.surfaces(); }

private:
    static sdk::DeviceRotationEvent rotationEvent(const Pose& pose);

    Setup _setup;
    // Bound on the thread that made the run for its whole life (runs end in the reverse order of
    // their making, as bindings must).
    RandomStream _random;
    RandomStream::Binding _randomBinding{_random};
    SceneRenderer _renderer;
    SceneFrame _frame;
    std::shared_ptr<InstantEventRecorder> _recorder;
    std::shared_ptr<sdk::UniversalComponent> _component;
    std::unique_ptr<sdk::OvrixUniversalSDK> _sdk;
    std::shared_ptr<sdk::InstantTracker> _tracker;
    // Shared with the answers, which may come on another thread after the run.
    std::shared_ptr<std::atomic<bool>> _loadAnswered = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<std::atomic<bool>> _loadSucceeded = std::make_shared<std::atomic<bool>>(false);
};

}  // namespace ovrix::test
