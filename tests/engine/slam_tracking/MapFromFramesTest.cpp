// The map the keyframe mapper builds from camera frames (a photographed floor, six keyframes):
// no two of its points are measured on one feature of a keyframe, and two processes build the
// same map, whatever addresses their allocators hand out.
#include "engine/foundation/RandomStream.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/mapping/Trevalo.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "tests/engine/slam_tracking/support/PhotographedFloor.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <new>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

constexpr const char* kGraffitiMissing = "graf1.png of opencv-doc is missing";

TEST(MapFromFrames, NoTwoPointsAreMeasuredOnOneFeatureOfAKeyFrame) {
    const test::PhotographedFloor floor;
    if (!floor.texture.loaded()) {
        GTEST_SKIP() << kGraffitiMissing;
    }
    RandomStream random(41);
    const RandomStream::Binding binding(random);
    Map map;
    Trevalo mapper(map, nullptr, true, 41);
    floor.map(mapper);

    MapReader reader(map);
    const test::MapTally tally = test::tallyOf(reader.get());
    ASSERT_EQ(tally.pointsPerKeyFrame.size(), static_cast<std::size_t>(test::PhotographedFloor::kKeyFrames));
    for (std::size_t k = 0; k < tally.pointsPerKeyFrame.size(); ++k) {
        EXPECT_EQ(tally.sharedFeatures[k], 0u) << "keyframe " << k << " of " << tally.pointsPerKeyFrame[k] << " points";
        // The last keyframe sees about a hundred corners of the floor (it measured 133 points
        // when one corner could carry a point per level, 104 of them on distinct corners).
        EXPECT_GT(tally.pointsPerKeyFrame[k], 90u) << "keyframe " << k;
    }
    EXPECT_EQ(tally.offFeature, 0u);
    // The start makes a point of every feature on every level; a keyframe that finds two of
    // them on one corner makes them one, and new points leave a corner that has one alone.
    const std::size_t twins = test::pointTwinsOf(reader.get(), 0.01f, mapper.avoidPointsRadius, mapper.firstKeyFrame);
    EXPECT_EQ(twins, 0u) << tally.points << " points";
}

// --- The same map in two processes ---

// Keeps blocks of the sizes the keyframes' and points' payloads take and gives some of them back
// before each keyframe, in a seeded order: the payloads made next land at addresses below those
// made before, in an order that has nothing to do with the order they are made in.
class AllocationChurn {
public:
    AllocationChurn() {
        for (const std::size_t size : {sizeof(KeyFrameData) + 16, sizeof(MapPointData) + 16}) {
            for (int i = 0; i < kBlocks; ++i) {
                _held.push_back(::operator new(size));
            }
        }
        std::shuffle(_held.begin(), _held.end(), _random);
    }
    ~AllocationChurn() {
        for (void* block : _held) {
            ::operator delete(block);
        }
    }
    AllocationChurn(const AllocationChurn&) = delete;
    AllocationChurn& operator=(const AllocationChurn&) = delete;

    void stir() {
        for (int i = 0; i < kFreedEachTime && !_held.empty(); ++i) {
            ::operator delete(_held.back());
            _held.pop_back();
        }
        // And some of other sizes, held to the end.
        for (int i = 0; i < kFreedEachTime; ++i) {
            _held.push_back(::operator new(16 + _random() % 2048));
        }
    }

private:
    static constexpr int kBlocks = 2000;
    static constexpr int kFreedEachTime = 300;
    std::mt19937 _random{7};
    std::vector<void*> _held;
};

std::string hex(float value) {
    char text[32];
    std::snprintf(text, sizeof(text), "%a", static_cast<double>(value));
    return text;
}

// The map as text: the keyframes in map order with their poses, the points in map order with
// their positions, flags and measurements (keyframe by its place in the map), and the written
// map's size and checksum. Every number exactly.
std::string dumpOf(const Map& map) {
    std::ostringstream out;
    const std::vector<KeyFrame>& keyFrames = map.getKeyFrames();
    const auto placeOf = [&keyFrames](const KeyFrame& keyFrame) {
        for (std::size_t k = 0; k < keyFrames.size(); ++k) {
            if (keyFrames[k].getSharedData() == keyFrame.getSharedData()) {
                return static_cast<long>(k);
            }
        }
        return -1L;
    };
    for (const KeyFrame& keyFrame : keyFrames) {
        const TooN::SE3<float>& pose = keyFrame.getCamFromWorld();
        out << "keyframe " << keyFrame.getIndex() << " frame " << keyFrame->timestamp;
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                out << ' ' << hex(pose.get_rotation().get_matrix()(r, c));
            }
            out << ' ' << hex(pose.get_translation()[r]);
        }
        out << '\n';
    }
    for (const MapPoint& point : map.getPoints()) {
        out << "point " << point.getIndex() << ' ' << hex(point->worldPos[0]) << ' ' << hex(point->worldPos[1]) << ' '
            << hex(point->worldPos[2]) << (point->isInitialized ? " initialised" : "") << (point->bad ? " bad" : "")
            << '\n';
        if (map.hasMapPoint(point)) {
            for (const auto& [keyFrame, measurement] : map.getMeasurements(point)) {
                out << "  in " << placeOf(keyFrame) << " level " << measurement.level << ' '
                    << hex(measurement.rootPos[0]) << ' ' << hex(measurement.rootPos[1]) << '\n';
            }
        }
    }
    std::ostringstream bytes;
    BinaryOutputStream writer(bytes);
    writer << map;
    std::uint64_t checksum = 0xcbf29ce484222325ull;
    for (const char byte : bytes.str()) {
        checksum = (checksum ^ static_cast<unsigned char>(byte)) * 0x100000001b3ull;
    }
    out << "written " << bytes.str().size() << " bytes, checksum " << std::hex << checksum << '\n';
    return out.str();
}

// The child's work: maps the floor, stirring the allocator first when OVRIX_MAP_CHURN is 1, and
// writes the dump to OVRIX_MAP_DUMP.
int mapTheFloorInAChild() {
    const char* path = std::getenv("OVRIX_MAP_DUMP");
    const char* churn = std::getenv("OVRIX_MAP_CHURN");
    if (path == nullptr) {
        return 3;
    }
    const test::PhotographedFloor floor;
    if (!floor.texture.loaded()) {
        return 4;
    }
    std::unique_ptr<AllocationChurn> allocations;
    if (churn != nullptr && std::string(churn) == "1") {
        allocations = std::make_unique<AllocationChurn>();
    }
    RandomStream random(23);
    const RandomStream::Binding binding(random);
    Map map;
    Trevalo mapper(map, nullptr, true, 43);
    floor.map(mapper, [&allocations](int) {
        if (allocations) {
            allocations->stir();
        }
    });
    std::ofstream(path) << dumpOf(MapReader(map).get());
    return 0;
}

const ovrix::test::ChildWork kMapTheFloor("map-the-photographed-floor", mapTheFloorInAChild);

// The first line where the two texts differ, from both, with its number.
std::string firstDifference(const std::string& a, const std::string& b) {
    std::istringstream left(a);
    std::istringstream right(b);
    std::string lineA;
    std::string lineB;
    for (int number = 1;; ++number) {
        const bool moreA = static_cast<bool>(std::getline(left, lineA));
        const bool moreB = static_cast<bool>(std::getline(right, lineB));
        if (!moreA && !moreB) {
            return "none";
        }
        if (!moreA || !moreB || lineA != lineB) {
            return "line " + std::to_string(number) + ":\n  " + (moreA ? lineA : "(end)") + "\n  " +
                   (moreB ? lineB : "(end)");
        }
    }
}

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The allocator of the sanitizer build keeps freed blocks out of use for a while: switched off
// in the children, so that freed blocks come back at once, as they do without the sanitizer.
std::string sanitizerOptions() {
    const char* options = std::getenv("ASAN_OPTIONS");
    return std::string("ASAN_OPTIONS=") + (options != nullptr && *options != '\0' ? std::string(options) + ":" : "") +
           "quarantine_size_mb=0";
}

TEST(MapFromFrames, TwoProcessesWithDifferentAllocationHistoriesBuildTheSameMap) {
    if (!test::PhotographedFloor().texture.loaded()) {
        GTEST_SKIP() << kGraffitiMissing;
    }
    const ovrix::test::TempDir dir;
    std::vector<std::string> dumps;
    for (const char* churn : {"0", "1"}) {
        SCOPED_TRACE(std::string("churn ") + churn);
        const std::string path = dir.file(std::string("map-") + churn + ".txt");
        ASSERT_EQ(ovrix::test::runInChildProcess(
                      "map-the-photographed-floor",
                      {"OVRIX_MAP_DUMP=" + path, std::string("OVRIX_MAP_CHURN=") + churn, sanitizerOptions()},
                      std::chrono::seconds(300)),
                  0);
        dumps.push_back(readAll(path));
    }
    ASSERT_FALSE(dumps[0].empty());
    EXPECT_NE(dumps[0].find("keyframe"), std::string::npos);
    EXPECT_TRUE(dumps[0] == dumps[1]) << "the maps differ first at " << firstDifference(dumps[0], dumps[1]);
}

}  // namespace
}  // namespace keldra
