#pragma once

// A grown map as the mappers leave it: keyframes at distinct poses, points with random 32-byte
// descriptors, each seen by three keyframes, its forest built; good and in the unified
// coordinate system. The benchmarks grow it at 100 keyframes and 10,000 points.

#include "engine/camera/CameraModel.h"
#include "engine/map/Indexable.h"
#include "engine/map/Map.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace keldra::test {

constexpr int kGrownKeyFrames = 100;
constexpr int kGrownPoints = 10000;
constexpr int kGrownObserversPerPoint = 3;

// Fills `map` with `keyFrames` and `points` (at least kGrownObserversPerPoint keyframes): point i
// is seen by keyframes i, i + 7 and i + 14 (modulo their count).
inline void growMap(Map& map, const std::vector<KeyFrame>& keyFrames, const std::vector<MapPoint>& points,
                    unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    for (std::size_t i = 0; i < keyFrames.size(); ++i) {
        CameraModel_<float> camera;
        camera.setupCameraFOV(640, 480, 60.0f);
        keyFrames[i].setCameraModel(camera);
        keyFrames[i].setCamFromWorld(TooN::SE3<float>(TooN::makeVector(0.0f, 0.01f * static_cast<float>(i), 0.0f),
                                                      TooN::makeVector(0.0f, 0.0f, 4.0f)));
        map.addKeyFrame(keyFrames[i]);
    }
    std::vector<Map::Observation> links;
    for (std::size_t i = 0; i < points.size(); ++i) {
        MapPoint point = points[i];
        point.setWorldPos(test::drawnVector({coordinate(random), coordinate(random), coordinate(random)}));
        point->descriptor.resize(32);
        for (unsigned char& b : point->descriptor) {
            b = static_cast<unsigned char>(byte(random));
        }
        for (int k = 0; k < kGrownObserversPerPoint; ++k) {
            Measurement m;
            m.level = k;
            m.rootPos = TooN::makeVector(320.0f + static_cast<float>(k), 240.0f);
            links.emplace_back(keyFrames[(i + static_cast<std::size_t>(k) * 7) % keyFrames.size()], point, m);
        }
    }
    map.addPoints(points);
    map.addMeasurements(links);
    map.buildRandomForest(map.getPoints(), Map::kMapperTrees, -1);
    map.setUseUnifiedCoordSystem(true);
    map.setGood(true);
}

// `count` new handles, made in order, with the indexes firstIndex, firstIndex + 1, ...: the index
// is written with every handle, so a map grown from them is written to the same bytes whatever
// the process did before. Moves the process-wide counter of the handles' indexes: callers keep
// it with an IndexCounters.
template <typename Handle>
std::vector<Handle> withIndexes(std::size_t count, std::int32_t firstIndex) {
    std::vector<Handle> made;
    made.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        Indexable<Handle>::_counter = firstIndex + static_cast<std::int32_t>(i);
        made.emplace_back();
    }
    return made;
}

// Puts the counters of keyframe and point indexes back, past every index drawn meanwhile, when
// it goes.
class IndexCounters {
public:
    IndexCounters() = default;
    ~IndexCounters() {
        restore(Indexable<KeyFrame>::_counter, _keyFrames);
        restore(Indexable<MapPoint>::_counter, _points);
    }
    IndexCounters(const IndexCounters&) = delete;
    IndexCounters& operator=(const IndexCounters&) = delete;

private:
    static void restore(std::atomic<std::int32_t>& counter, std::int32_t saved) {
        if (counter.load() < saved) {
            counter = saved;
        }
    }

    std::int32_t _keyFrames = Indexable<KeyFrame>::_counter.load();
    std::int32_t _points = Indexable<MapPoint>::_counter.load();
};

}  // namespace keldra::test
