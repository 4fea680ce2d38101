#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/DrawnVector.h"
#include "tests/engine/support/PhoneCamera.h"

#include <TooN/se3.h>

#include <cmath>
#include <cstddef>
#include <memory>
#include <random>
#include <vector>

namespace keldra::test {

// A keyframe and the tracking points a tracker hands to a pose estimator: a 640 x 480 camera
// (phoneCameraOfMode) about 4 units in front of the points, which spread over most of the image
// at depths 2.5 to 5.5 (or lie on one tilted plane), on pyramid levels 0 and 1 in turn (scale
// factors 1 and 2; levels 2 and 3 have 4 and 8). Each point is found at its true projection plus Gaussian noise of
// `noise` pixels per axis; the moved points (every tenth, from the fourth, all on level 0) are
// found `moveBy` pixels away.
struct TrackedPointScene {
    struct Settings {
        int count = 44;
        int moved = 4;
        float noise = 0.3f;
        float moveBy = 40.0f;
        int cameraMode = 2;
        bool planar = false;
        unsigned seed = 7;
    };

    explicit TrackedPointScene(const Settings& settings) : camera(phoneCameraOfMode(settings.cameraMode)) {
        keyframe->cameraModel = camera;
        for (int level = 0; level < 4; ++level) {
            const float factor = static_cast<float>(1 << level);
            keyframe->levels[static_cast<std::size_t>(level)].scaleFactors = TooN::makeVector(factor, factor);
        }
        truePose = TooN::SE3<float>(TooN::SO3<float>::exp(TooN::makeVector(0.1f, -0.25f, 0.05f)),
                                    TooN::makeVector(0.3f, -0.2f, 0.5f));
        std::mt19937 random(settings.seed);
        std::uniform_real_distribution<float> lateral(-0.45f, 0.45f);
        std::uniform_real_distribution<float> depth(2.5f, 5.5f);
        std::normal_distribution<float> noise(0.0f, settings.noise);
        std::uniform_real_distribution<float> direction(0.0f, 6.2831853f);
        const TooN::SE3<float> worldFromCamera = truePose.inverse();
        for (int i = 0; i < settings.count; ++i) {
            auto point = std::make_unique<TrackingPoint>();
            const float xn = lateral(random);
            const float yn = 0.75f * lateral(random);
            // The plane z = 4 + 0.8 x - 0.5 y of the camera, met along the ray (xn, yn, 1).
            const float z = settings.planar ? 4.0f / (1.0f - 0.8f * xn + 0.5f * yn) : depth(random);
            point->worldPos = worldFromCamera * TooN::makeVector(xn * z, yn * z, z);
            point->sceneLevel = i % 2;
            const TooN::Vector<3, float> inCamera = truePose * point->worldPos;
            camera.projectPt(TooN::makeVector(inCamera[0] / inCamera[2], inCamera[1] / inCamera[2]), point->pixFound);
            const bool isMoved = i % 10 == 3 && i / 10 < settings.moved;
            if (isMoved) {
                point->sceneLevel = 0;
                const float angle = direction(random);
                point->pixFound += settings.moveBy * TooN::makeVector(std::cos(angle), std::sin(angle));
            } else {
                point->pixFound += test::drawnVector({noise(random), noise(random)});
            }
            point->found = true;
            moved.push_back(isMoved);
            points.push_back(point.get());
            owned.push_back(std::move(point));
        }
    }

    // The true pose turned by 3 degrees and moved by 12 cm.
    TooN::SE3<float> startPose() const {
        const float angle = 3.0f * 3.14159265f / 180.0f;
        const TooN::Vector<3, float> axis = TooN::makeVector(0.48f, -0.6f, 0.64f);  // unit length
        const TooN::Vector<3, float> shift = TooN::makeVector(0.6f, 0.0f, -0.8f);   // unit length
        return TooN::SE3<float>(TooN::SO3<float>::exp(angle * axis), 0.12f * shift) * truePose;
    }

    // Appends a point that is not found, with a measurement far from its projection.
    TrackingPoint* addPointNotFound(const TooN::Vector<3, float>& inCamera) {
        auto point = std::make_unique<TrackingPoint>();
        point->worldPos = truePose.inverse() * inCamera;
        point->pixFound = TooN::makeVector(5.0f, 470.0f);
        point->found = false;
        point->isInlier = true;
        points.push_back(point.get());
        owned.push_back(std::move(point));
        moved.push_back(false);
        return points.back();
    }

    static float rotationError(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
        return static_cast<float>(TooN::norm((a.get_rotation() * b.get_rotation().inverse()).ln()));
    }
    static float translationError(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
        return static_cast<float>(TooN::norm(a.get_translation() - b.get_translation()));
    }

    CameraModel_<float> camera;
    KeyFrame keyframe;
    TooN::SE3<float> truePose;
    std::vector<std::unique_ptr<TrackingPoint>> owned;
    std::vector<TrackingPoint*> points;
    std::vector<bool> moved;
};

}  // namespace keldra::test
