/*
 * Tests the tracker base class through ScriptedTracker, whose reactions vector logs each state its
 * own reaction saw. setEnabledInternal acts only on a real change: it runs the reaction first and
 * then the coordinator's enabledInternalChanged handler, if one is set. The constructor cases
 * cover the enabled setting, the engine identifier that must not be empty, and the load state
 * after a load error. Extended-range recognition depends on frame width and the range extension
 * value.
 */
#include "sdk/tracking/state/BaseTracker.h"

#include "tests/sdk/tracking/support/ScriptedCoordination.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace ovrix::sdk::test {
namespace {

TEST(BaseTracker, AChangeRunsTheReactionThenTheHandlerAndNoChangeRunsNothing) {
    ScriptedTracker tracker;
    // A tracker made without arguments starts enabled.
    ASSERT_TRUE(tracker.isEnabledInternal());

    tracker.setEnabledInternal(true);
    EXPECT_TRUE(tracker.reactions.empty()) << "the state it has already";

    tracker.setEnabledInternal(false);  // no handlers yet: the reaction alone
    EXPECT_EQ(tracker.reactions, std::vector<bool>{false});
    EXPECT_FALSE(tracker.isEnabledInternal());

    std::vector<std::pair<universal_sdk::BaseTracker*, bool>> calls;
    std::size_t reactionsSeenByHandler = 0;
    universal_sdk::TrackerInternalHandlers handlers;
    handlers.enabledInternalChanged = [&](universal_sdk::BaseTracker* changed, bool enabled) {
        calls.emplace_back(changed, enabled);
        reactionsSeenByHandler = tracker.reactions.size();
    };
    tracker.setHandlers(handlers);
    // Setting false while already false changes nothing, so the handler is not called.
    tracker.setEnabledInternal(false);
    EXPECT_TRUE(calls.empty());
    tracker.setEnabledInternal(true);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, &tracker);
    EXPECT_TRUE(calls[0].second);
    // Two reactions, the earlier false and this true, were already logged when the handler ran.
    // This proves the reaction comes before the handler.
    EXPECT_EQ(reactionsSeenByHandler, 2u) << "the tracker reacts before the coordinator hears of it";
}

TEST(BaseTracker, ConfigurationLoadStateAndIdentifier) {
    EXPECT_FALSE(ScriptedTracker("com.ovrix.test", Enabled::Off).isEnabledInternal());
    EXPECT_TRUE(ScriptedTracker("com.ovrix.test", Enabled(7)).isEnabledInternal()) << "any value but 0 is on";

    ScriptedTracker tracker("com.ovrix.test.engine");
    EXPECT_EQ(tracker.getCVEngineIdentifier(), "com.ovrix.test.engine");
    EXPECT_EQ(tracker.getLoadState(), 0);
    tracker.errorLoading(Error(1, "com.ovrix.test", "no collection", nullptr, true));
    // errorLoading moves the load state from 0 to 2.
    EXPECT_EQ(tracker.getLoadState(), 2);

    // An empty identifier makes the constructor throw std::runtime_error with this exact message.
    try {
        ScriptedTracker nameless("");
        FAIL() << "a tracker without an engine identifier was made";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "cv engine identifier is empty. This is not allowed!");
    }
}

TEST(BaseTracker, ExtendedRangeRecognitionNeedsAFrameWiderThan720) {
    struct Case {
        int width;
        int range;
        bool active;
    };
    // Only a width above 720 together with range value 0 or 2 turns the feature on. Value 1 keeps
    // it off, width 720 never qualifies, and the out-of-range values 3 and -1 stay off even at
    // width 1920. The height of 99999 decides none of these cases.
    for (const Case& c : {Case{721, 0, true}, Case{721, 2, true}, Case{721, 1, false}, Case{720, 0, false},
                          Case{720, 1, false}, Case{720, 2, false}, Case{1920, 3, false}, Case{1920, -1, false}}) {
        const ScriptedTracker tracker("com.ovrix.test", Enabled::On, static_cast<ImageRecognitionRangeExtension>(c.range));
        EXPECT_EQ(tracker.getExtendedRangeImageRecognitionActive(c.width, 99999), c.active)
            << "width " << c.width << ", range extension " << c.range;
    }
}

}  // namespace
}  // namespace ovrix::sdk::test
