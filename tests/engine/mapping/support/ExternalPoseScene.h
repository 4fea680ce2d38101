#pragma once

#include "engine/foundation/FeaturePoint.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/mapping/support/MapperScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

namespace keldra::test {

// The camera-from-world pose of a camera at `centre` whose optical axis points at `target`, its
// image x axis level with the world's x-z plane (world y points down the image, as for
// cameraAt). The axis must not be parallel to world y.
inline TooN::SE3<float> lookAt(const TooN::Vector<3, float>& centre, const TooN::Vector<3, float>& target) {
    TooN::Vector<3, float> forward = target - centre;
    forward /= std::sqrt(TooN::norm_sq(forward));
    const TooN::Vector<3, float> downHint = TooN::makeVector(0.0f, 1.0f, 0.0f);
    TooN::Vector<3, float> right = downHint ^ forward;
    right /= std::sqrt(TooN::norm_sq(right));
    const TooN::Vector<3, float> down = forward ^ right;
    TooN::Matrix<3, 3, float> rotation;
    rotation[0] = right;
    rotation[1] = down;
    rotation[2] = forward;
    const TooN::SO3<float> cameraFromWorld(rotation);
    return TooN::SE3<float>(cameraFromWorld, -(cameraFromWorld * centre));
}

// Whether the two poses hold the same twelve numbers.
inline bool samePose(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    const TooN::Matrix<3, 3, float>& ra = a.get_rotation().get_matrix();
    const TooN::Matrix<3, 3, float>& rb = b.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        if (a.get_translation()[r] != b.get_translation()[r]) {
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            if (ra(r, c) != rb(r, c)) {
                return false;
            }
        }
    }
    return true;
}

// A keyframe of the mapper tests' camera (640 x 480, f = 500) at `pose`, with no features.
inline KeyFrame bareKeyFrame(const TooN::SE3<float>& pose) {
    return mapperKeyFrame(pose, {});
}

// A map point at `position` that has not converged.
inline MapPoint pointAt(const TooN::Vector<3, float>& position) {
    MapPoint point;
    point.setWorldPos(position);
    point->isInitialized = false;
    return point;
}

// Adds the keyframes that the map does not list, the point, and one measurement per keyframe
// where that keyframe sees the point.
inline void addObserved(Map& map, const MapPoint& point, const std::vector<KeyFrame>& observers) {
    MapWriter writer(map);
    for (const KeyFrame& keyFrame : observers) {
        const std::vector<KeyFrame>& listed = writer.getKeyFrames();
        bool known = false;
        for (const KeyFrame& k : listed) {
            known = known || k.getSharedData() == keyFrame.getSharedData();
        }
        if (!known) {
            writer.addKeyFrame(keyFrame);
        }
    }
    writer.addPoints({point});
    std::vector<Map::Observation> links;
    for (const KeyFrame& keyFrame : observers) {
        links.emplace_back(keyFrame, point, measurementAt(pixelOf(keyFrame.getCamFromWorld(), point->worldPos), 0));
    }
    writer.addMeasurements(links);
}

// A world point with the descriptor of `id` and the orientation its features carry.
struct ScenePoint {
    TooN::Vector<3, float> position;
    int id = 0;
    double angle = 0.0;
};

// Where the test camera at `pose` sees `position`; false when it lies behind the camera or
// outside the image.
inline bool seenAt(const TooN::SE3<float>& pose, const TooN::Vector<3, float>& position,
                   TooN::Vector<2, float>& pixel) {
    const TooN::Vector<3, float> inCamera = pose * position;
    if (!(inCamera[2] > 0.01f)) {
        return false;
    }
    pixel = pixelOf(pose, position);
    return pixel[0] >= 0.0f && pixel[1] >= 0.0f && pixel[0] < static_cast<float>(kMapperWidth) &&
           pixel[1] < static_cast<float>(kMapperHeight);
}

// The level-0 features of a camera at `pose` for the scene points it sees, in their order, then
// `clutter` features of descriptors no scene point has, spread over the image (seeded by
// `seed`).
inline std::vector<FeaturePlacement> featuresSeeing(const TooN::SE3<float>& pose, const std::vector<ScenePoint>& points,
                                               int clutter = 0, unsigned seed = 1) {
    std::vector<FeaturePlacement> features;
    for (const ScenePoint& point : points) {
        TooN::Vector<2, float> pixel;
        if (seenAt(pose, point.position, pixel)) {
            features.push_back(FeaturePlacement{pixel[0], pixel[1], 0, point.angle, descriptorOf(point.id)});
        }
    }
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(0.0f, static_cast<float>(kMapperWidth) - 1.0f);
    std::uniform_real_distribution<float> down(0.0f, static_cast<float>(kMapperHeight) - 1.0f);
    std::uniform_real_distribution<double> angle(0.0, 360.0);
    for (int c = 0; c < clutter; ++c) {
        features.push_back(FeaturePlacement{across(random), down(random), 0, angle(random),
                                       descriptorOf(1000000 + static_cast<int>(seed) * 10000 + c)});
    }
    return features;
}

// A keyframe of the test camera at `pose` with the features featuresSeeing gives.
inline KeyFrame keyFrameSeeing(const TooN::SE3<float>& pose, const std::vector<ScenePoint>& points, int clutter = 0,
                               unsigned seed = 1) {
    return mapperKeyFrame(pose, featuresSeeing(pose, points, clutter, seed));
}

// `count` scene points with ids from `firstId`, spread over a box `width` wide and high around
// `centre`, at depths from centre z - depth / 2 to centre z + depth / 2.
inline std::vector<ScenePoint> scenePoints(int count, int firstId, const TooN::Vector<3, float>& centre, float width,
                                           float depth, unsigned seed = 3) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(-0.5f * width, 0.5f * width);
    std::uniform_real_distribution<float> along(-0.5f * depth, 0.5f * depth);
    std::vector<ScenePoint> points;
    for (int i = 0; i < count; ++i) {
        points.push_back(
            ScenePoint{centre + test::drawnVector({across(random), across(random), along(random)}), firstId + i, 0.0});
    }
    return points;
}

// The map point of a scene point, measured where each keyframe sees it (with the point's
// descriptor and angle), added with the keyframes the map does not list.
inline MapPoint addScenePoint(Map& map, const ScenePoint& scenePoint, const std::vector<KeyFrame>& observers) {
    const MapPoint point = pointAt(scenePoint.position);
    point->descriptor = descriptorOf(scenePoint.id);
    addObserved(map, point, observers);
    std::vector<Map::Observation> links;
    for (const KeyFrame& keyFrame : observers) {
        Measurement m = measurementAt(pixelOf(keyFrame.getCamFromWorld(), scenePoint.position), scenePoint.id);
        m.orientation = static_cast<float>(scenePoint.angle);
        links.emplace_back(keyFrame, point, m);
    }
    MapWriter(map).addMeasurements(links);
    return point;
}

// Whether the map's point forest finds a point with descriptor `id` (an empty forest finds none).
inline bool forestFinds(Map& map, int id) {
    auto feature = std::make_shared<FeaturePoint>(32);
    feature->descriptor = descriptorOf(id);
    MapReader reader(map);
    return !reader.matchAgainstMapPoints({feature}, 0.9f, 60).empty();
}

}  // namespace keldra::test
