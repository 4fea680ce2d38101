#include "api/tracking/OXCloudRecognitionService.h"
#include "api/tracking/OXCloudRecognitionServiceConfiguration.h"
#include "api/tracking/OXImageTarget.h"
#include "api/tracking/OXImageTracker.h"
#include "api/tracking/OXImageTrackerConfiguration.h"
#include "api/tracking/OXImageTrackerDelegate.h"
#include "api/tracking/OXInstantTarget.h"
#include "api/tracking/OXInstantTracker.h"
#include "api/tracking/OXInstantTrackerConfiguration.h"
#include "api/tracking/OXInstantTrackerDelegate.h"
#include "api/tracking/OXObjectTarget.h"
#include "api/tracking/OXObjectTracker.h"
#include "api/tracking/OXObjectTrackerDelegate.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "api/tracking/OXTrackerManager.h"
#include "platform/compat/arkit/ARKitRig.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSURL.h"
#include "sdk/tracking/ImageTrackerObserver.h"
#include "sdk/tracking/InstantTrackerObserver.h"
#include "sdk/tracking/ObjectTrackerObserver.h"
#include "sdk/tracking/manager/TrackerManagerInternal.h"
#include "tests/api/tracking/support/FakeTrackerManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::api::test {
namespace {

std::vector<std::string> managerLogLines(const std::string& text) {
    std::vector<std::string> found;
    for (const std::string& line : ovrix::compat::systemLogLines()) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// Keeps the last target object each tracker kind handed over.
class KeepingImageDelegate : public OXImageTrackerDelegate {
public:
    void imageTrackerDidRecognizeImage(OXImageTracker* tracker, std::shared_ptr<OXImageTarget> t) override {
        sender = tracker;
        target = std::move(t);
    }
    void imageTrackerDidTrackImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override {}
    void imageTrackerDidLoseImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override {}
    OXImageTracker* sender = nullptr;
    std::shared_ptr<OXImageTarget> target;
};

class KeepingObjectDelegate : public OXObjectTrackerDelegate {
public:
    void objectTrackerDidRecognizeObject(OXObjectTracker*, std::shared_ptr<OXObjectTarget> t) override { target = std::move(t); }
    void objectTrackerDidTrackObject(OXObjectTracker*, std::shared_ptr<OXObjectTarget>) override {}
    void objectTrackerDidLoseObject(OXObjectTracker*, std::shared_ptr<OXObjectTarget>) override {}
    std::shared_ptr<OXObjectTarget> target;
};

class KeepingInstantDelegate : public OXInstantTrackerDelegate {
public:
    KeepingInstantDelegate() { addSelector("instantTracker:didStartTracking:"); }
    void instantTracker(OXInstantTracker*, std::shared_ptr<OXInitializationPose>) override {}
    void instantTrackerDidStartTracking(OXInstantTracker* tracker, std::shared_ptr<OXInstantTarget> t) override {
        sender = tracker;
        target = std::move(t);
    }
    void instantTrackerDidTrack(OXInstantTracker*, std::shared_ptr<OXInstantTarget>) override {}
    void instantTrackerDidStopTracking(OXInstantTracker*) override {}
    OXInstantTracker* sender = nullptr;
    std::shared_ptr<OXInstantTarget> target;
};

GLKMatrix4 uniformMatrix(float value) {
    GLKMatrix4 matrix;
    std::fill(std::begin(matrix.m), std::end(matrix.m), value);
    return matrix;
}

class TrackerManagerTest : public ::testing::Test {
protected:
    void SetUp() override { ovrix::compat::clearSystemLog(); }
    void TearDown() override {
        ovrix::compat::clearSystemLog();
        ovrix::compat::ARKitRig::shared().reset();
    }

    std::shared_ptr<OXTargetCollectionResource> resource() {
        return manager->createTargetCollectionResourceFromURL(NSURL::URLWithString("https://example.com/a.wtc"));
    }

    FakeTrackerManager core;
    std::shared_ptr<OXTrackerManager> manager = std::make_shared<OXTrackerManager>(&core);
};

TEST_F(TrackerManagerTest, AnInstantTrackerWithANilBlockGetsTheDefaultsAndNamesItselfInMessages) {
    auto delegate = std::make_shared<KeepingInstantDelegate>();
    const std::shared_ptr<OXInstantTracker> tracker = manager->createInstantTracker(delegate, nullptr);
    ASSERT_NE(tracker, nullptr);
    EXPECT_EQ(core.instantConfiguration.calls,
              (std::vector<std::string>{"TESSEL 1", "height 1.400000", "orientation 0.000000", "efficiency 0"}));
    FakeInstantTarget target;
    core.instantObservers.at(0)->startedTracking(target);
    EXPECT_EQ(delegate->sender, tracker.get());

    manager->createInstantTracker(delegate, [](OXInstantTrackerConfiguration& configuration) {
        configuration.setDeviceHeightAboveGround(2.0f);
        configuration.enablePlaneDetection(nullptr);
    });
    EXPECT_EQ(core.instantConfiguration.calls.at(1), "height 2.000000");
    EXPECT_EQ(core.instantConfiguration.calls.back(), "planeFilter 0");
}

TEST_F(TrackerManagerTest, RefusalsAndMissingSourcesGiveNilAndALogLine) {
    core.refusal = ovrix::sdk::Error(1006, "com.ovrix.tracker_manager", "Only one instant tracker", nullptr, true);
    auto instantDelegate = std::make_shared<KeepingInstantDelegate>();
    EXPECT_EQ(manager->createInstantTracker(instantDelegate, nullptr), nullptr);
    EXPECT_EQ(manager->createImageTrackerFromTargetCollectionResource(resource(), {}, nullptr), nullptr);
    EXPECT_EQ(manager->createObjectTrackerFromTargetCollectionResource(resource(), {}), nullptr);
    EXPECT_EQ(managerLogLines("Unable to create instant tracker. Error: " + core.refusal->getFormattedDescription()).size(),
              1u);
    EXPECT_EQ(managerLogLines("Unable to create image tracker. Error: {code: 1006").size(), 1u);
    EXPECT_EQ(managerLogLines("Unable to create object tracker. Error: {code: 1006").size(), 1u);
    EXPECT_TRUE(core.instantObservers.empty());

    core.refusal.reset();
    ovrix::compat::clearSystemLog();
    EXPECT_EQ(manager->createImageTrackerFromTargetCollectionResource(nullptr, {}, nullptr), nullptr);
    EXPECT_EQ(manager->createImageTrackerFromCloudRecognitionService(nullptr, {}, nullptr), nullptr);
    EXPECT_EQ(manager->createObjectTrackerFromTargetCollectionResource(nullptr, {}), nullptr);
    EXPECT_EQ(managerLogLines("Unable to create image tracker. Error: {code: 1000").size(), 2u);
    EXPECT_EQ(managerLogLines("Unable to create object tracker. Error: {code: 1000").size(), 1u);
    EXPECT_TRUE(core.imageObservers.empty());
}

TEST_F(TrackerManagerTest, ProjectionsReachEveryLiveConnectorAndNoReleasedOne) {
    manager->setTargetProjectionMatrix(uniformMatrix(1));
    auto firstDelegate = std::make_shared<KeepingImageDelegate>();
    auto secondDelegate = std::make_shared<KeepingImageDelegate>();
    auto objectDelegate = std::make_shared<KeepingObjectDelegate>();
    auto instantDelegate = std::make_shared<KeepingInstantDelegate>();
    auto first = manager->createImageTrackerFromTargetCollectionResource(
        resource(), firstDelegate, [](OXImageTrackerConfiguration& c) { c.setMaximumNumberOfConcurrentlyTrackableTargets(3); });
    EXPECT_EQ(core.imageMaximum, 3);
    auto second = manager->createImageTrackerFromTargetCollectionResource(resource(), secondDelegate, nullptr);
    EXPECT_EQ(core.imageMaximum, 1);
    auto object = manager->createObjectTrackerFromTargetCollectionResource(resource(), objectDelegate);
    auto instant = manager->createInstantTracker(instantDelegate, nullptr);
    ASSERT_TRUE(first && second && object && instant);

    FakeImageTarget imageA("a", 1);
    FakeImageTarget imageB("b", 2);
    FakeObjectTarget objectTarget("o", {1, 1, 1});
    FakeInstantTarget instantTarget;
    core.imageObservers.at(0)->recognizedTarget(imageA);
    core.imageObservers.at(1)->recognizedTarget(imageB);
    core.objectObservers.at(0)->recognizedTarget(objectTarget);
    core.instantObservers.at(0)->startedTracking(instantTarget);
    // Made after the first projection: they start with it.
    EXPECT_EQ(firstDelegate->target->projection()[5], 1.0f);
    EXPECT_EQ(instantDelegate->target->projection()[5], 1.0f);
    EXPECT_EQ(firstDelegate->sender, first.get());

    manager->setTargetProjectionMatrix(uniformMatrix(2));
    for (const OXTarget* target : std::vector<const OXTarget*>{firstDelegate->target.get(), secondDelegate->target.get(),
                                                               objectDelegate->target.get(), instantDelegate->target.get()}) {
        EXPECT_EQ(target->projection()[15], 2.0f);
    }
    EXPECT_EQ(manager->projectionMatrix().m[0], 2.0f);

    first.reset();  // its connector lives on in the SDK's tracker, but leaves the manager
    manager->setTargetProjectionMatrix(uniformMatrix(3));
    EXPECT_EQ(firstDelegate->target->projection()[0], 2.0f);
    EXPECT_EQ(secondDelegate->target->projection()[0], 3.0f);

    // The plain setter only stores.
    manager->setProjectionMatrix(uniformMatrix(4));
    EXPECT_EQ(secondDelegate->target->projection()[0], 3.0f);
    EXPECT_EQ(manager->projectionMatrix().m[0], 4.0f);
}

TEST_F(TrackerManagerTest, CloudServicesTakeTheAppsHttpsServerOnlyWithABlock) {
    std::vector<bool> outcomes;
    auto completion = [&outcomes](bool success, std::optional<NSError>) { outcomes.push_back(success); };
    ASSERT_NE(manager->createCloudRecognitionService("token", "collection", completion), nullptr);
    EXPECT_FALSE(core.configured);
    EXPECT_EQ(outcomes, std::vector<bool>{false});  // the empty group id fails the initialisation

    auto americas = [](OXCloudRecognitionServiceConfiguration& c) {
        c.setCloudRecognitionServerURL(std::string(OXCloudRecognitionServerURL_Americas));
    };
    struct Case {
        const char* baseURL;
        std::string expected;
    };
    for (const Case& c : {Case{"https://cloud.example.com/", "https://cloud.example.com/"},
                          Case{"http://user:secret@cloud.example.com/", OXCloudRecognitionServerURL_Americas},
                          Case{nullptr, OXCloudRecognitionServerURL_Americas}}) {
        ovrix::compat::clearSystemLog();
        manager->setCustomCloudRecognitionServerBaseURL(c.baseURL ? NSURL::URLWithString(c.baseURL) : nullptr);
        manager->createCloudRecognitionService("token", "group", "collection", americas, completion);
        EXPECT_EQ(core.serverURLs, std::vector<std::string>{c.expected}) << (c.baseURL ? c.baseURL : "nil");
        for (const std::string& line : ovrix::compat::systemLogLines()) {
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
    }
    EXPECT_EQ(outcomes.back(), true);

    manager->setCustomCloudRecognitionServerBaseURL(NSURL::URLWithString("https://cloud.example.com/"));
    manager->createCloudRecognitionService("token", "group", "collection", completion);
    EXPECT_FALSE(core.configured);
}

TEST_F(TrackerManagerTest, AnAppsBaseUrlIsKeptExactlyWhenTheSdkUsesIt) {
    auto europe = [](OXCloudRecognitionServiceConfiguration&) {};
    const struct {
        const char* url;
        bool kept;
    } cases[] = {
        {"Https://a.example.com", true},
        {"https://Cloud.example.com", true},
        {"https://10.0.0.1", false},
        {"https://[::1]", false},
        {"https://user:secret@10.0.0.1/@cloud.example.com", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        ovrix::compat::clearSystemLog();
        manager->setCustomCloudRecognitionServerBaseURL(NSURL::URLWithString(c.url));
        EXPECT_EQ(manager->customCloudRecognitionServerBaseURLInternal() != nullptr, c.kept);
        EXPECT_EQ(ovrix::universal_sdk::TrackerManagerInternal::getCloudRecognitionServerBaseURL(c.url) == c.url,
                  c.kept)
            << "the SDK's tracker manager decides alike";
        manager->createCloudRecognitionService("token", "group", "collection", europe, nullptr);
        EXPECT_EQ(core.serverURLs,
                  std::vector<std::string>{c.kept ? c.url : std::string(OXCloudRecognitionServerURL_Europe)});
        EXPECT_EQ(managerLogLines("Warning: the custom cloud recognition server base URL").size(), c.kept ? 0u : 1u);
        for (const std::string& line : ovrix::compat::systemLogLines()) {
            EXPECT_EQ(line.find(c.url), std::string::npos) << line;
            EXPECT_EQ(line.find("secret"), std::string::npos) << line;
        }
    }
    ovrix::compat::clearSystemLog();
}

TEST_F(TrackerManagerTest, CustomConfigurationsAndARKitsAnswer) {
    EXPECT_TRUE(manager->setCustomTrackerConfiguration("{\"tracker\": 1}"));
    EXPECT_FALSE(manager->setCustomTrackerConfiguration("{}"));
    EXPECT_EQ(managerLogLines("Unable to set custom tracker configuration. Error: {code: 1, domain: "
                              "\"com.ovrix.tracker_manager\", message: \"Not a tracker configuration\"}")
                  .size(),
              1u);
    for (const bool supported : {false, true}) {
        ovrix::compat::ARKitRig::shared().setWorldTrackingSupported(supported);
        EXPECT_EQ(manager->isPlatformAssistedTrackingSupported(), supported);
    }
}

TEST_F(TrackerManagerTest, AfterInvalidationNothingReachesTheSdk) {
    auto instantDelegate = std::make_shared<KeepingInstantDelegate>();
    auto tracker = manager->createInstantTracker(instantDelegate, nullptr);
    manager->invalidateUnderlyingTrackerManager();
    EXPECT_EQ(manager->createInstantTracker(instantDelegate, nullptr), nullptr);
    EXPECT_EQ(manager->createImageTrackerFromTargetCollectionResource(nullptr, {}, nullptr), nullptr);
    EXPECT_EQ(manager->createTargetCollectionResourceFromURL(NSURL::URLWithString("https://example.com/a.wtc")), nullptr);
    EXPECT_EQ(manager->createCloudRecognitionService("token", "group", "collection", nullptr), nullptr);
    EXPECT_FALSE(manager->setCustomTrackerConfiguration("{\"tracker\": 1}"));
    EXPECT_EQ(core.instantObservers.size(), 1u);
    EXPECT_EQ(managerLogLines("The tracker manager's SDK is gone").size(), 5u);
    // Trackers made before still take projections.
    manager->setTargetProjectionMatrix(uniformMatrix(5));
    tracker.reset();
}

}  // namespace
}  // namespace ovrix::api::test
