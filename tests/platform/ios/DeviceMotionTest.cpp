/*
 * Tests the iOS device-motion module and the OXDeviceMotionManager beneath it, against SensorRig,
 * a shared sensor source that is reset before and after each test. The first fixture connects the
 * module to a UniversalDeviceMotionInterface bridge and records each rotation or orientation event
 * as its type plus a rounded map of matrix entries. Tests set a stream up, start it, push samples
 * through the rig, and then call takeEvents, which drains each manager's operation queue before
 * handing over what was recorded. The second fixture drives one manager directly, and a
 * RecordingDelegate logs every callback as a short string in call order.
 */
#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/coremotion/CMError.h"
#include "platform/compat/coremotion/CMMotionManager.h"
#include "platform/compat/coremotion/SensorRig.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/ios/OXDeviceMotionManager.h"
#include "platform/ios/OXDeviceMotionManagerDataDelegate.h"
#include "platform/ios/OXDeviceMotionManagerErrorDelegate.h"
#include "platform/ios/iOSDeviceMotionModule.h"
#include "platform/ios/iOSDeviceMotionModuleInternal.h"
#include "sdk/runtime/bridges/UniversalDeviceMotionInterface.h"
#include "tests/platform/support/DeviceScripts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using ovrix::compat::SensorRig;

// Builds a motion sample whose attitude carries r and whose calibrated field pairs a default field
// value with the given accuracy, defaulting to high; only the manager's error recovery looks at
// the accuracy.
std::shared_ptr<CMDeviceMotion> sample(const CMRotationMatrix& r,
                                       CMMagneticFieldCalibrationAccuracy accuracy = CMMagneticFieldCalibrationAccuracyHigh) {
    return std::make_shared<CMDeviceMotion>(std::make_shared<CMAttitude>(r),
                                            CMCalibratedMagneticField{{}, accuracy});
}

const CMRotationMatrix kIdentity{};
const CMRotationMatrix kQuarterTurnAboutZ{0, -1, 0, 1, 0, 0, 0, 0, 1};

// The non-zero entries of a column-major matrix other than the 1 at index 15.
std::map<int, float> entries(const float* m) {
    std::map<int, float> nonZero;
    // Index 15 is left out of the scan and checked on its own below, so the map holds only the
    // entries a conversion is free to vary.
    for (int i = 0; i < 15; ++i) {
        // Anything within 1e-6 of zero, including -0, is dropped, so float noise never adds keys
        // to the map.
        if (std::abs(m[i]) > 1e-6f) {
            // Rounding to five decimals makes near values compare exactly: 0.99999994f scales to
            // 99999.994, rounds to 100000 and comes back as 1.0.
            nonZero[i] = std::round(m[i] * 1e5f) / 1e5f;
        }
    }
    // EXPECT rather than ASSERT, so a wrong corner is reported while the map is still returned for
    // the caller's comparison.
    EXPECT_FLOAT_EQ(m[15], 1.0f);
    return nonZero;
}

// One bridge notification: type is the event's type as an int, which the tests expect to be 0 for
// rotation and 1 for orientation, and matrix is the rounded map from entries.
struct Event {
    int type;
    std::map<int, float> matrix;
};

class DeviceMotion : public ::testing::Test {
protected:
    DeviceMotion() {
        // The shared rig is cleared before the module connects, so gyro or reference-frame
        // settings left by an earlier test can't change what this one starts.
        SensorRig::shared().reset();
        module.setDeviceMotionInterface(&bridge);
        module.connect();
        // Both handlers copy the matrix into a map inside record, so the pointer from
        // getDeviceMotionData only has to live for the call.
        bridge.setNotifyNewRotationEventHandler([this](ovrix::sdk::DeviceRotationEvent event) {
            record(static_cast<int>(event.getEventType()), event.getDeviceMotionData().get());
        });
        bridge.setNotifyNewOrientationEventHandler([this](ovrix::sdk::DeviceOrientationEvent event) {
            record(static_cast<int>(event.getEventType()), event.getDeviceMotionData().get());
        });
    }
    ~DeviceMotion() override {
        // The module is disconnected first, and then the shared rig and the device scripts are
        // cleared, so the next test meets both at their defaults.
        module.disconnect();
        SensorRig::shared().reset();
        ovrix::test::resetDeviceScripts();
    }

    void record(int type, const float* matrix) {
        // Handlers may run on a manager's operation queue while the test thread reads events, so
        // each push is locked.
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back({type, entries(matrix)});
    }
    std::vector<Event> takeEvents() {
        // A manager is null before setup and after teardown, so it is skipped; waiting on each
        // remaining queue lets every sample already delivered reach record before the events are
        // handed over.
        for (const auto& manager : {module.internal().rotationMotionManager(),
                                    module.internal().orientationMotionManager()}) {
            if (manager) {
                manager->deviceMotionOperationQueue()->waitUntilAllOperationsAreFinished();
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        return std::move(events);
    }
    // Start's outcome, -1 when it never completed.
    int start(bool rotation) {
        // The value stays -1 only if the completion isn't called before the start call returns;
        // the lambda writes outcome by reference, so it must not run after this frame ends.
        int outcome = -1;
        const auto completion = [&outcome](bool running) { outcome = running ? 1 : 0; };
        if (rotation) {
            bridge.startRotationEventUpdates(completion);
        } else {
            bridge.startOrientationEventUpdates(completion);
        }
        return outcome;
    }

    // Declared first, so they outlive the module whose samples they record.
    std::mutex mutex;
    std::vector<Event> events;
    ovrix::universal_sdk::UniversalDeviceMotionInterface bridge;
    ovrix::ios::iOSDeviceMotionModule module;
};

TEST_F(DeviceMotion, AttitudesBecomeRotationAndOrientationMatrices) {
    struct Case {
        const char* name;
        std::shared_ptr<CMDeviceMotion> motion;
        std::map<int, float> rotation;
        std::map<int, float> orientation;
    };
    // Indices 0, 5 and 10 are the diagonal of the column-major 4x4; entries checks index 15
    // itself.
    const std::map<int, float> identity{{0, 1.f}, {5, 1.f}, {10, 1.f}};
    // Each expected map lists the non-zero column-major entries; a sample with no attitude, or no
    // sample at all, gives the identity for both matrices.
    const std::vector<Case> cases{
        {"identity", sample(kIdentity), {{1, -1.f}, {4, -1.f}, {10, -1.f}}, {{1, -1.f}, {6, 1.f}, {8, -1.f}}},
        {"90 degrees about z", sample(kQuarterTurnAboutZ), {{0, -1.f}, {5, 1.f}, {10, -1.f}},
         {{0, 1.f}, {6, 1.f}, {9, -1.f}}},
        {"no attitude", std::make_shared<CMDeviceMotion>(nullptr, CMCalibratedMagneticField{}), identity, identity},
        {"no sample", nullptr, identity, identity},
    };
    const ovrix::ios::iOSDeviceMotionModuleInternal& internal = module.internal();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The converters are called directly on the module's internal part, and the no-sample case
        // passes a null pointer.
        EXPECT_EQ(entries(internal.rotationMatrixFromDeviceMotion(c.motion.get()).get()), c.rotation);
        EXPECT_EQ(entries(internal.orientationMatrixFromDeviceMotion(c.motion.get()).get()), c.orientation);
    }
}

TEST_F(DeviceMotion, BothStreamsReachTheBridgeWithTheirTypes) {
    // Both streams are set up before either starts, because a start without setup reports 0.
    bridge.setupRotationEventUpdates();
    bridge.setupOrientationEventUpdates();
    EXPECT_EQ(start(true), 1);
    EXPECT_EQ(start(false), 1);
    // Each stream gets its own manager, with its own reference frame.
    EXPECT_NE(module.internal().rotationMotionManager(), module.internal().orientationMotionManager());
    EXPECT_EQ(module.internal().rotationMotionManager()->referenceFrame(), 1u);
    EXPECT_EQ(module.internal().orientationMotionManager()->referenceFrame(), 8u);
    // deliverDeviceMotion returns how many receivers took the sample, and 2 means both managers
    // are listening.
    EXPECT_EQ(SensorRig::shared().deliverDeviceMotion(sample(kQuarterTurnAboutZ)), 2u);
    std::vector<Event> got = takeEvents();
    ASSERT_EQ(got.size(), 2u);
    std::map<int, std::map<int, float>> byType;
    for (const Event& e : got) {
        // Events are keyed by type because the two queues may finish in either order.
        byType[e.type] = e.matrix;
    }
    // The quarter turn gives the same rotation and orientation maps as the second case of the
    // first test.
    EXPECT_EQ(byType[0], (std::map<int, float>{{0, -1.f}, {5, 1.f}, {10, -1.f}}));
    EXPECT_EQ(byType[1], (std::map<int, float>{{0, 1.f}, {6, 1.f}, {9, -1.f}}));

    // Tearing one stream down leaves the other running.
    bridge.teardownRotationEventUpdates();
    // Teardown clears the rotation manager, so takeEvents skips it from here on.
    EXPECT_EQ(module.internal().rotationMotionManager(), nullptr);
    EXPECT_EQ(SensorRig::shared().deliverDeviceMotion(sample(kIdentity)), 1u);
    got = takeEvents();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].type, 1);
}

TEST_F(DeviceMotion, AStartSaysWhetherUpdatesRun) {
    EXPECT_EQ(start(true), 0);  // never set up
    bridge.setupRotationEventUpdates();
    // The stream is set up but has no gyro, so start reports 0 and subscribes nothing, which the 0
    // deliveries below confirm.
    SensorRig::shared().setGyroAvailable(false);
    EXPECT_EQ(start(true), 0);
    EXPECT_EQ(SensorRig::shared().deliverDeviceMotion(sample(kIdentity)), 0u);
    SensorRig::shared().setGyroAvailable(true);
    // With the gyro back but only this reference frame on offer, start still reports 0.
    SensorRig::shared().setAvailableAttitudeReferenceFrames(CMAttitudeReferenceFrameXTrueNorthZVertical);
    EXPECT_EQ(start(true), 0);
    // Reset restores the rig's defaults, after which the same start reports 1.
    SensorRig::shared().reset();
    EXPECT_EQ(start(true), 1);

    // A second start restarts nothing: the interval set meanwhile stays.
    const auto manager = module.internal().rotationMotionManager();
    manager->motionManager()->setDeviceMotionUpdateInterval(5.0);
    EXPECT_EQ(start(true), 1);
    EXPECT_EQ(manager->motionManager()->deviceMotionUpdateInterval(), 5.0);
    // There is still only one receiver after the second start, so starting twice doesn't subscribe
    // twice.
    EXPECT_EQ(SensorRig::shared().deliverDeviceMotion(sample(kIdentity)), 1u);
    EXPECT_EQ(takeEvents().size(), 1u);
}

TEST_F(DeviceMotion, StopDropsQueuedSamples) {
    bridge.setupRotationEventUpdates();
    ASSERT_EQ(start(true), 1);
    const auto manager = module.internal().rotationMotionManager();
    manager->deviceMotionOperationQueue()->setMaxConcurrentOperationCount(0);  // hold them back
    for (int i = 0; i < 3; ++i) {
        // Three samples reach the queue, but none of them runs while the count is 0.
        SensorRig::shared().deliverDeviceMotion(sample(kIdentity));
    }
    int stopped = -1;
    // done converts to 1 or 0; -1 would mean the stop completion never ran.
    bridge.stopRotationEventUpdates([&](bool done) { stopped = done; });
    EXPECT_EQ(stopped, 1);
    // Stopping zeroes the update interval.
    EXPECT_EQ(manager->motionManager()->deviceMotionUpdateInterval(), 0.0);
    // Letting the held operations run now shows that they record nothing once stopped.
    manager->deviceMotionOperationQueue()->setMaxConcurrentOperationCount(1);
    EXPECT_TRUE(takeEvents().empty());
    // Nothing stays subscribed after the stop.
    EXPECT_EQ(SensorRig::shared().deliverDeviceMotion(sample(kIdentity)), 0u);
}

TEST_F(DeviceMotion, TheUpdateIntervalFollowsTheDevice) {
    // The expected intervals are 1/15 s and 1/30 s as floats widened to double (0.0666666701… and
    // 0.0333333350…), so EXPECT_EQ can compare exactly; of these machines, only iPhone4,1 gets the
    // longer interval.
    const std::vector<std::pair<std::string, double>> cases{
        {"iPhone4,1", 0.06666667014360428}, {"iPhone5,1", 0.03333333507180214}, {"iPad2,1", 0.03333333507180214}};
    for (const auto& [machine, interval] : cases) {
        SCOPED_TRACE(machine);
        ovrix::compat::setSysctlValue("hw.machine", machine);
        // The stream is set up after the machine value is set and torn down at the end of each
        // case, so each case reads its interval through a fresh manager.
        bridge.setupRotationEventUpdates();
        ASSERT_EQ(start(true), 1);
        EXPECT_EQ(module.internal().rotationMotionManager()->motionManager()->deviceMotionUpdateInterval(), interval);
        bridge.teardownRotationEventUpdates();
    }
}

// Logs each delegate callback as one short string, so a test can compare the callbacks and their
// order as a vector.
class RecordingDelegate : public OXDeviceMotionManagerErrorDelegate, public OXDeviceMotionManagerDataDelegate {
public:
    RecordingDelegate() {
        // The five selector strings name the callbacks overridden below.
        addSelector("deviceMotionManager:didFailWithError:forSensorType:");
        addSelector("deviceMotionManager:didRecoverFromError:forSensorType:");
        addSelector("deviceMotionManagerNeedsHeadingCalibration:");
        addSelector("deviceMotionManager:didUpdateDeviceMotion:");
        addSelector("deviceMotionManager:didUpdateHeading:");
    }
    void deviceMotionManagerDidFailWithError(OXDeviceMotionManager*, const NSError& error,
                                             OXDeviceMotionManagerSensorType type) override {
        // An error with code 101 on sensor type 1 is logged as "fail 101 1".
        note("fail " + std::to_string(error.code()) + " " + std::to_string(type));
    }
    void deviceMotionManagerDidRecoverFromError(OXDeviceMotionManager*, const NSError& error,
                                                OXDeviceMotionManagerSensorType type) override {
        note("recover " + std::to_string(error.code()) + " " + std::to_string(type));
    }
    void deviceMotionManagerNeedsHeadingCalibration(OXDeviceMotionManager*) override { note("calibrate"); }
    void deviceMotionManager(OXDeviceMotionManager*, std::shared_ptr<CMDeviceMotion>) override { note("sample"); }
    void deviceMotionManager(OXDeviceMotionManager*, std::shared_ptr<CLHeading> heading) override {
        // The heading is truncated to int, so the tests' CLHeading(10, 12, 5) logs "heading 12".
        note("heading " + std::to_string(static_cast<int>(heading->trueHeading())));
    }

    std::vector<std::string> take() {
        // Callbacks may come from other threads than the test's, so take and note share one lock.
        std::lock_guard<std::mutex> lock(_mutex);
        return std::move(_calls);
    }

private:
    void note(std::string call) {
        std::lock_guard<std::mutex> lock(_mutex);
        _calls.push_back(std::move(call));
    }
    std::mutex _mutex;
    std::vector<std::string> _calls;
};

class DeviceMotionManager : public ::testing::Test {
protected:
    DeviceMotionManager() { SensorRig::shared().reset(); }
    ~DeviceMotionManager() override {
        // The manager is released first, before the rig it listens to is cleared.
        manager.reset();
        SensorRig::shared().reset();
        ovrix::test::resetDeviceScripts();
    }
    std::vector<std::string> settle() {
        // Waiting on the manager's queue first means every callback from a delivered sample is
        // logged before the log is taken.
        manager->deviceMotionOperationQueue()->waitUntilAllOperationsAreFinished();
        return delegate->take();
    }

    std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
    std::shared_ptr<OXDeviceMotionManager> manager =
        OXDeviceMotionManager::initWithReferenceFrame(CMAttitudeReferenceFrameXArbitraryZVertical);
};

TEST_F(DeviceMotionManager, AMovementErrorIsRecoveredOnceTheFieldIsCalibrated) {
    manager->setErrorDelegate(delegate);
    manager->setDataDelegate(delegate);
    manager->startUpdatingDeviceMotion();
    SensorRig& rig = SensorRig::shared();
    rig.deliverDeviceMotionError(NSError(CMErrorDomain, CMErrorDeviceRequiresMovement));
    // The failure is told once, with code 101, and kept among the manager's current errors.
    EXPECT_EQ(settle(), std::vector<std::string>{"fail 101 1"});
    EXPECT_EQ(manager->currentRuntimeErrors(), std::set<NSInteger>{101});

    // A low-accuracy sample is still passed on, but the error stays.
    rig.deliverDeviceMotion(sample(kIdentity, CMMagneticFieldCalibrationAccuracyLow));
    EXPECT_EQ(settle(), std::vector<std::string>{"sample"});
    EXPECT_EQ(manager->currentRuntimeErrors(), std::set<NSInteger>{101});

    rig.deliverDeviceMotion(sample(kIdentity, CMMagneticFieldCalibrationAccuracyMedium));
    rig.deliverDeviceMotion(sample(kIdentity, CMMagneticFieldCalibrationAccuracyHigh));
    // The medium sample clears the error, and the recovery is told before that sample itself; the
    // high sample after it is only passed on.
    EXPECT_EQ(settle(), (std::vector<std::string>{"recover 101 1", "sample", "sample"}));
    EXPECT_TRUE(manager->currentRuntimeErrors().empty());

    // Another failure is kept without an error delegate, and told to nobody.
    manager->setErrorDelegate({});
    rig.deliverDeviceMotionError(NSError(CMErrorDomain, CMErrorTrueNorthNotAvailable));
    EXPECT_TRUE(settle().empty());
    // An empty pointer cleared the error delegate, and the set now holds only 102 because the
    // recovery had already removed 101.
    EXPECT_EQ(manager->currentRuntimeErrors(), std::set<NSInteger>{102});
}

TEST_F(DeviceMotionManager, QueuedSamplesOfAReleasedManagerReachNobody) {
    manager->setDataDelegate(delegate);
    manager->startUpdatingDeviceMotion();
    // The queue is kept in a local shared_ptr so it outlives the manager released below.
    const std::shared_ptr<NSOperationQueue> queue = manager->deviceMotionOperationQueue();
    queue->setMaxConcurrentOperationCount(0);
    SensorRig::shared().deliverDeviceMotion(sample(kIdentity));
    // The manager is released while its sample is still held in the queue.
    manager.reset();
    queue->setMaxConcurrentOperationCount(1);
    queue->waitUntilAllOperationsAreFinished();
    // The held operation runs but reaches no delegate.
    EXPECT_TRUE(delegate->take().empty());
    // The released manager no longer receives anything from the rig.
    EXPECT_EQ(SensorRig::shared().deliverDeviceMotion(sample(kIdentity)), 0u);
}

TEST_F(DeviceMotionManager, CalibrationRequestsAndHeadingsGoThroughTheManager) {
    // Heading has to be reported available, or no location manager is made, as
    // NoCompassNoHeadingUpdates shows.
    ovrix::compat::setHeadingAvailable(true);
    manager->setErrorDelegate(delegate);
    manager->setDataDelegate(delegate);
    manager->startUpdatingHeadingWithFilter(kCLHeadingFilterNone);
    ASSERT_TRUE(manager->locationManager());
    EXPECT_EQ(manager->locationManager()->headingFilter(), kCLHeadingFilterNone);

    SensorRig& rig = SensorRig::shared();
    EXPECT_EQ(rig.deliverHeading(std::make_shared<CLHeading>(10, 12, 5)), 1u);
    EXPECT_EQ(rig.requestHeadingCalibration(), 1u);
    // The delegate's log is read only after the main queue is drained.
    ovrix::compat::drainMainQueue();
    EXPECT_EQ(delegate->take(), (std::vector<std::string>{"heading 12", "calibrate"}));
    // Without the system screen, the request reaches the delegate as "calibrate" and the rig
    // counts one dismissal.
    EXPECT_EQ(rig.headingCalibrationDismissals(), 1u);

    manager->setShouldUseSystemHeadingCalibrationScreen(true);
    rig.requestHeadingCalibration();
    ovrix::compat::drainMainQueue();
    // With the system screen on, the delegate hears nothing and the dismissal count stays at 1.
    EXPECT_TRUE(delegate->take().empty());
    EXPECT_EQ(rig.headingCalibrationDismissals(), 1u);

    manager->stopUpdatingHeading();
    // Stopping leaves no heading receiver.
    EXPECT_EQ(rig.deliverHeading(std::make_shared<CLHeading>(10, 12, 5)), 0u);
}

TEST_F(DeviceMotionManager, NoCompassNoHeadingUpdates) {
    manager->startUpdatingHeadingWithFilter(1.0);
    // Without heading availability set, no location manager is made and the rig finds no heading
    // receiver.
    EXPECT_FALSE(manager->locationManager());
    EXPECT_EQ(SensorRig::shared().deliverHeading(std::make_shared<CLHeading>(1, 1, 1)), 0u);
}

}  // namespace
