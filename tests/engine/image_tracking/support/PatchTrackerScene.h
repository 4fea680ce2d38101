#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/map/KeyFrame.h"
#include "engine/recognition/Model2d.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace keldra::test {

// Small scenes for the image tracker: targets with hand-placed keypoints, keyframes of the 640 x
// 480 camera of focal length 500 with the pyramid's scale factors, and poses that show a target.

inline CameraModel_<float> trackerCamera(int width = 640, int height = 480) {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(width, height, {500.0f, 500.0f, width * 0.5f, height * 0.5f}, DistortionMode::None);
    return camera;
}

// A keypoint at target pixel (px, py) of a width x height target, with its normalised position.
inline InterestPoint keypointAt(float px, float py, int width, int height, int level = 0, double response = 1.0) {
    const float m = static_cast<float>(std::max(width, height));
    InterestPoint keypoint;
    keypoint.coordsPixel = TooN::makeVector(px, py);
    keypoint.coordsNormed = TooN::makeVector((px - 0.5f * width) / m, (py - 0.5f * height) / m);
    keypoint.level = level;
    keypoint.response = response;
    return keypoint;
}

// A planar model of a width x height target whose model points are the keypoints' normalised
// positions in the plane z = 1; its target image is `image` or, when that is empty, mid grey.
inline Model2d planarModel(int width, int height, const std::vector<InterestPoint>& keypoints,
                           const Image<unsigned char>& image = Image<unsigned char>()) {
    Model2d model;
    model->width = width;
    model->height = height;
    model->name = "poster";
    model->keypoints = keypoints;
    for (const InterestPoint& keypoint : keypoints) {
        model->modelPoints.push_back(TooN::makeVector(keypoint.coordsNormed[0], keypoint.coordsNormed[1], 1.0f));
    }
    if (image.width > 0) {
        model->targetImage = image;
    } else {
        model->targetImage = Image<unsigned char>(width, height, nullptr, FrameColorSpace::Grey);
        std::fill(model->targetImage.data, model->targetImage.data + width * height, static_cast<unsigned char>(128));
    }
    return model;
}

// A keyframe of `camera` whose levels 0 to 3 have the scale factors 1, 2, 4, 8 and no pixels.
inline KeyFrame keyFrameOf(const CameraModel_<float>& camera) {
    KeyFrame keyFrame;
    keyFrame.setCameraModel(camera);
    for (int level = 0; level < 4; ++level) {
        const float factor = static_cast<float>(1 << level);
        keyFrame.getLevel(level).scaleFactors = TooN::makeVector(factor, factor);
    }
    return keyFrame;
}

// A keyframe of the 640 x 480 camera showing `image` (one grey channel, the camera's size): its
// four-level halving pyramid and the levels' gradients prepared as the engine prepares frames.
inline KeyFrame preparedFrame(const Image<unsigned char>& image) {
    KeyFrame keyFrame;
    keyFrame.setCameraModel(trackerCamera(image.width, image.height));
    keyFrame.getLevel(0).image = image;
    keyFrame.preparePyramid(SubSampling::Half);
    keyFrame.computeGradientImage();
    return keyFrame;
}

// A grey 640 x 480 image.
inline Image<unsigned char> greyImage(unsigned char value, int width = 640, int height = 480) {
    Image<unsigned char> image(width, height, nullptr, FrameColorSpace::Grey);
    std::fill(image.data, image.data + width * height, value);
    return image;
}

// The target facing the camera, its centre `depth` in front of it.
inline TooN::SE3<float> facingPose(float depth) {
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, depth - 1.0f));
}

// A patch tracker as the tracker creator makes one: dataset 42, name "poster_3", number 3,
// callback dataset 77.
inline std::unique_ptr<PatchTracker> makePatchTracker(const ImageTrackerConfiguration& configuration,
                                                      PatchTracker::ExtendedTrackingCallback callback = {}) {
    return std::make_unique<PatchTracker>(TrackerType::ImageTarget, 42, "poster_3", 3, 77, configuration,
                                          std::move(callback));
}

// The tracker following `model` from `pose`, as the tracker manager starts it.
inline void startTracking(PatchTracker& tracker, Model2d model, const TooN::SE3<float>& pose) {
    InitResult result;
    result.targetModel = model;
    result.pose = pose;
    tracker.initTracking(trackerCamera(), result);
}

}  // namespace keldra::test
