#pragma once

#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/mapping/support/MapperScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <cmath>
#include <memory>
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

// Whether the map's point forest finds a point with descriptor `id` (an empty forest finds none).
inline bool forestFinds(Map& map, int id) {
    auto feature = std::make_shared<FeaturePoint>(32);
    feature->descriptor = descriptorOf(id);
    MapReader reader(map);
    return !reader.matchAgainstMapPoints({feature}, 0.9f, 60).empty();
}

}  // namespace keldra::test
