/*
 * Checks when EPTrevalo accepts a keyframe set, given the tasks that wait or run in the shared
 * mapping pool. While a HeldMappingWorker is alive, queued tasks stay in the queue, so each test
 * can queue tasks under owner ids and then compare acceptAddKeyframe and queuedMappingTasks
 * against what it expects. Tasks of other owners are queued through queueOtherOwnersTask.
 * stopForId then removes what each owner left behind.
 */
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/mapping/EPTrevalo.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/mapping/support/ExternalPoseScene.h"
#include "tests/engine/mapping/support/HeldMappingWorker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace keldra {
namespace {

using test::HeldMappingWorker;
using test::mappingPool;
using test::QueuedMappingTask;
using test::queuedMappingTasks;

// Queues a task of another owner, of the given type, that does nothing.
void queueOtherOwnersTask(std::int32_t type, long owner) {
    (void)mappingPool().enqueue(TaskPriority::Normal, type, owner, [] {});
}

TEST(EPTrevaloScheduling, KeyframeSetsAreRefusedWhileATypeTwoTaskOfAnyOwnerWaits) {
    struct Case {
        std::vector<std::int32_t> waiting;
        bool accepted;
    };
    // Only the cases holding a type 2 task are refused, wherever it stands among other types, and
    // it belongs to owner 302, not to the mapper's 301.
    const Case cases[] = {{{}, true},  {{2}, false}, {{3}, true},    {{4}, true},
                          {{5}, true}, {{6}, true},  {{3, 6}, true}, {{6, 2}, false}};
    Map map;
    EPTrevalo mapper(map, nullptr, false, 301);
    std::vector<KeyFrame> set = {test::bareKeyFrame(TooN::SE3<float>())};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "waiting types " << ::testing::PrintToString(c.waiting));
        HeldMappingWorker held;
        for (const std::int32_t type : c.waiting) {
            queueOtherOwnersTask(type, 302);
        }
        EXPECT_EQ(mapper.acceptAddKeyframe(), c.accepted);
        // The set is requested even when refused, so the queue count that follows shows a refused
        // request adds no task.
        mapper.requestAddKeyFrame(set);
        EXPECT_EQ(queuedMappingTasks().size(), c.waiting.size() + (c.accepted ? 1 : 0));
        if (c.accepted) {
            const std::vector<QueuedMappingTask> queued = queuedMappingTasks();
            // An accepted set itself waits as a type 2 task of the mapper's id, which is why the
            // mapper's own next request is refused.
            EXPECT_NE(std::find(queued.begin(), queued.end(), QueuedMappingTask{"ADD KEYFRAME", 2, 301}), queued.end());
            // Now that one waits, the next set is refused.
            mapper.requestAddKeyFrame(set);
            EXPECT_EQ(queuedMappingTasks().size(), c.waiting.size() + 1);
        }
        // Clears both owners' leftover tasks so that the next case's queue counts start from its
        // own waiting types only.
        mappingPool().stopForId(301);
        mappingPool().stopForId(302);
    }
}

TEST(EPTrevaloScheduling, TheCameraTrackedMappersRedundantKeyframeRemovalRefusesAsWell) {
    Map trackedMap;
    Map map;
    HeldMappingWorker held;
    Trevalo tracked(trackedMap, nullptr, false, 303);
    EPTrevalo mapper(map, nullptr, false, 304);
    tracked.requestRemoveRedundantKeyframe();
    // A different mapper class and owner queues this type 2 task, yet it still blocks EPTrevalo's
    // insertion.
    ASSERT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"REMOVE REDUNDANT KEYFRAMES", 2, 303}}));

    EXPECT_FALSE(mapper.acceptAddKeyframe());
    std::vector<KeyFrame> set = {test::bareKeyFrame(TooN::SE3<float>())};
    mapper.requestAddKeyFrame(set);
    EXPECT_EQ(queuedMappingTasks().size(), 1u);
}

TEST(EPTrevaloScheduling, ARunningTypeTwoTaskRefusesUntilItHasFinished) {
    Map map;
    EPTrevalo mapper(map, nullptr, false, 305);
    {
        // The held worker runs a type 2 task rather than queuing it, so refusal also covers a
        // running task; once it ends and the worker is idle, sets are accepted again.
        HeldMappingWorker held(2);
        EXPECT_FALSE(mapper.acceptAddKeyframe());
    }
    test::waitForIdleMappingWorker();
    EXPECT_TRUE(mapper.acceptAddKeyframe());
}

TEST(EPTrevaloScheduling, TheDestructorDropsOnlyTheOwnersQueuedTask) {
    Map map;
    HeldMappingWorker held;
    auto mapper = std::make_unique<EPTrevalo>(map, nullptr, false, 306);
    mapper->setMapInfoCallback([](CachedMapInfo&) {});
    std::vector<KeyFrame> set = {test::bareKeyFrame(TooN::SE3<float>())};
    mapper->requestAddKeyFrame(set);
    queueOtherOwnersTask(3, 307);
    ASSERT_EQ(queuedMappingTasks().size(), 2u);

    mapper.reset();

    // Destruction removed only the mapper's ADD KEYFRAME task; owner 307's type 3 task still
    // waits.
    EXPECT_EQ(queuedMappingTasks(), (std::vector<QueuedMappingTask>{{"UNNAMED", 3, 307}}));
    mappingPool().stopForId(307);
}

}  // namespace
}  // namespace keldra
