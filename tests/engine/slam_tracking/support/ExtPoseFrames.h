#pragma once

// Camera frames of the external-pose tracker's tests and benchmarks: keyframes of a 640 x 480
// pinhole camera (f = 500, principal point at the centre) with a given number of feature points,
// an optional level-0 image and an optional external pose, and keyframes that see a set of world
// points where they project.

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "tests/engine/matching/support/TrackingScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>
#include <TooN/so3.h>

#include <cmath>
#include <random>
#include <vector>

namespace keldra::test {

inline CameraModel_<float> extPoseCamera() {
    CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
    return camera;
}

// A 32-byte descriptor of its own for each `id`.
inline Descriptor featureDescriptor(int id) {
    std::mt19937 random(static_cast<unsigned>(7000 + id));
    Descriptor d(32);
    for (unsigned char& b : d) {
        b = static_cast<unsigned char>(random());
    }
    return d;
}

// Whether the two poses hold the same twelve numbers.
inline bool equalPoses(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    for (int r = 0; r < 3; ++r) {
        if (a.get_translation()[r] != b.get_translation()[r]) {
            return false;
        }
        for (int c = 0; c < 3; ++c) {
            if (a.get_rotation().get_matrix()(r, c) != b.get_rotation().get_matrix()(r, c)) {
                return false;
            }
        }
    }
    return true;
}

// A camera pose turned by `radians` about the axis (1, 2, 3) and moved by `t`.
inline TooN::SE3<float> turnedPose(float radians, const TooN::Vector<3, float>& t) {
    TooN::Vector<3, float> axis = TooN::makeVector(1.0f, 2.0f, 3.0f);
    axis *= radians / std::sqrt(axis * axis);
    return TooN::SE3<float>(TooN::SO3<float>(axis), t);
}

// A keyframe of the camera at `pose` with these features, its black level-0 image unless `image`
// is false, `external` as its external pose when given.
inline KeyFrame extPoseFrame(const TooN::SE3<float>& pose, const std::vector<FeaturePlacement>& features,
                             const TooN::SE3<float>* external, bool image = true) {
    KeyFrame keyFrame = keyFrameWith(640, 480, features);
    keyFrame.setCameraModel(extPoseCamera());
    keyFrame.setCamFromWorld(pose);
    if (!image) {
        keyFrame.getLevel(0).image = Image<unsigned char>();
    }
    if (external != nullptr) {
        keyFrame.setExternalPose(*external);
    }
    return keyFrame;
}

// A keyframe at the identity with `features` feature points spread over the image, with
// descriptors of their own from `firstId` on.
inline KeyFrame posedFrame(int features, const TooN::SE3<float>* external, bool image = true, int firstId = 0) {
    std::vector<FeaturePlacement> placements;
    for (int i = 0; i < features; ++i) {
        placements.push_back(FeaturePlacement{12.0f + 23.0f * static_cast<float>(i % 27), 12.0f + 37.0f * static_cast<float>(i / 27),
                                    0, 0.0, featureDescriptor(firstId + i)});
    }
    return extPoseFrame(TooN::SE3<float>(), placements, external, image);
}

// `count` world points in a box `width` wide and high and `depth` deep around `centre`.
inline std::vector<TooN::Vector<3, float>> worldPoints(int count, const TooN::Vector<3, float>& centre, float width,
                                                       float depth, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> across(-0.5f * width, 0.5f * width);
    std::uniform_real_distribution<float> along(-0.5f * depth, 0.5f * depth);
    std::vector<TooN::Vector<3, float>> points;
    for (int i = 0; i < count; ++i) {
        points.push_back(centre + test::drawnVector({across(random), across(random), along(random)}));
    }
    return points;
}

// A keyframe whose external pose is `pose` and whose features lie where it sees the points,
// each with the descriptor of its index.
inline KeyFrame frameSeeing(const TooN::SE3<float>& pose, const std::vector<TooN::Vector<3, float>>& points) {
    const CameraModel_<float> camera = extPoseCamera();
    std::vector<FeaturePlacement> features;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const TooN::Vector<3, float> inCamera = pose * points[i];
        TooN::Vector<2, float> pixel;
        if (inCamera[2] > 0.1f) {
            camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), pixel);
            if (pixel[0] >= 0.0f && pixel[1] >= 0.0f && pixel[0] < 640.0f && pixel[1] < 480.0f) {
                features.push_back(FeaturePlacement{pixel[0], pixel[1], 0, 0.0, featureDescriptor(static_cast<int>(i))});
            }
        }
    }
    return extPoseFrame(TooN::SE3<float>(), features, &pose);
}

}  // namespace keldra::test
