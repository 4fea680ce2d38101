/*
 * Drives an instant-tracking test scene. The constructor seeds the random stream and builds a
 * renderer of a floor with a box, plus a frame buffer the size of the camera. start brings up the
 * SDK and creates an instant tracker that reports to the shared recorder. Each step pushes a
 * rotation event, renders the shot, marks the recorder's tick, pushes the frame, then updates and
 * draws the component. save ticks that loop until its asynchronous answer arrives, while load only
 * issues the restore request; start must succeed before the other calls, which dereference _sdk,
 * _tracker and _component.
 */
#include "tests/scene/InstantTrackingRun.h"

#include "common/core/Error.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/platform/UniversalCameraModule.h"
#include "sdk/runtime/platform/UniversalComponent.h"
#include "sdk/runtime/platform/UniversalDeviceMotionModule.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/tracking/InstantTargetRestorationConfiguration.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/PlaneDetectionConfiguration.h"
#include "sdk/tracking/TrackerManager.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "tests/scene/SdkStart.h"

#include <chrono>
#include <utility>

namespace ovrix::test {

namespace {
// 30 frames a second, in nanoseconds.
constexpr long long kFrameInterval = 33333333;
}  // namespace

// Members are initialised in declaration order, so _random and the renderer read the member
// _setup, not the moved-from parameter.
InstantTrackingRun::InstantTrackingRun(Setup setup)
    : _setup(std::move(setup)),
      _random(_setup.seed),
      _renderer(PinholeCamera(), GreyImage(), floorWithBox(_setup.floor, _setup.box)),
      _frame(_renderer.camera().width, _renderer.camera().height, false),
      _recorder(std::make_shared<InstantEventRecorder>()) {}

// Releases the tracker before the SDK object that created it.
InstantTrackingRun::~InstantTrackingRun() {
    _tracker.reset();
    _sdk.reset();
}

bool InstantTrackingRun::start(std::string& error) {
    if (!startSdk(_setup.workDirectory, _setup.synchronousEngine, _component, _sdk, error)) {
        return false;
    }
    // Copies the settings into locals so the configuration lambda captures values rather than
    // this.
    const float height = _setup.deviceHeight;
    const bool planes = _setup.planeDetection;
    auto tracker = _sdk->getTrackerManager().createInstantTracker(
        _recorder, [height, planes](sdk::InstantTrackerConfiguration& configuration) {
            configuration.setDeviceHeightAboveGround(height);
            if (planes) {
                configuration.enablePlaneDetection([](sdk::PlaneDetectionConfiguration& detection) {
                    detection.setPlaneFilter(sdk::PlaneFilter::Any);
                });
            }
        });
    // On failure the SDK's message is kept behind a prefix, and _tracker stays empty.
    if (!tracker.status.success) {
        error = "no instant tracker: " + tracker.status.error.getMessage();
        return false;
    }
    _tracker = tracker.value;
    return true;
}

// The device's rotation sensor as the generic component's host passes it on: the camera's
// rotation from the world (whose z axis is the floor's normal), 4 x 4 and stored by columns.
sdk::DeviceRotationEvent InstantTrackingRun::rotationEvent(const Pose& pose) {
    // Writes column-major: element (r, c) goes to r + 4c, so pose row 0, column 1 (m[1]) lands in
    // data[4]. Row 3 and column 3 are the identity's, so data[15] is 1 and data[3] is 0.
    sdk::DeviceMotionData data(new float[16]);
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const bool inRotation = r < 3 && c < 3;
            data[r + 4 * c] = inRotation ? static_cast<float>(pose.rotation.m[static_cast<std::size_t>(3 * r + c)])
                                         : (r == c ? 1.0f : 0.0f);
        }
    }
    return sdk::DeviceRotationEvent(std::move(data));
}

// The rotation goes in before the frame, and the recorder's tick is set before the frame is pushed
// and processed. Tick 3 renders with seed 4 and pushes frame number 4 stamped 99,999,999 ns.
void InstantTrackingRun::step(int tick, const Shot& shot) {
    _component->getDeviceMotionModule()->notifyNewDeviceRotationEvent(rotationEvent(shot.pose));
    _renderer.render(shot.pose, shot.look, static_cast<std::uint32_t>(tick) + 1u, _frame.luma(), _frame.width());
    _recorder->beginTick(tick);
    _component->getCameraModule()->notifyNewCameraFrame(
        _frame.cameraFrame(tick + 1, static_cast<long long>(tick) * kFrameInterval,
                           static_cast<float>(_renderer.camera().horizontalFieldOfView())));
    _component->update();
    _component->draw();
}

void InstantTrackingRun::requestTracking() {
    _tracker->setActiveInstantTrackingState(sdk::InstantTrackingState::Tracking);
}

bool InstantTrackingRun::save(const std::string& path, int& tick, const Shot& shot, std::string& error) {
    // 0 until answered, then 1 for success and 2 for failure; the message is written before.
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto message = std::make_shared<std::string>();
    // Both answers capture shared pointers, so an answer arriving after save returns still writes
    // to live memory.
    _tracker->saveCurrentInstantTarget(
        path, [answered](const std::string&) { answered->store(1); },
        [answered, message](const sdk::Error& failure) {
            *message = failure.getMessage();
            answered->store(2);
        });
    // The answer may come on the saving thread or in an update tick: the loop keeps running.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Each pass advances the caller's tick, so later steps continue the numbering.
    while (*answered == 0 && std::chrono::steady_clock::now() < limit) {
        step(tick++, shot);
    }
    // A value of 0 means the minute ran out; 2 means the failure answer came and its message is
    // already stored.
    if (*answered != 1) {
        error = *answered == 0 ? "saving was not answered in a minute" : "saving failed: " + *message;
        return false;
    }
    return true;
}

bool InstantTrackingRun::load(const std::string& path, std::string& error) {
    // The saved map is addressed as a file URL built from the plain path.
    auto resource = _sdk->getTrackerManager().createTargetCollectionResource("file://" + path);
    if (!resource.status.success) {
        error = "no resource for the saved map: " + resource.status.error.getMessage();
        return false;
    }
    _tracker->loadExistingInstantTarget(
        resource.value,
        [](sdk::InstantTargetRestorationConfiguration& configuration) {
            configuration.setInstantTargetExpansionPolicy(sdk::InstantTargetExpansionPolicy::Disallow);
        },
        [answered = _loadAnswered, succeeded = _loadSucceeded](const std::string&) {
            succeeded->store(true);
            answered->store(true);
        },
        [answered = _loadAnswered](const sdk::Error&) { answered->store(true); });
    // True only means the request was issued; the outcome is read later through loadAnswered and
    // loadSucceeded.
    return true;
}

}  // namespace ovrix::test
