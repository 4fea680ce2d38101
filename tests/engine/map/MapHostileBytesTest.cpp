/*
 * Serializes a small complete map and feeds the reader every truncated prefix of those bytes, plus
 * thousands of copies with a few bytes overwritten at random. Any map that reads as good is then
 * queried, inspected and emptied keyframe by keyframe, so damage that gets past the reader is
 * exercised too. The generator is seeded, so every run sees the same damaged inputs.
 */
#include "engine/diagnostics/InternalStats.h"
#include "engine/map/Map.h"
#include "engine/map/MapInspector.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "tests/engine/support/MapScene.h"
#include "tests/engine/support/DiagnosticStatics.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#include <cstddef>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

// A small stored map: three keyframes with cameras and poses, four points with descriptors.
std::string storedMap() {
    test::ThreeKeyFrames scene;
    float x = 0.0f;
    for (const KeyFrame& keyFrame : {scene.k1, scene.k2, scene.k3}) {
        CameraModel_<float> camera;
        camera.setupCameraFOV(64, 48, 60.0f);
        keyFrame.setCameraModel(camera);
        // Keyframe poses differ by 0.5 in x and rotation per keyframe: 0, 0.5 and 1.0.
        keyFrame.setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.0f, x, 0.0f), TooN::makeVector(x, 0.0f, 1.0f)));
        x += 0.5f;
    }
    unsigned char seed = 3;
    for (const MapPoint& point : scene.map.getPoints()) {
        point->descriptor.assign(32, seed);
        // The seed wraps within unsigned char (3, then 92, then 113), so each point gets a
        // different descriptor.
        seed = static_cast<unsigned char>(seed * 29 + 5);
    }
    // Building the forest makes it part of the stored bytes, so it is damaged along with
    // everything else.
    scene.map.buildRandomForest(scene.map.getPoints(), Map::kMapperTrees, -1);
    scene.map.setName("stored");
    scene.map.setThumbnail({1, 2, 3, 4});
    scene.map.setUseUnifiedCoordSystem(true);
    std::ostringstream out;
    BinaryOutputStream writer(out);
    writer << scene.map;
    EXPECT_TRUE(writer.good());
    return out.str();
}

// Reads `bytes` into a new map; one that reads as good is then used the way trackers and the
// mappers use a map. Nothing may crash, hang or throw. Whether the map read as good.
bool readAndUse(const std::string& bytes) {
    Map map;
    std::istringstream in(bytes);
    BinaryInputStream reader(in);
    reader >> map;
    // A stream failure or a map that is not good ends the check here; only maps that read as good
    // go on to be used.
    if (!reader.good() || !map.isGood()) {
        return false;
    }
    const MapContentInfo info = map.getContentInfo();
    EXPECT_EQ(info.nbOfPoints, static_cast<std::int32_t>(map.getPoints().size()));
    map.getClosestKeyFrames(TooN::SE3<float>(), 2);
    // The inspector adds the map's points to a process-wide list.
    const test::DiagnosticStaticsScope statics;
    InternalStats stats;
    const MapInspector inspector(map, stats, {});
    // The loop works on a copy because removeKeyFrame edits the map's own keyframe list.
    const std::vector<KeyFrame> keyFrames = map.getKeyFrames();
    for (const KeyFrame& keyFrame : keyFrames) {
        map.removeKeyFrame(keyFrame, 1);
    }
    EXPECT_TRUE(map.getKeyFrames().empty());
    return true;
}

TEST(MapHostileBytes, TheIntactStreamReadsAsGood) {
    const std::string bytes = storedMap();
    Map map;
    std::istringstream in(bytes);
    BinaryInputStream reader(in);
    reader >> map;
    EXPECT_TRUE(reader.good());
    EXPECT_TRUE(map.isGood());
    EXPECT_EQ(map.getKeyFrames().size(), 3u);
}

TEST(MapHostileBytes, EveryTruncationIsHandled) {
    const std::string bytes = storedMap();
    // Every length from 0 up to one short of the whole stream is tried, the empty input included.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        EXPECT_NO_THROW(readAndUse(bytes.substr(0, length))) << "length " << length;
    }
}

TEST(MapHostileBytes, SeededByteFlipsAreHandled) {
    const std::string bytes = storedMap();
    std::mt19937 random(46);
    std::uniform_int_distribution<std::size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> flips(1, 4);
    std::uniform_int_distribution<int> value(0, 255);
    bool someReadAsGood = false;
    // Each of the 3000 trials overwrites between one and four bytes with random values, and each
    // trial starts again from the intact bytes.
    for (int trial = 0; trial < 3000; ++trial) {
        std::string damaged = bytes;
        for (int flip = flips(random); flip > 0; --flip) {
            damaged[position(random)] = static_cast<char>(value(random));
        }
        bool good = false;
        EXPECT_NO_THROW(good = readAndUse(damaged)) << "trial " << trial;
        someReadAsGood = someReadAsGood || good;
    }
    // At least one damaged map must read as good; otherwise the usage path in readAndUse would
    // never run.
    EXPECT_TRUE(someReadAsGood) << "damage in values leaves maps that are then used";
}

}  // namespace
}  // namespace keldra
