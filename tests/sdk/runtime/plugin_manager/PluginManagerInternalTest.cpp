/*
 * Exercises PluginManagerInternal, which registers plug-ins by identifier, tells observers of
 * additions, removals and enable changes, and passes camera frames, motion events and update ticks
 * to enabled plug-ins. Recording plug-ins and observers write every call they receive into one
 * shared EventLog, so each test asserts on the exact calls and their order. The tests cover
 * registration errors with their codes and logged messages, and when initialisation, resume and
 * observer notices happen relative to registration. They also cover removal and addition during a
 * tick, and lock order when notices, deliveries and registrations run on several threads. A second
 * fixture connects the manager to a ServiceManager with fake services to check subscriptions and
 * the prepare, service-update, plug-in-update order of one tick.
 */
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"

#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/tracking/FakeTargets.h"
#include "tests/support/Gate.h"
#include "tests/support/LogCapture.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <list>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::CallStatus;
using ovrix::sdk::SDKEdition;
using test::EventLog;
using test::FakeCameraService;
using test::FakeDelegate;
using test::FakeDeviceMotionService;
using test::FakeServiceFactory;
using test::FrameSourceModule;
using test::RecordingObserver;
using test::RecordingPlugin;
using Events = std::vector<std::string>;

// Shared fixture. The manager is built on the fake delegate, whose runtime parameters the plug-ins
// receive, and every plug-in made here writes to the one log.
class PluginManagerTest : public testing::Test {
public:
    EventLog log;
    FakeDelegate delegate;
    PluginManagerInternal manager{delegate, SDKEdition::Default};

    std::shared_ptr<RecordingPlugin> makePlugin(const std::string& identifier, bool enabled = true) {
        auto plugin = std::make_shared<RecordingPlugin>(identifier, log);
        plugin->setEnabled(enabled);
        return plugin;
    }
    // Asserts success, so a test that uses this for setup fails at the call that went wrong.
    std::shared_ptr<RecordingPlugin> addPlugin(const std::string& identifier, bool enabled = true) {
        auto plugin = makePlugin(identifier, enabled);
        EXPECT_TRUE(manager.addPlugin(plugin).success);
        return plugin;
    }
    // Frames carry consecutive ids, e.g. deliverFrames(7, 3) sends 7, 8 and 9. A count of 0 sends
    // an empty vector.
    void deliverFrames(long firstId, size_t count) {
        std::vector<ovrix::sdk::ManagedCameraFrame> frames;
        for (size_t i = 0; i < count; ++i) {
            frames.emplace_back(test::makeFrame(firstId + static_cast<long>(i)));
        }
        manager.newCameraFramesAvailable(frames);
    }
    // The events of one plug-in or observer, in order.
    Events eventsOf(const std::string& prefix) const {
        Events selected;
        for (const std::string& event : log.events()) {
            // rfind at position 0 is a prefix test. The trailing space keeps prefix "a" from also
            // matching "adder ..." events.
            if (event.rfind(prefix + " ", 0) == 0) {
                selected.push_back(event);
            }
        }
        return selected;
    }
};

// --- Registration and removal errors ---

struct RegistrationCase {
    const char* name;
    // Sets up the manager and makes the call that fails.
    std::function<CallStatus(PluginManagerTest&)> act;
    // The expected error code. The domain is the same for every case and is checked in the test
    // body.
    int code;
    std::string message;
};

// gtest prints a failing parameter through this overload, so it shows the case name rather than
// raw bytes.
void PrintTo(const RegistrationCase& c, std::ostream* out) {
    *out << c.name;
}

class PluginManagerRegistrationErrorTest : public PluginManagerTest,
                                           public testing::WithParamInterface<RegistrationCase> {};

TEST_P(PluginManagerRegistrationErrorTest, FailsWithItsCodeAndMessageInThePluginDomain) {
    ovrix::test::LogCapture capture;
    // Each case's act both prepares the manager and returns the status of the call that should
    // fail.
    const CallStatus status = GetParam().act(*this);

    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), GetParam().code);
    EXPECT_EQ(status.error.getDomain(), "com.ovrix.plugin");
    EXPECT_EQ(status.error.getMessage(), GetParam().message);
    EXPECT_EQ(status.error.getUnderlyingError(), nullptr);
    const auto& lines = capture.lines();
    // GetParam is static on the parameter interface, so the lambda can call it without capturing.
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(GetParam().message) != std::string::npos;
    })) << "the error is logged when made";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PluginManagerRegistrationErrorTest,
    testing::Values(
        RegistrationCase{"NullPlugin",
                         [](PluginManagerTest& t) { return t.manager.addPlugin(nullptr); }, 10001,
                         "The given shared_ptr equals nullptr. This is not allowed"},
        RegistrationCase{"EmptyIdentifier",
                         [](PluginManagerTest& t) {
                             // An empty identifier is refused before initialize or any other
                             // logged plug-in call.
                             const CallStatus status = t.manager.addPlugin(t.makePlugin(""));
                             EXPECT_TRUE(t.log.events().empty()) << "nothing but getIdentifier is called";
                             return status;
                         },
                         10002, "Cannot add plugin because it has no id."},
        RegistrationCase{"DuplicateIdentifier",
                         [](PluginManagerTest& t) {
                             auto first = t.addPlugin("dup");
                             auto second = t.makePlugin("dup");
                             const CallStatus status = t.manager.addPlugin(second);
                             EXPECT_EQ(t.manager.getPlugin("dup"), first);
                             EXPECT_EQ(t.log.events(), (Events{"dup initialize /tmp/sdk/plugins", "dup edition 0"}))
                                 << "the second plug-in is never called and the first is untouched";
                             return status;
                         },
                         10003, "Cannot add plugin because another plugin with the same id already exists."},
        RegistrationCase{"RemovalOfAnUnknownIdentifier",
                         [](PluginManagerTest& t) {
                             t.addPlugin("known");
                             const CallStatus status = t.manager.removePlugin("ghost");
                             EXPECT_NE(t.manager.getPlugin("known"), nullptr);
                             return status;
                         },
                         10004, "No plugin found for the given identifier 'ghost'"}),
    [](const testing::TestParamInfo<RegistrationCase>& info) { return std::string(info.param.name); });

TEST_F(PluginManagerTest, PluginStillInitialisingHoldsItsIdentifierButCannotYetBeRemoved) {
    // The first plug-in is still initialising when the second one asks: the identifier is
    // already taken, so the second fails at once and is never initialised.
    auto first = makePlugin("same");
    // `initializing` opens once the first plug-in is inside initialize. `mayFinish` holds it there
    // until the rival's checks are done.
    ovrix::test::Gate initializing;
    ovrix::test::Gate mayFinish;
    first->onInitialize = [&] {
        initializing.open();
        mayFinish.wait();
    };
    ovrix::test::runOnOwnThread([&] {
        // The adder thread blocks inside initialize, so the checks below run while "same" is
        // reserved but not yet registered.
        std::thread adder([&] { EXPECT_TRUE(manager.addPlugin(first).success); });
        initializing.wait();

        auto rival = std::make_shared<RecordingPlugin>("same", log);
        const CallStatus status = manager.addPlugin(rival);
        EXPECT_EQ(status.error.getCode(), 10003);
        EXPECT_EQ(manager.getPlugin("same"), nullptr) << "not visible before its initialisation ends";
        const CallStatus early = manager.removePlugin("same");
        EXPECT_EQ(early.error.getCode(), 10004) << "nothing is registered yet to remove";
        mayFinish.open();
        adder.join();
    });

    EXPECT_EQ(manager.getPlugin("same"), first);
    // Two events, initialize and edition, both from the first plug-in; the rival logged nothing.
    EXPECT_EQ(eventsOf("same").size(), 2u) << "only the first plug-in was initialised";
    EXPECT_TRUE(manager.removePlugin("same").success);
}

TEST_F(PluginManagerTest, PluginThatThrowsWhileInitialisingLeavesItsIdentifierFree) {
    auto failing = makePlugin("p");
    // The exception propagates out of addPlugin, and "p" is not left reserved: a second plug-in
    // with that identifier registers.
    failing->onInitialize = [] { throw std::runtime_error("no resources"); };
    EXPECT_THROW(manager.addPlugin(failing), std::runtime_error);
    EXPECT_EQ(manager.getPlugin("p"), nullptr);

    auto working = makePlugin("p");
    EXPECT_TRUE(manager.addPlugin(working).success);
    EXPECT_EQ(manager.getPlugin("p"), working);
}

// --- Adding, enabling and observing ---

TEST_F(PluginManagerTest, AddingInitializesWithTheSdkDirectoryAndParameters) {
    // Runs once resumed and once paused. A plug-in added while resumed is resumed as part of its
    // addition, with the value the manager was resumed with, here 0.
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        if (running) {
            manager.resume(0);
        } else {
            manager.pause();
        }
        log.clear();
        const std::string identifier = running ? "live" : "idle";
        auto plugin = addPlugin(identifier);

        Events expected{identifier + " initialize /tmp/sdk/plugins", identifier + " edition 0"};
        if (running) {
            expected.push_back(identifier + " resume 0");
        }
        EXPECT_EQ(log.events(), expected);
        // The plug-in was handed a pointer to the delegate's own runtime parameters object.
        EXPECT_EQ(plugin->runtimeParametersSeen, &delegate.runtimeParameters);
    }
}

TEST_F(PluginManagerTest, ObserversHearOfAnAddedPluginAfterItIsRegistered) {
    RecordingObserver observer("observer", log);
    manager.addObserver(observer);
    auto plugin = makePlugin("p");
    // Inside initialize the plug-in is not yet visible through getPlugin. The observer's notice
    // comes after registration.
    plugin->onInitialize = [&] { EXPECT_EQ(manager.getPlugin("p"), nullptr); };
    manager.addPlugin(plugin);
    EXPECT_EQ(log.events(), (Events{"p initialize /tmp/sdk/plugins", "p edition 0", "observer added p"}));
}

// Runs its hook for every notice.
class HookedObserver : public ovrix::sdk::PluginManagerObserver {
public:
    void pluginAdded(ovrix::sdk::Plugin& plugin) override { onNotice("added", plugin); }
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override { onNotice("removed", plugin); }

    std::function<void(const std::string&, ovrix::sdk::Plugin&)> onNotice;
};

TEST_F(PluginManagerTest, ObserversAreToldWithoutTheRegistryHeld) {
    // A notice may wait for another thread that uses the registry: the SDK object's
    // pluginAdded registers the Camera service, which subscribes here while it initialises.
    HookedObserver observer;
    std::vector<std::string> seen;
    // Each notice starts a thread that adds and removes an observer and looks up the plug-in, then
    // joins it. If the manager held its registry lock while notifying, this join would never
    // return.
    observer.onNotice = [&](const std::string& notice, ovrix::sdk::Plugin& plugin) {
        std::thread other([&] {
            RecordingObserver passing("passing", log);
            manager.addObserver(passing);
            manager.removeObserver(passing);
            const bool visible = manager.getPlugin(plugin.getIdentifier()) != nullptr;
            seen.push_back(notice + (visible ? " visible" : " gone"));
        });
        other.join();
        const Events events = log.events();
        // Records whether the plug-in was destroyed before its removal notice ran; the expected
        // list has no such entry.
        if (std::find(events.begin(), events.end(), "p destroy") != events.end()) {
            seen.push_back("destroyed before the notice");
        }
    };
    manager.addObserver(observer);

    test::runOnOwnThread([&] {
        addPlugin("p");
        EXPECT_TRUE(manager.removePlugin("p").success);
    });
    EXPECT_EQ(seen, (std::vector<std::string>{"added visible", "removed gone"}))
        << "registered before it is announced; gone for callers, but not yet destroyed, when its removal is";
    const Events events = log.events();
    EXPECT_EQ(events.back(), "p destroy");
    // The observer added during the "added" notice was told of p on joining, because p was already
    // registered and enabled.
    EXPECT_EQ(std::count(events.begin(), events.end(), "passing added p"), 1) << "the passing observer heard of p";
}

TEST_F(PluginManagerTest, PluginAddedDisabledIsResumedAndAnnouncedWhenEnabledLater) {
    RecordingObserver observer("observer", log);
    manager.addObserver(observer);
    auto plugin = addPlugin("p", false);
    log.clear();

    // A plug-in added disabled gets no pause and no notice at prepare.
    manager.preparePluginUpdates();
    EXPECT_TRUE(log.events().empty()) << "sorted as disabled when added: neither paused nor announced";

    plugin->setEnabled(true);
    manager.preparePluginUpdates();
    // Enabling is picked up at the next prepare, in this order: resume, then the enabled notice,
    // then the prepare call itself.
    EXPECT_EQ(log.events(), (Events{"p resume 0", "observer enabled p", "p prepare"}));

    log.clear();
    manager.preparePluginUpdates();
    EXPECT_EQ(log.events(), (Events{"p prepare"})) << "announced once";
}

TEST_F(PluginManagerTest, PluginDisabledBetweenTicksGetsNothingUntilItsPauseAtTheNextTick) {
    RecordingObserver observer("observer", log);
    manager.addObserver(observer);
    auto plugin = addPlugin("p");
    manager.resume(0);
    RecognizedTargetsBucketInternal bucket;
    log.clear();

    // The flag is read on every delivery, so the frame, the rotation and the update all skip p at
    // once, before any pause.
    plugin->setEnabled(false);
    deliverFrames(1, 1);
    manager.deviceRotationEventAvailable(test::makeRotation());
    manager.updatePlugins(bucket);
    EXPECT_TRUE(log.events().empty()) << "every delivery reads the flag at once";

    manager.preparePluginUpdates();
    // The pause and the disabled notice wait for the next prepare.
    EXPECT_EQ(log.events(), (Events{"p pause", "observer disabled p"}));
}

TEST_F(PluginManagerTest, LateObserverHearsOfTheEnabledPluginsOnly) {
    addPlugin("a");
    addPlugin("b");
    addPlugin("off", false);
    log.clear();

    RecordingObserver late("late", log);
    manager.addObserver(late);
    Events heard = log.events();
    // Sorted so the check does not depend on the order in which plug-ins are walked.
    std::sort(heard.begin(), heard.end());
    EXPECT_EQ(heard, (Events{"late added a", "late added b"}));

    log.clear();
    manager.addObserver(late);
    EXPECT_TRUE(log.events().empty()) << "an observer already listed is not told again";
}

// --- Removal ---

TEST_F(PluginManagerTest, RemovalTellsObserversThenPausesWhileRunningThenDestroys) {
    for (const bool running : {true, false}) {
        SCOPED_TRACE(running ? "running" : "stopped");
        // A fresh manager per round, so the stopped round starts from a manager that was never
        // resumed.
        PluginManagerInternal local(delegate, SDKEdition::Default);
        RecordingObserver observer("observer", log);
        local.addObserver(observer);
        if (running) {
            local.resume(0);
        }
        auto plugin = makePlugin("p");
        local.addPlugin(plugin);
        log.clear();

        EXPECT_TRUE(local.removePlugin("p").success);
        Events expected{"observer removed p"};
        if (running) {
            expected.push_back("p pause");
        }
        expected.push_back("p destroy");
        EXPECT_EQ(log.events(), expected);
        EXPECT_EQ(local.getPlugin("p"), nullptr);
        // After removal, only the test's own pointer holds the plug-in.
        EXPECT_EQ(plugin.use_count(), 1) << "the manager keeps no reference";

        log.clear();
        // Resuming and preparing afterwards show that the removed plug-in is in no list at all.
        local.resume(0);
        local.preparePluginUpdates();
        EXPECT_TRUE(log.events().empty()) << "nothing reaches a removed plug-in";
    }
}

TEST_F(PluginManagerTest, PluginRemovedDuringATickGetsNoFurtherCall) {
    // Trackers released from a plug-in's update remove plug-ins on the update thread, while
    // the manager walks its plug-ins.
    auto first = addPlugin("first");
    auto second = addPlugin("second");
    // Each plug-in's update removes the other and then itself. `self` is captured by reference and
    // `other` by value.
    auto remover = [&](RecordingPlugin& self, const std::string& other) {
        self.onUpdate = [&, other] {
            manager.removePlugin(other);
            manager.removePlugin(self.getIdentifier());
        };
    };
    remover(*first, "second");
    remover(*second, "first");
    RecognizedTargetsBucketInternal bucket;
    log.clear();

    manager.updatePlugins(bucket);
    const Events events = log.events();
    const long updates = std::count_if(events.begin(), events.end(),
                                       [](const std::string& e) { return e.find(" update ") != std::string::npos; });
    EXPECT_EQ(updates, 1) << "whichever plug-in ran first removed the other before its turn";
    // Each plug-in is destroyed exactly once, though both removals of the second-to-run identifier
    // are attempted.
    EXPECT_EQ(std::count(events.begin(), events.end(), "first destroy"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "second destroy"), 1);
    EXPECT_EQ(manager.getPlugin("first"), nullptr);
    EXPECT_EQ(manager.getPlugin("second"), nullptr);

    // The table is whole again: a plug-in of a removed identifier registers and ticks.
    first.reset();
    second.reset();
    addPlugin("first");
    log.clear();
    manager.preparePluginUpdates();
    EXPECT_EQ(log.events(), (Events{"first prepare"}));
}

TEST_F(PluginManagerTest, PluginAddedDuringATickIsFirstUpdatedByTheNextTick) {
    auto adder = addPlugin("adder");
    std::shared_ptr<RecordingPlugin> late;
    // Adds "late" on the first update only. Later ticks find it set and add nothing.
    adder->onUpdate = [&] {
        if (!late) {
            late = makePlugin("late");
            EXPECT_TRUE(manager.addPlugin(late).success);
        }
    };
    RecognizedTargetsBucketInternal bucket;
    const auto updatesOf = [&](const std::string& identifier) {
        const Events events = eventsOf(identifier);
        return std::count_if(events.begin(), events.end(),
                             [](const std::string& e) { return e.find(" update ") != std::string::npos; });
    };

    manager.updatePlugins(bucket);
    ASSERT_NE(late, nullptr);
    // The tick that added "late" did not update it.
    EXPECT_EQ(updatesOf("late"), 0);
    manager.updatePlugins(bucket);
    EXPECT_EQ(updatesOf("late"), 1);
    // "adder" was updated in both ticks, and "late" only in the second.
    EXPECT_EQ(updatesOf("adder"), 2);
}

TEST_F(PluginManagerTest, RemoveAllPluginsDestroysEveryPluginAndClosesTheDeliveries) {
    RecordingObserver observer("observer", log);
    manager.addObserver(observer);
    addPlugin("on");
    addPlugin("off", false);
    manager.resume(0);
    log.clear();

    // removeAllPlugins destroys every plug-in, enabled or disabled, and sends observers nothing.
    manager.removeAllPlugins();
    Events destroyed = log.events();
    std::sort(destroyed.begin(), destroyed.end());
    EXPECT_EQ(destroyed, (Events{"off destroy", "on destroy"})) << "enabled or not, and no observer is told";
    // getPlugin still finds both after removeAllPlugins, yet the checks below show they receive no
    // further deliveries.
    EXPECT_NE(manager.getPlugin("on"), nullptr);
    EXPECT_NE(manager.getPlugin("off"), nullptr);

    log.clear();
    deliverFrames(1, 1);
    manager.deviceRotationEventAvailable(test::makeRotation());
    EXPECT_TRUE(log.events().empty()) << "a destroyed plug-in gets no frame or event";
}

// --- Deliveries ---

TEST_F(PluginManagerTest, CameraFramesReachEnabledPluginsOnlyWhileResumed) {
    addPlugin("a");
    addPlugin("b");
    addPlugin("off", false);
    log.clear();

    // Before the first resume, deliveries reach no plug-in.
    deliverFrames(7, 3);
    EXPECT_TRUE(log.events().empty()) << "before the first resume";

    manager.resume(0);
    log.clear();
    deliverFrames(7, 3);
    // A delivery of n frames becomes a single-frame call carrying the first frame and a
    // multi-frame call carrying the count, e.g. "frame 7" and "frames 3".
    EXPECT_EQ(eventsOf("a"), (Events{"a frame 7", "a frames 3"}));
    EXPECT_EQ(eventsOf("b"), (Events{"b frame 7", "b frames 3"}));
    EXPECT_TRUE(eventsOf("off").empty());
    const Events events = log.events();
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(events[0].substr(0, 2), events[1].substr(0, 2)) << "each plug-in gets both calls in a row";

    log.clear();
    deliverFrames(10, 0);
    EXPECT_TRUE(log.events().empty()) << "an empty delivery reaches nobody";

    manager.pause();
    log.clear();
    deliverFrames(11, 1);
    EXPECT_TRUE(log.events().empty()) << "after pause";
}

TEST_F(PluginManagerTest, MotionEventsReachEnabledPluginsOnlyWhileResumed) {
    addPlugin("p");
    addPlugin("off", false);
    // A value-initialised 16-float sample, reused for every orientation delivery below.
    const ovrix::sdk::DeviceOrientationEvent orientation(ovrix::sdk::DeviceMotionData(new float[16]()));
    log.clear();

    manager.deviceRotationEventAvailable(test::makeRotation());
    manager.deviceOrientationEventAvailable(orientation);
    EXPECT_TRUE(log.events().empty());

    manager.resume(0);
    log.clear();
    manager.deviceRotationEventAvailable(test::makeRotation());
    manager.deviceOrientationEventAvailable(orientation);
    EXPECT_EQ(log.events(), (Events{"p rotation", "p orientation"}));

    manager.pause();
    log.clear();
    manager.deviceRotationEventAvailable(test::makeRotation());
    EXPECT_TRUE(log.events().empty());
}

TEST_F(PluginManagerTest, PauseAndResumeReachEnabledPluginsOnly) {
    addPlugin("p");
    addPlugin("off", false);
    log.clear();
    // The resume argument reaches the plug-in as given ("resume 3"). The disabled plug-in gets
    // neither call.
    manager.resume(3);
    manager.pause();
    EXPECT_EQ(log.events(), (Events{"p resume 3", "p pause"}));
}

// --- With the service manager: subscriptions, re-entry and the tick ---

class PluginManagerWithServicesTest : public PluginManagerTest {
protected:
    // Declaration order builds factory, then worker, then services, each constructed on the one
    // before.
    FakeServiceFactory factory;
    UniversalSDKServiceManagerWorker worker{factory};
    ServiceManager services{worker};

    // The manager observes service registrations so it can subscribe to the camera and motion
    // services. TearDown unregisters every service before the fixture's members are destroyed.
    void SetUp() override { services.addObserver(manager); }
    void TearDown() override { services.unregisterAllServices(); }

    template <typename T>
    T& service(const ServiceIdentifier& identifier) {
        // A dynamic_cast on a reference throws std::bad_cast if the factory produced a different
        // type.
        return dynamic_cast<T&>(*services.getServiceForName(identifier));
    }
};

TEST_F(PluginManagerWithServicesTest, FollowsTheCameraAndMotionServicesWhileTheyAreInitialized) {
    ASSERT_TRUE(services.registerService(ServiceIdentifier::Camera));
    ASSERT_TRUE(services.registerService(ServiceIdentifier::DeviceMotion));
    auto& camera = service<FakeCameraService>(ServiceIdentifier::Camera);
    auto& motion = service<FakeDeviceMotionService>(ServiceIdentifier::DeviceMotion);
    // One observer each: the manager subscribed as each service registered.
    EXPECT_EQ(camera.countObservers(), 1);
    EXPECT_EQ(motion.countObservers(), 1);

    addPlugin("p");
    manager.resume(0);
    log.clear();
    camera.newUnmanagedCameraFramesAvailable({test::makeFrame(4)});
    motion.rotate(test::makeRotation());
    EXPECT_EQ(log.events(), (Events{"p frame 4", "p frames 1", "p rotation"}));

    // Told again (as the SDK's start does): the lists keep the manager once.
    services.addObserver(manager);
    // Adding the manager as observer a second time leaves a single subscription.
    EXPECT_EQ(camera.countObservers(), 1);

    // The service manager tells its observers before it destroys the service.
    int subscribedWhenDestroyed = -1;
    camera.onDestroyed = [&subscribedWhenDestroyed](int observers) { subscribedWhenDestroyed = observers; };
    services.unregisterService(ServiceIdentifier::Camera);
    // No subscribers were left at destruction, so the manager had unsubscribed on the removal
    // notice.
    EXPECT_EQ(subscribedWhenDestroyed, 0);
}

TEST_F(PluginManagerWithServicesTest, InputPluginDeliveringFromPrepareUpdateReentersWithoutDeadlock) {
    ASSERT_TRUE(services.registerService(ServiceIdentifier::Camera));
    auto& camera = service<FakeCameraService>(ServiceIdentifier::Camera);
    auto input = makePlugin("input");
    auto module = std::make_unique<FrameSourceModule>();
    FrameSourceModule& source = *module;
    input->setCameraFrameInputPluginModule(std::move(module));
    // What the platform component does once the plug-in is added: the module's frames take
    // the camera road, whose observers include the plug-in manager.
    source.registerNotifyNewUnmanagedCameraFramesHandler(
        [&camera](const std::vector<ovrix::sdk::CameraFrame>& frames) { camera.newUnmanagedCameraFramesAvailable(frames); });
    long frameId = 0;
    // Each prepare of the input plug-in delivers one new frame, ids 1 then 2, which re-enters the
    // manager through the camera service.
    input->onPrepareUpdate = [&] { source.deliver(std::vector<ovrix::sdk::CameraFrame>{test::makeFrame(++frameId)}); };
    ASSERT_TRUE(manager.addPlugin(input).success);
    addPlugin("viewer");
    manager.resume(0);
    log.clear();

    // The update thread: the frames come back into the manager while it holds its lock for
    // the prepare calls.
    test::runOnOwnThread([this] {
        manager.preparePluginUpdates();
        manager.preparePluginUpdates();
    });

    for (const std::string plugin : {"input", "viewer"}) {
        const Events events = eventsOf(plugin);
        // Both plug-ins, the input one included, must have received "frame 1", "frames 1" and
        // "frame 2".
        for (const std::string frame : {" frame 1", " frames 1", " frame 2"}) {
            EXPECT_NE(std::find(events.begin(), events.end(), plugin + frame), events.end()) << plugin + frame;
        }
    }
}

TEST_F(PluginManagerWithServicesTest, TickPreparesThenRunsServicesThenUpdatesEnabledPluginsWithTheBucket) {
    RecognizedTargetsBucketInternal bucket;
    // Two fake targets, evaluated into the bucket on each services update.
    std::list<ovrix::sdk::test::FakeImageTarget> targets(2);
    // The fake computer-vision update logs itself and fills the bucket with two targets, so each
    // plug-in's update is logged as "update 2".
    factory.computerVisionUpdate = [&] {
        log.add("services update");
        auto context = bucket.getTargetUpdateContext();
        context.evaluateImageTargets(targets);
    };
    ASSERT_TRUE(services.registerService(ServiceIdentifier::ComputerVision));
    services.resume();
    auto first = addPlugin("first");
    auto second = addPlugin("second");
    auto off = addPlugin("off", false);
    log.clear();

    // One update tick, in the SDK object's order.
    manager.preparePluginUpdates();
    services.update();
    manager.updatePlugins(bucket);

    const Events events = log.events();
    // Returns the event's index, or the list's size when the event is missing.
    const auto at = [&events](const std::string& event) {
        return std::find(events.begin(), events.end(), event) - events.begin();
    };
    // Five events: two prepares, one services update and two plug-in updates.
    ASSERT_EQ(events.size(), 5u) << "the disabled plug-in is neither prepared nor updated";
    EXPECT_LT(at("first prepare"), at("services update"));
    EXPECT_LT(at("second prepare"), at("services update"));
    EXPECT_GT(at("first update 2"), at("services update")) << "updated with the tick's two targets";
    EXPECT_GT(at("second update 2"), at("services update"));
    EXPECT_EQ(first->bucketSeen, &bucket);
    EXPECT_EQ(second->bucketSeen, &bucket);
    EXPECT_EQ(off->bucketSeen, nullptr);
}

TEST_F(PluginManagerWithServicesTest, RegistryAndObserverLocksAreTakenInOneOrder) {
    // The update thread re-sorts (telling observers under the registry lock) and delivers
    // frames while the app's thread adds and removes observers (whose addition walks the
    // plug-ins) and plug-ins. Locks taken in both orders would deadlock here sooner or later,
    // and a ThreadSanitizer build reports any inversion at once.
    ASSERT_TRUE(services.registerService(ServiceIdentifier::Camera));
    auto& camera = service<FakeCameraService>(ServiceIdentifier::Camera);
    auto toggled = addPlugin("toggled");
    RecognizedTargetsBucketInternal bucket;
    manager.resume(0);
    constexpr int kRounds = 200;

    test::runOnOwnThread([&] {
        std::thread update([&] {
            for (int i = 0; i < kRounds; ++i) {
                // Enabled on even rounds and disabled on odd ones, so every prepare re-sorts the
                // plug-in and sends an enable or disable notice.
                toggled->setEnabled(i % 2 == 0);
                manager.preparePluginUpdates();
                camera.newUnmanagedCameraFramesAvailable({test::makeFrame(i)});
                manager.updatePlugins(bucket);
            }
        });
        std::thread app([&] {
            for (int i = 0; i < kRounds; ++i) {
                // A new observer each round, added and removed around one guest plug-in's addition
                // and removal.
                RecordingObserver observer("observer", log);
                manager.addObserver(observer);
                const std::string identifier = "guest" + std::to_string(i);
                manager.addPlugin(std::make_shared<RecordingPlugin>(identifier, log));
                manager.removePlugin(identifier);
                manager.removeObserver(observer);
            }
        });
        update.join();
        app.join();
    });

    EXPECT_NE(manager.getPlugin("toggled"), nullptr);
    // Every guest was removed, while "toggled" remains registered after all rounds.
    EXPECT_EQ(manager.getPlugin("guest0"), nullptr);
}

}  // namespace
}  // namespace ovrix::universal_sdk
