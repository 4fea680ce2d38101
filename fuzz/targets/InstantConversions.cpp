// The instant tracking module's conversions of what the app hands it: an instant tracker of the
// engine plug-in (over the engine the plug-in makes), tracking, converts a screen point into the
// map's point under it. The input is the surface and camera frame sizes (each four bytes, within
// 0 to 8192 pixels), the camera-to-surface angle (four bytes, -360 to 360 whole degrees), then
// the point's x and y as raw floats. The point, truncated, also goes through the platform
// module's two conversions between screen and camera frame.
//
// Every conversion is answered exactly once, by the next update at the latest; "no hit" comes
// with (0, 0, 0), and at once, without the engine, for a point that is not finite or lies beyond
// the range of int, or without a camera frame.
#include "fuzz/support/FuzzBytes.h"
#include "fuzz/support/Oracle.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"
#include "sdk/runtime/platform/PlatformTrackingModule.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"
#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "tests/sdk/support/FrameSource.h"
#include "tests/sdk/tracking/modules/PaviskIrInstantTrackingPluginModuleMaker.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

using namespace ovrix::universal_sdk;
using ovrix::sdk::InstantTrackingState;

void check(bool holds, const char* what) {
    if (!holds) {
        ovrix::fuzz::oracleFailed("instant conversions", what);
    }
}

class QuietObserver : public ovrix::sdk::InstantTrackerObserver {
public:
    void changedInitializationPose(ovrix::sdk::InitializationPose&) override {}
    void startedTracking(ovrix::sdk::InstantTarget&) override {}
    void didTrack(ovrix::sdk::InstantTarget&) override {}
    void stoppedTracking() override {}
};

// The plug-in with its instant module and a tracker in Tracking, made once for the process.
class Harness {
public:
    Harness() {
        parameters.runtime.setInternalRuntimeParameters(&runtimeValues);
        plugin = std::make_unique<PaviskIrPlugin>(test::instantModuleMakers(instant));
        plugin->initialize("", parameters.collection);
        tracker = std::make_unique<InstantTrackerInternal>(
            "com.ovrix.paviskir_instant_tracking_module",
            std::make_shared<InstantTrackerConfigurationInternal>(
                ovrix::sdk::Enabled::On, ovrix::sdk::OnLoadedTriggerState::On, ovrix::sdk::OnErrorTriggerState::On,
                ovrix::sdk::OnDisabledTriggerState::On, ovrix::sdk::ImageRecognitionRangeExtension::On,
                InstantTrackerConfigurationInternal::OnStateChangedTriggerState::On),
            std::make_shared<QuietObserver>());
        instant->addTracker(*tracker);
        tick();
        tracker->setActiveInstantTrackingState(InstantTrackingState::Tracking);
        tick();
        check(tracker->getActiveInstantTrackingState() == InstantTrackingState::Tracking, "the tracker does not track");
    }

    ~Harness() {
        instant->removeTracker(*tracker);
        tracker.reset();
        plugin.reset();
    }

    // A camera frame, then one update: the engine runs what was sent, the module answers.
    void tick() {
        ++frameId;
        std::vector<ovrix::sdk::ManagedCameraFrame> delivery{
            ovrix::sdk::ManagedCameraFrame(frames.frame(frameId, static_cast<std::uint8_t>(frameId * 17)))};
        plugin->cameraFramesAvailable(delivery);
        plugin->prepareUpdate();
        plugin->update(bucket);
    }

    test::EnginePluginParameters parameters;
    RuntimeParametersInternal runtimeValues;
    PaviskIrInstantTrackingPluginModule* instant = nullptr;
    std::unique_ptr<PaviskIrPlugin> plugin;
    std::unique_ptr<InstantTrackerInternal> tracker;
    RecognizedTargetsBucketInternal bucket;
    ovrix::test::FrameSource frames{64, 48};
    long frameId = 0;
};

Harness* harness = nullptr;

// Whether the coordinate, truncated toward zero, is an int.
bool truncatesToInt(float value) {
    return std::isfinite(value) && static_cast<double>(value) > -2147483649.0 &&
           static_cast<double>(value) < 2147483648.0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    harness = new Harness();
    // Before the engine's process-wide objects go, which it made after this was registered.
    std::atexit([] { delete harness; });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ovrix::fuzz::FuzzBytes bytes(data, size);
    const auto side = [&bytes] { return static_cast<int>(bytes.takeInRange(0, 8192)); };
    const ovrix::sdk::Size<int> surface{side(), side()};
    const ovrix::sdk::Size<int> frame{side(), side()};
    const auto angle = static_cast<float>(bytes.takeInRange(-360, 360));
    const ovrix::sdk::Point<float> point{bytes.take<float>(), bytes.take<float>()};

    if (truncatesToInt(point.x) && truncatesToInt(point.y)) {
        const ovrix::sdk::Point<int> screen{static_cast<int>(point.x), static_cast<int>(point.y)};
        const ovrix::sdk::Point<int> camera =
            ovrix::sdk::PlatformTrackingModule::convertScreenCoordinateToCameraFrameCoordinate(screen, surface, frame,
                                                                                             angle);
        ovrix::sdk::PlatformTrackingModule::convertCameraFrameCoordinateToScreenCoordinate(camera, frame, surface,
                                                                                         angle);
    }

    harness->runtimeValues.setSurfaceSize(surface);
    harness->runtimeValues.setCameraToSurfaceAngle(angle);
    harness->parameters.cameraValues.setCameraFrameSize(frame);
    int answers = 0;
    bool found = true;
    ovrix::sdk::Point3D<float> answer{1.0f, 1.0f, 1.0f};
    harness->tracker->convertScreenCoordinate(point, [&](bool hit, ovrix::sdk::Point3D<float> at) {
        ++answers;
        found = hit;
        answer = at;
    });
    const bool atOnce = !truncatesToInt(point.x) || !truncatesToInt(point.y) || frame.width <= 0 || frame.height <= 0;
    if (atOnce) {
        check(answers == 1 && !found, "a point off every screen, or no frame, was not answered at once");
    }
    harness->tick();
    check(answers == 1, "not answered exactly once");
    check(found || (answer.x == 0.0f && answer.y == 0.0f && answer.z == 0.0f), "no hit, but not at (0, 0, 0)");
    return 0;
}
