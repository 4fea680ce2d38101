#pragma once

// Scenes for cylinder verification: a 256 x 192 target whose keypoints lie on a cylinder of
// radius 0.1 (axis along the target's y, the front at z = -0.1 facing the camera), each with a
// random descriptor row, seen by the 640 x 480 camera of focal length 500 (the two-view test
// camera) under known poses. A frame row is its target row with a chosen number of bits flipped.

#include "engine/recognition/OXCEntry.h"
#include "tests/engine/recognition/support/VerificationScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace keldra::test {

using Vec3 = TooN::Vector<3, float>;

constexpr float kCylinderRadius = 0.1f;

// The camera's pixel matrix [[f, 0, cx], [0, f, cy], [0, 0, 1]].
inline TooN::Matrix<3, 3, float> twoViewPixelMatrix() {
    TooN::Matrix<3, 3, float> K = TooN::Zeros;
    K(0, 0) = K(1, 1) = kTwoViewFocal;
    K(0, 2) = kTwoViewCx;
    K(1, 2) = kTwoViewCy;
    K(2, 2) = 1.0f;
    return K;
}

// The cylinder's point at angle theta (radians; 0 faces the camera of an unturned pose) and
// height y.
inline Vec3 cylinderPoint(float theta, float y) {
    return TooN::makeVector(kCylinderRadius * std::sin(theta), y, -kCylinderRadius * std::cos(theta));
}

// Camera from target: the cylinder turned a little, 0.6 in front of the camera, moved sideways
// by x.
inline TooN::SE3<float> cylinderPose(float x = 0.0f) {
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.2f, -0.1f, 0.05f)),
                            TooN::makeVector(x + 0.02f, -0.01f, 0.6f));
}

inline Vec2 projected(const TooN::SE3<float>& pose, const Vec3& point) {
    const Point2d_<float> p = projectToPixels(pose * point);
    return TooN::makeVector(p.x, p.y);
}

// `count` points of the front half of the cylinder (angles within 1 radian, heights within
// 0.15), drawn from `random`.
inline std::vector<Vec3> frontPoints(int count, std::mt19937& random) {
    std::uniform_real_distribution<float> angle(-1.0f, 1.0f);
    std::uniform_real_distribution<float> height(-0.15f, 0.15f);
    std::vector<Vec3> points;
    for (int i = 0; i < count; ++i) {
        const float theta = angle(random);
        points.push_back(cylinderPoint(theta, height(random)));
    }
    return points;
}

class CylinderScene {
public:
    explicit CylinderScene(unsigned seed, int rowBytes = 32) : rows(rowBytes, seed) {
        model->width = 256;
        model->height = 192;
        model->targetType = 1;
        model->name = "can";
    }

    // A target keypoint for the cylinder point `point`, at its integer pixel of the unrolled
    // target image, with a random row; returns its index.
    int addTarget(const Vec3& point) {
        const float theta = std::atan2(point[0], -point[2]);
        const float u = std::round(128.0f + 120.0f * theta);
        const float v = std::round(96.0f + 600.0f * point[1]);
        cylinderPoints.push_back(point);
        return rows.addTarget(TooN::makeVector(u, v));
    }

    // The frame keypoint of target keypoint `target` where `pose` shows it, its row the target's
    // with the first `bits` bits flipped; returns its index.
    int addSeen(const TooN::SE3<float>& pose, int target, int bits = 0) {
        return rows.addFrame(target, projected(pose, cylinderPoints[static_cast<std::size_t>(target)]), bits);
    }

    // Target keypoints at `count` random front points, each seen under `pose`.
    void addSeenAtRandom(const TooN::SE3<float>& pose, int count) {
        for (const Vec3& point : frontPoints(count, rows.random)) {
            addSeen(pose, addTarget(point));
        }
    }

    // `count` target keypoints along a helix over the front (angles -0.9 to 0.9, heights -0.12 to
    // 0.12) whose steps grow by 6 % each: seen from in front, they merge into one spatial
    // cluster. Returns the index of the first.
    int addHelix(int count) {
        double steps = 0.0;
        for (int i = 0; i + 1 < count; ++i) {
            steps += std::pow(1.06, i);
        }
        const int first = static_cast<int>(cylinderPoints.size());
        double theta = -0.9;
        double y = -0.12;
        double step = 1.0;
        for (int i = 0; i < count; ++i) {
            addTarget(cylinderPoint(static_cast<float>(theta), static_cast<float>(y)));
            theta += 1.8 * step / steps;
            y += 0.24 * step / steps;
            step *= 1.06;
        }
        return first;
    }

    // The target as a dataset holds it; copies share the model.
    OXCEntry entry() const {
        OXCEntry entry;
        entry.keypoints = rows.targetKeypoints;
        entry.descriptorLayer = rows.targetDescriptors();
        entry.cylinderPoints = cylinderPoints;
        entry.model = model;
        return entry;
    }

    const std::vector<InterestPoint>& frameKeypoints() const { return rows.frameKeypoints; }
    Layer<unsigned char> frameDescriptors() const { return rows.frameDescriptors(); }

    VerificationScene rows;
    std::vector<Vec3> cylinderPoints;
    Model2d model;
};

}  // namespace keldra::test
