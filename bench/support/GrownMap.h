#pragma once

// A grown map as the mappers leave it: 100 keyframes at distinct poses, 10,000 points with
// random 32-byte descriptors, each seen by three keyframes, its forest built; good and in the
// unified coordinate system.

#include "engine/camera/CameraModel.h"
#include "engine/map/Map.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <random>
#include <vector>

namespace ovrix::bench {

constexpr int kGrownKeyFrames = 100;
constexpr int kGrownPoints = 10000;
constexpr int kGrownObserversPerPoint = 3;

inline void growMap(keldra::Map& map, unsigned seed = 7) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<keldra::KeyFrame> keyFrames(kGrownKeyFrames);
    for (int i = 0; i < kGrownKeyFrames; ++i) {
        keldra::CameraModel_<float> camera;
        camera.setupCameraFOV(640, 480, 60.0f);
        keyFrames[static_cast<std::size_t>(i)].setCameraModel(camera);
        keyFrames[static_cast<std::size_t>(i)].setCamFromWorld(
            TooN::SE3<float>(TooN::makeVector(0.0f, 0.01f * static_cast<float>(i), 0.0f), TooN::makeVector(0.0f, 0.0f, 4.0f)));
        map.addKeyFrame(keyFrames[static_cast<std::size_t>(i)]);
    }
    std::vector<keldra::MapPoint> points(kGrownPoints);
    std::vector<keldra::Map::Observation> links;
    for (int i = 0; i < kGrownPoints; ++i) {
        keldra::MapPoint& point = points[static_cast<std::size_t>(i)];
        point.setWorldPos(TooN::makeVector(coordinate(random), coordinate(random), coordinate(random)));
        point->descriptor.resize(32);
        for (unsigned char& b : point->descriptor) {
            b = static_cast<unsigned char>(byte(random));
        }
        for (int k = 0; k < kGrownObserversPerPoint; ++k) {
            keldra::Measurement m;
            m.level = k;
            m.rootPos = TooN::makeVector(320.0f + static_cast<float>(k), 240.0f);
            links.emplace_back(keyFrames[static_cast<std::size_t>((i + k * 7) % kGrownKeyFrames)], point, m);
        }
    }
    map.addPoints(points);
    map.addMeasurements(links);
    map.buildRandomForest(map.getPoints(), keldra::Map::kMapperTrees, -1);
    map.setUseUnifiedCoordSystem(true);
    map.setGood(true);
}

}  // namespace ovrix::bench
