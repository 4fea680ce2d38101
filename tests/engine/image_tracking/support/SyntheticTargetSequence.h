#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"
#include "tests/engine/image_tracking/support/PatchTrackerScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace keldra::test {

// Image targets with texture at every scale, and camera frames of them at known poses: a planar
// 256 x 192 target and a cylinder label 512 x 256 around a cylinder of circumference 1 (the
// label goes once around), seen by the 640 x 480 camera of focal length 500. The model's
// keypoints sit on a grid of the target image, 12 pixels apart (16 on the label, of which only
// the half facing the camera is seen).

constexpr float kTwoPi = 6.2831855f;

// Deterministic noise in [0, 1) at a lattice point.
inline float latticeNoise(int x, int y, std::uint32_t seed) {
    std::uint32_t h = static_cast<std::uint32_t>(x) * 374761393u + static_cast<std::uint32_t>(y) * 668265263u + seed;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    return static_cast<float>(h & 0xffffffu) / 16777216.0f;
}

// Smooth value noise over a lattice of `cell` pixels.
inline float valueNoise(float x, float y, float cell, std::uint32_t seed) {
    const float u = x / cell;
    const float v = y / cell;
    const int i = static_cast<int>(std::floor(u));
    const int j = static_cast<int>(std::floor(v));
    const auto smooth = [](float t) { return t * t * (3.0f - 2.0f * t); };
    const float a = smooth(u - static_cast<float>(i));
    const float b = smooth(v - static_cast<float>(j));
    const float top = latticeNoise(i, j, seed) * (1.0f - a) + latticeNoise(i + 1, j, seed) * a;
    const float bottom = latticeNoise(i, j + 1, seed) * (1.0f - a) + latticeNoise(i + 1, j + 1, seed) * a;
    return top * (1.0f - b) + bottom * b;
}

// Grey texture with detail from 2 to 64 pixels, spanning about 20 to 235.
inline Image<unsigned char> noiseTexture(int width, int height, std::uint32_t seed) {
    Image<unsigned char> image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float value = 0.0f;
            float amplitude = 1.0f;
            float total = 0.0f;
            for (float cell = 64.0f; cell >= 2.0f; cell *= 0.5f) {
                value += amplitude * valueNoise(static_cast<float>(x), static_cast<float>(y), cell, seed);
                total += amplitude;
                amplitude *= 0.8f;
            }
            const float normalised = std::clamp((value / total - 0.5f) * 2.6f + 0.5f, 0.0f, 1.0f);
            *image.ptr(x, y) = static_cast<unsigned char>(20.0f + 215.0f * normalised);
        }
    }
    return image;
}

// Bilinear sample of `image` at (x, y), or -1 outside it.
inline float sampleTarget(const Image<unsigned char>& image, float x, float y) {
    if (!(x >= 0.0f && y >= 0.0f && x <= static_cast<float>(image.width - 1) &&
          y <= static_cast<float>(image.height - 1))) {
        return -1.0f;
    }
    const int i = std::min(static_cast<int>(x), image.width - 2);
    const int j = std::min(static_cast<int>(y), image.height - 2);
    const float a = x - static_cast<float>(i);
    const float b = y - static_cast<float>(j);
    const unsigned char* upper = image.ptr(i, j);
    const unsigned char* lower = image.ptr(i, j + 1);
    const std::ptrdiff_t next = image.channels;
    const auto p = [](const unsigned char* at) { return static_cast<float>(*at); };
    return (p(upper) * (1.0f - a) + p(upper + next) * a) * (1.0f - b) + (p(lower) * (1.0f - a) + p(lower + next) * a) * b;
}

// The point of a cylinder label at target pixel (u, v) of a width x height label around a
// cylinder of circumference `circumference` along z: the label's middle column faces +y, its
// bottom row lies at z = 0.
inline TooN::Vector<3, float> cylinderPoint(float u, float v, int width, int height, float circumference) {
    const float n = static_cast<float>(std::max(width, height));
    const float radius = circumference / kTwoPi;
    const float s = u / n - static_cast<float>(width) / (2.0f * n);
    const float angle = kTwoPi / circumference * s + 1.5707964f;
    return TooN::makeVector(radius * std::cos(angle), radius * std::sin(angle), (static_cast<float>(height) - v) / n);
}

struct SyntheticTarget {
    static constexpr unsigned char kBackground = 70;

    // A planar target or a cylinder label, with a model whose keypoints respond by the local
    // contrast of the texture.
    explicit SyntheticTarget(bool cylinder)
        : cylinder(cylinder), width(cylinder ? 512 : 256), height(cylinder ? 256 : 192),
          image(noiseTexture(width, height, 11u)) {
        model->name = cylinder ? "can" : "poster";
        model->width = width;
        model->height = height;
        model->targetType = cylinder ? 1 : 0;
        model->baseCircumference = 1.0;
        model->topCircumference = 1.0;
        model->targetImage = image;
        const float n = static_cast<float>(std::max(width, height));
        const int step = cylinder ? 16 : 12;
        for (int v = step; v < height - step / 2; v += step) {
            for (int u = step; u < width - step / 2; u += step) {
                // Off the grid by up to a third of a step, as a detector's keypoints would be.
                const float x = static_cast<float>(u) + (latticeNoise(u, v, 3u) - 0.5f) * step * 0.66f;
                const float y = static_cast<float>(v) + (latticeNoise(u, v, 5u) - 0.5f) * step * 0.66f;
                InterestPoint keypoint = keypointAt(x, y, width, height);
                keypoint.response = contrastAt(static_cast<int>(x), static_cast<int>(y));
                model->keypoints.push_back(keypoint);
                model->modelPoints.push_back(cylinder ? cylinderPoint(x, y, width, height, 1.0f)
                                                      : TooN::makeVector((x - 0.5f * width) / n, (y - 0.5f * height) / n, 1.0f));
            }
        }
    }

    // Mean absolute difference of neighbouring pixels around (u, v).
    double contrastAt(int u, int v) const {
        double sum = 0.0;
        for (int y = std::max(v - 3, 0); y < std::min(v + 3, height - 1); ++y) {
            for (int x = std::max(u - 3, 0); x < std::min(u + 3, width - 1); ++x) {
                sum += std::abs(*image.ptr(x + 1, y) - *image.ptr(x, y)) + std::abs(*image.ptr(x, y + 1) - *image.ptr(x, y));
            }
        }
        return sum / 72.0;
    }

    // The pose about which the sequences move: the planar target's centre 1.3 in front of the
    // camera; the cylinder's axis upright 0.9 away, the label's middle facing the camera and
    // the label's middle height on the optical axis.
    TooN::SE3<float> restPose() const {
        if (!cylinder) {
            return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 0.3f));
        }
        const TooN::Matrix<3, 3, float> R = TooN::Data(-1.0f, 0.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, -1.0f, 0.0f);
        const float middle = 0.5f * static_cast<float>(height) / static_cast<float>(std::max(width, height));
        return TooN::SE3<float>(TooN::SO3<float>(R), TooN::makeVector(0.0f, middle, 0.9f));
    }

    // Pose i of a periodic sequence of `period` frames: the target turns about two axes and
    // moves, at most about 2 degrees and 0.01 units a frame, back where it started after a
    // period.
    TooN::SE3<float> poseAt(int i, int period) const {
        const float phase = kTwoPi * static_cast<float>(i) / static_cast<float>(period);
        const float amplitude = static_cast<float>(period) / kTwoPi;
        // Turns of at most 2 and 1.2 degrees a frame about the target's centre, moves of at most
        // 0.008 and 0.006 units.
        const TooN::Vector<3, float> turn =
            TooN::makeVector(0.0349f * 0.6f * std::sin(2.0f * phase) / 2.0f, 0.0349f * std::sin(phase), 0.0f) * amplitude;
        const TooN::Vector<3, float> shift =
            TooN::makeVector(0.008f * std::sin(phase), 0.006f * std::sin(2.0f * phase) / 2.0f, 0.0f) * amplitude;
        const TooN::SE3<float> rest = restPose();
        const TooN::Vector<3, float> centre = rest * centreOfTarget();
        const TooN::SO3<float> rotation = TooN::SO3<float>(turn) * rest.get_rotation();
        return TooN::SE3<float>(rotation, centre + shift - rotation * centreOfTarget());
    }

    // The point the sequences turn the target about: the planar target's centre, or the
    // cylinder's axis at the label's middle height.
    TooN::Vector<3, float> centreOfTarget() const {
        if (!cylinder) {
            return TooN::makeVector(0.0f, 0.0f, 1.0f);
        }
        return TooN::makeVector(0.0f, 0.0f, 0.5f * static_cast<float>(height) / static_cast<float>(std::max(width, height)));
    }

    // The frame of `camera` showing the target at `pose`, on a flat background. Only the pixels
    // within the target's bounding box are cast.
    Image<unsigned char> render(const TooN::SE3<float>& pose, const CameraModel_<float>& camera) const {
        Image<unsigned char> frame(camera.cameraWidth, camera.cameraHeight, nullptr, FrameColorSpace::Grey);
        std::fill(frame.data, frame.data + frame.width * frame.height, kBackground);
        const TooN::Matrix<3, 3, float> Rt = pose.get_rotation().get_matrix().T();
        const TooN::Vector<3, float> origin = -(Rt * pose.get_translation());
        const float n = static_cast<float>(std::max(width, height));
        const float radius = 1.0f / kTwoPi;
        int left = frame.width;
        int top = frame.height;
        int right = -1;
        int bottom = -1;
        const float halfWidth = cylinder ? radius : 0.5f * static_cast<float>(width) / n;
        const float halfHeight = 0.5f * static_cast<float>(height) / n;
        for (int corner = 0; corner < 8; ++corner) {
            const float cx = (corner & 1) != 0 ? halfWidth : -halfWidth;
            const TooN::Vector<3, float> point =
                cylinder ? TooN::makeVector(cx, (corner & 2) != 0 ? radius : -radius, (corner & 4) != 0 ? 2.0f * halfHeight : 0.0f)
                         : TooN::makeVector(cx, (corner & 2) != 0 ? halfHeight : -halfHeight, 1.0f);
            const TooN::Vector<3, float> c = pose * point;
            if (c[2] <= 0.0f) {
                left = top = 0;
                right = frame.width - 1;
                bottom = frame.height - 1;
                break;
            }
            const float u = camera.focalLength[0] * c[0] / c[2] + camera.projCenter[0];
            const float v = camera.focalLength[1] * c[1] / c[2] + camera.projCenter[1];
            left = std::min(left, static_cast<int>(std::max(std::floor(u) - 1.0f, 0.0f)));
            top = std::min(top, static_cast<int>(std::max(std::floor(v) - 1.0f, 0.0f)));
            right = std::max(right, static_cast<int>(std::min(std::ceil(u) + 1.0f, static_cast<float>(frame.width - 1))));
            bottom = std::max(bottom, static_cast<int>(std::min(std::ceil(v) + 1.0f, static_cast<float>(frame.height - 1))));
        }
        // The per-pixel work in plain floats: the vector class's operators are calls that, in a
        // sanitizer build, made this loop cost more than the tracker it feeds.
        const TooN::Vector<3, float> rayStep = Rt * TooN::makeVector(1.0f / camera.focalLength[0], 0.0f, 0.0f);
        const float step[3] = {rayStep[0], rayStep[1], rayStep[2]};
        const float from[3] = {origin[0], origin[1], origin[2]};
        for (int y = top; y <= bottom; ++y) {
            const TooN::Vector<3, float> rowRay =
                Rt * TooN::makeVector((left - camera.projCenter[0]) / camera.focalLength[0],
                                      (y - camera.projCenter[1]) / camera.focalLength[1], 1.0f);
            float ray[3] = {rowRay[0], rowRay[1], rowRay[2]};
            for (int x = left; x <= right; ++x, ray[0] += step[0], ray[1] += step[1], ray[2] += step[2]) {
                float u = -1.0f;
                float v = -1.0f;
                if (!cylinder) {
                    // The plane z = 1.
                    const float s = (1.0f - from[2]) / ray[2];
                    if (s > 0.0f) {
                        u = (from[0] + s * ray[0]) * n + 0.5f * static_cast<float>(width);
                        v = (from[1] + s * ray[1]) * n + 0.5f * static_cast<float>(height);
                    }
                } else {
                    // The nearer intersection with the cylinder x^2 + y^2 = r^2.
                    const float a = ray[0] * ray[0] + ray[1] * ray[1];
                    const float b = 2.0f * (from[0] * ray[0] + from[1] * ray[1]);
                    const float c = from[0] * from[0] + from[1] * from[1] - radius * radius;
                    const float discriminant = b * b - 4.0f * a * c;
                    if (a > 0.0f && discriminant >= 0.0f) {
                        const float s = (-b - std::sqrt(discriminant)) / (2.0f * a);
                        const float p[3] = {from[0] + s * ray[0], from[1] + s * ray[1], from[2] + s * ray[2]};
                        float arc = std::atan2(p[1], p[0]) - 1.5707964f;
                        if (arc < -kTwoPi / 2.0f) {
                            arc += kTwoPi;
                        }
                        u = (arc / kTwoPi + 0.5f) * n;
                        v = static_cast<float>(height) - p[2] * n;
                    }
                }
                const float value = sampleTarget(image, u, v);
                if (value >= 0.0f) {
                    *frame.ptr(x, y) = static_cast<unsigned char>(value + 0.5f);
                }
            }
        }
        return frame;
    }

    // The prepared keyframe of the 640 x 480 camera at `pose`.
    KeyFrame frameAt(const TooN::SE3<float>& pose) const { return preparedFrame(render(pose, trackerCamera())); }

    // The farthest that the projections of probe points of the target at `estimate` and at
    // `truth` lie apart, in pixels: the planar target's corners, or points of the label's front
    // half at its top, middle and bottom.
    float probeError(const TooN::SE3<float>& estimate, const TooN::SE3<float>& truth) const {
        const CameraModel_<float> camera = trackerCamera();
        std::vector<TooN::Vector<3, float>> probes;
        if (!cylinder) {
            const float n = static_cast<float>(std::max(width, height));
            for (const auto& [u, v] : {std::array<float, 2>{0.0f, 0.0f}, {1.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 1.0f}}) {
                probes.push_back(TooN::makeVector((u - 0.5f) * width / n, (v - 0.5f) * height / n, 1.0f));
            }
        } else {
            for (float u : {0.3f, 0.5f, 0.7f}) {
                for (float v : {0.0f, 0.5f, 1.0f}) {
                    probes.push_back(cylinderPoint(u * width, v * height, width, height, 1.0f));
                }
            }
        }
        float worst = 0.0f;
        for (const TooN::Vector<3, float>& probe : probes) {
            const TooN::Vector<3, float> a = estimate * probe;
            const TooN::Vector<3, float> b = truth * probe;
            const float dx = camera.focalLength[0] * (a[0] / a[2] - b[0] / b[2]);
            const float dy = camera.focalLength[1] * (a[1] / a[2] - b[1] / b[2]);
            worst = std::max(worst, std::sqrt(dx * dx + dy * dy));
        }
        return worst;
    }

    bool cylinder;
    int width;
    int height;
    Image<unsigned char> image;
    Model2d model;
};

// The target with the prepared frames and the true poses of one period of its sequence.
struct SyntheticSequence {
    SyntheticSequence(bool cylinder, int period) : target(cylinder) {
        for (int i = 0; i < period; ++i) {
            poses.push_back(target.poseAt(i, period));
            frames.push_back(target.frameAt(poses.back()));
        }
    }

    SyntheticTarget target;
    std::vector<TooN::SE3<float>> poses;
    std::vector<KeyFrame> frames;
};

}  // namespace keldra::test
