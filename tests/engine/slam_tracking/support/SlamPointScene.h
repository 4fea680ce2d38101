#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/Measurement.h"
#include "engine/map/SDTrackingPoint.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <memory>
#include <vector>

namespace keldra::test {

// An ideal pinhole camera: focal length f, principal point at the image centre.
inline CameraModel_<float> pinholeCamera(int width = 640, int height = 480, float f = 500.0f) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(width, height,
                                 {f, f, 0.5f * static_cast<float>(width), 0.5f * static_cast<float>(height)},
                                 DistortionMode::None);
    return camera;
}

// The camera-from-world pose of a camera at `centre` whose camera-from-world rotation is
// exp(`rotation`).
inline TooN::SE3<float> cameraAt(const TooN::Vector<3, float>& centre,
                                 const TooN::Vector<3, float>& rotation = TooN::Zeros) {
    const TooN::SO3<float> r(rotation);
    return TooN::SE3<float>(r, -(r * centre));
}

// The world point that a camera at `pose` sees at pixel (u, v) at depth z.
inline TooN::Vector<3, float> pointAtPixel(const CameraModel_<float>& camera, const TooN::SE3<float>& pose, float u,
                                           float v, float z) {
    const TooN::Vector<3, float> inCamera =
        TooN::makeVector((u - camera.projCenter[0]) * z / camera.focalLength[0],
                         (v - camera.projCenter[1]) * z / camera.focalLength[1], z);
    return pose.inverse() * inCamera;
}

// A map the test builds directly (it runs on one thread): keyframes with a pinhole camera,
// points with a level and a response, and observations.
struct SceneMap {
    KeyFrame addKeyFrame(const TooN::SE3<float>& pose) {
        KeyFrame keyFrame;
        keyFrame.setCameraModel(pinholeCamera());
        keyFrame.setCamFromWorld(pose);
        map.addKeyFrame(keyFrame);
        keyFrames.push_back(keyFrame);
        return keyFrame;
    }

    MapPoint addPoint(const TooN::Vector<3, float>& position, int level = 0, float response = 1.0f) {
        MapPoint point;
        point.setWorldPos(position);
        point.initialize(level, response);
        map.addPoints({point});
        points.push_back(point);
        return point;
    }

    // Observed at level `level` with a descriptor of 32 bytes `fill`.
    void observe(const KeyFrame& keyFrame, const MapPoint& point, int level = 0, unsigned char fill = 0,
                 float orientation = 0.0f) {
        Measurement measurement;
        measurement.level = level;
        measurement.desc.assign(32, fill);
        measurement.orientation = orientation;
        map.addMeasurements({Map::Observation{keyFrame, point, measurement}});
    }

    Map map;
    std::vector<KeyFrame> keyFrames;
    std::vector<MapPoint> points;
};

// Tracking points over map points that the scene keeps alive, for tests of the selection alone.
struct TrackedPoints {
    std::shared_ptr<SDTrackingPoint> add(const TooN::Vector<3, float>& position, int level = 0) {
        MapPoint mapPoint;
        mapPoint.setWorldPos(position);
        mapPoints.push_back(mapPoint);
        auto point = std::make_shared<SDTrackingPoint>(mapPoint);
        point->worldPos = position;
        point->sceneLevel = level;
        points.push_back(point);
        return point;
    }

    std::vector<MapPoint> mapPoints;
    std::vector<std::shared_ptr<SDTrackingPoint>> points;
};

}  // namespace keldra::test
