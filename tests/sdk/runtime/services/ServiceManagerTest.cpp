/*
 * Exercises the service manager over the fake SDK factory. Tests cover which identifiers it can
 * build, and how registration, resume, pause, enabling and keep-alive change service states and
 * what errors they return. They also cover how observers are asked before a termination and told
 * after it, and how services removed while initialising or updating are destroyed only after the
 * running call returns. The fakes write into the SDK's shared log, so a test can still find events
 * such as "camera destroyed" after the service is gone. Recording observers write into a vector
 * owned by each test, so the order of calls across several observers stays visible.
 */
#include "sdk/runtime/services/ServiceManager.h"

#include "sdk/runtime/services/PlatformProxyService.h"
#include "sdk/runtime/services/SchedulingService.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "tests/sdk/runtime/services/FakeServices.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <typeinfo>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using test::FakeComputerVisionService;
using test::FakeSDK;
using test::FakeService;

// An observer that answers and records what it is asked and told.
class RecordingObserver : public ServiceManagerObserver {
public:
    // Prefixes each entry with its name so one shared vector shows which observer was called, and
    // in which order.
    RecordingObserver(std::string name, std::vector<std::string>& log) : _name(std::move(name)), _log(log) {}

    // The answer to every termination question; a test may flip it between calls.
    bool consents = true;
    // Runs inside the initialisation report, so a test can act on the manager while the service is
    // still initialising.
    std::function<void(const ServiceIdentifier&)> onInitialized;

    void serviceIsInitialized(const ServiceIdentifier& identifier, Service&) override {
        _log.push_back(_name + " initialized " + identifier.toString());
        if (onInitialized) onInitialized(identifier);
    }
    bool proceedServiceTermination(const ServiceIdentifier& identifier) override {
        _log.push_back(_name + " asked " + identifier.toString());
        return consents;
    }
    void serviceIsUninitialized(const ServiceIdentifier& identifier, Service&) override {
        _log.push_back(_name + " uninitialized " + identifier.toString());
    }

private:
    std::string _name;
    std::vector<std::string>& _log;
};

class ServiceManagerTest : public testing::Test {
protected:
    // Declared in construction order: the manager refers to the worker, and the worker to the SDK
    // whose log must outlive every service.
    FakeSDK sdk;
    UniversalSDKServiceManagerWorker worker{sdk};
    ServiceManager manager{worker};

    // Reports Destroyed for an identifier with no registered service, so present and absent
    // services compare the same way.
    ServiceState state(const ServiceIdentifier& identifier) {
        Service* service = manager.getServiceForName(identifier);
        return service != nullptr ? service->getState() : ServiceState::Destroyed;
    }
    // Entries are the fakes' "<identifier> <event>" lines, such as "camera destroyed".
    bool logged(const std::string& event) const {
        return std::find(sdk.log.events.begin(), sdk.log.events.end(), event) != sdk.log.events.end();
    }
};

// Points at one of the shared identifier objects; registrable is the expected result of
// registering it.
struct FactoryCase {
    const ServiceIdentifier* identifier;
    bool registrable;
};

class ServiceManagerFactory : public ServiceManagerTest, public testing::WithParamInterface<FactoryCase> {};

TEST_P(ServiceManagerFactory, BuildsTheFourRegistrableServicesOnly) {
    const ServiceIdentifier& identifier = *GetParam().identifier;
    // registerService answers true only for the four buildable identifiers, and the registry
    // agrees with the answer.
    EXPECT_EQ(manager.registerService(identifier), GetParam().registrable);
    EXPECT_EQ(manager.isServiceRegistered(identifier), GetParam().registrable);
    if (GetParam().registrable) {
        EXPECT_EQ(manager.getServiceForName(identifier)->getIdentifier(), identifier);
    }
}

// An identifier whose text matches none of the named services.
const ServiceIdentifier otherText("camera2");

INSTANTIATE_TEST_SUITE_P(Identifiers, ServiceManagerFactory,
                         testing::Values(FactoryCase{&ServiceIdentifier::Camera, true},
                                         FactoryCase{&ServiceIdentifier::ComputerVision, true},
                                         FactoryCase{&ServiceIdentifier::DeviceMotion, true},
                                         FactoryCase{&ServiceIdentifier::Scheduling, true},
                                         FactoryCase{&ServiceIdentifier::HtmlRenderer, false},
                                         FactoryCase{&ServiceIdentifier::Location, false},
                                         FactoryCase{&ServiceIdentifier::UNKNOWN, false},
                                         FactoryCase{&otherText, false}),
                         [](const testing::TestParamInfo<FactoryCase>& info) {
                             // gtest wants non-empty test names without underscores, so empty text
                             // becomes "UNKNOWN" and "computer_vision" becomes "computerXvision".
                             const std::string& text = info.param.identifier->toString();
                             std::string name = text.empty() ? "UNKNOWN" : text;
                             std::replace(name.begin(), name.end(), '_', 'X');
                             return name;
                         });

TEST(ServiceIdentifier, FromStringKnowsTheSixNamedServices) {
    // fromString returns the shared identifier objects themselves, so addresses are compared;
    // matching is exact, case included, and any other text gives UNKNOWN.
    EXPECT_EQ(&ServiceIdentifier::fromString("camera"), &ServiceIdentifier::Camera);
    EXPECT_EQ(&ServiceIdentifier::fromString("html"), &ServiceIdentifier::HtmlRenderer);
    EXPECT_EQ(&ServiceIdentifier::fromString("computer_vision"), &ServiceIdentifier::ComputerVision);
    EXPECT_EQ(&ServiceIdentifier::fromString("location"), &ServiceIdentifier::Location);
    EXPECT_EQ(&ServiceIdentifier::fromString("device_motion"), &ServiceIdentifier::DeviceMotion);
    EXPECT_EQ(&ServiceIdentifier::fromString("scheduling"), &ServiceIdentifier::Scheduling);
    EXPECT_EQ(&ServiceIdentifier::fromString("Camera"), &ServiceIdentifier::UNKNOWN);
    EXPECT_EQ(&ServiceIdentifier::fromString(""), &ServiceIdentifier::UNKNOWN);
    // Identifiers built from text compare by that text, so a trailing space makes them differ.
    EXPECT_NE(ServiceIdentifier("camera"), ServiceIdentifier("camera "));
}

TEST_F(ServiceManagerTest, SchedulingRunsWhenRegisteredCameraWaitsForResume) {
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Scheduling));
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    // Scheduling runs once registered, but Camera, registered before any resume, is left Paused
    // and counts as not enabled.
    EXPECT_EQ(state(ServiceIdentifier::Scheduling), ServiceState::Running);
    EXPECT_EQ(state(ServiceIdentifier::Camera), ServiceState::Paused);
    EXPECT_TRUE(manager.isServiceEnabled(ServiceIdentifier::Scheduling));
    EXPECT_FALSE(manager.isServiceEnabled(ServiceIdentifier::Camera));

    // Only Camera is a FakeService counting ticks, so 0 shows that the paused Camera was skipped.
    manager.update();
    EXPECT_EQ(sdk.log.updates, 0) << "a paused service gets no tick";

    manager.resume();
    EXPECT_EQ(state(ServiceIdentifier::Camera), ServiceState::Running);
    manager.update();
    manager.startRender();
    manager.endRender();
    // One of each, all from Camera.
    EXPECT_EQ(sdk.log.updates, 1);
    EXPECT_EQ(sdk.log.startRenders, 1);
    EXPECT_EQ(sdk.log.endRenders, 1);

    // Registered while running: running on return.
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::DeviceMotion));
    EXPECT_EQ(state(ServiceIdentifier::DeviceMotion), ServiceState::Running);

    // Pause reaches every running service, Scheduling included.
    manager.pause();
    EXPECT_EQ(state(ServiceIdentifier::Camera), ServiceState::Paused);
    EXPECT_EQ(state(ServiceIdentifier::Scheduling), ServiceState::Paused);
    EXPECT_FALSE(manager.isRunning());
}

TEST_F(ServiceManagerTest, ResumeLeavesServicesThatAreNotPaused) {
    // Every service the SDK builds will answer false from its resume step.
    sdk.prepare = [](FakeService& service) { service.resumeAnswer = false; };
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    Service* camera = manager.getServiceForName(ServiceIdentifier::Camera);
    manager.resume();
    EXPECT_EQ(camera->getState(), ServiceState::Paused) << "its own step answered false";

    // suspend is called on the service directly; afterwards the manager's resume skips it, so its
    // resume step is not even called.
    camera->suspend();
    sdk.log.events.clear();
    manager.resume();
    EXPECT_EQ(camera->getState(), ServiceState::Suspended);
    EXPECT_TRUE(sdk.log.events.empty()) << "a suspended service is not resumed";
    EXPECT_FALSE(manager.isServiceEnabled(ServiceIdentifier::Camera));
}

TEST_F(ServiceManagerTest, SecondRegistrationIsRefusedAndChangesNothing) {
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    // The refused second registration must leave the first instance, its Paused state and its
    // keep-alive flag untouched.
    ASSERT_TRUE(manager.setKeepServiceAlive(ServiceIdentifier::Camera, true));
    Service* first = manager.getServiceForName(ServiceIdentifier::Camera);
    EXPECT_FALSE(manager.registerService(ServiceIdentifier::Camera));
    EXPECT_EQ(manager.getServiceForName(ServiceIdentifier::Camera), first);
    EXPECT_EQ(first->getState(), ServiceState::Paused);
    EXPECT_TRUE(manager.getKeepServiceAlive(ServiceIdentifier::Camera).value);
}

TEST_F(ServiceManagerTest, SurfaceSizeReachesEveryServiceAndLaterRegistrations) {
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    // Sent while Camera is still Paused; DeviceMotion, registered afterwards, is given the stored
    // size during its registration.
    manager.surfaceChanged(640, 480);
    EXPECT_TRUE(logged("camera surface 640x480")) << "also while paused";
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::DeviceMotion));
    EXPECT_TRUE(logged("device_motion surface 640x480"));
}

// One setServiceEnabled case: the Camera's registration and running state before the call, the
// value asked for, and the expected error code and message.
struct EnablingCase {
    const char* name;
    bool registered;
    bool running;
    bool enable;
    int code;  // 0: success
    const char* message;
};

// Prints the case name in gtest messages instead of the raw struct.
void PrintTo(const EnablingCase& c, std::ostream* out) {
    *out << c.name;
}

class ServiceManagerEnabling : public ServiceManagerTest, public testing::WithParamInterface<EnablingCase> {};

TEST_P(ServiceManagerEnabling, AnswersWithTheDocumentedError) {
    const EnablingCase& c = GetParam();
    if (c.registered) {
        ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
        if (c.running) {
            manager.resume();
        }
    }
    // Kept to show that a failing call leaves the state as it was.
    const ServiceState before = state(ServiceIdentifier::Camera);
    // Collects the log lines written from here on, so the test can count them.
    ovrix::test::LogCapture capture;
    const ovrix::sdk::CallStatus status = manager.setServiceEnabled(ServiceIdentifier::Camera, c.enable);
    if (c.code == 0) {
        EXPECT_TRUE(status.success);
        // Enabling runs the service and disabling pauses it, with nothing logged on success.
        EXPECT_EQ(state(ServiceIdentifier::Camera), c.enable ? ServiceState::Running : ServiceState::Paused);
        EXPECT_TRUE(capture.lines().empty());
        return;
    }
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), c.code);
    // Every error comes from the services domain with no underlying error, and each is logged
    // exactly once.
    EXPECT_EQ(status.error.getDomain(), "com.ovrix.internal.services");
    EXPECT_EQ(status.error.getMessage(), c.message);
    EXPECT_EQ(status.error.getUnderlyingError(), nullptr);
    EXPECT_EQ(capture.lines().size(), 1u) << "the error is logged";
    EXPECT_EQ(state(ServiceIdentifier::Camera), before);
}

// Enabling an unregistered service gives 1001, disabling one 1002, enabling a running one 1003 and
// disabling a paused one 1004; only the two real state changes succeed.
INSTANTIATE_TEST_SUITE_P(
    Cases, ServiceManagerEnabling,
    testing::Values(
        EnablingCase{"EnablePaused", true, false, true, 0, ""},
        EnablingCase{"DisableRunning", true, true, false, 0, ""},
        EnablingCase{"EnableUnregistered", false, false, true, 1001,
                     "Unable to enable service. The service is not registered at the moment."},
        EnablingCase{"DisableUnregistered", false, false, false, 1002,
                     "The service is not registered at the moment and therefore, can't be disabled."},
        EnablingCase{"EnableRunning", true, true, true, 1003, "The service is already enabled."},
        EnablingCase{"DisablePaused", true, false, false, 1004, "The service is already disabled."}),
    [](const testing::TestParamInfo<EnablingCase>& info) { return std::string(info.param.name); });

TEST_F(ServiceManagerTest, DisablingTwiceSucceedsThenFailsWith1004) {
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    manager.resume();
    ovrix::test::LogCapture capture;
    // The first disable pauses the running Camera, so the second finds it already disabled.
    EXPECT_TRUE(manager.setServiceEnabled(ServiceIdentifier::Camera, false).success);
    EXPECT_EQ(manager.setServiceEnabled(ServiceIdentifier::Camera, false).error.getCode(), 1004);
}

TEST_F(ServiceManagerTest, KeepAliveOfAnUnregisteredServiceIsAnError) {
    ovrix::test::LogCapture capture;
    // For keep-alive the same code 1001 comes from another domain with its own message; the value
    // is false on failure, and setting keep-alive on an absent service returns false.
    const ovrix::sdk::CallValue<bool> keepAlive = manager.getKeepServiceAlive(ServiceIdentifier::Camera);
    EXPECT_FALSE(keepAlive.value);
    EXPECT_FALSE(keepAlive.status.success);
    EXPECT_EQ(keepAlive.status.error.getCode(), 1001);
    EXPECT_EQ(keepAlive.status.error.getDomain(), "com.ovrix.service_manager");
    EXPECT_EQ(keepAlive.status.error.getMessage(), "Could not find the requested Service.");
    EXPECT_EQ(capture.lines().size(), 1u);
    EXPECT_FALSE(manager.setKeepServiceAlive(ServiceIdentifier::Camera, true));
}

TEST_F(ServiceManagerTest, ObserverThatRefusesKeepsTheServiceAndEveryObserverWasAsked) {
    std::vector<std::string> log;
    RecordingObserver a("a", log);
    RecordingObserver b("b", log);
    RecordingObserver c("c", log);
    b.consents = false;
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    manager.resume();
    for (RecordingObserver* observer : {&a, &b, &c}) {
        manager.addObserver(*observer);
    }
    // Adding an observer reports every registered service to it, so those entries are dropped
    // before the checks.
    log.clear();

    // b's refusal does not stop the questions: a, b and c are all asked in the order they were
    // added, and the Camera stays registered, Running and alive.
    manager.unregisterService(ServiceIdentifier::Camera);
    EXPECT_EQ(log, (std::vector<std::string>{"a asked camera", "b asked camera", "c asked camera"}));
    EXPECT_TRUE(manager.isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_EQ(state(ServiceIdentifier::Camera), ServiceState::Running);
    EXPECT_FALSE(logged("camera destroyed"));

    b.consents = true;
    log.clear();
    // With every observer consenting, all are asked first, then all are told of the
    // uninitialisation in the same order, and the service is destroyed.
    manager.unregisterService(ServiceIdentifier::Camera);
    EXPECT_EQ(log, (std::vector<std::string>{"a asked camera", "b asked camera", "c asked camera",
                                             "a uninitialized camera", "b uninitialized camera",
                                             "c uninitialized camera"}));
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_TRUE(logged("camera destroyed"));
}

TEST_F(ServiceManagerTest, ComputerVisionRefusesTheCameraWhileItHoldsTrackers) {
    // The fake computer vision service registers Camera while it initialises, so one registration
    // yields two services.
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::ComputerVision));
    EXPECT_TRUE(manager.isServiceRegistered(ServiceIdentifier::Camera)) << "registered during its initialisation";
    // performOnService hands over the registered instance as the fake's type, so the test sets its
    // flag in place.
    manager.performOnService<FakeComputerVisionService>(
        ServiceIdentifier::ComputerVision, [](FakeComputerVisionService& cv) { cv.holdsTrackers = true; });
    // While it holds trackers, its observer answer refuses the Camera.
    manager.unregisterService(ServiceIdentifier::Camera);
    EXPECT_TRUE(manager.isServiceRegistered(ServiceIdentifier::Camera));

    // Its destructor removes it as an observer, so once it is destroyed nothing refuses the Camera
    // any more.
    manager.unregisterService(ServiceIdentifier::ComputerVision);
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::ComputerVision));
    manager.unregisterService(ServiceIdentifier::Camera);
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::Camera)) << "its observer went with it";
}

TEST_F(ServiceManagerTest, NewObserverHearsOfEveryRegisteredServiceEachTimeItIsAdded) {
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Scheduling));
    std::vector<std::string> log;
    RecordingObserver observer("o", log);
    // Each addObserver reports every registered service, so adding twice gives two reports per
    // service; sorting removes any dependence on the registry's order.
    manager.addObserver(observer);
    manager.addObserver(observer);
    std::sort(log.begin(), log.end());
    EXPECT_EQ(log, (std::vector<std::string>{"o initialized camera", "o initialized camera",
                                             "o initialized scheduling", "o initialized scheduling"}));

    log.clear();
    // A later registration is reported once, so the observer list holds the observer once despite
    // the double add.
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::DeviceMotion));
    EXPECT_EQ(log, (std::vector<std::string>{"o initialized device_motion"})) << "the list holds it once";
}

TEST_F(ServiceManagerTest, UnregisterAllNeitherAsksNorTells) {
    std::vector<std::string> log;
    RecordingObserver observer("o", log);
    // Even an observer that refuses is neither asked nor told: unregisterAllServices destroys
    // everything without consulting observers.
    observer.consents = false;
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Scheduling));
    manager.addObserver(observer);
    log.clear();
    manager.unregisterAllServices();
    EXPECT_TRUE(log.empty());
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_TRUE(logged("camera destroyed"));
}

TEST_F(ServiceManagerTest, TypedAccessChecksTheServiceClass) {
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Scheduling));
    int calls = 0;
    // The lambda runs only when the service has the requested class. A mismatch throws
    // std::bad_cast, and an identifier with nothing registered skips the lambda without throwing.
    manager.performOnService<SchedulingService>(ServiceIdentifier::Scheduling, [&](SchedulingService&) { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(manager.performOnService<FakeService>(ServiceIdentifier::Scheduling, [&](FakeService&) { ++calls; }),
                 std::bad_cast);
    manager.performOnService<FakeService>(ServiceIdentifier::Camera, [&](FakeService&) { ++calls; });
    EXPECT_EQ(calls, 1) << "nothing registered under Camera";
}

TEST_F(ServiceManagerTest, ServiceUnregisteredDuringItsOwnInitialisationIsDestroyedAfterIt) {
    std::vector<std::string> log;
    RecordingObserver observer("o", log);
    // Unregistering from inside the initialisation report is accepted, so the observer is asked
    // and told, but the service is still in its own initialisation, so its destruction has to
    // wait.
    observer.onInitialized = [this](const ServiceIdentifier& identifier) {
        if (identifier == ServiceIdentifier::DeviceMotion) {
            manager.unregisterService(identifier);
            EXPECT_FALSE(logged("device_motion destroyed")) << "its initialisation is still running";
        }
    };
    manager.addObserver(observer);
    // Resumed, so that a completed registration would go on to run the new service.
    manager.resume();

    // The registration reports failure and the service is destroyed once its initialisation
    // returns. The resume step that a running manager gives a new service never runs.
    EXPECT_FALSE(manager.registerService(ServiceIdentifier::DeviceMotion));
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::DeviceMotion));
    EXPECT_TRUE(logged("device_motion destroyed"));
    EXPECT_FALSE(logged("device_motion resume")) << "no use after the unregistration";
    EXPECT_EQ(log, (std::vector<std::string>{"o initialized device_motion", "o asked device_motion",
                                             "o uninitialized device_motion"}));
}

TEST_F(ServiceManagerTest, ServiceThatUnregistersItselfWhileInitialisingIsKeptUntilItReturns) {
    // Each built service unregisters Camera from its own initialised step, before that step has
    // returned.
    sdk.prepare = [this](FakeService& service) {
        service.onInitialized = [this] { manager.unregisterService(ServiceIdentifier::Camera); };
    };
    // registerService reports false, and by the time it returns the service is gone.
    EXPECT_FALSE(manager.registerService(ServiceIdentifier::Camera));
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::Camera));
    EXPECT_TRUE(logged("camera destroyed"));
}

TEST_F(ServiceManagerTest, ServicesUnregisteredDuringATickAreNotUsedAfterwards) {
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::Camera));
    ASSERT_TRUE(manager.registerService(ServiceIdentifier::DeviceMotion));
    manager.resume();
    // Whichever is updated first removes both; the other must not be called.
    for (const ServiceIdentifier* identifier : {&ServiceIdentifier::Camera, &ServiceIdentifier::DeviceMotion}) {
        // Both services get the same hook, so whichever the manager updates first removes both.
        manager.performOnService<FakeService>(*identifier, [this](FakeService& service) {
            service.onUpdate = [this] {
                manager.unregisterService(ServiceIdentifier::DeviceMotion);
                manager.unregisterService(ServiceIdentifier::Camera);
            };
        });
    }
    manager.update();
    // Only one update ran, so the manager did not go on to the service already removed in that
    // update.
    EXPECT_EQ(sdk.log.updates, 1);
    EXPECT_TRUE(logged("camera destroyed"));
    EXPECT_TRUE(logged("device_motion destroyed"));
    // Nothing is left to update.
    manager.update();
    EXPECT_EQ(sdk.log.updates, 1);
}

TEST_F(ServiceManagerTest, ServiceInitialisedOutsideTheRegistryIsDestroyedAfterItsInitialisation) {
    // A Location fake built directly on the manager and never passed to registerService.
    auto* stray = new FakeService(manager, ServiceIdentifier::Location, sdk.log);
    stray->init();  // the manager takes it over and destroys it once init() has returned
    EXPECT_TRUE(logged("location destroyed"));
    // It was destroyed without ever entering the registry.
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::Location));
}

TEST_F(ServiceManagerTest, RegisteringAnInstanceStoresItWithoutResuming) {
    manager.resume();
    // A null instance is refused.
    EXPECT_FALSE(manager.registerService(static_cast<Service*>(nullptr)));
    // An instance registered directly stays Paused although the manager is running, unlike a
    // service built from its identifier.
    EXPECT_TRUE(manager.registerService(new FakeService(manager, ServiceIdentifier::HtmlRenderer, sdk.log)));
    EXPECT_EQ(state(ServiceIdentifier::HtmlRenderer), ServiceState::Paused);
    // Location cannot be registered as a platform proxy through the manager here, and nothing is
    // stored for it.
    EXPECT_FALSE(manager.registerPlatformProxyService(ServiceIdentifier::Location));
    EXPECT_FALSE(manager.isServiceRegistered(ServiceIdentifier::Location));
}

TEST_F(ServiceManagerTest, PlatformProxyServiceFollowsTheLifecycleWithoutWork) {
    // A proxy registered directly starts Paused with its platform side not initialised, then
    // follows the manager's resume and pause.
    auto* proxy = new PlatformProxyService(manager, ServiceIdentifier::Location);
    ASSERT_TRUE(manager.registerService(proxy));
    EXPECT_EQ(proxy->getState(), ServiceState::Paused);
    EXPECT_FALSE(proxy->isPlatformServiceInitialized());
    manager.resume();
    EXPECT_EQ(proxy->getState(), ServiceState::Running);
    manager.pause();
    EXPECT_EQ(proxy->getState(), ServiceState::Paused);
}

TEST(ServiceManagerLifetime, DestroyingTheManagerDestroysTheServicesLeft) {
    FakeSDK sdk;
    // The SDK and worker are declared first so they outlive the manager in the inner scope. Once
    // it is destroyed, the log shows that the computer vision service and the Camera it registered
    // were both destroyed.
    UniversalSDKServiceManagerWorker worker(sdk);
    {
        ServiceManager manager(worker);
        ASSERT_TRUE(manager.registerService(ServiceIdentifier::ComputerVision));
    }
    EXPECT_NE(std::find(sdk.log.events.begin(), sdk.log.events.end(), "camera destroyed"), sdk.log.events.end());
    EXPECT_NE(std::find(sdk.log.events.begin(), sdk.log.events.end(), "computer_vision destroyed"),
              sdk.log.events.end());
}

}  // namespace
}  // namespace ovrix::universal_sdk
