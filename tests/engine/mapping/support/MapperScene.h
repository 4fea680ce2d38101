#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/matching/support/TrackingScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace keldra::test {

constexpr float kMapperFocal = 500.0f;
constexpr int kMapperWidth = 640;
constexpr int kMapperHeight = 480;

inline TooN::Vector<3, float> at(float x, float y, float z) {
    return TooN::makeVector(x, y, z);
}

// The mapper tests' camera: 640 x 480, focal length 500, principal point at the centre, no lens
// distortion.
inline CameraModel_<float> mapperCamera() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(kMapperWidth, kMapperHeight, {kMapperFocal, kMapperFocal, 320.0f, 240.0f},
                                 DistortionMode::None);
    return camera;
}

// The camera-from-world pose of a camera at `centre`, turned by `degrees` about the world's y
// axis (its optical axis swings from +z towards +x).
inline TooN::SE3<float> cameraAt(const TooN::Vector<3, float>& centre, float degrees = 0.0f) {
    const TooN::SO3<float> worldFromCamera(TooN::makeVector(0.0f, degrees * 3.14159265358979f / 180.0f, 0.0f));
    const TooN::SO3<float> cameraFromWorld = worldFromCamera.inverse();
    return TooN::SE3<float>(cameraFromWorld, -(cameraFromWorld * centre));
}

// A 32-byte descriptor of its own for each `id`: far (about 128 bits) from every other one.
inline Descriptor descriptorOf(int id) {
    std::mt19937 random(static_cast<unsigned>(1000 + id));
    Descriptor d(32);
    for (unsigned char& b : d) {
        b = static_cast<unsigned char>(random());
    }
    return d;
}

// Where the camera `pose` of the test camera sees the world point.
inline TooN::Vector<2, float> pixelOf(const TooN::SE3<float>& pose, const TooN::Vector<3, float>& world) {
    const TooN::Vector<3, float> p = pose * world;
    TooN::Vector<2, float> pixel;
    mapperCamera().projectPt(TooN::makeVector(p[0] / p[2], p[1] / p[2]), pixel);
    return pixel;
}

// A keyframe of the test camera at `pose` with these features (sorted, with their row table),
// its scene-depth median `median`.
inline KeyFrame mapperKeyFrame(const TooN::SE3<float>& pose, const std::vector<FeaturePlacement>& features,
                               float median = 5.0f) {
    KeyFrame keyFrame = keyFrameWith(kMapperWidth, kMapperHeight, features);
    keyFrame.setCameraModel(mapperCamera());
    keyFrame.setCamFromWorld(pose);
    keyFrame->sceneDepthMedian = median;
    return keyFrame;
}

// A feature where `pose` sees `world`, with descriptor `id`.
inline FeaturePlacement featureSeeing(const TooN::SE3<float>& pose, const TooN::Vector<3, float>& world, int id,
                                 int level = 0) {
    const TooN::Vector<2, float> pixel = pixelOf(pose, world);
    return FeaturePlacement{pixel[0], pixel[1], level, 0.0, descriptorOf(id)};
}

// A measurement at `pixel` with descriptor `id`.
inline Measurement measurementAt(const TooN::Vector<2, float>& pixel, int id, int level = 0) {
    Measurement m;
    m.level = level;
    m.rootPos = pixel;
    m.desc = descriptorOf(id);
    return m;
}

// Points on a grid `columns` wide, one unit high and wide, `depth` to `depth` + 2 ahead of the
// origin.
inline std::vector<MapPoint> gridPoints(int count, int columns, float depth) {
    std::vector<MapPoint> points(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        const auto row = static_cast<float>(i / columns);
        const auto column = static_cast<float>(i % columns);
        points[static_cast<std::size_t>(i)].setWorldPos(
            TooN::makeVector(-0.5f + column / static_cast<float>(columns), -0.5f + row / static_cast<float>(columns),
                             depth + 0.5f * static_cast<float>((i * 7) % 5)));
    }
    return points;
}

// Adds the keyframe (unless the map lists it) with a measurement of each point where it
// sees it, shifted by `offset` pixels, at `level`.
inline void addMeasuring(Map& map, const KeyFrame& keyFrame, const std::vector<MapPoint>& points,
                         const TooN::Vector<2, float>& offset = TooN::makeVector(0.0f, 0.0f), int level = 0) {
    MapWriter writer(map);
    const std::vector<KeyFrame>& listed = writer.getKeyFrames();
    if (std::none_of(listed.begin(), listed.end(),
                     [&keyFrame](const KeyFrame& k) { return k.getSharedData() == keyFrame.getSharedData(); })) {
        writer.addKeyFrame(keyFrame);
    }
    std::vector<Map::Observation> links;
    for (const MapPoint& point : points) {
        Measurement m;
        m.level = level;
        m.rootPos = pixelOf(keyFrame.getCamFromWorld(), point->worldPos) + offset;
        links.emplace_back(keyFrame, point, m);
    }
    writer.addMeasurements(links);
}

}  // namespace keldra::test
