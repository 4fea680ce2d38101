#include "engine/loader/PaviskIrResourceLoader.h"

#include "engine/map/MapReader.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::TempDir;
using test::LoadReport;

// A damaged archive either fails with a reading error or loads as maps that are all good.
void expectErrorOrGoodMaps(const LoadReport& report, const std::string& what) {
    ASSERT_EQ(report.loadedCalls + report.errorCalls, 1) << what;
    if (report.errorCalls == 1) {
        EXPECT_TRUE(report.code == 1001 || report.code == 1002) << what << ": " << report.code;
        return;
    }
    const auto collection = report.collection();
    ASSERT_NE(collection, nullptr) << what;
    EXPECT_TRUE(collection->empty() || collection->isGood()) << what;
    for (const Map& map : *collection) {
        EXPECT_TRUE(MapReader(map).isGood()) << what;
    }
}

class MapCollectionDamage : public ::testing::Test {
protected:
    MapCollectionDamage() {
        archive = test::saved(test::collectionOf({"hall", "stairs"}, 6), dir.file("scene.oxo"));
    }

    // Each load runs on a loader thread of its own; the sweeps below guard against a hang once
    // for all their loads (runOnOwnThread), not with one more thread per load: a thread's start
    // and end are what such a load mostly costs under the sanitizers.
    LoadReport loadBytes(std::string bytes) {
        std::vector<std::string> archives = {std::move(bytes)};
        return test::loadMemoryUnguarded(archives, SDKVersion{1});
    }

    static constexpr std::chrono::seconds kSweepLimit{600};

    TempDir dir;
    std::string archive;
};

TEST_F(MapCollectionDamage, EveryTruncationFailsOrLoadsGoodMaps) {
    std::set<int> codes;
    ovrix::test::runOnOwnThread(
        [&] {
            for (std::size_t length = 0; length < archive.size(); ++length) {
                const LoadReport report = loadBytes(archive.substr(0, length));
                expectErrorOrGoodMaps(report, "cut to " + std::to_string(length));
                codes.insert(report.code);
            }
        },
        kSweepLimit);
    // Cuts inside the data fail to inflate; earlier ones lose the central directory.
    EXPECT_TRUE(codes.count(1002));
}

TEST_F(MapCollectionDamage, SeededByteFlipsFailOrLoadGoodMaps) {
    std::mt19937 random(54);
    std::uniform_int_distribution<std::size_t> position(0, archive.size() - 1);
    std::uniform_int_distribution<int> change(1, 255);
    int loaded = 0;
    ovrix::test::runOnOwnThread(
        [&] {
            for (int flip = 0; flip < 2000; ++flip) {
                std::string damaged = archive;
                const std::size_t at = position(random);
                damaged[at] = static_cast<char>(damaged[at] ^ change(random));
                const LoadReport report = loadBytes(damaged);
                expectErrorOrGoodMaps(report, "flip at " + std::to_string(at));
                loaded += report.loadedCalls;
            }
        },
        kSweepLimit);
    // Flips in what no reader checks (dates, unknown fields) still load.
    EXPECT_GT(loaded, 0);
}

TEST_F(MapCollectionDamage, DamagedFilesFailOrLoadGoodMaps) {
    std::mt19937 random(541);
    std::uniform_int_distribution<std::size_t> position(0, archive.size() - 1);
    const std::string path = dir.file("damaged.oxo");
    for (int round = 0; round < 100; ++round) {
        std::string damaged = archive;
        if (round % 2 == 0) {
            damaged.resize(position(random));
        } else {
            damaged[position(random)] ^= static_cast<char>(1 + random() % 255);
        }
        ovrix::test::writeFile(path, damaged);
        expectErrorOrGoodMaps(test::loadFile(path, SDKVersion{1}), "round " + std::to_string(round));
    }
}

}  // namespace
}  // namespace keldra
