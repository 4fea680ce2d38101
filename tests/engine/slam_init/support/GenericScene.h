#pragma once

// Scenes of the generic initialisers with the VGA camera of the localizer's scenes (f = 500,
// principal point (320, 240), 640 x 480): a first frame whose feature points are a grid of pixels,
// each with its own descriptor, looking at the plane z = 0 from the default pose (45 degrees
// down, 1.414214 from the origin), where the first frame places them; later frames see those
// plane points from other poses.

#include "engine/foundation/FeaturePoint.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/slam_init/GenericInitializer.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <cstdint>
#include <memory>
#include <random>
#include <vector>

namespace keldra::test {

constexpr float kDefaultTilt = 0.7071068f;

inline TooN::SE3<float> defaultFirstPose() {
    const TooN::Matrix<3, 3, float> rows =
        TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, kDefaultTilt, kDefaultTilt, 0.0f, -kDefaultTilt, kDefaultTilt);
    return TooN::SE3<float>(TooN::SO3<float>(rows), TooN::makeVector(0.0f, 0.0f, 1.414214f));
}

// The pose of a camera turned as `pose` and moved by `shift` in world coordinates.
inline TooN::SE3<float> shifted(const TooN::SE3<float>& pose, const Point3& shift) {
    const Point3 centre = -(pose.get_rotation().get_matrix().T() * pose.get_translation()) + shift;
    return TooN::SE3<float>(pose.get_rotation(), -(pose.get_rotation() * centre));
}

// Where the ray of the pixel meets the plane z = 0, the camera at `pose`.
inline Point3 onFloor(const TooN::SE3<float>& pose, float x, float y) {
    const TooN::Matrix<3, 3, float> Rt = pose.get_rotation().get_matrix().T();
    const Point3 centre = -(Rt * pose.get_translation());
    const Point3 direction = Rt * TooN::makeVector((x - 320.0f) / 500.0f, (y - 240.0f) / 500.0f, 1.0f);
    return centre - (centre[2] / direction[2]) * direction;
}

struct GenericPoint {
    float x;
    float y;
    Descriptor descriptor;
};

// A frame of the VGA camera with a black level-0 image whose interest points and feature points
// are `points` in order, the descriptor rows theirs, unless `rows` gives other rows.
inline KeyFrame genericFrame(const std::vector<GenericPoint>& points, const std::vector<Descriptor>* rows = nullptr) {
    KeyFrame frame;
    frame.setCameraModel(vgaCamera());
    frame->levels[0].image = Image<unsigned char>(640, 480, nullptr, FrameColorSpace::Grey);
    frame->levels[0].scaleFactors = TooN::makeVector(1.0f, 1.0f);
    std::vector<unsigned char> bytes;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const GenericPoint& p = points[i];
        InterestPoint point;
        point.coordsPixel = TooN::makeVector(p.x, p.y);
        point.response = 2.0;
        point.angle = 10.0;
        frame->interestPoints.push_back(point);
        auto feature = std::make_shared<FeaturePoint>(32, point);
        feature->descriptor = p.descriptor;
        frame->featurePoints.push_back(feature);
        const Descriptor& row = rows != nullptr ? (*rows)[i] : p.descriptor;
        bytes.insert(bytes.end(), row.begin(), row.end());
    }
    frame->descriptors = Layer<unsigned char>(32, static_cast<int>(points.size()), bytes.data(), FrameColorSpace::Grey);
    return frame;
}

// A collection of one map, an initializer building in it, and a first frame of 20 rows of grid
// pixels (`columns` of them 24 pixels apart, rows 12 to 411) seen from the default pose, all of
// them placed on the floor.
class GenericScene {
public:
    explicit GenericScene(unsigned seed = 1, int columns = 26) : random(seed) {
        collection->expand();
        for (int j = 0; j < 20; ++j) {
            for (int i = 0; i < columns; ++i) {
                const float x = 12.0f + 24.0f * static_cast<float>(i);
                const float y = 12.0f + 21.0f * static_cast<float>(j);
                points.push_back({x, y, randomDescriptor(random)});
                world.push_back(onFloor(defaultFirstPose(), x, y));
            }
        }
    }

    Map& map() { return (*collection)[0]; }

    // The first frame; its descriptor rows are the points' for the first `matchingRows` points
    // and random for the others (the feature points keep the points' descriptors).
    KeyFrame firstFrame(std::size_t matchingRows = SIZE_MAX) {
        std::vector<Descriptor> rows;
        for (std::size_t i = 0; i < points.size(); ++i) {
            rows.push_back(i < matchingRows ? points[i].descriptor : randomDescriptor(random));
        }
        return genericFrame(points, &rows);
    }

    // A frame at `pose` that sees the listed points where they project, each moved by `offset`
    // pixels, with their descriptors.
    KeyFrame seenFrom(const TooN::SE3<float>& pose, const std::vector<std::size_t>& seen,
                      const TooN::Vector<2, float>& offset = TooN::makeVector(0.0f, 0.0f)) const {
        std::vector<GenericPoint> projected;
        for (const std::size_t i : seen) {
            const Point3 c = pose * world[i];
            projected.push_back({500.0f * c[0] / c[2] + 320.0f + offset[0], 500.0f * c[1] / c[2] + 240.0f + offset[1],
                                 points[i].descriptor});
        }
        return genericFrame(projected);
    }

    // The points the pose sees inside the image, in order.
    std::vector<std::size_t> visibleFrom(const TooN::SE3<float>& pose) const {
        std::vector<std::size_t> seen;
        const CameraModel_<float> camera = vgaCamera();
        for (std::size_t i = 0; i < world.size(); ++i) {
            TooN::Vector<2, float> pixel;
            if (projectTo(camera, pose, world[i], pixel)) {
                seen.push_back(i);
            }
        }
        return seen;
    }

    std::size_t mapPoints() {
        const MapReader reader(map());
        return reader.getPoints().size();
    }
    std::size_t mapKeyFrames() {
        const MapReader reader(map());
        return reader.getKeyFrames().size();
    }

    std::mt19937 random;
    std::shared_ptr<MapCollection> collection = std::make_shared<MapCollection>();
    std::vector<GenericPoint> points;
    std::vector<Point3> world;
};

// The first n indices.
inline std::vector<std::size_t> firstIndices(std::size_t n) {
    std::vector<std::size_t> indices;
    for (std::size_t i = 0; i < n; ++i) {
        indices.push_back(i);
    }
    return indices;
}

}  // namespace keldra::test
