#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "engine/optimization/ReprojectionError3D2D.h"
#include "engine/optimization/Rotation.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace keldra::test {

// A camera pose seen by points with known 3-D positions, for pose-only estimation: a pinhole
// camera (fx 520, fy 500, centre (320, 240)), the true pose (translation, angle-axis), points
// 2.5 to 6 in front of the camera spread over the image, their exact measurements, and the
// listed points' measurements moved 60 to 120 pixels off (gross outliers).
struct PoseScene {
    static constexpr float kTruePose[6] = {0.12f, -0.08f, 0.35f, 0.06f, -0.11f, 0.04f};

    PoseScene(int count, const std::vector<int>& outliers, unsigned seed = 24)
        : points(3 * static_cast<std::size_t>(count)),
          measurements(2 * static_cast<std::size_t>(count)),
          isOutlier(static_cast<std::size_t>(count), false) {
        camera.setupCameraWithParams(640, 480, {520.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
        float trueRotation[9];
        AngleAxisToRotationMatrix(kTruePose + 3, MatrixAdapter<float, 3, 1>(trueRotation));
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> lateral(-0.5, 0.5);
        std::uniform_real_distribution<double> depth(2.5, 6.0);
        std::uniform_real_distribution<double> offset(60.0, 120.0);
        std::uniform_int_distribution<int> sign(0, 1);
        for (int i = 0; i < count; ++i) {
            const double z = depth(random);
            const double xn = lateral(random);
            const double yn = 0.8 * lateral(random);
            const double inCamera[3] = {xn * z, yn * z, z};
            // X = R^T (p - t)
            for (int r = 0; r < 3; ++r) {
                double x = 0.0;
                for (int c = 0; c < 3; ++c) {
                    x += double(trueRotation[3 * c + r]) * (inCamera[c] - double(kTruePose[c]));
                }
                points[3 * static_cast<std::size_t>(i) + static_cast<std::size_t>(r)] = static_cast<float>(x);
            }
            // The measurement is the projection of the stored (float) point.
            const float* X = &points[3 * static_cast<std::size_t>(i)];
            double p[3];
            for (int r = 0; r < 3; ++r) {
                p[r] = double(kTruePose[r]);
                for (int c = 0; c < 3; ++c) {
                    p[r] += double(trueRotation[3 * r + c]) * double(X[c]);
                }
            }
            measurements[2 * static_cast<std::size_t>(i)] = static_cast<float>(520.0 * p[0] / p[2] + 320.0);
            measurements[2 * static_cast<std::size_t>(i) + 1] = static_cast<float>(500.0 * p[1] / p[2] + 240.0);
        }
        for (const int i : outliers) {
            isOutlier[static_cast<std::size_t>(i)] = true;
            for (int axis = 0; axis < 2; ++axis) {
                const double size = offset(random);
                const double moved = size * (sign(random) == 0 ? -1.0 : 1.0);
                measurements[2 * static_cast<std::size_t>(i) + static_cast<std::size_t>(axis)] += static_cast<float>(moved);
            }
        }
        startAt(kTruePose);
    }

    // Moves the measurements of the points not counted as outliers by Gaussian noise of `sigma`
    // pixels along each image axis.
    void addNoise(float sigma, unsigned seed) {
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, sigma);
        for (std::size_t i = 0; i < isOutlier.size(); ++i) {
            for (std::size_t axis = 0; axis < 2; ++axis) {
                const double moved = noise(random);
                if (!isOutlier[i]) {
                    measurements[2 * i + axis] += static_cast<float>(moved);
                }
            }
        }
    }

    // Moves the listed points' measurements `minPixels` to `maxPixels` off their projections in
    // a random direction and counts them as outliers: placed just beyond a loss threshold, only
    // their residuals tell them from noisy inliers.
    void moveOff(const std::vector<int>& which, float minPixels, float maxPixels, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> distance(minPixels, maxPixels);
        std::uniform_real_distribution<double> direction(-3.14159265358979323846, 3.14159265358979323846);
        for (const int i : which) {
            const auto k = static_cast<std::size_t>(i);
            isOutlier[k] = true;
            const double d = distance(random);
            const double a = direction(random);
            measurements[2 * k] += static_cast<float>(d * std::cos(a));
            measurements[2 * k + 1] += static_cast<float>(d * std::sin(a));
        }
    }

    // Sets the pose block and the shared rotation matrix to `start`.
    void startAt(const float* start) {
        for (int i = 0; i < 6; ++i) {
            pose[i] = start[i];
        }
        AngleAxisToRotationMatrix(pose + 3, MatrixAdapter<float, 3, 1>(rotation));
    }

    // The true pose moved by a small rotation and translation.
    std::array<float, 6> perturbedStart() const {
        const float moved[6] = {0.05f, 0.04f, -0.06f, 0.03f, -0.04f, 0.05f};
        std::array<float, 6> start{};
        for (int i = 0; i < 6; ++i) {
            start[static_cast<std::size_t>(i)] = kTruePose[i] + moved[i];
        }
        return start;
    }

    // One pose-only term per point over the pose block, with the pose's update rule (the problem
    // owns both). With a robust `type`, every term joins loss group 0 with `sigma` and the
    // threshold 1.2 sigma, as pose estimation sets it up.
    void fill(OptimizationProblem& problem, EstimatorType type = EstimatorType::NoLoss, float sigma = 2.0f) {
        const bool robust = type != EstimatorType::NoLoss;
        if (robust) {
            problem.LossFunctionForSigma(type, sigma, 1.2f * sigma);
            problem.lossGroupCostCounts.assign(1, 0);
        }
        const std::size_t count = isOutlier.size();
        for (std::size_t i = 0; i < count; ++i) {
            auto* term = new ReprojectionError3D2D();
            term->camera = &camera;
            term->scale = scale;
            term->measurement = &measurements[2 * i];
            term->point = &points[3 * i];
            term->principalPoint = &camera.projCenter[0];
            term->focalLength = &camera.focalLength[0];
            term->rotation = rotation;
            if (robust) {
                term->lossType = type;
                term->lossScale = sigma;
                term->lossScaleSquared = sigma * sigma;
                term->lossGroup = 0;
                ++problem.lossGroupCostCounts[0];
            }
            problem.addCostFunction(term, {pose}, {6});
        }
        problem.setParameterUpdate(new PseudoSE3Parameterization(rotation), pose);
    }

    // Largest difference between the block's pose and the true one: translation entries and
    // rotation-matrix entries.
    float poseError() const {
        float estimated[9];
        float truth[9];
        AngleAxisToRotationMatrix(pose + 3, MatrixAdapter<float, 3, 1>(estimated));
        AngleAxisToRotationMatrix(kTruePose + 3, MatrixAdapter<float, 3, 1>(truth));
        float error = 0.0f;
        for (int i = 0; i < 3; ++i) {
            error = std::max(error, std::abs(pose[i] - kTruePose[i]));
        }
        for (int i = 0; i < 9; ++i) {
            error = std::max(error, std::abs(estimated[i] - truth[i]));
        }
        return error;
    }

    // Angle (radians) of the turn between the block's rotation and the true one.
    double rotationError() const {
        float estimated[9];
        float truth[9];
        AngleAxisToRotationMatrix(pose + 3, MatrixAdapter<float, 3, 1>(estimated));
        AngleAxisToRotationMatrix(kTruePose + 3, MatrixAdapter<float, 3, 1>(truth));
        // M = R_true^T R; the angle from its skew part and its trace keeps small angles' digits.
        double M[3][3] = {};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 3; ++k) {
                    M[r][c] += double(truth[3 * k + r]) * double(estimated[3 * k + c]);
                }
            }
        }
        const double sine = 0.5 * std::sqrt((M[2][1] - M[1][2]) * (M[2][1] - M[1][2]) +
                                            (M[0][2] - M[2][0]) * (M[0][2] - M[2][0]) +
                                            (M[1][0] - M[0][1]) * (M[1][0] - M[0][1]));
        const double cosine = 0.5 * (M[0][0] + M[1][1] + M[2][2] - 1.0);
        return std::atan2(sine, cosine);
    }

    // Distance between the block's translation and the true one.
    double translationError() const {
        double squared = 0.0;
        for (int i = 0; i < 3; ++i) {
            const double d = double(pose[i]) - double(kTruePose[i]);
            squared += d * d;
        }
        return std::sqrt(squared);
    }

    CameraModel_<float> camera;
    float pose[6];
    float rotation[9];
    float scale[2] = {1.0f, 1.0f};
    std::vector<float> points;        // 3 per point, world coordinates
    std::vector<float> measurements;  // 2 per point, pixels
    std::vector<bool> isOutlier;
};

}  // namespace keldra::test
