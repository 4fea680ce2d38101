// Edge models recording themselves into one statistics container from several threads, while
// another thread asks the container for an entry of its own.
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/map/EdgeModel.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// Two models, one of 50 edge points along x and one of 49 along y, record from two threads under a
// shared name and four names of their own. Meanwhile a third thread writes an entry through the
// container's subscript. Every name must end with exactly one entry, and each entry must hold its
// model's segment count.
TEST(EdgeModelStatsThreads, EachNameIsRecordedOnceWithItsSegmentsOnce) {
    EdgeModel first;
    EdgeModel second;
    for (int i = 0; i < 50; ++i) {
        const float x = static_cast<float>(i);
        first.lineModel.push_back(test::edgePoint(TooN::makeVector(x, 0.0f, 1.0f), TooN::makeVector(1.0f, 0.0f, 0.0f)));
        second.lineModel.push_back(test::edgePoint(TooN::makeVector(0.0f, x, 1.0f), TooN::makeVector(0.0f, 1.0f, 0.0f)));
    }
    // Dropping a point gives the second model 49 segments, so an entry's size tells which model
    // recorded it.
    second.lineModel.pop_back();
    first.updateScale();
    second.updateScale();

    constexpr int kRounds = 200;
    InternalStats stats;
    // Both models record under "shared"; each also under a name of its own.
    const auto record = [&stats](const EdgeModel& model, const std::string& own) {
        for (int round = 0; round < kRounds; ++round) {
            model.updateInternalStats(stats, "shared");
            // round % 4 cycles the own names through first0 to first3 and second0 to second3, so
            // each of them is recorded 50 times.
            model.updateInternalStats(stats, own + std::to_string(round % 4));
        }
    };
    std::thread one(record, std::cref(first), "first");
    std::thread two(record, std::cref(second), "second");
    std::thread other([&stats] {
        for (int round = 0; round < kRounds; ++round) {
            stats["other"].refInfo_3d.nbOfPoints = round;
        }
    });
    one.join();
    two.join();
    other.join();

    std::map<std::string, int> entries;
    for (const InternalStats::RefInfoEntry& entry : stats.refInfoEntries) {
        ++entries[entry.idString];
        // rfind with position 0 is a prefix test.
        const bool fromFirst = entry.idString.rfind("first", 0) == 0;
        const bool fromSecond = entry.idString.rfind("second", 0) == 0;
        if (fromFirst) {
            EXPECT_EQ(entry.lineSegments.size(), 50u) << entry.idString;
        } else if (fromSecond) {
            EXPECT_EQ(entry.lineSegments.size(), 49u) << entry.idString;
        } else if (entry.idString == "shared") {
            // Either model may record "shared" first, and a name is recorded only once, so that
            // entry holds 50 or 49 segments.
            EXPECT_TRUE(entry.lineSegments.size() == 50u || entry.lineSegments.size() == 49u);
        }
    }
    // Ten names: four per model, plus shared and other.
    EXPECT_EQ(entries.size(), 10u);
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.second, 1) << entry.first;
    }
}

}  // namespace
}  // namespace keldra
