#pragma once

// Small synthetic SLAM maps as the relocaliser meets them: a 640 x 480 pinhole camera (f = 500,
// principal point (320, 240)), map points with random 32-byte descriptors, keyframes that observe
// the points they see (the point's descriptor with a few bits flipped, levels 0 to 2 in turn) and
// camera frames whose feature points are the points' projections.

#include "engine/camera/CameraModel.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/FrameColorSpace.h"
#include "engine/foundation/Image.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/Map.h"
#include "engine/map/MapCollection.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <memory>
#include <numeric>
#include <random>
#include <utility>
#include <vector>

namespace keldra::test {

using Descriptor = std::vector<unsigned char>;
using Features = std::vector<std::shared_ptr<FeaturePoint>>;
using Point3 = TooN::Vector<3, float>;

inline CameraModel_<float> vgaCamera() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, static_cast<DistortionMode>(0));
    return camera;
}

inline Descriptor randomDescriptor(std::mt19937& random) {
    std::uniform_int_distribution<int> byte(0, 255);
    Descriptor descriptor(32);
    for (unsigned char& b : descriptor) {
        b = static_cast<unsigned char>(byte(random));
    }
    return descriptor;
}

// The descriptor with bits [first, first + count) flipped.
inline Descriptor withBitsFlipped(Descriptor descriptor, int first, int count) {
    for (int bit = first; bit < first + count; ++bit) {
        descriptor[static_cast<std::size_t>(bit / 8)] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
    return descriptor;
}

// The descriptor with `count` distinct random bits flipped.
inline Descriptor withRandomBitsFlipped(Descriptor descriptor, int count, std::mt19937& random) {
    std::vector<int> bits(256);
    std::iota(bits.begin(), bits.end(), 0);
    std::shuffle(bits.begin(), bits.end(), random);
    for (int k = 0; k < count; ++k) {
        descriptor = withBitsFlipped(descriptor, bits[static_cast<std::size_t>(k)], 1);
    }
    return descriptor;
}

// The pixel of a world point seen from `pose` (camera from world) by the camera; false behind the
// camera or outside the image.
inline bool projectTo(const CameraModel_<float>& camera, const TooN::SE3<float>& pose, const Point3& world,
                      TooN::Vector<2, float>& pixel) {
    const Point3 c = pose * world;
    if (c[2] < 0.1f) {
        return false;
    }
    pixel = TooN::makeVector(camera.focalLength[0] * c[0] / c[2] + camera.projCenter[0],
                             camera.focalLength[1] * c[1] / c[2] + camera.projCenter[1]);
    return pixel[0] >= 0.0f && pixel[0] < static_cast<float>(camera.cameraWidth) && pixel[1] >= 0.0f &&
           pixel[1] < static_cast<float>(camera.cameraHeight);
}

inline std::shared_ptr<FeaturePoint> featureAt(float x, float y, const Descriptor& descriptor, int level = 0,
                                               double angle = 0.0) {
    auto feature = std::make_shared<FeaturePoint>(static_cast<int>(descriptor.size()));
    feature->coordsPixel = TooN::makeVector(x, y);
    feature->level = level;
    feature->angle = angle;
    feature->descriptor = descriptor;
    return feature;
}

// A camera frame as relocalisation meets it: a black 640 x 480 level-0 image, the camera, and the
// feature points (sorted by row, then column, as detection leaves them).
inline KeyFrame frameWith(Features features) {
    KeyFrame frame;
    frame.setCameraModel(vgaCamera());
    frame->levels[0].image = Image<unsigned char>(640, 480, nullptr, FrameColorSpace::Grey);
    frame->levels[0].scaleFactors = TooN::makeVector(1.0f, 1.0f);
    std::stable_sort(features.begin(), features.end(), [](const auto& a, const auto& b) {
        return a->coordsPixel[1] < b->coordsPixel[1] ||
               (a->coordsPixel[1] == b->coordsPixel[1] && a->coordsPixel[0] < b->coordsPixel[0]);
    });
    frame->featurePoints = std::move(features);
    return frame;
}

// A pose looking along +z from the camera centre `centre`, turned by the rotation vector `turn`.
inline TooN::SE3<float> poseAt(const Point3& centre, const Point3& turn) {
    const TooN::SO3<float> rotation(turn);
    return TooN::SE3<float>(rotation, -(rotation * centre));
}

// The angle (radians) between two poses' rotations and the distance between their camera centres.
inline float rotationDistance(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    return static_cast<float>(TooN::norm((a.get_rotation() * b.get_rotation().inverse()).ln()));
}
inline float centreDistance(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    return static_cast<float>(TooN::norm(a.inverse().get_translation() - b.inverse().get_translation()));
}

// One map in a collection of its own, built point by point and keyframe by keyframe.
class LocalizerScene {
public:
    explicit LocalizerScene(unsigned seed) : random(seed) { collection->expand(); }

    Map& map() { return (*collection)[0]; }

    // Appends map points at the positions, each with a random descriptor.
    void addPoints(const std::vector<Point3>& positions) {
        std::vector<MapPoint> added;
        for (const Point3& position : positions) {
            MapPoint point;
            point.setWorldPos(position);
            point->descriptor = randomDescriptor(random);
            added.push_back(point);
            points.push_back(point);
        }
        map().addPoints(added);
    }

    // A keyframe at `pose` observing every point it sees (or only those listed in `only`): the
    // point's descriptor with three bits flipped, at level (point index mod 3), orientation 0.
    KeyFrame addKeyFrame(const TooN::SE3<float>& pose, const std::vector<std::size_t>* only = nullptr) {
        KeyFrame keyFrame;
        keyFrame.setCameraModel(camera);
        keyFrame.setCamFromWorld(pose);
        map().addKeyFrame(keyFrame);
        std::vector<Map::Observation> links;
        for (const auto& [i, pixel] : visibleFrom(pose, only)) {
            Measurement observation;
            observation.level = static_cast<std::int32_t>(i % 3);
            observation.rootPos = pixel;
            observation.desc = withRandomBitsFlipped(points[i]->descriptor, 3, random);
            links.emplace_back(keyFrame, points[i], observation);
        }
        map().addMeasurements(links);
        keyFrames.push_back(keyFrame);
        return keyFrame;
    }

    // The listed points (all when `only` is null) that `pose` sees, with their pixels.
    std::vector<std::pair<std::size_t, TooN::Vector<2, float>>> visibleFrom(const TooN::SE3<float>& pose,
                                                                            const std::vector<std::size_t>* only) const {
        std::vector<std::pair<std::size_t, TooN::Vector<2, float>>> visible;
        for (std::size_t i = 0; i < points.size(); ++i) {
            TooN::Vector<2, float> pixel;
            const bool listed = only == nullptr || std::find(only->begin(), only->end(), i) != only->end();
            if (listed && projectTo(camera, pose, points[i].getWorldPos(), pixel)) {
                visible.emplace_back(i, pixel);
            }
        }
        return visible;
    }

    // The forest over the points, the map good: ready for relocalisation.
    void finish() {
        map().buildRandomForest(map().getPoints(), Map::kMapperTrees, -1);
        map().setGood(true);
    }

    // One feature per listed point visible from `pose` (all points when `only` is null): its
    // projection plus Gaussian noise of `noise` pixels, its descriptor with `flips` bits flipped.
    Features featuresSeenFrom(const TooN::SE3<float>& pose, float noise, const std::vector<std::size_t>* only = nullptr,
                              int flips = 2) {
        std::normal_distribution<float> jitter(0.0f, noise > 0.0f ? noise : 1.0f);
        Features features;
        for (auto [i, pixel] : visibleFrom(pose, only)) {
            if (noise > 0.0f) {
                const float dx = jitter(random);
                const float dy = jitter(random);
                pixel += TooN::makeVector(dx, dy);
            }
            features.push_back(featureAt(pixel[0], pixel[1], withRandomBitsFlipped(points[i]->descriptor, flips, random)));
        }
        return features;
    }

    // `count` features of random descriptors at random places: they match no point.
    Features distractors(int count) {
        std::uniform_real_distribution<float> x(0.0f, 639.0f);
        std::uniform_real_distribution<float> y(0.0f, 479.0f);
        Features features;
        for (int i = 0; i < count; ++i) {
            const float px = x(random);
            const float py = y(random);
            features.push_back(featureAt(px, py, randomDescriptor(random)));
        }
        return features;
    }

    std::mt19937 random;
    CameraModel_<float> camera = vgaCamera();
    std::shared_ptr<MapCollection> collection = std::make_shared<MapCollection>();
    std::vector<MapPoint> points;
    std::vector<KeyFrame> keyFrames;
};

inline Features joined(Features a, const Features& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// `count` points spread over a box 4 wide, 3 high, from z = 4 to 7 (or on the plane
// z = 5 + 0.3 x when `planar`).
inline std::vector<Point3> boxPoints(int count, std::mt19937& random, bool planar = false) {
    std::uniform_real_distribution<float> x(-2.0f, 2.0f);
    std::uniform_real_distribution<float> y(-1.5f, 1.5f);
    std::uniform_real_distribution<float> z(4.0f, 7.0f);
    std::vector<Point3> positions;
    for (int i = 0; i < count; ++i) {
        const float px = x(random);
        const float py = y(random);
        const float pz = planar ? 5.0f + 0.3f * px : z(random);
        positions.push_back(TooN::makeVector(px, py, pz));
    }
    return positions;
}

}  // namespace keldra::test
