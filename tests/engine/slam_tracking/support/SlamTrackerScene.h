#pragma once

// What the SLAM tracker's tests and benchmarks track: camera frames prepared as the engine
// prepares them (a 640 x 480 grey image, its pyramid, ORB features and their row table, the
// pinhole camera of f = 500), rendered from a textured plane, and maps built from such frames.

#include "engine/image_tracking/MultiFrame.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapPoint.h"
#include "engine/map/MapWriter.h"
#include "engine/map/Measurement.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"
#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"
#include "tests/engine/support/SmoothTexture.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

namespace keldra::test {

// The frame as the engine hands it to the trackers: ORB keypoints (700 at most) over the
// halving pyramid of `image`, the camera, and a time stamp `frame` / 30 s.
inline KeyFrame preparedFrame(const Image<unsigned char>& image, int frame = 0) {
    KeyFrame keyFrame;
    keyFrame.getLevel(0).image = image;
    const KeyFrame::Region region{0, 0, image.width, image.height};
    std::vector<int> thresholds{20, 20, 20, 20};
    keyFrame.calculateDescriptorsWithPyramid(true, 6, 700, true, thresholds, SubSampling::Half, &region, nullptr, true,
                                             -1.0);
    keyFrame.setCameraModel(pinholeCamera(image.width, image.height));
    keyFrame->timestamp = frame;
    keyFrame->timestampTimescale = 30;
    return keyFrame;
}

// A tracker of a recognised map (type 1, id 1, number 2) with a synchronous mapper.
inline std::unique_ptr<SlamDescriptorTracker> trackerOver(Map& map, TrackMode mode, bool extendMap,
                                                          bool lowPower = false, bool hdTracking = false) {
    return std::make_unique<SlamDescriptorTracker>(TrackerType::RecognizedMap, 1, map, true, extendMap, lowPower,
                                                   mode, 2, hdTracking);
}

// A frame of one grey: nothing in it can be found.
inline KeyFrame greyFrame() {
    return preparedFrame(Image<unsigned char>(640, 480, std::vector<unsigned char>(640 * 480, 128).data(),
                                              FrameColorSpace::Grey));
}

// A multi-frame of one camera.
inline MultiFrame multiFrameOf(const KeyFrame& keyFrame) {
    MultiFrame frames;
    frames.keyFrames.push_back(keyFrame);
    frames.keyFramesPrepared = true;
    return frames;
}

// Adds `keyFrame` (its pose already set) to `map` with a map point for each of its features
// whose pixel `surface` places on the scene (writing the world point and answering true). A
// feature lands on an earlier point instead when that point lies within `mergeRadius` of it and
// its descriptor differs in at most 64 bits: the point then gains this keyframe's measurement,
// as a mapper would join a feature seen again. 0 makes a new point for every feature.
template <typename Surface>
void addMappedKeyFrame(Map& map, const KeyFrame& keyFrame, const Surface& surface, float mergeRadius = 0.0f) {
    const MapWriter writer(map);
    const std::vector<MapPoint> earlier = mergeRadius > 0.0f ? writer.getPoints() : std::vector<MapPoint>();
    std::vector<MapPoint> points;
    std::vector<Map::Observation> links;
    std::vector<bool> joined(earlier.size(), false);
    for (const std::shared_ptr<FeaturePoint>& feature : keyFrame->featurePoints) {
        const TooN::Vector<2, float>& pixel = feature->coordsPixel;
        TooN::Vector<3, float> position;
        if (!surface(pixel, position)) {
            continue;
        }
        Measurement measurement;
        measurement.level = feature->level;
        measurement.rootPos = pixel;
        measurement.desc = feature->descriptor;
        measurement.orientation = static_cast<float>(feature->angle);
        const auto close = [&](const MapPoint& point) {
            if (TooN::norm(point.getWorldPos() - position) > mergeRadius ||
                point->descriptor.size() != feature->descriptor.size()) {
                return false;
            }
            int bits = 0;
            for (std::size_t b = 0; b < feature->descriptor.size(); ++b) {
                bits += __builtin_popcount(static_cast<unsigned>(point->descriptor[b] ^ feature->descriptor[b]));
            }
            return bits <= 64;
        };
        std::size_t match = 0;
        while (match < earlier.size() && (joined[match] || !close(earlier[match]))) {
            ++match;
        }
        if (match < earlier.size()) {
            joined[match] = true;
            links.emplace_back(keyFrame, earlier[match], measurement);
            continue;
        }
        MapPoint point;
        point.initialize(feature->level, static_cast<float>(feature->response));
        point.setWorldPos(position);
        point->descriptor = feature->descriptor;
        point->orientation = static_cast<float>(feature->angle);
        points.push_back(point);
        links.emplace_back(keyFrame, point, measurement);
    }
    writer.addKeyFrame(keyFrame);
    writer.addPoints(points);
    writer.addMeasurements(links);
    writer.updateMapScale();
}

// The world plane z = 2 in SmoothTexture (period 5 texels, 100 texels per unit), watched by a
// camera near the origin looking along +z: a map of three keyframes 0.1 units apart along x,
// each feature of each keyframe a map point where its ray meets the plane, and a smooth path of
// frames around the middle keyframe.
struct TexturedPlane {
    static constexpr float kDepth = 2.0f;

    TexturedPlane() : texture(3, 5.0f) {}

    // Camera from world at step k of the path: the camera circles 3 cm about the middle
    // keyframe while it turns up to half a degree.
    static TooN::SE3<float> pathPose(int k) {
        const float a = 6.2831853f * static_cast<float>(k) / 60.0f;
        return cameraAt(TooN::makeVector(0.03f * std::sin(a), 0.02f * (1.0f - std::cos(a)), 0.01f * std::sin(2.0f * a)),
                        TooN::makeVector(0.008f * std::sin(a), -0.006f * std::sin(a), 0.004f * std::sin(a)));
    }

    static TooN::SE3<float> keyFramePose(int i) {
        return cameraAt(TooN::makeVector(0.1f * static_cast<float>(i - 1), 0.0f, 0.0f));
    }

    KeyFrame frameAt(const TooN::SE3<float>& pose, int frame = 0) const {
        return preparedFrame(renderPlane(pose, kDepth, texture), frame);
    }

    // Adds the three keyframes and their points.
    void buildMap(Map& map) const {
        for (int i = 0; i < 3; ++i) {
            const TooN::SE3<float> pose = keyFramePose(i);
            KeyFrame keyFrame = frameAt(pose);
            keyFrame.setCamFromWorld(pose);
            addMappedKeyFrame(map, keyFrame, [&](const TooN::Vector<2, float>& pixel, TooN::Vector<3, float>& point) {
                point = pointAtPixel(keyFrame->cameraModel, pose, pixel[0], pixel[1], kDepth);
                return true;
            });
        }
    }

    // The largest distance between where `pose` and `truth` project points of the plane spread
    // over the image (pixels).
    static float imageError(const TooN::SE3<float>& pose, const TooN::SE3<float>& truth) {
        float worst = 0.0f;
        for (float u = 40.0f; u < 640.0f; u += 140.0f) {
            for (float v = 40.0f; v < 480.0f; v += 100.0f) {
                const TooN::Vector<3, float> seen = pose * pointOnPlane(truth, u, v);
                const float du = 500.0f * seen[0] / seen[2] + 320.0f - u;
                const float dv = 500.0f * seen[1] / seen[2] + 240.0f - v;
                worst = std::max(worst, std::sqrt(du * du + dv * dv));
            }
        }
        return worst;
    }

    // Where the ray of pixel (u, v) of a camera at `pose` meets the plane.
    static TooN::Vector<3, float> pointOnPlane(const TooN::SE3<float>& pose, float u, float v) {
        const TooN::SE3<float> worldFromCamera = pose.inverse();
        const TooN::Vector<3, float> centre = worldFromCamera.get_translation();
        const TooN::Vector<3, float> ray =
            worldFromCamera.get_rotation() * TooN::makeVector((u - 320.0f) / 500.0f, (v - 240.0f) / 500.0f, 1.0f);
        return centre + ((kDepth - centre[2]) / ray[2]) * ray;
    }

    SmoothTexture texture;
};

}  // namespace keldra::test
