#include "engine/map/CollectionInfo.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeshRenderingData.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "tests/engine/map/support/CollectionScene.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// A tracker grows a map of a collection while the dataset manager copies the collection and asks
// it for names and summaries: every read of a map happens under its reader guard, so each copy
// sees the map as it was between two of the tracker's writes.
TEST(MapCollectionThreads, CopiesAndSummariesWhileATrackerAddsPoints) {
    std::mt19937 random(5);
    MapCollection source;
    test::fillMap(source[source.expand()], "grown", 200, random);
    test::fillMap(source[source.expand()], "still", 100, random);
    Map& grown = source[0];

    ovrix::test::runOnOwnThread([&] {
        std::atomic<bool> stop{false};
        std::atomic<std::size_t> added{0};
        std::thread tracker([&] {
            std::mt19937 own(9);
            // Bounded, so that the copies' forests stay small.
            while (!stop.load() && added.load() < 2000) {
                MapPoint point;
                point->descriptor = test::randomBytes(32, own);
                const MapWriter writer(grown);
                writer.addPoints({point});
                writer.setName(added.load() % 2 == 0 ? "grown" : "growing");
                added.fetch_add(1);
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
        while (added.load() == 0) {
            std::this_thread::yield();
        }

        std::size_t previous = 200;
        for (int round = 0; round < 15; ++round) {
            MapCollection copy;
            copy.copyFrom(source);
            const std::size_t copied = copy[0].getPoints().size();
            EXPECT_GE(copied, previous);
            previous = copied;
            EXPECT_EQ(copy.getClassification().getStrengthMap(),
                      (std::vector<std::int32_t>{static_cast<std::int32_t>(copied), 100}));

            MapCollection merged;
            EXPECT_TRUE(merged.mergeFrom(source, true));
            CollectionInfo info;
            source.getCollectionInfo(info);
            EXPECT_EQ(info.targetProperties.size(), 2u);
            EXPECT_EQ(source.getTargetsName().size(), 2u);
            source.setMapCollectionInfo();
            EXPECT_GE(static_cast<std::size_t>(source.getStoredMapCollectionInfo()[0].nbOfPoints), copied);
            std::vector<MeshRenderingData> meshes;
            source.getMeshDataForCollection(meshes);
            EXPECT_EQ(meshes.size(), 2u);
        }
        stop.store(true);
        tracker.join();
        EXPECT_GT(added.load(), 0u);
    });
}

// Recognition asks a collection whether it is good without the maps' locks, while the loader
// resets its map and reads it again from a stream under the writer guard.
TEST(MapCollectionThreads, GoodnessIsAskedWhileTheMapIsResetAndLoaded) {
    std::mt19937 random(11);
    MapCollection collection;
    test::fillMap(collection[collection.expand()], "loaded", 30, random);
    Map& map = collection[0];
    std::ostringstream written;
    BinaryOutputStream writer(written);
    writer << map;
    ASSERT_TRUE(writer.good());
    const std::string stored = written.str();

    constexpr int kLoads = 40;
    std::atomic<int> loads{0};
    std::atomic<bool> allRead{true};
    std::thread loader([&] {
        for (int round = 0; round < kLoads; ++round) {
            const MapWriter guard(map);
            guard.reset();
            std::istringstream in(stored);
            BinaryInputStream reader(in);
            reader >> map;
            allRead.store(allRead.load() && reader.good());
            loads.fetch_add(1);
        }
    });
    while (loads.load() < kLoads) {
        collection.isGood();
        std::this_thread::yield();
    }
    loader.join();
    EXPECT_TRUE(allRead.load());
    EXPECT_TRUE(collection.isGood());
    EXPECT_EQ(map.getPoints().size(), 30u);
}

}  // namespace
}  // namespace keldra
