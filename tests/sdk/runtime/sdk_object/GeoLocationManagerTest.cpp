/*
 * Checks that the geo location manager's IMU start and stop drive the DeviceMotion service's
 * orientation stream through a real service manager, whose platform motion is faked and logs each
 * call. The fixture builds plugins, factory, worker, service manager and geo manager in that
 * order, and each one takes the one before it. RotationUser plays a second user of the same
 * service. It runs the rotation stream and refuses the service's termination while running, so
 * tests can check that the geo manager neither removes nor stops what another user still needs.
 * The events compared are only those prefixed "motion ".
 */
#include "sdk/runtime/sdk_object/GeoLocationManagerInternal.h"

#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/services/UniversalSDKServiceManagerWorker.h"
#include "tests/sdk/runtime/plugins/PluginTestDoubles.h"
#include "tests/sdk/runtime/services/PlatformFakes.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::SDKEdition;
using test::EventLog;
using test::eventsStartingWith;
using test::FakeDelegate;
using test::FakePlatformDeviceMotion;
using test::RealServiceFactory;
using Events = std::vector<std::string>;

// Another user of the DeviceMotion service, as instant tracking uses it: runs the rotation
// stream and refuses the service's termination while it does.
class RotationUser : public ServiceManagerObserver {
public:
    // It is an observer from construction until destruction, so it must be destroyed before the
    // service manager; each test declares it as a local variable.
    explicit RotationUser(ServiceManager& services) : _services(services) { _services.addObserver(*this); }
    ~RotationUser() override { _services.removeObserver(*this); }

    void start() {
        // Registers the service only when nobody has yet, so it can join a service the geo manager
        // already holds.
        if (!_services.isServiceRegistered(ServiceIdentifier::DeviceMotion)) {
            _services.registerService(ServiceIdentifier::DeviceMotion);
        }
        _services.performOnService<DeviceMotionService>(ServiceIdentifier::DeviceMotion, [](DeviceMotionService& s) {
            s.setupRotationEventUpdates(true);
        });
        _running = true;
    }
    void stop() {
        // Cleared before unregistering, because proceedServiceTermination would otherwise refuse
        // this user's own request.
        _running = false;
        _services.performOnService<DeviceMotionService>(ServiceIdentifier::DeviceMotion,
                                                        [](DeviceMotionService& s) { s.teardownRotationEventUpdates(); });
        _services.unregisterService(ServiceIdentifier::DeviceMotion);
    }
    bool proceedServiceTermination(const ServiceIdentifier& identifier) override {
        // Returns false only for DeviceMotion while the rotation stream runs; every other
        // termination proceeds.
        return !(identifier == ServiceIdentifier::DeviceMotion && _running);
    }

private:
    ServiceManager& _services;
    bool _running = false;
};

class GeoLocationManagerTest : public testing::Test {
protected:
    EventLog log;
    FakeDelegate delegate;
    PluginManagerInternal plugins{delegate, SDKEdition::Default};
    RealServiceFactory factory{plugins};
    UniversalSDKServiceManagerWorker worker{factory};
    ServiceManager services{worker};
    GeoLocationManagerInternal geo{services};

    void SetUp() override {
        // Set before resume, so the DeviceMotion service made later uses the logging fake.
        factory.motion = std::make_shared<FakePlatformDeviceMotion>(log);
        services.addObserver(plugins);
        services.resume();
    }
    void TearDown() override {
        // Plugins and services are removed here, before the members are destroyed in reverse
        // order.
        plugins.removeAllPlugins();
        services.unregisterAllServices();
    }

    bool registered() const { return services.isServiceRegistered(ServiceIdentifier::DeviceMotion); }
    Events motionEvents() { return eventsStartingWith(log, "motion "); }
};

// The second start must not register the service again or start the stream a second time.
TEST_F(GeoLocationManagerTest, StartTwiceRegistersAndStartsTheOrientationStreamOnce) {
    geo.startIMUUpdates();
    geo.startIMUUpdates();
    EXPECT_TRUE(registered());
    EXPECT_EQ(motionEvents(), (Events{"motion setup orientation", "motion start orientation"}));
}

TEST_F(GeoLocationManagerTest, StopTearsTheStreamDownAndUnregistersTheService) {
    geo.startIMUUpdates();
    log.clear();
    // The stream is stopped before it is torn down, and only then is the service unregistered.
    geo.stopIMUUpdates();
    EXPECT_FALSE(registered());
    EXPECT_EQ(motionEvents(), (Events{"motion stop orientation", "motion teardown orientation"}));
}

// The geo manager never started, so its stop must neither unregister the other user's service nor
// touch its stream.
TEST_F(GeoLocationManagerTest, StopWithoutStartLeavesAnotherUsersServiceAlone) {
    RotationUser instantTracking(services);
    instantTracking.start();
    log.clear();
    geo.stopIMUUpdates();
    EXPECT_TRUE(registered());
    EXPECT_TRUE(motionEvents().empty());
}

TEST_F(GeoLocationManagerTest, StopKeepsTheRotationStreamOfAnotherUser) {
    RotationUser instantTracking(services);
    instantTracking.start();
    geo.startIMUUpdates();
    log.clear();

    // The service stays registered because RotationUser refuses its termination while running, and
    // only the orientation stream is stopped.
    geo.stopIMUUpdates();

    EXPECT_TRUE(registered());
    EXPECT_EQ(motionEvents(), (Events{"motion stop orientation", "motion teardown orientation"}));
    auto& service = dynamic_cast<DeviceMotionService&>(*services.getServiceForName(ServiceIdentifier::DeviceMotion));
    EXPECT_TRUE(service.getRotationEventUpdatesEnabled());

    // Once the other user stops, nothing holds the service any more, and its unregister goes
    // through.
    instantTracking.stop();
    EXPECT_FALSE(registered());
}

TEST_F(GeoLocationManagerTest, AnotherUserLeavingKeepsTheOrientationStreamRunning) {
    RotationUser instantTracking(services);
    instantTracking.start();
    geo.startIMUUpdates();
    log.clear();

    // Only the rotation stream stops; the service survives this user's unregister because the geo
    // manager still runs its stream.
    instantTracking.stop();

    EXPECT_TRUE(registered());
    EXPECT_EQ(motionEvents(), (Events{"motion stop rotation", "motion teardown rotation"}));
    auto& service = dynamic_cast<DeviceMotionService&>(*services.getServiceForName(ServiceIdentifier::DeviceMotion));
    EXPECT_TRUE(service.getOrientationEventUpdatesEnabled());

    geo.stopIMUUpdates();
    EXPECT_FALSE(registered());
}

TEST_F(GeoLocationManagerTest, ServiceRemovedMeanwhileMakesStopDoNothing) {
    geo.startIMUUpdates();
    // Removes the service under the geo manager, so its later stop finds nothing to stop or
    // unregister and logs no events.
    services.unregisterAllServices();
    log.clear();
    geo.stopIMUUpdates();
    EXPECT_FALSE(registered());
    EXPECT_TRUE(motionEvents().empty());
}

}  // namespace
}  // namespace ovrix::universal_sdk
