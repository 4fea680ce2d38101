#include "api/tracking/ImageTrackerObserverConnector.h"
#include "api/tracking/OXImageTracker.h"
#include "api/tracking/OXImageTrackerConfiguration.h"
#include "api/tracking/OXImageTrackerDelegate.h"
#include "api/tracking/OXObjectTracker.h"
#include "api/tracking/OXObjectTrackerConfiguration.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "api/tracking/ObjectTrackerObserverConnector.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSNumber.h"
#include "sdk/tracking/ImageTrackerConfiguration.h"
#include "sdk/tracking/ObjectTrackerConfiguration.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::api::test {
namespace {

std::string joined(const std::set<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        text += (text.empty() ? "" : ",") + name;
    }
    return text;
}

class RecordingImageTrackerConfiguration : public ovrix::sdk::ImageTrackerConfiguration {
public:
    void setMaximumNumberOfConcurrentlyTrackableTargets(int maximum) override {
        calls.push_back("maximum " + std::to_string(maximum));
    }
    void setExtendedTargets(const std::set<std::string>& targets) override {
        calls.push_back("extended {" + joined(targets) + "}");
    }
    void setPhysicalTargetImageHeights(
        const std::unordered_map<std::string, ovrix::sdk::Unit<int>::Millimeter>& heights) override {
        const std::map<std::string, ovrix::sdk::Unit<int>::Millimeter> ordered(heights.begin(), heights.end());
        std::string text;
        for (const auto& [name, height] : ordered) {
            text += (text.empty() ? "" : ",") + name + "=" + std::to_string(height.getValue());
        }
        calls.push_back("heights {" + text + "}");
    }
    void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode mode) override {
        calls.push_back("efficiency " + std::to_string(static_cast<int>(mode)));
    }
    void setImageRecognitionRangeExtension(ovrix::sdk::ImageRecognitionRangeExtension extension) override {
        calls.push_back("range " + std::to_string(static_cast<int>(extension)));
    }
    void setDistanceChangedThreshold(unsigned int millimetres) override {
        calls.push_back("distance " + std::to_string(millimetres));
    }
    void setRotationChangedThreshold(float) override { calls.push_back("rotation"); }
    void setTranslationChangedThreshold(float) override { calls.push_back("translation"); }

    std::vector<std::string> calls;
};

class RecordingObjectTrackerConfiguration : public ovrix::sdk::ObjectTrackerConfiguration {
public:
    void setExtendedTargets(const std::set<std::string>& targets) override {
        calls.push_back("extended {" + joined(targets) + "}");
    }
    void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode mode) override {
        calls.push_back("efficiency " + std::to_string(static_cast<int>(mode)));
    }
    void setMaximumNumberOfConcurrentlyTrackableTargets(int) override { calls.push_back("maximum"); }

    std::vector<std::string> calls;
};

std::vector<std::string> applied(const OXImageTrackerConfiguration& configuration) {
    RecordingImageTrackerConfiguration core;
    configuration.applyToUnderlyingImageTrackerConfiguration(core);
    return core.calls;
}

TEST(OXImageTrackerConfiguration, DefaultsReachTheSdkInOrder) {
    const OXImageTrackerConfiguration configuration;
    EXPECT_EQ(applied(configuration), (std::vector<std::string>{"maximum 1", "extended {}", "heights {}", "efficiency 0",
                                                                "range 2", "distance 10"}));
    EXPECT_FALSE(configuration.useExtendedRangeRecognition());
    ASSERT_TRUE(configuration.extendedTargets().has_value());
    EXPECT_EQ(configuration.extendedTargets()->count(), 0u);
    EXPECT_FALSE(configuration.physicalTargetImageHeights().has_value());
}

TEST(OXImageTrackerConfiguration, RangeExtensionAboveTwoCountsAsTwo) {
    const struct {
        NSUInteger set;
        unsigned int applied;
    } cases[] = {{0, 0}, {1, 1}, {2, 2}, {3, 2}, {7, 2}};
    for (const auto& c : cases) {
        OXImageTrackerConfiguration configuration;
        configuration.setImageRecognitionRangeExtension(c.set);
        EXPECT_EQ(configuration.convertImageRecognitionRangeExtension(), c.applied) << c.set;
        EXPECT_EQ(applied(configuration).at(4), "range " + std::to_string(c.applied)) << c.set;
    }
}

TEST(OXImageTrackerConfiguration, SetValuesAreAppliedAndUseExtendedRangeRecognitionReachesNothing) {
    ovrix::compat::clearSystemLog();
    OXImageTrackerConfiguration configuration;
    configuration.setMaximumNumberOfConcurrentlyTrackableTargets(3);
    configuration.setExtendedTargets(NSArray{std::string("b"), NSNumber(1), std::string("a")});
    configuration.setPhysicalTargetImageHeights(
        NSDictionary{{"poster", NSNumber(210)}, {"card", NSNumber(85.9)}, {"bad", std::string("tall")}});
    configuration.setTrackerEfficiencyMode(4);
    configuration.setDistanceChangedThreshold(25);
    const std::vector<std::string> expected = {"maximum 3",    "extended {a,b}", "heights {card=85,poster=210}",
                                               "efficiency 1", "range 2",        "distance 25"};
    EXPECT_EQ(applied(configuration), expected);
    EXPECT_EQ(ovrix::compat::systemLogLines().size(), 1u) << "one warning for the height that is no number";

    configuration.setUseExtendedRangeRecognition(true);
    EXPECT_EQ(applied(configuration), expected);
    configuration.setExtendedTargets(std::nullopt);
    EXPECT_EQ(applied(configuration).at(1), "extended {}") << "nil is no extended target";
    ovrix::compat::clearSystemLog();
}

TEST(OXObjectTrackerConfiguration, AppliesExtendedTargetsThenEfficiency) {
    OXObjectTrackerConfiguration configuration;
    RecordingObjectTrackerConfiguration defaults;
    configuration.applyToUnderlyingObjectTrackerConfiguration(defaults);
    EXPECT_EQ(defaults.calls, (std::vector<std::string>{"extended {}", "efficiency 0"}));

    configuration.setExtendedTargets(NSArray{std::string("chair")});
    configuration.setTrackerEfficiencyMode(1);
    configuration.setUseExtendedRangeRecognition(true);
    RecordingObjectTrackerConfiguration set;
    configuration.applyToUnderlyingObjectTrackerConfiguration(set);
    EXPECT_EQ(set.calls, (std::vector<std::string>{"extended {chair}", "efficiency 1"}));
}

class SilentImageDelegate : public OXImageTrackerDelegate {
public:
    void imageTrackerDidRecognizeImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override {}
    void imageTrackerDidTrackImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override {}
    void imageTrackerDidLoseImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override {}
};

TEST(OXImageTracker, ForwardsToTheSdkTrackerAndKeepsWhatItWasMadeWith) {
    auto core = std::make_shared<FakeImageTracker>();
    auto delegate = std::make_shared<SilentImageDelegate>();
    auto connector = std::make_shared<ovrix::ios::ImageTrackerObserverConnector>(delegate);
    auto configuration = std::make_shared<OXImageTrackerConfiguration>();
    auto resource = std::make_shared<OXTargetCollectionResource>(nullptr);
    std::weak_ptr<ovrix::ios::ImageTrackerObserverConnector> weakConnector = connector;
    std::weak_ptr<OXImageTrackerConfiguration> weakConfiguration = configuration;
    std::weak_ptr<OXTargetCollectionResource> weakResource = resource;

    auto tracker = std::make_shared<OXImageTracker>(core, std::move(resource), std::move(connector),
                                                    std::move(configuration));
    EXPECT_EQ(tracker->underlyingImageTracker(), core);
    EXPECT_TRUE(tracker->enabled());
    tracker->setEnabled(false);
    EXPECT_FALSE(tracker->enabled()) << "enabled is what the SDK's tracker answers";
    tracker->setExtendedTargets(NSArray{std::string("b"), std::string("a"), NSNumber(3)});
    tracker->setExtendedTargets(std::nullopt);
    tracker->stopExtendedTracking();
    core->extendedTrackingActive = true;
    EXPECT_TRUE(tracker->isExtendedTrackingActive());
    tracker->setDistanceChangedThreshold(40);
    EXPECT_EQ(core->calls, (std::vector<std::string>{"setEnabled 0", "setExtendedTargets a b", "setExtendedTargets",
                                                     "stopExtendedTracking", "setDistanceChangedThreshold 40"}));

    EXPECT_FALSE(weakConnector.expired());
    EXPECT_FALSE(weakConfiguration.expired());
    EXPECT_FALSE(weakResource.expired());
    int handled = 0;
    tracker->setDeallocHandlerForDeprecatedAPIs([&handled] { handled += 100; });
    tracker->setDeallocHandlerForDeprecatedAPIs([&handled] { ++handled; });
    tracker.reset();
    EXPECT_EQ(handled, 1) << "the last handler runs once";
    EXPECT_TRUE(weakConnector.expired());
    EXPECT_TRUE(weakConfiguration.expired());
    EXPECT_TRUE(weakResource.expired());
}

TEST(OXImageTracker, ConfigurationChangedAfterCreationReachesNothing) {
    auto core = std::make_shared<FakeImageTracker>();
    auto configuration = std::make_shared<OXImageTrackerConfiguration>();
    OXImageTracker tracker(core, std::shared_ptr<OXTargetCollectionResource>(), nullptr, configuration);
    configuration->setDistanceChangedThreshold(99);
    configuration->setExtendedTargets(NSArray{std::string("x")});
    EXPECT_TRUE(core->calls.empty());
}

TEST(OXObjectTracker, ForwardsToTheSdkTrackerAndRunsItsHandlerOnce) {
    auto core = std::make_shared<FakeObjectTracker>();
    int handled = 0;
    {
        OXObjectTracker tracker(core, nullptr, nullptr, std::make_shared<OXObjectTrackerConfiguration>());
        EXPECT_EQ(tracker.underlyingObjectTracker(), core);
        tracker.setEnabled(true);
        EXPECT_TRUE(tracker.enabled());
        tracker.setExtendedTargets(NSArray{std::string("chair")});
        tracker.stopExtendedTracking();
        EXPECT_FALSE(tracker.isExtendedTrackingActive());
        tracker.setDeallocHandlerForDeprecatedAPIs([&handled] { ++handled; });
    }
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(core->calls,
              (std::vector<std::string>{"setEnabled 1", "setExtendedTargets chair", "stopExtendedTracking"}));
}

TEST(OXTrackers, WithoutAnSdkTrackerEveryCallAnswersZero) {
    OXImageTracker image(nullptr, std::shared_ptr<OXTargetCollectionResource>(), nullptr, nullptr);
    image.setEnabled(true);
    image.setExtendedTargets(NSArray{std::string("a")});
    image.stopExtendedTracking();
    image.setDistanceChangedThreshold(1);
    EXPECT_FALSE(image.enabled());
    EXPECT_FALSE(image.isExtendedTrackingActive());
    OXObjectTracker object(nullptr, nullptr, nullptr, nullptr);
    object.setEnabled(true);
    EXPECT_FALSE(object.enabled());
}

}  // namespace
}  // namespace ovrix::api::test
