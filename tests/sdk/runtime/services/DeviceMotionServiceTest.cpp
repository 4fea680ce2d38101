/*
 * Tests DeviceMotionService through a real ServiceManager and plug-in manager, with a fake
 * platform motion source that records each call it gets in a shared EventLog. Most checks compare
 * the logged platform calls, such as "motion start rotation", or the entries that plug-ins and
 * observers add when events reach them. StreamTest runs one set of lifecycle checks on both the
 * rotation and orientation streams by calling service methods through member pointers. The last
 * tests block an observer inside a delivery on one thread while another thread unregisters the
 * service or removes the observer, and check that the act waits for that delivery to end.
 */
#include "sdk/runtime/services/DeviceMotionService.h"

#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/runtime/services/PlatformFakes.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::DeviceMotionData;
using ovrix::sdk::DeviceOrientationEvent;
using ovrix::sdk::DeviceRotationEvent;
using ovrix::sdk::SDKEdition;
using test::EventLog;
using test::eventsStartingWith;
using test::FakeDelegate;
using test::FakePlatformDeviceMotion;
using test::RealServiceFactory;
using test::RecordingPlugin;
using Events = std::vector<std::string>;

// A source of motion events that replaces the platform's.
class MotionSourceModule : public ovrix::sdk::DeviceMotionInputPluginModule {
public:
    // Pushes events through the module's notifiers, so a test can act as an input plug-in
    // producing motion data.
    void rotate(const DeviceRotationEvent& event) { notifyNewDeviceRotationEvent(event); }
    void orient(const DeviceOrientationEvent& event) { notifyNewDeviceOrientationEvent(event); }
};

// The using-declaration makes Plugin's setDeviceMotionInputPluginModule callable from the tests.
class MotionPlugin : public RecordingPlugin {
public:
    using RecordingPlugin::RecordingPlugin;
    using Plugin::setDeviceMotionInputPluginModule;
};

DeviceMotionData sample() {
    // The trailing () value-initialises the 16 floats to zero, so every event carries the same
    // data.
    return DeviceMotionData(new float[16]());
}


class DeviceMotionServiceTest : public testing::Test {
protected:
    // Members are built in declaration order, and each one after delegate takes a reference to one
    // declared before it. They are destroyed in reverse, so services goes before the worker,
    // factory and plug-in manager it relies on.
    EventLog log;
    FakeDelegate delegate;
    PluginManagerInternal plugins{delegate, SDKEdition::Default};
    std::shared_ptr<FakePlatformDeviceMotion> motion = std::make_shared<FakePlatformDeviceMotion>(log);
    RealServiceFactory factory{plugins};
    UniversalSDKServiceManagerWorker worker{factory};
    ServiceManager services{worker};

    void SetUp() override {
        // Must come before registerService so that the factory builds the service on the fake
        // instead of the platform source.
        factory.motion = motion;
        services.addObserver(plugins);
        // ASSERT in SetUp stops the test at once if registration fails, so no test body runs
        // without the service.
        ASSERT_TRUE(services.registerService(ServiceIdentifier::DeviceMotion));
    }
    void TearDown() override {
        plugins.removeAllPlugins();
        services.unregisterAllServices();
    }

    DeviceMotionService& service() {
        // The reference dynamic_cast throws std::bad_cast if the registered service has another
        // type. Looking it up on each call uses whatever is registered at that moment.
        return dynamic_cast<DeviceMotionService&>(*services.getServiceForName(ServiceIdentifier::DeviceMotion));
    }
    // Keeps only the fake platform's entries, dropping those from plug-ins and observers.
    Events motionEvents() { return eventsStartingWith(log, "motion "); }
};

// The rotation and orientation streams behave alike, each with its own operations.
struct Stream {
    std::string name;
    // Each pointer selects this stream's version of one service operation; name is also the suffix
    // of the platform log entries and the test name.
    void (DeviceMotionService::*setup)(bool);
    void (DeviceMotionService::*teardown)();
    void (DeviceMotionService::*setEnabled)(bool);
    bool (DeviceMotionService::*isSetUp)() const;
    bool (DeviceMotionService::*isEnabled)() const;
};

// Lets gtest print the parameter by its name in failure messages.
std::ostream& operator<<(std::ostream& stream, const Stream& s) {
    return stream << s.name;
}

class StreamTest : public DeviceMotionServiceTest, public testing::WithParamInterface<Stream> {
protected:
    const Stream& stream = GetParam();

    void setup(bool start) { (service().*stream.setup)(start); }
    void teardown() { (service().*stream.teardown)(); }
    void setEnabled(bool enabled) { (service().*stream.setEnabled)(enabled); }
    bool isSetUp() { return (service().*stream.isSetUp)(); }
    bool isEnabled() { return (service().*stream.isEnabled)(); }
    // For the rotation stream, platform("start") gives "motion start rotation".
    std::string platform(const std::string& call) { return "motion " + call + " " + stream.name; }
};

TEST_P(StreamTest, SetupWithStartTwiceSetsUpAndStartsOnce) {
    setup(true);
    // The second call adds no platform entries: setup and start are each logged once.
    setup(true);
    EXPECT_EQ(motionEvents(), (Events{platform("setup"), platform("start")}));
    EXPECT_TRUE(isSetUp());
    EXPECT_TRUE(isEnabled());
    EXPECT_EQ(service().getState(), ServiceState::Paused) << "the stream starts although the service is paused";
}

TEST_P(StreamTest, PauseStopsTheStreamAndResumeRestartsIt) {
    setup(true);
    services.resume();
    services.pause();
    // Pausing the services stops a running stream, and resuming restarts it, giving stop then
    // start.
    EXPECT_FALSE(isEnabled());
    services.resume();
    EXPECT_TRUE(isEnabled());
    EXPECT_EQ(motionEvents(), (Events{platform("setup"), platform("start"), platform("stop"), platform("start")}));
}

TEST_P(StreamTest, StreamStoppedOnRequestStaysStoppedAcrossResumes) {
    setup(true);
    services.resume();
    // The stop is logged here; the later pause logs nothing, and the resume does not start a
    // stream the caller disabled.
    setEnabled(false);
    services.pause();
    services.resume();
    EXPECT_FALSE(isEnabled());
    setEnabled(true);
    EXPECT_TRUE(isEnabled());
    EXPECT_EQ(motionEvents(), (Events{platform("setup"), platform("start"), platform("stop"), platform("start")}));
}

TEST_P(StreamTest, TornDownStreamIsNotRestartedByAResume) {
    setup(true);
    services.resume();
    // Tearing down a started stream logs a stop and then a teardown, and the later resume adds
    // nothing.
    teardown();
    services.pause();
    services.resume();
    EXPECT_FALSE(isSetUp());
    EXPECT_FALSE(isEnabled());
    EXPECT_EQ(motionEvents(), (Events{platform("setup"), platform("start"), platform("stop"), platform("teardown")}));
}

INSTANTIATE_TEST_SUITE_P(
    BothStreams, StreamTest,
    testing::Values(Stream{"rotation", &DeviceMotionService::setupRotationEventUpdates,
                           &DeviceMotionService::teardownRotationEventUpdates,
                           &DeviceMotionService::setRotationEventUpdatesEnabled,
                           &DeviceMotionService::getRotationEventUpdatesInitialized,
                           &DeviceMotionService::getRotationEventUpdatesEnabled},
                    Stream{"orientation", &DeviceMotionService::setupOrientationEventUpdates,
                           &DeviceMotionService::teardownOrientationEventUpdates,
                           &DeviceMotionService::setOrientationEventUpdatesEnabled,
                           &DeviceMotionService::getOrientationEventUpdatesInitialized,
                           &DeviceMotionService::getOrientationEventUpdatesEnabled}),
    [](const testing::TestParamInfo<Stream>& info) { return info.param.name; });

TEST_F(DeviceMotionServiceTest, EventsReachTheEnabledPluginsOnly) {
    service().setupRotationEventUpdates(true);
    service().setupOrientationEventUpdates(true);
    services.resume();
    plugins.resume(0);
    ASSERT_TRUE(plugins.addPlugin(std::make_shared<RecordingPlugin>("on", log)).success);
    auto off = std::make_shared<RecordingPlugin>("off", log);
    // A disabled plug-in stays registered but must get no events.
    off->setEnabled(false);
    ASSERT_TRUE(plugins.addPlugin(off).success);
    // Clears the setup entries so the log holds only the deliveries.
    log.clear();

    // The fake returns true when it passed the event on; after unregistering it returns false.
    ASSERT_TRUE(motion->rotate(DeviceRotationEvent(sample())));
    ASSERT_TRUE(motion->orient(DeviceOrientationEvent(sample())));
    EXPECT_EQ(log.events(), (Events{"on rotation", "on orientation"}));
}

TEST_F(DeviceMotionServiceTest, InputPluginReplacesThePlatformStreamsUntilItIsRemoved) {
    service().setupRotationEventUpdates(true);
    services.resume();
    plugins.resume(0);
    auto input = std::make_shared<MotionPlugin>("input", log);
    auto owned = std::make_unique<MotionSourceModule>();
    // Keeps a raw pointer before ownership moves into the plug-in, so the test can still make the
    // module emit events.
    MotionSourceModule* module = owned.get();
    input->setDeviceMotionInputPluginModule(std::move(owned));
    log.clear();

    ASSERT_TRUE(plugins.addPlugin(input).success);
    // Adding a plug-in with a motion module stops the platform rotation stream, but the service
    // keeps the Running state.
    EXPECT_EQ(motionEvents(), Events{"motion stop rotation"});
    EXPECT_EQ(service().getState(), ServiceState::Running);
    log.clear();
    module->rotate(DeviceRotationEvent(sample()));
    module->orient(DeviceOrientationEvent(sample()));
    EXPECT_EQ(log.events(), (Events{"input rotation", "input orientation"}));

    // A pause and a resume of the service bring the platform stream back beside the module.
    log.clear();
    services.pause();
    services.resume();
    // After the pause and resume the platform stream runs again, so the plug-in receives events
    // from both sources.
    EXPECT_EQ(motionEvents(), Events{"motion start rotation"});
    log.clear();
    module->rotate(DeviceRotationEvent(sample()));
    ASSERT_TRUE(motion->rotate(DeviceRotationEvent(sample())));
    EXPECT_EQ(log.events(), (Events{"input rotation", "input rotation"}));

    services.pause();
    log.clear();
    // Removed while paused, the plug-in no longer holds the platform stream off, so the stream
    // starts because it is set up.
    ASSERT_TRUE(plugins.removePlugin("input").success);
    EXPECT_EQ(motionEvents(), Events{"motion start rotation"}) << "set up and not held off";
}

TEST_F(DeviceMotionServiceTest, UnregisteringTearsTheStreamsDownAndSilencesTheInputModule) {
    service().setupRotationEventUpdates(true);
    auto input = std::make_shared<MotionPlugin>("input", log);
    auto owned = std::make_unique<MotionSourceModule>();
    MotionSourceModule* module = owned.get();
    input->setDeviceMotionInputPluginModule(std::move(owned));
    ASSERT_TRUE(plugins.addPlugin(input).success);
    plugins.resume(0);
    log.clear();

    services.unregisterService(ServiceIdentifier::DeviceMotion);
    // Only a teardown is logged, because the input plug-in had already stopped the platform
    // stream.
    EXPECT_EQ(motionEvents(), (Events{"motion teardown rotation"})) << "already stopped by the input plug-in";
    EXPECT_FALSE(motion->rotate(DeviceRotationEvent(sample())));
    // The module keeps the handler of the service that is gone: it must do nothing.
    module->rotate(DeviceRotationEvent(sample()));
    EXPECT_EQ(eventsStartingWith(log, "input rotation"), Events{});
}

// An observer that holds the first rotation event until the test lets it go, so that another
// thread can act meanwhile: the act must not finish before the observer has returned.
class HoldingObserver : public DeviceMotionServiceObserver {
public:
    explicit HoldingObserver(EventLog& log) : _log(log) {}

    void deviceRotationEventAvailable(const DeviceRotationEvent&) override {
        // Only the first call blocks, so a later delivery just logs and returns.
        if (++calls == 1) {
            // Opening _inside tells the test thread that delivery is now inside the observer.
            _inside.open();
            _release.wait();
        }
        _log.add("observer returned");
    }

    // Delivers an event on a motion thread and runs `act` on another while it is held; the
    // event is let go after a pause long enough for an act that does not wait to finish first.
    void actWhileAnEventIsHeld(FakePlatformDeviceMotion& motion, const std::function<void()>& act) {
        test::runOnOwnThread([&] {
            std::thread delivery([&motion] { motion.rotate(DeviceRotationEvent(sample())); });
            // The act must not begin until the delivery thread is blocked in the observer.
            _inside.wait();
            std::thread actor(act);
            // Waits 50 ms so that an act that does not wait for the delivery would log its entry
            // before "observer returned".
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            _release.open();
            // Both threads are joined before runOnOwnThread returns, so the log is final when the
            // test reads it.
            actor.join();
            delivery.join();
        });
    }

    // Number of deliveries seen; the tests read it only after the delivery threads are joined.
    int calls = 0;

private:
    EventLog& _log;
    ovrix::test::Gate _inside;
    ovrix::test::Gate _release;
};

TEST_F(DeviceMotionServiceTest, UnregisteringWaitsForAnEventBeingDeliveredOnAnotherThread) {
    service().setupRotationEventUpdates(true);
    services.resume();
    HoldingObserver observer(log);
    service().addObserver(observer);
    log.clear();

    observer.actWhileAnEventIsHeld(*motion, [this] {
        services.unregisterService(ServiceIdentifier::DeviceMotion);
        log.add("unregistered");
    });
    // One "observer returned" with "unregistered" last shows that unregisterService returned only
    // after the held delivery ended.
    EXPECT_EQ(eventsStartingWith(log, "observer returned").size(), 1u);
    EXPECT_EQ(log.events().back(), "unregistered");
    EXPECT_FALSE(motion->rotate(DeviceRotationEvent(sample()))) << "the service's handler went with it";
}

TEST_F(DeviceMotionServiceTest, ObserverRemovedFromAnotherThreadIsNotCalledOnceRemovalReturns) {
    service().setupRotationEventUpdates(true);
    services.resume();
    HoldingObserver observer(log);
    service().addObserver(observer);
    log.clear();

    observer.actWhileAnEventIsHeld(*motion, [&] {
        service().removeObserver(observer);
        log.add("removed");
    });
    // "removed" comes after "observer returned", so removeObserver waited for the held call.
    EXPECT_EQ(log.events(), (Events{"observer returned", "removed"}));
    // The service still exists, so the fake delivers, but the removed observer is not called:
    // calls stays at 1.
    ASSERT_TRUE(motion->rotate(DeviceRotationEvent(sample())));
    EXPECT_EQ(observer.calls, 1);
}

}  // namespace
}  // namespace ovrix::universal_sdk
