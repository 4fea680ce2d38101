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

// Where the corners of a template of width x height pixels land at `pose` in the frame level
// seen by `camera`, and how far apart two such sets of corners lie.
inline std::array<PlanarPoint, 4> cornersAt(const CameraModel_<float>& camera, const TooN::SE3<float>& pose,
                                           int width, int height) {
    const PlanarMatrix toFrame = templateToFrame(camera, pose, planeFromTemplateOf(width, height));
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

inline float cornerDistance(const CameraModel_<float>& camera, const TooN::SE3<float>& a, const TooN::SE3<float>& b,
                            int width, int height) {
    const std::array<PlanarPoint, 4> p = cornersAt(camera, a, width, height);
    const std::array<PlanarPoint, 4> q = cornersAt(camera, b, width, height);
    float worst = 0.0f;
    for (std::size_t k = 0; k < 4; ++k) {
        const PlanarPoint d = p[k] - q[k];
        worst = std::max(worst, std::sqrt(d * d));
    }
    return worst;
}

// The target at `truth`, rendered into level `level` of a keyframe of the 640 x 480 camera; the
// keyframe's other levels stay empty.
struct TargetScene {
    // The level shows a copy of `shown`.
    TargetScene(const TooN::SE3<float>& truth, int level, const Image<unsigned char>& shown)
        : truth(truth), level(level) {
        keyFrame.setCameraModel(frameCamera());
        model->targetImage = patternImage(kTargetWidth, kTargetHeight, targetPattern);
        keyFrame.getLevel(level).image =
            Image<unsigned char>(shown.width, shown.height, shown.data, FrameColorSpace::Grey);
    }
    explicit TargetScene(const TooN::SE3<float>& truth, int level = 1, unsigned char background = 90)
        : TargetScene(truth, level, render(truth, level, background)) {}

    // The target at `pose` on a background of grey `background`, as keyframe level `level` sees it.
    static Image<unsigned char> render(const TooN::SE3<float>& pose, int level, unsigned char background) {
        const CameraModel_<float> camera = levelCamera(frameCamera(), level);
        return renderSupersampled(camera.cameraWidth, camera.cameraHeight,
                                  templateToFrame(camera, pose, planeFromTemplateOf(kTargetWidth, kTargetHeight)),
                                  kTargetWidth, kTargetHeight, targetPattern, background);
    }

    // The farthest a corner of the target lies from its true place, in level pixels.
    float cornerError(const TooN::SE3<float>& pose) const {
        return cornerDistance(levelCamera(keyFrame->cameraModel, level), pose, truth, kTargetWidth, kTargetHeight);
    }

    TooN::SE3<float> truth;
    int level;
    KeyFrame keyFrame;
    Model2d model;
};

}  // namespace keldra::test
