#pragma once

// Small scenes for the homography verification: a 320 x 240 target of random descriptor rows seen
// by a 640 x 480 camera of focal length 500 (the two-view test camera) under a known pose. Every
// frame row is its target row with a chosen number of bits flipped, so its match distance is
// known; distractor rows are random.

#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/recognition/ClassifyResult.h"
#include "tests/engine/geometry/support/TwoViewScene.h"

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <cstddef>
#include <random>
#include <vector>

namespace keldra::test {

using Vec2 = TooN::Vector<2, float>;

// Camera from target: the target appears inside the centred 320 x 240 half of the frame.
inline TooN::SE3<float> verificationPose() {
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.1f, -0.15f, 0.05f)),
                            TooN::makeVector(0.05f, -0.03f, 2.2f));
}

// Where the camera sees target pixel `t` under `pose`.
inline Vec2 seenAt(const TooN::SE3<float>& pose, const Vec2& t) {
    const Point2d_<float> p = projectToPixels(pose * planePoint(Point2d_<float>(t[0], t[1])));
    return TooN::makeVector(p.x, p.y);
}

class VerificationScene {
public:
    VerificationScene(int rowBytes, unsigned seed) : rowBytes(rowBytes), random(seed) {}

    // A target keypoint at `pixel` with a random row; returns its index.
    int addTarget(const Vec2& pixel, double angle = 0.0) {
        InterestPoint point;
        point.coordsPixel = pixel;
        point.angle = angle;
        targetKeypoints.push_back(point);
        for (int b = 0; b < rowBytes; ++b) {
            targetRows.push_back(static_cast<unsigned char>(random() & 0xFF));
        }
        return static_cast<int>(targetKeypoints.size()) - 1;
    }

    // A frame keypoint at `pixel` whose row is target row `target` with its first `bits` bits
    // flipped; returns its index.
    int addFrame(int target, const Vec2& pixel, int bits, double angle = 0.0) {
        const std::size_t start = static_cast<std::size_t>(target) * static_cast<std::size_t>(rowBytes);
        for (int b = 0; b < rowBytes; ++b) {
            unsigned char byte = targetRows[start + static_cast<std::size_t>(b)];
            for (int bit = 0; bit < 8; ++bit) {
                if (8 * b + bit < bits) {
                    byte = static_cast<unsigned char>(byte ^ (1u << bit));
                }
            }
            frameRows.push_back(byte);
        }
        return pushFrame(pixel, angle);
    }

    // A frame keypoint with a random row.
    int addDistractor(const Vec2& pixel) {
        for (int b = 0; b < rowBytes; ++b) {
            frameRows.push_back(static_cast<unsigned char>(random() & 0xFF));
        }
        return pushFrame(pixel, 0.0);
    }

    // A target keypoint at `t` and its frame keypoint where `pose` puts it.
    int addSeen(const TooN::SE3<float>& pose, const Vec2& t, int bits) {
        return addFrame(addTarget(t), seenAt(pose, t), bits);
    }

    // `count` target keypoints at random pixels of the target, seen under `pose`.
    void addSeenAtRandom(const TooN::SE3<float>& pose, int count, int bits) {
        std::uniform_real_distribution<float> u(0.0f, 320.0f);
        std::uniform_real_distribution<float> v(0.0f, 240.0f);
        for (int i = 0; i < count; ++i) {
            const float x = u(random);
            addSeen(pose, TooN::makeVector(x, v(random)), bits);
        }
    }

    Layer<unsigned char> targetDescriptors() const { return layerOf(targetRows); }
    Layer<unsigned char> frameDescriptors() const { return layerOf(frameRows); }

    int rowBytes;
    std::mt19937 random;
    std::vector<InterestPoint> targetKeypoints;
    std::vector<InterestPoint> frameKeypoints;
    std::vector<unsigned char> targetRows;
    std::vector<unsigned char> frameRows;

private:
    int pushFrame(const Vec2& pixel, double angle) {
        InterestPoint point;
        point.coordsPixel = pixel;
        point.angle = angle;
        frameKeypoints.push_back(point);
        return static_cast<int>(frameKeypoints.size()) - 1;
    }

    Layer<unsigned char> layerOf(const std::vector<unsigned char>& rows) const {
        const int count = static_cast<int>(rows.size()) / rowBytes;
        return Layer<unsigned char>(rowBytes, count, rows.empty() ? nullptr : rows.data(), FrameColorSpace::Grey);
    }
};

// A candidate whose counts and pose show whether a call wrote them.
inline ClassifyResult untouchedCandidate() {
    ClassifyResult candidate;
    candidate.numFrameKeypoints = 777;
    candidate.numMatches = 555;
    candidate.numInliers = 333;
    candidate.pose = TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(1.0f, 2.0f, 3.0f));
    return candidate;
}

}  // namespace keldra::test
