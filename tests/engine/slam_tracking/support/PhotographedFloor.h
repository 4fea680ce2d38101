#pragma once

// A photographed floor mapped from six keyframes: the wall painting of Debian's opencv-doc
// sample graf1.png laid on the world plane z = 0, rendered for a 640 x 480 camera of f = 500
// looking down at it at an angle from 0.8 units above, 25 cm further along x for each keyframe;
// the keyframes' ORB features as the engine prepares them. A synchronous keyframe mapper starts
// a map on the first keyframe (the instant start on the plane z = 0) and inserts the other five
// at their true poses. Shared by the mapper's duplicate-point test, the test that builds the map
// in two processes, and the benchmark that reports what the map holds.

#include "common/core/FreeImageLifetime.h"
#include "engine/foundation/Image.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapReader.h"
#include "engine/mapping/KeyFrameFeatures.h"
#include "engine/mapping/Trevalo.h"
#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/slam_tracking/support/SlamTrackerScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// A grey photograph as a texture of the plane: position (x, y), in the renderer's units of a
// hundredth of a world unit, shows photograph pixel (2.5 x + 400, 2.5 y + 320), read bilinearly;
// the picture repeats mirrored beyond its edges.
class PhotoTexture {
public:
    explicit PhotoTexture(const std::string& path) {
        ovrix::common_code::InitializeFreeImageIfNeeded();
        Image<unsigned char> loaded;
        Image<unsigned char>::loadFromFile(path, loaded);
        ovrix::common_code::DeInitialiseFreeImageIfNeeded();
        if (loaded.data != nullptr) {
            Image<unsigned char>::convertToGreyscale(loaded, _grey);
        }
    }

    bool loaded() const { return _grey.data != nullptr && _grey.width > 1 && _grey.height > 1; }

    // Forced inline: a renderer built optimised in a sanitizer build samples millions of pixels
    // a sequence, and would otherwise call the unoptimised copies of the other test files.
    __attribute__((always_inline)) float operator()(float x, float y) const {
        const float u = 2.5f * x + 400.0f;
        const float v = 2.5f * y + 320.0f;
        const float u0 = std::floor(u);
        const float v0 = std::floor(v);
        const float fu = u - u0;
        const float fv = v - v0;
        return (1.0f - fv) * ((1.0f - fu) * at(u0, v0) + fu * at(u0 + 1.0f, v0)) +
               fv * ((1.0f - fu) * at(u0, v0 + 1.0f) + fu * at(u0 + 1.0f, v0 + 1.0f));
    }

private:
    __attribute__((always_inline)) float at(float column, float row) const {
        const int x = mirrored(column, _grey.width);
        const int y = mirrored(row, _grey.height);
        return static_cast<float>(_grey.data[static_cast<std::ptrdiff_t>(y) * _grey.stride + x]);
    }

    __attribute__((always_inline)) static int mirrored(float coordinate, int size) {
        if (!std::isfinite(coordinate)) {
            return 0;
        }
        const long period = 2L * size;
        long c = static_cast<long>(coordinate) % period;
        if (c < 0) {
            c += period;
        }
        return static_cast<int>(c < size ? c : period - 1 - c);
    }

    Image<unsigned char> _grey;
};

struct PhotographedFloor {
    static constexpr int kKeyFrames = 6;

    PhotographedFloor() : texture("/usr/share/doc/opencv-doc/examples/data/graf1.png") {}

    // Camera from world at keyframe k: above (0.25 k, 0, -0.8), its axis turned 40 degrees from
    // straight down (the world's +z) towards +y.
    static TooN::SE3<float> poseAt(int k) {
        const TooN::SO3<float> pitch(TooN::makeVector(0.6981317f, 0.0f, 0.0f));
        const TooN::Vector<3, float> centre = TooN::makeVector(0.25f * static_cast<float>(k), 0.0f, -0.8f);
        return TooN::SE3<float>(pitch, -(pitch * centre));
    }

    // The prepared keyframe k at its true pose.
    KeyFrame keyFrameAt(int k) const {
        KeyFrame keyFrame = preparedFrame(renderPlane(poseAt(k), 0.0f, texture), k);
        keyFrame.setCamFromWorld(poseAt(k));
        return keyFrame;
    }

    // Starts the map on keyframe 0, then inserts keyframes 1 to 5; `before(k)` runs before
    // keyframe k is made.
    void map(Trevalo& mapper, const std::function<void(int)>& before = nullptr) const {
        if (before) {
            before(0);
        }
        InitResult start;
        start.initKind = 1;
        start.pose = poseAt(0);
        start.firstKeyFrame = keyFrameAt(0);
        mapper.initActiveMap(start);
        for (int k = 1; k < kKeyFrames; ++k) {
            if (before) {
                before(k);
            }
            mapper.requestAddKeyFrame(keyFrameAt(k));
        }
    }

    PhotoTexture texture;
};

// The interest point of `keyFrame` that `measurement` was made from: the nearest of its level
// within a pixel; -1 for none.
inline int featureOf(const KeyFrame& keyFrame, const Measurement& measurement) {
    int nearest = -1;
    float best = 1.0f;
    for (std::size_t i = 0; i < keyFrame->interestPoints.size(); ++i) {
        const InterestPoint& point = keyFrame->interestPoints[i];
        const float distance = TooN::norm_sq(point.coordsPixel - measurement.rootPos);
        if (point.level == measurement.level && distance <= best && (nearest < 0 || distance < best)) {
            nearest = static_cast<int>(i);
            best = distance;
        }
    }
    return nearest;
}

// What a map holds: per keyframe (in map order) how many points it measures and on how many
// features two or more points are measured, and the measurements that lie on no feature.
struct MapTally {
    std::vector<std::size_t> pointsPerKeyFrame;
    std::vector<std::size_t> sharedFeatures;
    std::size_t points = 0;
    std::size_t offFeature = 0;
};

inline MapTally tallyOf(const Map& map) {
    MapTally tally;
    tally.points = map.getPoints().size();
    for (const KeyFrame& keyFrame : map.getKeyFrames()) {
        std::map<int, int> pointsOnFeature;
        std::size_t measured = 0;
        if (map.hasKeyFrame(keyFrame)) {
            for (const auto& [point, measurement] : map.getMeasurements(keyFrame)) {
                ++measured;
                const int feature = featureOf(keyFrame, measurement);
                if (feature < 0) {
                    ++tally.offFeature;
                } else {
                    ++pointsOnFeature[feature];
                }
            }
        }
        tally.pointsPerKeyFrame.push_back(measured);
        tally.sharedFeatures.push_back(static_cast<std::size_t>(std::count_if(
            pointsOnFeature.begin(), pointsOnFeature.end(), [](const auto& entry) { return entry.second > 1; })));
    }
    return tally;
}

// The pairs of points of `map` closer than `distance` to each other that one keyframe measures
// on one corner: on one level within a pixel, or on two levels within `radius` pixels of the
// finer one. Such a pair is one surface point made twice. A pair one of whose points only
// `start` measures is left out: the start's points that no later keyframe has found again.
inline std::size_t pointTwinsOf(const Map& map, float distance, float radius, const KeyFrame& start) {
    const std::vector<MapPoint>& points = map.getPoints();
    const auto onlyInStart = [&start](const Map::Observations::Observers& seen) {
        return seen.size() == 1 && seen.begin()->first.getSharedData() == start.getSharedData();
    };
    std::size_t twins = 0;
    for (std::size_t i = 0; i < points.size(); ++i) {
        for (std::size_t j = i + 1; j < points.size(); ++j) {
            if (!(TooN::norm_sq(points[i]->worldPos - points[j]->worldPos) < distance * distance) ||
                !map.hasMapPoint(points[i]) || !map.hasMapPoint(points[j])) {
                continue;
            }
            const auto& seenI = map.getMeasurements(points[i]);
            const auto& seenJ = map.getMeasurements(points[j]);
            if (onlyInStart(seenI) || onlyInStart(seenJ)) {
                continue;
            }
            for (const auto& [keyFrame, measurement] : seenI) {
                const auto other = seenJ.find(keyFrame);
                if (other == seenJ.end()) {
                    continue;
                }
                const int finer = std::min(measurement.level, other->second.level);
                const float reach =
                    measurement.level == other->second.level ? 1.0f : radius * KeyFrameFeatures::levelScale(keyFrame, finer);
                if (TooN::norm_sq(measurement.rootPos - other->second.rootPos) < reach * reach) {
                    ++twins;
                    break;
                }
            }
        }
    }
    return twins;
}

}  // namespace keldra::test
