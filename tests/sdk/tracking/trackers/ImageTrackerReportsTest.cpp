// What an image tracker reports per tick and when it is disabled, on one thread: a tracker
// without a source, paired with a recording module, reporting to a recording observer.
#include "sdk/tracking/trackers/ImageTrackerInternal.h"

#include "sdk/tracking/TrackingInfo.h"
#include "tests/sdk/tracking/support/ImageTrackerFixture.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::sdk::ImageTarget;
using Events = std::vector<std::string>;
using Names = std::vector<std::string>;

// Keeps, in their original order, the events whose text starts with `prefix`. An event shorter
// than the prefix compares unequal and is dropped. For example, {"distance A B 100", "rotation A
// B"} with prefix "distance" keeps only the first.
Events withPrefix(const Events& events, const std::string& prefix) {
    Events kept;
    for (const std::string& event : events) {
        if (event.compare(0, prefix.size(), prefix) == 0) {
            kept.push_back(event);
        }
    }
    return kept;
}

// A fixture that adds a factory for a tracker paired with the recording module, and a helper that
// logs a target's relation changes into the shared log.
class ImageTrackerReportsTest : public ImageTrackerFixture {
protected:
    // A tracker without a source, paired with the module; `configure` sees the configuration
    // before the tracker copies it.
    std::unique_ptr<ImageTrackerInternal> makeTracker(
        const std::function<void(ImageTrackerConfigurationInternal&)>& configure = nullptr, bool withObserver = true) {
        // The configuration is edited in place before the constructor receives it, so changes made
        // in `configure` show up as the tracker's starting parameters.
        const std::shared_ptr<ImageTrackerConfigurationInternal> settings = configuration();
        if (configure) {
            configure(*settings);
        }
        // An empty resource pointer gives a tracker with no source. With `withObserver` false, the
        // tracker gets a null observer and so has nobody to report to.
        auto tracker = std::make_unique<ImageTrackerInternal>(std::shared_ptr<TargetCollectionResourceInternal>(),
                                                              settings, withObserver ? observer : nullptr);
        // Pairing with the module here means dataset-state and disable notices reach the module's
        // recording from the first tick on.
        tracker->setHandlers(module.handlers());
        return tracker;
    }

    // Change handlers on a target that log "distance A B 100", "rotation A B", "translation A B".
    void logRelations(ImageTarget& target) {
        // Each handler captures the fixture so it can write into `log`. The distance is appended
        // as an integer, so 100 becomes "distance A B 100".
        target.setDistanceToTargetChangedHandler([this](int distance, ImageTarget& self, ImageTarget& other) {
            log.add("distance " + self.getName() + " " + other.getName() + " " + std::to_string(distance));
        });
        target.setRotationToTargetChangedHandler([this](std::array<float, 3>, ImageTarget& self, ImageTarget& other) {
            log.add("rotation " + self.getName() + " " + other.getName());
        });
        target.setTranslationToTargetChangedHandler(
            [this](std::array<float, 3>, ImageTarget& self, ImageTarget& other) {
                log.add("translation " + self.getName() + " " + other.getName());
            });
    }
};

TEST_F(ImageTrackerReportsTest, EachTickBeginsWithItsFrameThenReportsNewTrackedAndLostTargets) {
    struct Step {
        std::vector<std::string> frame;
        Events reports;
        Names tracked;
    };
    // Trace of the table: frame 1 shows A for the first time, so A is recognized and the returned
    // list is empty. In frame 2, A is tracked and B is new; the report for the new target comes
    // before the report for the tracked one. In frame 3, B is tracked and A is missing, so A is
    // lost after the tracked reports. In frame 4, B is lost. Only targets also seen in the
    // previous frame appear in the returned list.
    const Step steps[] = {
        {{"A"}, {"begin 1", "recognized A"}, {}},
        {{"A", "B"}, {"begin 2", "recognized B", "tracked A"}, {"A"}},
        {{"B"}, {"begin 3", "tracked B", "lost A"}, {"B"}},
        {{}, {"begin 4", "lost B"}, {}},
    };
    std::vector<ovrix::sdk::Timestamp> timestamps;
    // One timestamp is recorded per tick of the observed tracker. This lets the loop check that
    // each tick's begin report carries that frame's timestamp.
    observer->onBegin = [&timestamps](const ovrix::sdk::TrackingInfo& info) {
        timestamps.push_back(info.getInternalFrameTimestamp());
    };
    const auto tracker = makeTracker();
    // Without an observer the lists are kept all the same, and nothing is told.
    const auto silent = makeTracker(nullptr, false);
    // Starts at 0 and is incremented before use, so the first frame is 1. This matches "begin 1"
    // in the table.
    long frameId = 0;
    for (const Step& step : steps) {
        ++frameId;
        SCOPED_TRACE("frame " + std::to_string(frameId));
        std::vector<ImageTargetState> states;
        for (const std::string& name : step.frame) {
            // A always has id 1 and any other name has id 2, so a target keeps the same id across
            // frames.
            states.push_back(targetState(name, name == "A" ? 1 : 2));
        }
        const ImageState state = imageState(frameId, states);
        EXPECT_EQ(tick(*tracker, state), step.tracked);
        EXPECT_EQ(log.take(), step.reports);
        // The silent tracker gets the same state and must return the same tracked list, while
        // leaving the log empty.
        EXPECT_EQ(tick(*silent, state), step.tracked);
        EXPECT_TRUE(log.take().empty());
        // This is an ASSERT so that `back()` below is never called on too short a vector. Only the
        // observed tracker adds timestamps, so there is exactly one per frame.
        ASSERT_EQ(timestamps.size(), static_cast<size_t>(frameId));
        EXPECT_EQ(timestamps.back(), state.timestamp);
    }
}

TEST_F(ImageTrackerReportsTest, AnEmptyStateAfterThreeTrackedTargetsReportsOnlyTheirLoss) {
    // Only recognized targets get relation handlers, so these reports can start from the second
    // tick at the earliest.
    observer->onRecognized = [this](ImageTarget& target) { logRelations(target); };
    const auto tracker = makeTracker();
    const std::vector<ImageTargetState> three = {targetState("A", 1, 0.0f), targetState("B", 2, 1.0f),
                                                 targetState("C", 3, 2.0f)};
    // The first tick recognizes all three targets. The second tracks them, and only then are their
    // relations measured.
    tick(*tracker, imageState(1, three));
    tick(*tracker, imageState(2, three));
    // Makes sure the relation handlers were actually reached. Without this, the final check could
    // pass simply because no handler existed.
    ASSERT_FALSE(withPrefix(log.take(), "distance").empty()) << "the three had their handlers called";

    EXPECT_EQ(tick(*tracker, imageState(3, {})), Names{});
    // Losses are reported in reverse order (C, B, A). Relation handlers report nothing on a loss.
    EXPECT_EQ(log.take(), (Events{"begin 3", "lost C", "lost B", "lost A"}));
}

TEST_F(ImageTrackerReportsTest, TwoTrackedTargetsHearTheirDistanceRotationAndTranslationFirstTargetFirst) {
    observer->onRecognized = [this](ImageTarget& target) { logRelations(target); };
    const auto tracker = makeTracker();
    tick(*tracker, imageState(1, {targetState("A", 1, 0.0f), targetState("B", 2, 1.0f)}));
    // On their first frame, targets have no earlier relation to compare against.
    EXPECT_EQ(log.take(), (Events{"begin 1", "recognized A", "recognized B"})) << "new targets are not measured";

    tick(*tracker, imageState(2, {targetState("A", 1, 0.0f), targetState("B", 2, 1.0f)}));
    // All distance reports come first, then all rotation reports, then all translation reports.
    // Within each kind, A's view of B comes before B's view of A.
    EXPECT_EQ(log.take(), (Events{"begin 2", "tracked A", "tracked B", "distance A B 100", "distance B A 100",
                                  "rotation A B", "rotation B A", "translation A B", "translation B A"}));

    // 25 mm past the default threshold of 10 mm is reported; back again, 25 mm under a
    // threshold of 30 set meanwhile is not.
    tick(*tracker, imageState(3, {targetState("A", 1, 0.0f), targetState("B", 2, 1.25f)}));
    EXPECT_EQ(withPrefix(log.take(), "distance"), (Events{"distance A B 125", "distance B A 125"}));
    // A threshold set between ticks applies from the next tick. The change from 125 back to 100 is
    // 25, which is below 30.
    tracker->setDistanceChangedThreshold(30);
    tick(*tracker, imageState(4, {targetState("A", 1, 0.0f), targetState("B", 2, 1.0f)}));
    EXPECT_EQ(withPrefix(log.take(), "distance"), Events{});
    // The setter and the parameters object share one value.
    EXPECT_EQ(tracker->getParameters().getOnDistanceChangedThreshold(), 30u);
}

TEST_F(ImageTrackerReportsTest, ExtendedTargetsReportQualityChangesNewTargetsFirst) {
    // Builds a state with the given extended flag and tracking quality. The log entries read
    // "quality <name> <previous> <current>".
    const auto extended = [](const std::string& name, long id, bool isExtended, int quality) {
        ImageTargetState state = targetState(name, id);
        state.extended = isExtended;
        state.extendedTrackingQuality = quality;
        return state;
    };
    const auto tracker = makeTracker();
    // A new extended target passes its quality twice; B is not extended.
    tick(*tracker, imageState(1, {extended("A", 1, true, 1), extended("B", 2, false, 1)}));
    EXPECT_EQ(withPrefix(log.take(), "quality"), Events{"quality A 1 1"});
    // Tracked: previous and current; C is new and comes first.
    tick(*tracker, imageState(2, {extended("A", 1, true, 0), extended("B", 2, false, 0), extended("C", 3, true, -1)}));
    // B's quality drops from 1 to 0 but is not reported, because B is not extended.
    EXPECT_EQ(withPrefix(log.take(), "quality"), (Events{"quality C -1 -1", "quality A 1 0"}));
    // Unchanged qualities say nothing.
    tick(*tracker, imageState(3, {extended("A", 1, true, 0), extended("C", 3, true, -1)}));
    EXPECT_EQ(withPrefix(log.take(), "quality"), Events{});
}

TEST_F(ImageTrackerReportsTest, AConfiguredPhysicalHeightReplacesTheStatesOnEveryFrame) {
    std::vector<std::string> seen;
    // Records the name, the physical height and the distance for both recognized and tracked
    // reports. Every frame therefore adds one line per target.
    const auto record = [&seen](ImageTarget& target) {
        seen.push_back(target.getName() + " " + std::to_string(target.getPhysicalTargetHeight()) + " " +
                       std::to_string(target.getDistanceToTarget()));
    };
    observer->onRecognized = record;
    observer->onTracked = record;
    // Only A gets a configured height. B keeps the height given in its state on every frame.
    const auto tracker = makeTracker([](ImageTrackerConfigurationInternal& configuration) {
        configuration.setPhysicalTargetImageHeights({{"A", ovrix::sdk::Unit<int>::Millimeter(250)}});
    });
    for (long frame = 1; frame <= 3; ++frame) {
        // A's height in the state changes each frame (101, 102, 103), yet A always reports 250.
        // This shows the configured value replaces the state's height every frame, not only on the
        // first.
        tick(*tracker, imageState(frame, {targetState("A", 1, 0.0f, 100 + static_cast<int>(frame)),
                                          targetState("B", 2, 0.0f, 80)}));
    }
    // Both stand 2 model units in front of the camera: the distance is twice the height.
    EXPECT_EQ(seen, (Events{"A 250 500", "B 80 160", "A 250 500", "B 80 160", "A 250 500", "B 80 160"}));
}

TEST_F(ImageTrackerReportsTest, DisablingDeactivatesAndReportsTheTargetsLostOnceThenTheyAreNewAgain) {
    const auto tracker = makeTracker();
    tick(*tracker, imageState(1, {targetState("A", 1), targetState("B", 2)}));
    // Clears the frame-1 reports so only the disable's reports remain in the log.
    log.take();

    tracker->setEnabled(false);
    // The module hears the dataset switch off first. The observer then gets a begin for frame -1,
    // each target lost in reverse order, and finally forceDisabled.
    EXPECT_EQ(log.take(), (Events{"datasetState off", "begin -1", "lost B", "lost A", "forceDisabled"}));
    EXPECT_FALSE(tracker->isEnabled());
    tracker->setEnabled(false);
    EXPECT_EQ(log.take(), Events{}) << "an unchanged state reports nothing";

    tracker->setEnabled(true);
    // Re-enabling only switches the dataset back on. No target reports are replayed.
    EXPECT_EQ(log.take(), Events{"datasetState on"});
    EXPECT_TRUE(tracker->isEnabled());
    // The targets reported lost are forgotten: seen again, they are new.
    EXPECT_EQ(tick(*tracker, imageState(2, {targetState("A", 1)})), Names{});
    EXPECT_EQ(log.take(), (Events{"begin 2", "recognized A"}));
    EXPECT_EQ(tick(*tracker, imageState(3, {targetState("A", 1)})), Names{"A"});
    EXPECT_EQ(log.take(), (Events{"begin 3", "tracked A"}));
}

TEST_F(ImageTrackerReportsTest, ADisableFromInsideAReportIsReportedWhenThatReportEnds) {
    const auto tracker = makeTracker();
    // The first recognized report disables the tracker while the tick is still reporting.
    observer->onRecognized = [&tracker](ImageTarget&) { tracker->setEnabled(false); };
    EXPECT_EQ(tick(*tracker, imageState(1, {targetState("A", 1), targetState("B", 2)})), Names{});
    // The module hears the switch-off at once, but B's recognized report still completes. After
    // that, the disable's own begin -1, losses and forceDisabled follow in the same tick.
    EXPECT_EQ(log.take(), (Events{"begin 1", "recognized A", "datasetState off", "recognized B", "begin -1", "lost B",
                                  "lost A", "forceDisabled"}));
    EXPECT_FALSE(tracker->isEnabled());

    // Cleared so the next recognized report does not disable the tracker again.
    observer->onRecognized = nullptr;
    tracker->setEnabled(true);
    tick(*tracker, imageState(2, {targetState("A", 1)}));
    EXPECT_EQ(log.take(), (Events{"datasetState on", "begin 2", "recognized A"}));
}

TEST_F(ImageTrackerReportsTest, ExtendedTargetsChangesReachTheRegisteredHandlers) {
    const auto tracker = makeTracker([](ImageTrackerConfigurationInternal& configuration) {
        configuration.setExtendedTargets({"A"});
    });
    // Joins the names in set order with no separator, so {"B", "C"} becomes "{BC}".
    const auto describe = [](const std::set<std::string>& names) {
        std::string text = "{";
        for (const std::string& name : names) {
            text += name;
        }
        return text + "}";
    };
    ImageTrackerInternalParameter& parameters = tracker->getParameters();
    // The tag is captured by value because `handler("first")` is called with a temporary string.
    const auto handler = [&](const std::string& tag) {
        return [&, tag](const std::set<std::string>& previous, const std::set<std::string>& current) {
            log.add(tag + " " + describe(previous) + " " + describe(current));
        };
    };
    // Registration immediately calls the handler with previous {} and the current set {A}. This
    // produces the first "first {} {A}".
    parameters.addExtendedTargetsChangedHandler(7, handler("first"));
    // The id is taken: the first handler stays and hears the current set again.
    parameters.addExtendedTargetsChangedHandler(7, handler("second"));
    // The first handler hears the change from {A} to {BC}.
    tracker->setExtendedTargets({"B", "C"});
    EXPECT_TRUE(tracker->isExtendedTrackingActive());
    // After removal, the change to the empty set is not heard.
    parameters.removeExtendedTargetsChangedHandler(7);
    tracker->setExtendedTargets({});
    EXPECT_FALSE(tracker->isExtendedTrackingActive());
    EXPECT_EQ(parameters.getExtendedTargets(), std::set<std::string>{});
    tracker->stopExtendedTracking();
    // "stopExtendedTracking" comes from the module's recording, not from a registered handler.
    EXPECT_EQ(log.take(), (Events{"first {} {A}", "first {} {A}", "first {A} {BC}", "stopExtendedTracking"}));
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
