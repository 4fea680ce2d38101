#pragma once

// Frames and two-view scenes for the descriptor-trail initialisers, with the VGA camera of the
// localizer's scenes (f = 500, principal point (320, 240), 640 x 480):
//   - trail frames: interest points in the given order with one 32-byte descriptor row each;
//   - two-view trails: 3-D points seen from the first camera (identity pose) and a second one,
//     as trails whose pixel positions carry noise and are truncated as followed trails are, some
//     of them outliers whose second position is anywhere in the image.

#include "engine/image_tracking/InitResult.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cmath>
#include <random>
#include <vector>

namespace keldra::test {

struct TrailPoint {
    float x;
    float y;
    int level;
    Descriptor descriptor;
};

// A frame of the VGA camera with a black level-0 image, `points` as its interest points and their
// descriptors as the rows of its descriptor layer.
inline KeyFrame trailFrame(const std::vector<TrailPoint>& points) {
    KeyFrame frame;
    frame.setCameraModel(vgaCamera());
    frame->levels[0].image = Image<unsigned char>(640, 480, nullptr, FrameColorSpace::Grey);
    frame->levels[0].scaleFactors = TooN::makeVector(1.0f, 1.0f);
    std::vector<unsigned char> rows;
    for (const TrailPoint& p : points) {
        InterestPoint point;
        point.coordsPixel = TooN::makeVector(p.x, p.y);
        point.level = p.level;
        point.response = 1.0;
        frame->interestPoints.push_back(point);
        rows.insert(rows.end(), p.descriptor.begin(), p.descriptor.end());
    }
    frame->descriptors = Layer<unsigned char>(32, static_cast<int>(points.size()), rows.data(), FrameColorSpace::Grey);
    return frame;
}

// `count` level-0 points 30 pixels apart, row by row from (20, 20), with random descriptors.
inline std::vector<TrailPoint> gridPoints(int count, std::mt19937& random) {
    std::vector<TrailPoint> points;
    for (int i = 0; i < count; ++i) {
        points.push_back({20.0f + 30.0f * static_cast<float>(i % 20), 20.0f + 30.0f * static_cast<float>(i / 20), 0,
                          randomDescriptor(random)});
    }
    return points;
}

// The angle (radians) between two translations' directions.
inline float directionAngle(const TooN::Vector<3, float>& a, const TooN::Vector<3, float>& b) {
    const float cosine = (a * b) / std::sqrt((a * a) * (b * b));
    return std::acos(std::max(-1.0f, std::min(1.0f, cosine)));
}

struct TwoViewTrails {
    TooN::SE3<float> pose;  // first-camera to second-camera coordinates
    std::vector<Point3> points;
    std::vector<SlamTrail> trails;
    std::vector<bool> outlier;
};

// Trails of the points both cameras see: pixel positions with Gaussian noise of `noise` pixels,
// truncated, and unprojected; a share `outliers` of the trails end anywhere in the second image.
inline TwoViewTrails makeTwoViewTrails(const std::vector<Point3>& points, const TooN::SE3<float>& pose, float noise,
                                       float outliers, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> jitter(0.0f, noise);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    std::uniform_real_distribution<float> anyX(0.0f, 639.0f);
    std::uniform_real_distribution<float> anyY(0.0f, 479.0f);
    std::uniform_int_distribution<int> distance(5, 35);
    const CameraModel_<float> camera = vgaCamera();
    TwoViewTrails scene;
    scene.pose = pose;
    for (const Point3& X : points) {
        TooN::Vector<2, float> first;
        TooN::Vector<2, float> second;
        if (!projectTo(camera, TooN::SE3<float>(), X, first) || !projectTo(camera, pose, X, second)) {
            continue;
        }
        const bool isOutlier = share(random) < outliers;
        // One draw after the other: the order of a call's arguments is the compiler's choice.
        const float jx1 = jitter(random);
        first += TooN::makeVector(jx1, jitter(random));
        const float x2 = isOutlier ? anyX(random) : second[0] + jitter(random);
        second = TooN::makeVector(x2, isOutlier ? anyY(random) : second[1] + jitter(random));
        SlamTrail trail;
        trail.firstPosition = Point2d_<int>(static_cast<int>(first[0]), static_cast<int>(first[1]));
        trail.currentPosition = Point2d_<int>(static_cast<int>(second[0]), static_cast<int>(second[1]));
        TooN::Vector<2, float> u;
        camera.unprojectPt(TooN::makeVector(static_cast<float>(trail.firstPosition.x),
                                            static_cast<float>(trail.firstPosition.y)),
                           u);
        trail.firstNormalized = Point2d_<float>(u[0], u[1]);
        camera.unprojectPt(TooN::makeVector(static_cast<float>(trail.currentPosition.x),
                                            static_cast<float>(trail.currentPosition.y)),
                           u);
        trail.currentNormalized = Point2d_<float>(u[0], u[1]);
        trail.firstIndex = static_cast<int>(scene.trails.size());
        trail.firstLevel = trail.level = trail.currentLevel = 0;
        trail.matchDistance = distance(random);
        trail.tracked = true;
        scene.trails.push_back(trail);
        scene.points.push_back(X);
        scene.outlier.push_back(isOutlier);
    }
    return scene;
}

// `count` points of the box [-3, 3]^2 x [2, 8].
inline std::vector<Point3> twoViewBox(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> side(-3.0f, 3.0f);
    std::uniform_real_distribution<float> depth(2.0f, 8.0f);
    std::vector<Point3> points;
    for (int i = 0; i < count; ++i) {
        const float x = side(random);
        const float y = side(random);
        points.push_back(TooN::makeVector(x, y, depth(random)));
    }
    return points;
}

// `count` points of the tilted plane z = 5 + 0.4 x + 0.3 y in front of the first camera.
inline std::vector<Point3> tiltedPlanePoints(int count, unsigned seed) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> side(-2.0f, 2.0f);
    std::vector<Point3> points;
    for (int i = 0; i < count; ++i) {
        const float x = side(random);
        const float y = side(random);
        points.push_back(TooN::makeVector(x, y, 5.0f + 0.4f * x + 0.3f * y));
    }
    return points;
}

// The data tryInitStereo builds from the trails (all of them tracked), its estimation set as
// tryInitStereo sets it for VGA frames.
inline SlamDescriptorInitializer::StereoInitData stereoDataOf(const std::vector<SlamTrail>& trails) {
    SlamDescriptorInitializer::StereoInitData data;
    for (const SlamTrail& trail : trails) {
        data.points1.emplace_back(static_cast<float>(trail.firstPosition.x), static_cast<float>(trail.firstPosition.y));
        data.points2.emplace_back(static_cast<float>(trail.currentPosition.x), static_cast<float>(trail.currentPosition.y));
        data.pairWeights.emplace_back(1.0f, 1.0f);
        data.matchDistances.push_back(static_cast<float>(trail.matchDistance));
        data.normalized1.push_back(trail.firstNormalized);
        data.normalized2.push_back(trail.currentNormalized);
    }
    data.poseConfig.iterations = 3000;
    data.poseConfig.threshold = 3.841;
    data.poseConfig.useProsac = true;
    data.poseConfig.cameraImageWidth = data.poseConfig.referenceWidth = 640;
    data.poseConfig.cameraImageHeight = data.poseConfig.referenceHeight = 480;
    data.poseConfig.metadata =
        ovrix::sdk::ColorCameraFrameMetadata(vgaCamera().angle, ovrix::sdk::Size<int>{640, 480},
                                             ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::Rgb, 1);
    return data;
}

// Both keyframes of the initializer's result: VGA frames without points, the first at the
// identity pose.
inline void giveTwoViewFrames(SlamDescriptorInitializer& initializer) {
    initializer.result.firstKeyFrame = trailFrame({});
    initializer.result.secondKeyFrame = trailFrame({});
}

}  // namespace keldra::test
