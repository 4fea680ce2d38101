/*
 * Tests the MapReader and MapWriter guards: readers on different threads share a map while a
 * writer waits, a writer can nest a reader on its own thread, and edits made through the guards
 * are seen by later readers. Every wait goes through eventually or finishesInTime, both bounded by
 * kDeadline, so a deadlock or a missed wake-up shows as a failed expectation rather than a hung
 * run. Results are first stored in flags and only checked after all threads are joined.
 */
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/support/MapScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using namespace std::chrono_literals;

constexpr auto kDeadline = 5s;

// Waits until `condition` holds or the deadline passes; whether it held.
bool eventually(const std::function<bool()>& condition) {
    // Polls once per millisecond. The condition is checked again before each deadline test, so a
    // condition that already holds returns true at once.
    const auto end = std::chrono::steady_clock::now() + kDeadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// Runs `work` on a thread of its own; false when it did not finish before the deadline (the
// thread is then left behind, so that the test fails instead of hanging).
bool finishesInTime(std::function<void()> work) {
    // A packaged_task gives a future that can be waited on with a timeout, which a plain thread
    // join cannot do.
    std::packaged_task<void()> task(std::move(work));
    std::future<void> done = task.get_future();
    std::thread runner(std::move(task));
    if (done.wait_for(kDeadline) != std::future_status::ready) {
        // Joining a thread that is stuck would block forever, so the runner is detached and the
        // failure is reported instead.
        runner.detach();
        return false;
    }
    runner.join();
    return true;
}

TEST(MapGuards, TwoReadersHoldTogetherWhileAWriterWaits) {
    Map map;
    std::atomic<int> holding{0};
    std::atomic<bool> release{false};
    std::atomic<bool> writing{false};
    // Each reader holds its guard until release is set or the deadline passes, so both guards are
    // held at the same time while the writer is started.
    const auto reader = [&] {
        const MapReader guard(map);
        ++holding;
        // Both readers must hold at once; a reader waiting for the other bounds its wait.
        eventually([&] { return release.load(); });
    };
    std::thread first(reader);
    std::thread second(reader);
    const bool bothHeld = eventually([&] { return holding.load() == 2; });

    std::thread writer([&] {
        const MapWriter guard(map);
        writing = true;
    });
    // waitingThreads() reaching 1 shows the writer is blocked on the guard rather than not yet
    // scheduled.
    const bool writerWaited = eventually([&] { return map.waitingThreads() == 1; });
    // The writer gets 20 ms in which it could wrongly enter; writing still being false afterwards
    // shows it was kept out.
    std::this_thread::sleep_for(20ms);
    const bool writerHeldOff = !writing.load();
    release = true;
    first.join();
    second.join();
    const bool writerEntered = eventually([&] { return writing.load(); });
    writer.join();

    EXPECT_TRUE(bothHeld) << "two readers on two threads hold the map together";
    EXPECT_TRUE(writerWaited);
    EXPECT_TRUE(writerHeldOff) << "a writer waits while other threads read";
    EXPECT_TRUE(writerEntered) << "and enters once they are gone";
}

// A writer taking a reader on the same thread must not deadlock; finishesInTime turns a deadlock
// into a false result.
TEST(MapGuards, AWriterNestsAReaderOnItsThread) {
    Map map;
    std::string seen;
    EXPECT_TRUE(finishesInTime([&] {
        const MapWriter writer(map);
        writer.setName("nested");
        const MapReader reader(map);
        seen = reader.getName();
    }));
    EXPECT_EQ(seen, "nested");
}

TEST(MapGuards, SetMapScaleCopiesEveryValue) {
    Map map;
    MapScales scales;
    // All thirteen members are visited through a pointer table and given distinct values (-6.5,
    // -5.25, -4.0 and so on), so a member that is swapped or left uncopied shows up by its
    // position.
    double* const values[] = {&scales.xMin, &scales.xMax,   &scales.yMin, &scales.yMax,   &scales.zMin,
                              &scales.zMax, &scales.xAvg,   &scales.xSigma, &scales.yAvg, &scales.ySigma,
                              &scales.zAvg, &scales.zSigma, &scales.medianDepth};
    double value = -6.5;
    for (double* member : values) {
        *member = value;
        value += 1.25;
    }
    MapWriter(map).setMapScale(scales);

    const MapReader reader(map);
    const MapScales& stored = reader.getMapScale();
    const double* const read[] = {&stored.xMin, &stored.xMax,   &stored.yMin, &stored.yMax,   &stored.zMin,
                                  &stored.zMax, &stored.xAvg,   &stored.xSigma, &stored.yAvg, &stored.ySigma,
                                  &stored.zAvg, &stored.zSigma, &stored.medianDepth};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        EXPECT_EQ(*read[i], *values[i]) << "value " << i;
    }
}

TEST(MapGuards, GetNameIsACopy) {
    Map map;
    MapWriter(map).setName("first");
    // The returned name must not follow the later setName.
    const std::string name = MapReader(map).getName();
    MapWriter(map).setName("second");
    EXPECT_EQ(name, "first");
}

TEST(MapGuards, EditsThroughTheWriterAreSeenByReaders) {
    test::ThreeKeyFrames scene;
    Map& map = scene.map;
    {
        const MapWriter writer(map);
        writer.setGood(true);
        writer.setThumbnail({1, 2, 3});
        writer.setMapVersion(80);
        writer.useUnifiedCoordSystem(true);
        const std::int32_t counter = map.getUpdateCounter();
        writer.incrementUpdateCounter();
        EXPECT_EQ(map.getUpdateCounter(), counter + 1);
        // Clearing the returned observers must leave the map's three observers of p1 in place.
        Map::Observations::Observers observers = writer.getMeasurements(scene.p1);
        observers.clear();
        EXPECT_EQ(writer.getMeasurements(scene.p1).size(), 3u) << "the writer hands out a copy";
        EXPECT_THROW(writer.getMeasurements(MapPoint()), std::out_of_range);
        // With minimum 1, p3 goes along with k3; the sanity check afterwards must keep the three
        // remaining points and two keyframes.
        writer.removeKeyFrame(scene.k3, 1);
        writer.doSanityCheck();
    }
    const MapReader reader(map);
    EXPECT_TRUE(reader.isGood());
    EXPECT_EQ(map.getThumbnail(), (std::vector<unsigned char>{1, 2, 3}));
    EXPECT_TRUE(map.getUseUnifiedCoordSystem());
    EXPECT_FALSE(reader.hasMeasurement(scene.p3, scene.k3));
    EXPECT_EQ(reader.getPoints().size(), 3u) << "p3 went with its only observer";
    EXPECT_EQ(reader.getKeyFrames().size(), 2u);
    EXPECT_FALSE(reader.hasBadPoints());
    // raiseBadPointFlag is callable through the reader guard, and the reader's hasBadPoints sees
    // the change at once.
    reader.raiseBadPointFlag();
    EXPECT_TRUE(reader.hasBadPoints());
    // After k3 is gone, k2 is the only keyframe that still shares points with k1, even with a
    // limit of 5.
    EXPECT_EQ(test::payloadsOf(reader.getCoVisibleKeyFrames(scene.k1, 5, false)),
              test::payloadsOf(std::vector<KeyFrame>{scene.k2}));
}

}  // namespace
}  // namespace keldra
