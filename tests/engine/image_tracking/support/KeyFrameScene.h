#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"
#include "tests/engine/image_tracking/support/TemplateScene.h"

#include <TooN/se3.h>
#include <TooN/so3.h>

#include <algorithm>
#include <array>
#include <cmath>

namespace keldra::test {

// A planar image target seen by a keyframe camera: the 640 x 480 camera of focal length 500, a
// 256 x 192 target of smooth texture and its pose, rendered (supersampled) into a keyframe level.

constexpr int kFrameWidth = 640;
constexpr int kFrameHeight = 480;
constexpr int kTargetWidth = 256;
constexpr int kTargetHeight = 192;

constexpr float kDegree = 3.14159265f / 180.0f;

// The texture of the target, over its level-0 pixels.
inline float targetPattern(float x, float y) {
    return smoothPattern(x, y);
}

// The target's centre (the plane point (0, 0, 1)) at camera position (x, y, z), the target
// turned by `angle` about `axis` (normalised here) around that centre.
inline TooN::SE3<float> targetPose(TooN::Vector<3, float> axis, float angle, float x, float y, float z) {
    const TooN::SO3<float> rotation(axis * (angle / std::sqrt(axis * axis)));
    return TooN::SE3<float>(rotation, TooN::makeVector(x, y, z) - rotation * TooN::makeVector(0.0f, 0.0f, 1.0f));
}

// `pose` turned by `angle` about `axis` around the target's centre, and the centre moved by
// `shift` (camera coordinates).
inline TooN::SE3<float> perturbed(const TooN::SE3<float>& pose, TooN::Vector<3, float> axis, float angle,
                                  const TooN::Vector<3, float>& shift) {
    const TooN::SO3<float> turn(axis * (angle / std::sqrt(axis * axis)));
    const TooN::Vector<3, float> centre = pose * TooN::makeVector(0.0f, 0.0f, 1.0f);
    const TooN::SO3<float> rotation = turn * pose.get_rotation();
    return TooN::SE3<float>(rotation, centre + shift - rotation * TooN::makeVector(0.0f, 0.0f, 1.0f));
}

// The target tilted by 11 degrees, 1.2 units in front of the camera.
inline TooN::SE3<float> tiltedTargetPose() {
    return targetPose(TooN::makeVector(1.0f, 0.6f, 0.0f), 11.0f * kDegree, 0.02f, -0.01f, 1.2f);
}

// A start 2 degrees and 0.04 units off `truth`, about 12 level-1 pixels at the corners of the
// tilted target.
inline TooN::SE3<float> twelvePixelsOff(const TooN::SE3<float>& truth) {
    return perturbed(truth, TooN::makeVector(-0.4f, 1.0f, 0.3f), 2.0f * kDegree,
                     TooN::makeVector(0.03f, 0.0f, -0.0265f));
}

// The patch tracker's settings while it tracks well.
inline TemplateOptimizer::Config trackerConfig() {
    TemplateOptimizer::Config config;
    config.estimatorType = EstimatorType::Tukey;
    config.sigmaFactor = 1.0f;
    config.initialRadius = 10000.0;
    config.occlusionThreshold = 1.1f;
    return config;
}

// The plane coordinates of a template of width x height pixels: the longer side spans
// [-0.5, 0.5] around the centre.
inline PlanarMatrix planeFromTemplateOf(int width, int height) {
    const float m = static_cast<float>(std::max(width, height));
    return TooN::Data(1.0f / m, 0.0f, -0.5f * width / m, 0.0f, 1.0f / m, -0.5f * height / m, 0.0f, 0.0f, 1.0f);
}

// The camera of keyframe level `level` (level 0 is kFrameWidth x kFrameHeight), as a run sets it up.
inline CameraModel_<float> levelCamera(const CameraModel_<float>& frameCamera, int level) {
    CameraModel_<float> camera;
    camera.setupCameraFromModel(kFrameWidth >> level, kFrameHeight >> level, frameCamera);
    return camera;
}

inline CameraModel_<float> frameCamera() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(kFrameWidth, kFrameHeight, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
    return camera;
}

// Each frame pixel the mean of 4 x 4 samples spread over it of `pattern` at the template
// position they see, or of `background` where they see no template pixel.
template <typename Pattern>
Image<unsigned char> renderSupersampled(int width, int height, const PlanarMatrix& templateToFrame,
                                        int templateWidth, int templateHeight, Pattern pattern,
                                        unsigned char background) {
    constexpr int kSamples = 4;
    const PlanarMatrix frameToTemplate = invertMatrix(templateToFrame);
    Image<unsigned char> frame(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            float sum = 0.0f;
            for (int sy = 0; sy < kSamples; ++sy) {
                for (int sx = 0; sx < kSamples; ++sx) {
                    const float px = static_cast<float>(x) - 0.5f + (static_cast<float>(sx) + 0.5f) / kSamples;
                    const float py = static_cast<float>(y) - 0.5f + (static_cast<float>(sy) + 0.5f) / kSamples;
                    PlanarPoint at;
                    transformPoint(frameToTemplate, TooN::makeVector(px, py), at);
                    const bool seen = at[0] >= -0.5f && at[1] >= -0.5f && at[0] <= templateWidth - 0.5f &&
                                      at[1] <= templateHeight - 0.5f;
                    sum += seen ? pattern(at[0], at[1]) : static_cast<float>(background);
                }
            }
            *frame.ptr(x, y) = toGrey(sum / (kSamples * kSamples));
        }
    }
    return frame;
}

// Where the corners of a template of width x height pixels land through `toFrame`, or at
// `pose` in the frame level seen by `camera`, and how far apart two such sets of corners lie.
inline std::array<PlanarPoint, 4> cornersThrough(const PlanarMatrix& toFrame, int width, int height) {
    std::array<PlanarPoint, 4> corners;
    const float right = static_cast<float>(width) - 1.0f;
    const float bottom = static_cast<float>(height) - 1.0f;
    const std::array<PlanarPoint, 4> template4 = {TooN::makeVector(0.0f, 0.0f), TooN::makeVector(right, 0.0f),
                                                  TooN::makeVector(0.0f, bottom), TooN::makeVector(right, bottom)};
    for (std::size_t k = 0; k < 4; ++k) {
        transformPoint(toFrame, template4[k], corners[k]);
    }
    return corners;
}

inline std::array<PlanarPoint, 4> cornersAt(const CameraModel_<float>& camera, const TooN::SE3<float>& pose,
                                           int width, int height) {
    return cornersThrough(templateToFrame(camera, pose, planeFromTemplateOf(width, height)), width, height);
}

inline float farthestApart(const std::array<PlanarPoint, 4>& p, const std::array<PlanarPoint, 4>& q) {
    float worst = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
        const PlanarPoint d = p[k] - q[k];
        worst = std::max(worst, std::sqrt(d * d));
    }
    return worst;
}

inline float cornerDistance(const CameraModel_<float>& camera, const TooN::SE3<float>& a, const TooN::SE3<float>& b,
                            int width, int height) {
    return farthestApart(cornersAt(camera, a, width, height), cornersAt(camera, b, width, height));
}

// The target at `truth`, rendered into level `level` of a keyframe of the 640 x 480 camera; the
// keyframe's other levels stay empty.
struct TargetScene {
    // The target shows `target` (kTargetWidth x kTargetHeight) and the level a copy of `shown`.
    TargetScene(const TooN::SE3<float>& truth, int level, const Image<unsigned char>& target,
                const Image<unsigned char>& shown)
        : truth(truth), level(level) {
        keyFrame.setCameraModel(frameCamera());
        model->targetImage = Image<unsigned char>(target.width, target.height, target.data, FrameColorSpace::Grey);
        keyFrame.getLevel(level).image =
            Image<unsigned char>(shown.width, shown.height, shown.data, FrameColorSpace::Grey);
    }
    // The target shows targetPattern.
    TargetScene(const TooN::SE3<float>& truth, int level, const Image<unsigned char>& shown)
        : TargetScene(truth, level, patternImage(kTargetWidth, kTargetHeight, targetPattern), shown) {}
    explicit TargetScene(const TooN::SE3<float>& truth, int level = 1, unsigned char background = 90)
        : TargetScene(truth, level, render(truth, level, background)) {}
    // The target shows the picture `target` (kTargetWidth x kTargetHeight), its pixels sampled
    // bilinearly between them.
    TargetScene(const TooN::SE3<float>& truth, const Image<unsigned char>& target, int level = 1,
                unsigned char background = 90)
        : TargetScene(truth, level, target,
                      render(truth, level, background, [&target](float x, float y) { return sampledAt(target, x, y); })) {}

    // The target at `pose` on a background of grey `background`, as keyframe level `level` sees
    // it, showing `pattern` over the target's pixels.
    template <typename Pattern = float (*)(float, float)>
    static Image<unsigned char> render(const TooN::SE3<float>& pose, int level, unsigned char background,
                                       Pattern pattern = targetPattern) {
        const CameraModel_<float> camera = levelCamera(frameCamera(), level);
        return renderSupersampled(camera.cameraWidth, camera.cameraHeight,
                                  templateToFrame(camera, pose, planeFromTemplateOf(kTargetWidth, kTargetHeight)),
                                  kTargetWidth, kTargetHeight, pattern, background);
    }

    // The farthest a corner of the target lies from its true place, in level pixels.
    float cornerError(const TooN::SE3<float>& pose) const {
        return cornerDistance(levelCamera(keyFrame->cameraModel, level), pose, truth, kTargetWidth, kTargetHeight);
    }

    // `shown` with a block of noise over the left `share` of the target's extent across it.
    Image<unsigned char> coveredOnTheLeft(const Image<unsigned char>& shown, float share) const {
        const std::array<PlanarPoint, 4> corners =
            cornersAt(levelCamera(keyFrame->cameraModel, level), truth, kTargetWidth, kTargetHeight);
        float left = 1e9f;
        float right = -1e9f;
        for (const PlanarPoint& corner : corners) {
            left = std::min(left, corner[0]);
            right = std::max(right, corner[0]);
        }
        Image<unsigned char> frame(shown.width, shown.height, shown.data, FrameColorSpace::Grey);
        const int end = std::min(static_cast<int>(left + share * (right - left)), frame.width);
        unsigned int state = 7;
        for (int y = 0; y < frame.height; ++y) {
            for (int x = 0; x < end; ++x) {
                state = state * 1103515245u + 12345u;
                *frame.ptr(x, y) = static_cast<unsigned char>(state >> 24);
            }
        }
        return frame;
    }

    TooN::SE3<float> truth;
    int level;
    KeyFrame keyFrame;
    Model2d model;
};

}  // namespace keldra::test
