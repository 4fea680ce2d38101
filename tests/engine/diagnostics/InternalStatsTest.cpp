/*
 * Tests InternalStats in three areas: its class-wide records must be empty in a brand-new process,
 * the reference-info list is filled and searched by exact name through operator[] and
 * findRefInfoEntry, and threads filling that list concurrently must create each name once. The
 * emptiness check runs in a child process, so no earlier test in this binary can have touched the
 * statics. The concurrency test mixes creation under frameDataMutex with plain creation and with
 * lookups under refInfoMutex, then checks sizes and lookups after all threads join.
 */
#include "engine/diagnostics/InternalStats.h"
#include "engine/foundation/Layer.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/diagnostics/StatsTargetStats.h"
#include "engine/diagnostics/StatsTargetStats3d.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

using keldra::InternalStats;

// Checked in a process of its own, where nothing ran before: 0 when every class-wide record is
// empty, otherwise the number of the first that is not.
int statisticsRecordsOfAFreshProcess() {
    // The array order fixes the result code; for example, a non-empty _initEndPoints (index 2)
    // makes the child return 12.
    const bool empty[] = {
        InternalStats::PointCloudEvolutionEntry::_points3d.empty(),
        InternalStats::TargetStats_3d::_initStartPoints.empty(),
        InternalStats::TargetStats_3d::_initEndPoints.empty(),
        InternalStats::FrameDataEntry::_userMessage.empty(),
        InternalStats::FrameDataEntry::_localizerMessage.empty(),
        InternalStats::FrameDataEntry::_trackerMask.mask == nullptr,
        InternalStats::TargetStats::_trackPoints.empty(),
    };
    for (int i = 0; i < static_cast<int>(sizeof(empty)); ++i) {
        if (!empty[i]) {
            return 10 + i;
        }
    }
    return 0;
}

// Registers the check under the name the test below passes to runInChildProcess.
const ovrix::test::ChildWork kFreshRecords("statistics-records-of-a-fresh-process", statisticsRecordsOfAFreshProcess);

TEST(InternalStatsStatics, AreEmptyAfterLoading) {
    // The child must finish within 60 seconds and report 0, meaning every listed record was empty.
    EXPECT_EQ(ovrix::test::runInChildProcess("statistics-records-of-a-fresh-process", {}, std::chrono::seconds(60)), 0);
}

TEST(RefInfoLookup, AnEmptyListFindsNothingAndLeavesTheIndex) {
    InternalStats stats;
    // 42 is a sentinel: a failed lookup must leave the index untouched.
    int index = 42;
    EXPECT_FALSE(stats.findRefInfoEntry("poster", index));
    EXPECT_EQ(index, 42);
}

TEST(RefInfoLookup, GetOrCreateAppendsEachNameOnceInCreationOrder) {
    InternalStats stats;
    // operator[] creates the entry with the given name and empty or zero fields, and returns a
    // reference to the element stored in the list.
    InternalStats::RefInfoEntry& created = stats["poster"];
    EXPECT_EQ(created.idString, "poster");
    EXPECT_EQ(created.mesh, nullptr);
    EXPECT_TRUE(created.lineSegments.empty());
    EXPECT_EQ(created.refInfo_2d.targetWidth, 0);
    EXPECT_TRUE(created.refInfo_2d.points.empty());
    EXPECT_EQ(created.refInfo_3d.nbOfPoints, 0);
    created.refInfo_3d.nbOfKeyFrames = 6;

    // A second lookup of the same name returns the stored element itself, so the change to
    // nbOfKeyFrames made through created is visible here.
    EXPECT_EQ(&stats["poster"], &stats.refInfoEntries[0]);
    EXPECT_EQ(stats["poster"].refInfo_3d.nbOfKeyFrames, 6);
    EXPECT_EQ(stats.refInfoEntries.size(), 1u);

    stats["map"];
    ASSERT_EQ(stats.refInfoEntries.size(), 2u);
    int index = -1;
    EXPECT_TRUE(stats.findRefInfoEntry("map", index));
    // Indices follow creation order: "poster" is 0 and "map" is 1.
    EXPECT_EQ(index, 1);
    EXPECT_TRUE(stats.findRefInfoEntry("poster", index));
    EXPECT_EQ(index, 0);
}

TEST(RefInfoLookup, NamesMatchExactly) {
    InternalStats stats;
    stats["poster"];
    stats["poster2"];
    int index = -1;
    // Matching is exact and case-sensitive; a prefix, a different case or an empty name all miss,
    // and every miss leaves index at -1.
    EXPECT_FALSE(stats.findRefInfoEntry("post", index));
    EXPECT_FALSE(stats.findRefInfoEntry("Poster", index));
    EXPECT_FALSE(stats.findRefInfoEntry("", index));
    EXPECT_EQ(index, -1);
    EXPECT_TRUE(stats.findRefInfoEntry("poster2", index));
    EXPECT_EQ(index, 1);
}

// Threads that create entries, some while holding the frame-data lock as the edge model does
// (and appending a point-cloud entry under it as the map inspector does), and one that looks
// names up under the list lock, all released together.
TEST(InternalStatsLocking, ConcurrentFillersCreateEachNameOnce) {
    // Expected totals are 20 shared names plus 4 × 10 own names = 60 entries, and 2 even threads ×
    // 20 = 40 point-cloud entries.
    constexpr int kThreads = 4;
    constexpr int kSharedNames = 20;
    constexpr int kOwnNames = 10;
    InternalStats stats;
    ovrix::test::Gate start;

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            start.wait();
            for (int i = 0; i < kSharedNames; ++i) {
                // Each thread starts at a different shared name; thread 1 starts at shared5, and
                // the index wraps after shared19.
                const std::string shared = "shared" + std::to_string((i + t * 5) % kSharedNames);
                if (t % 2 == 0) {
                    std::lock_guard<std::mutex> frameLock(stats.frameDataMutex);
                    stats[shared];
                    // Appended only while the frame-data lock is held, which is what keeps the
                    // final count of 40 exact.
                    stats.pointCloudEvolution.emplace_back();
                } else {
                    stats[shared];
                }
                if (i < kOwnNames) {
                    stats["thread" + std::to_string(t) + "_" + std::to_string(i)];
                }
            }
        });
    }
    int wrongLookups = 0;
    std::thread lookup([&] {
        start.wait();
        for (int i = 0; i < kSharedNames; ++i) {
            // The lookup thread holds the list lock itself around findRefInfoEntry, and counts any
            // returned index whose entry carries a different name.
            std::lock_guard<std::mutex> listLock(stats.refInfoMutex);
            int index = -1;
            const std::string name = "shared" + std::to_string(i);
            if (stats.findRefInfoEntry(name, index) &&
                stats.refInfoEntries[static_cast<std::size_t>(index)].idString != name) {
                ++wrongLookups;
            }
        }
    });
    // All waiting threads are released at once so that creations and lookups overlap.
    start.open();
    for (std::thread& thread : threads) {
        thread.join();
    }
    lookup.join();

    EXPECT_EQ(stats.refInfoEntries.size(), static_cast<std::size_t>(kSharedNames + kThreads * kOwnNames));
    for (const InternalStats::RefInfoEntry& entry : stats.refInfoEntries) {
        int index = -1;
        // Each entry's own name must lead back to that entry's address; a name created twice would
        // make the later copy fail this check.
        ASSERT_TRUE(stats.findRefInfoEntry(entry.idString, index));
        EXPECT_EQ(&stats.refInfoEntries[static_cast<std::size_t>(index)], &entry) << entry.idString << " twice";
    }
    EXPECT_EQ(stats.pointCloudEvolution.size(), static_cast<std::size_t>(kThreads / 2 * kSharedNames));
    EXPECT_EQ(wrongLookups, 0);
}

}  // namespace
