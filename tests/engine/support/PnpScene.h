#pragma once

// Synthetic perspective-n-point scenes: points inside a box in front of a 640 x 480 pinhole
// camera (focal length 500, principal point (320, 240)) and their exact projections.

#include "engine/foundation/OXRandGen.h"
#include "engine/geometry/EfficientPnP.h"

#include <TooN/so3.h>

#include <cmath>
#include <random>
#include <vector>

namespace keldra::test {

struct PnpScene {
    EfficientPnP::Matrix3 K = TooN::Data(500.0f, 0.0f, 320.0f, 0.0f, 500.0f, 240.0f, 0.0f, 0.0f, 1.0f);
    TooN::SO3<float> rotation;
    TooN::Vector<3, float> translation = TooN::Zeros;
    std::vector<EfficientPnP::Point3> points3D;
    std::vector<EfficientPnP::Point2> points2D;
    std::vector<float> weights;

    EfficientPnP::Point2 project(const EfficientPnP::Point3& world) const {
        const TooN::Vector<3, float> c = rotation * world + translation;
        return TooN::makeVector(K(0, 0) * c[0] / c[2] + K(0, 2), K(1, 1) * c[1] / c[2] + K(1, 2));
    }

    // R(row, column) of the true pose.
    float R(int row, int column) const { return rotation.get_matrix()(row, column); }

    // The angle (degrees) between the true rotation and the one a delivered pose stores as
    // its first three triples: the angle of M = R_true^T R, from both its sine (the skew part
    // of M) and its cosine, so that small angles keep their digits.
    double rotationError(const EfficientPnP::PoseMatrix& pose) const {
        double M[3][3] = {};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) {
                    M[r][c] += static_cast<double>(R(k, r)) * pose.get_data_ptr()[4 * k + c];
                }
            }
        }
        const double sine = 0.5 * std::sqrt((M[2][1] - M[1][2]) * (M[2][1] - M[1][2]) +
                                            (M[0][2] - M[2][0]) * (M[0][2] - M[2][0]) +
                                            (M[1][0] - M[0][1]) * (M[1][0] - M[0][1]));
        const double cosine = 0.5 * (M[0][0] + M[1][1] + M[2][2] - 1.0);
        return std::atan2(sine, cosine) * 180.0 / 3.14159265358979323846;
    }

    // The distance between the true translation and a delivered pose's, relative to the
    // true translation's length.
    double translationError(const EfficientPnP::PoseMatrix& pose) const {
        double distance2 = 0.0;
        double length2 = 0.0;
        for (int k = 0; k < 3; ++k) {
            const double d = pose.get_data_ptr()[12 + k] - translation[k];
            distance2 += d * d;
            length2 += static_cast<double>(translation[k]) * translation[k];
        }
        return std::sqrt(distance2 / length2);
    }
};

// Three numbers, drawn one statement each, last component first: drawn as a call's arguments,
// their order (and so every scene) would be each compiler's choice.
inline TooN::Vector<3, float> drawLastFirst(std::uniform_real_distribution<float>& unit, std::mt19937& random) {
    const float z = unit(random);
    const float y = unit(random);
    const float x = unit(random);
    return TooN::makeVector(x, y, z);
}

// `count` points spread over a 2 x 2 x 2 box (or a 2 x 2 square at z = 0 when `planar`), seen
// by a camera turned by a random rotation and placed 6 units from the box centre.
inline PnpScene makePnpScene(int count, unsigned seed, bool planar = false) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    PnpScene scene;
    scene.rotation = TooN::SO3<float>(0.6f * drawLastFirst(unit, random));
    const TooN::Vector<3, float> shift = drawLastFirst(unit, random);
    scene.translation = TooN::makeVector(0.5f * shift[0], 0.5f * shift[1], 6.0f + shift[2]);
    for (int i = 0; i < count; ++i) {
        const float z = planar ? 0.0f : unit(random);
        const float y = unit(random);
        const float x = unit(random);
        const EfficientPnP::Point3 world = TooN::makeVector(x, y, z);
        scene.points3D.push_back(world);
        scene.points2D.push_back(scene.project(world));
        scene.weights.push_back(0.1f);
    }
    return scene;
}

// A cylinder target as its recognition sees it: 250 points on the front of a cylinder of radius
// 0.1 (angles within 1 radian of the camera, heights within 0.15), 0.6 in front of the camera
// and turned a little, their projections exact to single-precision rounding except every tenth,
// moved 40 to 75 pixels right and 30 down. `truth` flags the exact ones.
inline PnpScene makeCylinderScene(unsigned seed, std::vector<bool>& truth) {
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> angle(-1.0f, 1.0f);
    std::uniform_real_distribution<float> height(-0.15f, 0.15f);
    PnpScene scene;
    scene.rotation = TooN::SO3<float>(TooN::makeVector(0.2f, -0.1f, 0.05f));
    scene.translation = TooN::makeVector(0.02f, -0.01f, 0.6f);
    truth.clear();
    for (int i = 0; i < 250; ++i) {
        const float theta = angle(random);
        const float y = height(random);
        const EfficientPnP::Point3 world = TooN::makeVector(0.1f * std::sin(theta), y, -0.1f * std::cos(theta));
        EfficientPnP::Point2 image = scene.project(world);
        truth.push_back(i % 10 != 0);
        if (!truth.back()) {
            image += TooN::makeVector(40.0f + 5.0f * static_cast<float>(i % 8), 30.0f);
        }
        scene.points3D.push_back(world);
        scene.points2D.push_back(image);
        scene.weights.push_back(1.0f);
    }
    return scene;
}

// What the cylinder recognition's robust estimate over the scene reports, its samples drawn
// after the shared random source is seeded with `draws`.
struct RansacEstimate {
    EfficientPnP::PoseMatrix pose;
    std::vector<bool> inliers;
    int count = 0;
    float threshold = 0.0f;
};

inline RansacEstimate cylinderRecognitionEstimate(const PnpScene& scene, unsigned draws) {
    EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
    pnp.setRansacParameters(0.99f, 8, 300, 8, 0.02f, 5.991f, false, false);
    OXRandGen::seed(draws);
    RansacEstimate result;
    result.pose = pnp.iterateWithACRansac(result.inliers, result.count, result.threshold);
    return result;
}

// The same scene in another world frame: every world point becomes Q Xw + offset and the
// camera follows, so the images stay as they are.
inline void turnWorld(PnpScene& scene, const TooN::SO3<float>& Q, const TooN::Vector<3, float>& offset) {
    for (auto& point : scene.points3D) {
        point = Q * point + offset;
    }
    scene.rotation = scene.rotation * Q.inverse();
    scene.translation = scene.translation - scene.rotation * offset;
}

// Moves every image point by Gaussian noise of `sigma` pixels in each direction.
inline void addImageNoise(PnpScene& scene, float sigma, unsigned seed) {
    std::mt19937 random(seed);
    std::normal_distribution<float> noise(0.0f, sigma);
    for (auto& point : scene.points2D) {
        point[0] += noise(random);
        point[1] += noise(random);
    }
}

// A 5 x 5 grid of spacing 0.5 on the plane z = 0 turned by the rotation vector
// (0.4, -0.7, 0.3), seen square on by a camera (f = 800, c = (320, 240)) 6 units away: its R is
// the inverse of that turn and t = (0, 0, 6).
inline PnpScene makeGridScene() {
    PnpScene scene;
    scene.K = TooN::Data(800.0f, 0.0f, 320.0f, 0.0f, 800.0f, 240.0f, 0.0f, 0.0f, 1.0f);
    const TooN::SO3<float> turn(TooN::makeVector(0.4f, -0.7f, 0.3f));
    scene.rotation = turn.inverse();
    scene.translation = TooN::makeVector(0.0f, 0.0f, 6.0f);
    for (int row = -2; row <= 2; ++row) {
        for (int column = -2; column <= 2; ++column) {
            const EfficientPnP::Point3 world =
                turn * TooN::makeVector(0.5f * static_cast<float>(column), 0.5f * static_cast<float>(row), 0.0f);
            scene.points3D.push_back(world);
            scene.points2D.push_back(scene.project(world));
            scene.weights.push_back(1.0f);
        }
    }
    return scene;
}

// A planar scene of the kinds the estimator must solve: the grid above, or `count` points on
// the square z = 0 (`turnedPlane` false) or on that square moved into a turned world frame.
struct PlanarSceneCase {
    const char* name;
    int count;  // 0: the grid
    bool turnedPlane;
};

// Moves the scene into a world frame turned by up to 2 radians about each axis and shifted by
// up to 3 units along each.
inline void turnWorldRandomly(PnpScene& scene, unsigned seed) {
    std::mt19937 random(seed + 1000);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const TooN::Vector<3, float> shift = 3.0f * drawLastFirst(unit, random);
    const TooN::Vector<3, float> turn = 2.0f * drawLastFirst(unit, random);
    turnWorld(scene, TooN::SO3<float>(turn), shift);
}

inline PnpScene makePlanarScene(const PlanarSceneCase& c, unsigned seed) {
    if (c.count == 0) {
        return makeGridScene();
    }
    PnpScene scene = makePnpScene(c.count, seed, true);
    if (c.turnedPlane) {
        turnWorldRandomly(scene, seed);
    }
    return scene;
}

// `count` points in a 2 x 2 x 2 `depth` box, in a randomly turned world frame.
inline PnpScene makeThinScene(int count, unsigned seed, float depth) {
    PnpScene scene = makePnpScene(count, seed);
    for (std::size_t i = 0; i < scene.points3D.size(); ++i) {
        scene.points3D[i][2] *= depth;
        scene.points2D[i] = scene.project(scene.points3D[i]);
    }
    turnWorldRandomly(scene, seed);
    return scene;
}

inline const std::vector<PlanarSceneCase>& planarSceneCases() {
    static const std::vector<PlanarSceneCase> cases = {
        {"5 x 5 grid", 0, true},
        {"4 points on z = 0", 4, false},
        {"6 points on z = 0", 6, false},
        {"25 points on z = 0", 25, false},
        {"100 points on z = 0", 100, false},
        {"4 points, turned plane", 4, true},
        {"6 points, turned plane", 6, true},
        {"25 points, turned plane", 25, true},
        {"100 points, turned plane", 100, true},
    };
    return cases;
}

}  // namespace keldra::test
