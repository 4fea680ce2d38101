#include "sdk/tracking/manager/TrackerManagerInternal.h"

#include "common/network/NetworkURLStorage.h"
#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/ObjectTracker.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/ar_bridge/ARBridge.h"
#include "sdk/tracking/ar_bridge/ARBridgeInternal.h"
#include "sdk/tracking/cloud/CloudRecognitionService.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfigurationInternal.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "sdk/tracking/engine_plugin/PaviskIrMetalGraphicsProcessingPluginModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/state/BaseTracker.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/trackers/ImageTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "sdk/tracking/trackers/InstantTrackerConfigurationInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerConfigurationInternal.h"
#include "tests/sdk/tracking/support/TrackerManagerHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::Enabled;
using ovrix::sdk::ImageRecognitionRangeExtension;
using ovrix::sdk::OnDisabledTriggerState;
using ovrix::sdk::OnErrorTriggerState;
using ovrix::sdk::OnLoadedTriggerState;
using ovrix::sdk::TesselAvailability;
using ovrix::sdk::TrackerManager;
using test::PlatformARPlugin;
using test::TrackerManagerHost;
using Changes = std::vector<std::string>;
using Calls = std::vector<std::string>;

constexpr const char* kDomain = "com.ovrix.tracker_manager";

std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource(TrackerManager& manager) {
    return manager.createTargetCollectionResource("file:///nowhere.wtc").value;
}

std::shared_ptr<ovrix::sdk::InstantTracker> createInstant(TrackerManager& manager, bool platformAssisted) {
    auto made = manager.createInstantTracker(nullptr, [platformAssisted](ovrix::sdk::InstantTrackerConfiguration& c) {
        c.setTESSELEnabled(platformAssisted);
    });
    EXPECT_TRUE(made.status.success) << made.status.error;
    return made.value;
}

std::shared_ptr<ovrix::sdk::ARBridge> createBridge(TrackerManager& manager) {
    auto made = manager.createARBridge(nullptr, nullptr);
    EXPECT_TRUE(made.status.success) << made.status.error;
    return made.value;
}

std::string engineIdentifier(const std::shared_ptr<ovrix::sdk::InstantTracker>& tracker) {
    return dynamic_cast<BaseTracker&>(*tracker).getCVEngineIdentifier();
}

void expectError(const ovrix::sdk::CallStatus& status, int code, const std::string& domain) {
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.error.getCode(), code);
    EXPECT_EQ(status.error.getDomain(), domain);
}

// A tracker of one of the kinds that need the engine plug-in, kept type-erased.
struct EngineTrackerKind {
    const char* name;
    std::function<std::shared_ptr<void>(TrackerManager&)> make;
};

const std::vector<EngineTrackerKind>& engineTrackerKinds() {
    static const std::vector<EngineTrackerKind> kinds{
        {"image tracker on a collection",
         [](TrackerManager& manager) -> std::shared_ptr<void> {
             auto made = manager.createImageTracker(resource(manager), nullptr, nullptr);
             EXPECT_TRUE(made.status.success) << made.status.error;
             return made.value;
         }},
        {"image tracker on a cloud service",
         [](TrackerManager& manager) -> std::shared_ptr<void> {
             auto cloud = manager.createCloudRecognitionService("token", "group", "collection", nullptr).value;
             auto made = manager.createImageTracker(cloud, nullptr, nullptr);
             EXPECT_TRUE(made.status.success) << made.status.error;
             return made.value;
         }},
        {"object tracker",
         [](TrackerManager& manager) -> std::shared_ptr<void> {
             auto made = manager.createObjectTracker(resource(manager), nullptr, nullptr);
             EXPECT_TRUE(made.status.success) << made.status.error;
             return made.value;
         }},
        {"instant tracker", [](TrackerManager& manager) -> std::shared_ptr<void> { return createInstant(manager, false); }},
    };
    return kinds;
}

TEST(TrackerManagerTest, TheFirstTrackerRegistersTheServicesAndTheEnginePluginTheLastReleaseUnregisters) {
    for (const EngineTrackerKind& kind : engineTrackerKinds()) {
        SCOPED_TRACE(kind.name);
        TrackerManagerHost host;
        std::shared_ptr<void> first = kind.make(host.manager());
        EXPECT_TRUE(host.registered(ServiceIdentifier::ComputerVision));
        EXPECT_TRUE(host.registered(ServiceIdentifier::Camera));
        EXPECT_EQ(host.changes.take(), Changes{"added com.ovrix.paviskir"});
        auto engine = std::dynamic_pointer_cast<PaviskIrPlugin>(host.plugin("com.ovrix.paviskir"));
        ASSERT_NE(engine, nullptr);
        // The component's rendering module draws with Metal.
        EXPECT_NE(
            dynamic_cast<PaviskIrMetalGraphicsProcessingPluginModule*>(engine->getGraphicsProcessingPluginModule().get()),
            nullptr);

        // The instant tracker allows one at a time: its second is an image tracker.
        std::shared_ptr<void> second = kind.name == std::string("instant tracker")
                                           ? engineTrackerKinds().front().make(host.manager())
                                           : kind.make(host.manager());
        EXPECT_TRUE(host.changes.take().empty());
        first.reset();
        EXPECT_TRUE(host.registered(ServiceIdentifier::ComputerVision));
        second.reset();
        EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
        EXPECT_EQ(host.plugin("com.ovrix.paviskir"), engine);

        // The next tracker registers the service again.
        std::shared_ptr<void> again = kind.make(host.manager());
        EXPECT_TRUE(host.registered(ServiceIdentifier::ComputerVision));
        EXPECT_TRUE(host.changes.take().empty());
    }
}

TEST(TrackerManagerTest, EveryCreationHandsItsCallbackTheDefaultConfigurationOnceBeforeRegisteringAnything) {
    TrackerManagerHost host;
    TrackerManager& manager = host.manager();
    int calls = 0;
    const auto nothingRegistered = [&] {
        ++calls;
        EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
        EXPECT_TRUE(host.changes.take().empty());
    };
    const auto expectBase = [](const BaseTrackerConfiguration& base) {
        EXPECT_TRUE(base.getEnabled() == Enabled::On);
        EXPECT_TRUE(base.getOnLoadedTriggerState() == OnLoadedTriggerState::On);
        EXPECT_TRUE(base.getOnErrorTriggerState() == OnErrorTriggerState::On);
        EXPECT_TRUE(base.getOnDisabledTriggerState() == OnDisabledTriggerState::On);
        EXPECT_EQ(base.getBaseImageRecognitionRangeExtension(), ImageRecognitionRangeExtension::On);
    };

    auto image = manager.createImageTracker(resource(manager), nullptr, [&](ovrix::sdk::ImageTrackerConfiguration& c) {
        nothingRegistered();
        auto& internal = dynamic_cast<ImageTrackerConfigurationInternal&>(c);
        expectBase(internal);
        EXPECT_FALSE(internal.getPerformsRecognitionOnly());
    });
    EXPECT_EQ(calls, 1);
    image.value.reset();
    host.changes.take();

    auto object = manager.createObjectTracker(resource(manager), nullptr, [&](ovrix::sdk::ObjectTrackerConfiguration& c) {
        nothingRegistered();
        expectBase(dynamic_cast<ObjectTrackerConfigurationInternal&>(c));
    });
    EXPECT_EQ(calls, 2);
    object.value.reset();

    auto instant = manager.createInstantTracker(nullptr, [&](ovrix::sdk::InstantTrackerConfiguration& c) {
        nothingRegistered();
        auto& internal = dynamic_cast<InstantTrackerConfigurationInternal&>(c);
        expectBase(internal);
        EXPECT_TRUE(internal.getStateChangedTriggerState() ==
                    InstantTrackerConfigurationInternal::OnStateChangedTriggerState::On);
        EXPECT_FALSE(internal.isTESSELEnabled());
    });
    EXPECT_EQ(calls, 3);
    instant.value.reset();

    auto bridge = manager.createARBridge(nullptr, [&](ovrix::sdk::ARBridgeConfiguration& c) {
        nothingRegistered();
        EXPECT_NE(dynamic_cast<ARBridgeConfigurationInternal*>(&c), nullptr);
    });
    EXPECT_EQ(calls, 4);
    EXPECT_TRUE(bridge.status.success);

    auto cloud = manager.createCloudRecognitionService(
        "token", "group", "collection", [&](ovrix::sdk::CloudRecognitionServiceConfiguration& c) {
            ++calls;
            EXPECT_EQ(dynamic_cast<CloudRecognitionServiceConfigurationInternal&>(c).getCloudRecognitionServerURL(),
                      "CloudRecognitionServerURL_Europe");
        });
    EXPECT_EQ(calls, 5);
    ASSERT_TRUE(cloud.status.success);
    EXPECT_EQ(cloud.value->getToken(), "token");
    EXPECT_EQ(cloud.value->getGroupId(), "group");
    EXPECT_EQ(cloud.value->getTargetCollectionId(), "collection");
}

TEST(TrackerManagerTest, ASecondInstantTrackerIsRefusedWithoutRunningItsCallback) {
    TrackerManagerHost host;
    std::shared_ptr<ovrix::sdk::InstantTracker> first = createInstant(host.manager(), false);

    bool called = false;
    auto second = host.manager().createInstantTracker(nullptr, [&](ovrix::sdk::InstantTrackerConfiguration&) {
        called = true;
    });
    expectError(second.status, 1007, kDomain);
    EXPECT_EQ(second.status.error.getMessage(), "Creating an additional InstantTracker is not allowed");
    EXPECT_EQ(second.value, nullptr);
    EXPECT_FALSE(called);

    first.reset();
    EXPECT_NE(createInstant(host.manager(), false), nullptr);
}

// A configuration the tracker would refuse makes no tracker, and the count it reserved is given
// back: the app can make one with good settings at once.
TEST(TrackerManagerTest, AnInstantTrackerConfiguredOutOfRangeIsRefusedWithTheTrackersError) {
    TrackerManagerHost host;
    const struct {
        const char* name;
        std::function<void(ovrix::sdk::InstantTrackerConfiguration&)> configure;
        int code;
    } cases[] = {
        {"height 0", [](ovrix::sdk::InstantTrackerConfiguration& c) { c.setDeviceHeightAboveGround(0.0f); }, 1011},
        {"height -1", [](ovrix::sdk::InstantTrackerConfiguration& c) { c.setDeviceHeightAboveGround(-1.0f); }, 1011},
        {"height 1e30", [](ovrix::sdk::InstantTrackerConfiguration& c) { c.setDeviceHeightAboveGround(1e30f); }, 1011},
        {"height NaN",
         [](ovrix::sdk::InstantTrackerConfiguration& c) {
             c.setDeviceHeightAboveGround(std::numeric_limits<float>::quiet_NaN());
         },
         1011},
        {"angle NaN",
         [](ovrix::sdk::InstantTrackerConfiguration& c) {
             c.setTrackingPlaneOrientation(std::numeric_limits<float>::quiet_NaN());
         },
         1012},
        {"angle infinite",
         [](ovrix::sdk::InstantTrackerConfiguration& c) {
             c.setTrackingPlaneOrientation(std::numeric_limits<float>::infinity());
         },
         1012},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto refused = host.manager().createInstantTracker(nullptr, c.configure);
        expectError(refused.status, c.code, "com.ovrix.instant_tracker");
        EXPECT_EQ(refused.value, nullptr);
    }
    EXPECT_NE(createInstant(host.manager(), false), nullptr);
}

TEST(TrackerManagerTest, AnInstantTrackerAskingForPlatformAssistanceRunsWhereThePlatformAllowsIt) {
    const struct {
        const char* name;
        TesselAvailability availability;
        bool appsOwnPlugin;
        const char* engineIdentifier;
        Changes added;
        Changes removed;
        Calls moduleCalls;
        // Platform plug-ins asked of the platform, for instant tracking.
        std::vector<bool> requests;
    } cases[] = {
        {"not supported", TesselAvailability::NotSupported, false, "com.ovrix.paviskir_instant_tracking_module",
         {"added com.ovrix.paviskir"}, {}, {}, {}},
        {"supported", TesselAvailability::Supported, false, "com.ovrix.tessel", {"added com.ovrix.arkit"},
         {"removed com.ovrix.arkit"}, {"tessel add", "tessel remove"}, {true}},
        {"supported, with the app's own platform plug-in", TesselAvailability::Supported, true, "com.ovrix.tessel", {},
         {}, {"tessel add", "tessel remove"}, {}},
        // Any value from 3 on counts as usable.
        {"usable", static_cast<TesselAvailability>(3), false, "com.ovrix.tessel", {"added com.ovrix.arkit"},
         {"removed com.ovrix.arkit"}, {"tessel add", "tessel remove"}, {true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerManagerHost host;
        host.platform().availability = c.availability;
        std::shared_ptr<ovrix::sdk::Plugin> appsPlugin;
        if (c.appsOwnPlugin) {
            appsPlugin = std::make_shared<PlatformARPlugin>(host.platform().log);
            host.addPlugin(appsPlugin);
            host.changes.take();
        }

        std::shared_ptr<ovrix::sdk::InstantTracker> tracker = createInstant(host.manager(), true);
        ASSERT_NE(tracker, nullptr);
        EXPECT_EQ(engineIdentifier(tracker), c.engineIdentifier);
        EXPECT_EQ(host.changes.take(), c.added);
        EXPECT_TRUE(host.registered(ServiceIdentifier::ComputerVision));

        tracker.reset();
        EXPECT_EQ(host.changes.take(), c.removed);
        EXPECT_EQ(host.platform().log.take(), c.moduleCalls);
        EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
        EXPECT_EQ(host.plugin("com.ovrix.arkit"), appsPlugin);
        EXPECT_EQ(host.platform().requests, c.requests);
    }
}

TEST(TrackerManagerTest, ABridgeIsMadeOnlyWhereNoOtherUserOfThePlatformPluginIsThere) {
    const struct {
        const char* name;
        // What stands in the way; released before the retry.
        std::function<std::shared_ptr<void>(TrackerManagerHost&)> setUp;
        int code;
        const char* message;
        bool callbackRuns;
    } cases[] = {
        {"a platform-assisted instant tracker",
         [](TrackerManagerHost& host) -> std::shared_ptr<void> {
             host.platform().availability = TesselAvailability::Supported;
             return createInstant(host.manager(), true);
         },
         1009, "Creating an AR Bridge additionally to a registered TESSEL enabled Instant Tracker is not allowed",
         false},
        {"another bridge", [](TrackerManagerHost& host) -> std::shared_ptr<void> { return createBridge(host.manager()); },
         1008, "Creating an additional AR Bridge is not allowed", false},
        {"the app's own platform plug-in",
         [](TrackerManagerHost& host) -> std::shared_ptr<void> {
             host.addPlugin(std::make_shared<PlatformARPlugin>(host.platform().log));
             return std::shared_ptr<void>(nullptr, [&host](void*) { host.removePlugin("com.ovrix.arkit"); });
         },
         1006, "Failed to create AR Bridge", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerManagerHost host;
        std::shared_ptr<void> obstacle = c.setUp(host);
        host.changes.take();

        bool called = false;
        auto refused = host.manager().createARBridge(nullptr, [&](ovrix::sdk::ARBridgeConfiguration&) { called = true; });
        expectError(refused.status, c.code, kDomain);
        EXPECT_EQ(refused.value, nullptr);
        EXPECT_EQ(called, c.callbackRuns);
        EXPECT_TRUE(host.changes.take().empty());
        EXPECT_EQ(refused.status.error.getMessage(), c.message);

        // The refusal counted nothing: once the obstacle is gone the bridge is made.
        obstacle.reset();
        host.changes.take();
        std::shared_ptr<ovrix::sdk::ARBridge> bridge = createBridge(host.manager());
        ASSERT_NE(bridge, nullptr);
        EXPECT_EQ(host.changes.take(), Changes{"added com.ovrix.arkit"});
        auto plugin = std::dynamic_pointer_cast<PlatformARPlugin>(host.plugin("com.ovrix.arkit"));
        ASSERT_NE(plugin, nullptr);
        EXPECT_EQ(plugin->bridge->added.size(), 1u);
        // The bridge needs neither the ComputerVision service nor the engine.
        EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
        EXPECT_EQ(host.plugin("com.ovrix.paviskir"), nullptr);

        bridge.reset();
        EXPECT_EQ(host.changes.take(), Changes{"removed com.ovrix.arkit"});
        EXPECT_EQ(host.platform().requests.back(), false);
    }
}

TEST(TrackerManagerTest, BesideABridgeOnlyAnInstantTrackerWithoutPlatformAssistanceIsMade) {
    for (const TesselAvailability availability : {TesselAvailability::NotSupported, TesselAvailability::Supported}) {
        SCOPED_TRACE(static_cast<int>(availability));
        TrackerManagerHost host;
        host.platform().availability = availability;
        std::shared_ptr<ovrix::sdk::ARBridge> bridge = createBridge(host.manager());

        bool called = false;
        auto refused = host.manager().createInstantTracker(nullptr, [&](ovrix::sdk::InstantTrackerConfiguration& c) {
            called = true;
            c.setTESSELEnabled(true);
        });
        expectError(refused.status, 1010, kDomain);
        EXPECT_EQ(refused.status.error.getMessage(),
                  "Creating a TESSEL enabled Instant Tracker additionally to a registered AR Bridge is not allowed");
        EXPECT_TRUE(called);
        EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));

        std::shared_ptr<ovrix::sdk::InstantTracker> plain = createInstant(host.manager(), false);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(engineIdentifier(plain), "com.ovrix.paviskir_instant_tracking_module");
        plain.reset();
        // The bridge keeps its plug-in.
        EXPECT_NE(host.plugin("com.ovrix.arkit"), nullptr);
    }
}

TEST(TrackerManagerTest, ATrackerNoModuleAnswersForIsTheServicesErrorAndLeavesNothingBehind) {
    const struct {
        const char* name;
        std::function<ovrix::sdk::CallStatus(TrackerManager&)> create;
        int code;
        const char* domain;
    } cases[] = {
        {"image", [](TrackerManager& m) { return m.createImageTracker(resource(m), nullptr, nullptr).status; }, 1110,
         "com.ovrix.tracker"},
        {"object", [](TrackerManager& m) { return m.createObjectTracker(resource(m), nullptr, nullptr).status; }, 1111,
         "com.ovrix.tracker"},
        {"instant", [](TrackerManager& m) { return m.createInstantTracker(nullptr, nullptr).status; }, 1112, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TrackerManagerHost host;
        // Holds the engine plug-in's identifier but serves no tracker.
        host.addPlugin(std::make_shared<ovrix::sdk::Plugin>("com.ovrix.paviskir"));
        for (int attempt = 0; attempt < 2; ++attempt) {
            // The second attempt fails alike: the first counted nothing (no 1007 for instant).
            expectError(c.create(host.manager()), c.code, c.domain);
            EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
            EXPECT_FALSE(host.registered(ServiceIdentifier::DeviceMotion));
        }

        // With the engine plug-in in place the tracker is made, and its release is the last.
        host.removePlugin("com.ovrix.paviskir");
        engineTrackerKinds().front().make(host.manager()).reset();
        EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));
    }
}

TEST(TrackerManagerTest, AnUnpairedPlatformAssistedInstantTrackerTakesItsPlatformPluginAway) {
    TrackerManagerHost host;
    host.platform().availability = TesselAvailability::Supported;
    // The platform's plug-in serves no instant tracking here.
    host.addPlugin(std::make_shared<ovrix::sdk::Plugin>("com.ovrix.arcore"));
    auto refused = host.manager().createInstantTracker(
        nullptr, [](ovrix::sdk::InstantTrackerConfiguration& c) { c.setTESSELEnabled(true); });
    expectError(refused.status, 1112, "");
    // The app's plug-in is left alone; a bridge is not blocked by a platform-assisted count.
    EXPECT_NE(host.plugin("com.ovrix.arcore"), nullptr);
    host.removePlugin("com.ovrix.arcore");
    EXPECT_NE(createBridge(host.manager()), nullptr);
}

TEST(TrackerManagerTest, TheServerBaseURLIsTheRegionsServerOrAnHttpsURLOfAPublicHost) {
    const struct {
        const char* url;
        std::string expected;
    } cases[] = {
        {"CloudRecognitionServerURL_Europe", common_code::NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE},
        {"CloudRecognitionServerURL_Americas",
         common_code::NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_AMERICAS},
        {"https://example.com/x", "https://example.com/x"},
        // Scheme and host in any case, as the URL is kept: the transfers read them alike.
        {"Https://a.example.com", "Https://a.example.com"},
        {"https://Cloud.example.com", "https://Cloud.example.com"},
        {"no-scheme", ""},
        {"http://example.com/x", ""},
        {"https://10.1.2.3", ""},
        {"https://[::1]", ""},
        {"cloudrecognitionserverurl_europe", ""},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(TrackerManagerInternal::getCloudRecognitionServerBaseURL(c.url), c.expected) << c.url;
    }
    EXPECT_NE(common_code::NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_EUROPE,
              common_code::NetworkURLStorage::CLOUD_RECOGNITION_SERVER_REGION_URL_AMERICAS);
}

std::string releasedAfterSdkLine(const char* what, const void* address) {
    std::ostringstream line;
    line << "Ovrix SDK detected that " << what << " '" << address
         << "' was deleted after the Ovrix SDK itself was destructed. This is ok but the situation might be "
            "unintentionally.\n";
    return line.str();
}

TEST(TrackerManagerTest, ATrackerReleasedAfterItsSdkPrintsOneLineAndLeavesTheNextSdkAlone) {
    auto first = std::make_unique<TrackerManagerHost>();
    std::shared_ptr<ovrix::sdk::ImageTracker> orphan =
        first->manager().createImageTracker(resource(first->manager()), nullptr, nullptr).value;
    std::shared_ptr<ovrix::sdk::ARBridge> orphanBridge = createBridge(first->manager());
    ASSERT_NE(orphan, nullptr);
    ASSERT_NE(orphanBridge, nullptr);
    const void* trackerAddress = dynamic_cast<ImageTrackerInternal*>(orphan.get());
    const void* bridgeAddress = dynamic_cast<ARBridgeInternal*>(orphanBridge.get());
    // Trackers of the other kinds outlive their modules alike, an image tracker on a cloud
    // recognition service with the service it holds.
    std::vector<std::shared_ptr<void>> otherOrphans;
    for (const EngineTrackerKind& kind : engineTrackerKinds()) {
        otherOrphans.push_back(kind.make(first->manager()));
    }

    TrackerManagerHost second;
    std::shared_ptr<void> kept = engineTrackerKinds().front().make(second.manager());
    first.reset();

    testing::internal::CaptureStdout();
    orphan.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), releasedAfterSdkLine("tracker", trackerAddress));
    for (std::shared_ptr<void>& other : otherOrphans) {
        testing::internal::CaptureStdout();
        other.reset();
        const std::string line = testing::internal::GetCapturedStdout();
        EXPECT_EQ(line.rfind("Ovrix SDK detected that tracker '", 0), 0u) << line;
        EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1) << line;
    }
    testing::internal::CaptureStdout();
    orphanBridge.reset();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), releasedAfterSdkLine("the plugin", bridgeAddress));

    // The second SDK's count is its own: its last tracker still takes the service away.
    EXPECT_TRUE(second.registered(ServiceIdentifier::ComputerVision));
    kept.reset();
    EXPECT_FALSE(second.registered(ServiceIdentifier::ComputerVision));
}

TEST(TrackerManagerTest, TrackersUsedAfterTheirSdkWentReachNoModule) {
    auto host = std::make_unique<TrackerManagerHost>();
    std::shared_ptr<ovrix::sdk::ImageTracker> image =
        host->manager().createImageTracker(resource(host->manager()), nullptr, nullptr).value;
    std::shared_ptr<ovrix::sdk::InstantTracker> instant = host->manager().createInstantTracker(nullptr, nullptr).value;
    ASSERT_NE(image, nullptr);
    ASSERT_NE(instant, nullptr);
    host.reset();

    // The modules that served them are gone: freed memory would show here.
    image->stopExtendedTracking();
    image->setEnabled(false);
    image->setEnabled(true);
    instant->setDeviceHeightAboveGround(1.2f);
    instant->setTrackingPlaneOrientation(30.0f);
    EXPECT_FALSE(instant->canStartTracking());
    instant->setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState::Tracking);
    instant->convertScreenCoordinate({1.0f, 1.0f}, [](bool, ovrix::sdk::Point3D<float>) {});
    testing::internal::CaptureStdout();
    image.reset();
    instant.reset();
    testing::internal::GetCapturedStdout();
}

// Releases its tracker at its first report; records the frame of every report.
class ReleasingObserver : public ovrix::sdk::ImageTrackerObserver {
public:
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo& info) override {
        frames.push_back(info.getProcessedFrameId());
        tracker.reset();
    }
    void recognizedTarget(ovrix::sdk::ImageTarget&) override {}
    void trackedTarget(ovrix::sdk::ImageTarget&) override {}
    void lostTarget(ovrix::sdk::ImageTarget&) override {}

    std::shared_ptr<ovrix::sdk::ImageTracker> tracker;
    std::vector<long> frames;
};

TEST(TrackerManagerTest, ATrackerReleasedInItsObserverDuringATickGoesWhenTheTickEnds) {
    TrackerManagerHost host;
    ovrix::sdk::test::ScriptedCallLog calls;
    auto engine = std::make_shared<ovrix::sdk::test::ScriptedStatePlugin>("com.ovrix.paviskir", calls);
    host.addPlugin(engine);
    ImageState state;
    state.frameId = 3;
    state.targetStates.resize(1);
    engine->image->script(state, ovrix::sdk::Matrix4());
    ASSERT_TRUE(host.start().success);

    auto observer = std::make_shared<ReleasingObserver>();
    // No source: the tracker reports whatever its module scripts.
    auto made = host.manager().createImageTracker(std::shared_ptr<ovrix::sdk::TargetCollectionResource>(), observer,
                                                  nullptr);
    ASSERT_TRUE(made.status.success);
    observer->tracker = std::move(made.value);
    calls.take();

    host.tick();
    // The tick's report, then, once the tick was over, the destroyed tracker's last report.
    EXPECT_EQ(observer->frames, (std::vector<long>{3, -1}));
    EXPECT_EQ(observer->tracker, nullptr);
    const Calls tick = calls.take();
    ASSERT_FALSE(tick.empty());
    EXPECT_EQ(tick.front(), "image state");
    EXPECT_EQ(tick.back(), "image remove");
    EXPECT_FALSE(host.registered(ServiceIdentifier::ComputerVision));

    host.tick();
    EXPECT_EQ(observer->frames.size(), 2u);
    host.stop();
}

// An image module written against the installed interface as documented: the by-value state
// query and the view matrix, nothing of the refilling query the tick uses.
class DocumentedImageModule : public ovrix::sdk::ImageTrackingPluginModule {
public:
    std::string getIdentifier() const override { return "com.ovrix.paviskir_image_tracking_module"; }
    void addTracker(BaseTracker& tracker) override { TrackingPluginModule::addTracker(tracker); }
    void removeTracker(BaseTracker& tracker) override { TrackingPluginModule::removeTracker(tracker); }
    ImageState getTrackingState(ovrix::sdk::ImageTracker&) const override {
        ImageState state;
        state.frameId = ++_frame;
        state.targetStates.resize(1);
        state.targetStates[0].name = "poster";
        return state;
    }
    ovrix::sdk::Matrix4 getViewMatrix() const override { return ovrix::sdk::Matrix4(); }

private:
    // The tick asks on the update thread only.
    mutable std::int64_t _frame = 0;
};

class DocumentedModulePlugin : public ovrix::sdk::Plugin {
public:
    DocumentedModulePlugin() : Plugin("com.ovrix.paviskir") {
        setImageTrackingPluginModule(std::make_unique<DocumentedImageModule>());
    }
};

// The frame of each begin, then each target reported, in order.
class ReportLog : public ovrix::sdk::ImageTrackerObserver {
public:
    void trackingUpdatesBegin(const ovrix::sdk::TrackingInfo& info) override {
        reports.push_back("begin " + std::to_string(info.getProcessedFrameId()));
    }
    void recognizedTarget(ovrix::sdk::ImageTarget& target) override { reports.push_back("recognized " + target.getName()); }
    void trackedTarget(ovrix::sdk::ImageTarget& target) override { reports.push_back("tracked " + target.getName()); }
    void lostTarget(ovrix::sdk::ImageTarget& target) override { reports.push_back("lost " + target.getName()); }

    std::vector<std::string> reports;
};

TEST(TrackerManagerTest, AModuleWrittenAgainstTheDocumentedImageInterfaceTracksInTheTick) {
    TrackerManagerHost host;
    host.addPlugin(std::make_shared<DocumentedModulePlugin>());
    ASSERT_TRUE(host.start().success);
    auto observer = std::make_shared<ReportLog>();
    auto made = host.manager().createImageTracker(std::shared_ptr<ovrix::sdk::TargetCollectionResource>(), observer,
                                                  nullptr);
    ASSERT_TRUE(made.status.success) << made.status.error;
    host.tick();
    host.tick();
    EXPECT_EQ(observer->reports,
              (std::vector<std::string>{"begin 1", "recognized poster", "begin 2", "tracked poster"}));
    made.value.reset();
    host.stop();
}

TEST(TrackerManagerTest, AvailabilityAndTheResultBucketComeFromThePlatformAndTheTrackingBridge) {
    TrackerManagerHost host;
    host.platform().availability = TesselAvailability::Supported;
    TesselAvailability answered = TesselAvailability::NotSupported;
    host.manager().isPlatformAssistedTrackingAvailable([&](TesselAvailability a) { answered = a; });
    EXPECT_EQ(answered, TesselAvailability::Supported);
    EXPECT_EQ(&host.manager().getRecognizedTargetsBucket(),
              &host.sdk().getTrackingInterface()->getRecognizedTargetsBucket());
}

TEST(TrackerManagerTest, ASourceOrObserverTheManagerDidNotMakeGivesAnInertTracker) {
    // The app's own implementation of the resource interface.
    class ForeignResource : public ovrix::sdk::TargetCollectionResource {
    public:
        const std::string& getURL() const override { return _url; }
        void load(LoadCompletion) override {}
        bool isLoading() const override { return false; }
        void cancelLoading() override {}

    private:
        std::string _url = "file:///foreign.wtc";
    };
    TrackerManagerHost host;
    auto image = host.manager().createImageTracker(std::make_shared<ForeignResource>(), nullptr, nullptr);
    ASSERT_TRUE(image.status.success);
    auto object = host.manager().createObjectTracker(nullptr, nullptr, nullptr);
    ASSERT_TRUE(object.status.success);
    EXPECT_TRUE(host.registered(ServiceIdentifier::ComputerVision));
}

}  // namespace
}  // namespace ovrix::universal_sdk
