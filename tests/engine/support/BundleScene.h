#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "engine/optimization/ReprojectionError3DWithPoints.h"
#include "engine/optimization/Rotation.h"

#include <array>
#include <cstddef>
#include <random>
#include <vector>

namespace keldra::test {

// A small bundle-adjustment problem with known data: `cameraCount` cameras on an arc looking at
// `pointCount` points about 5 units ahead, every point seen by every camera, measurements with
// Gaussian pixel noise (so the optimum has a positive cost), and a start away from the truth:
// poses and points perturbed, camera 0 held fixed (it anchors the frame). With `band` > 0 a point
// is seen only by `band` consecutive cameras and lies about 5 units ahead of the middle one: a
// long row of cameras whose reduced camera system is block-banded.
struct BundleScene {
    static constexpr float kFocal = 500.0f;
    static constexpr float kCx = 320.0f;
    static constexpr float kCy = 240.0f;

    BundleScene(int cameraCount, int pointCount, float noisePixels, unsigned seed = 24, int band = 0)
        : band(band),
          poses(static_cast<std::size_t>(cameraCount)),
          rotations(static_cast<std::size_t>(cameraCount)),
          points(static_cast<std::size_t>(pointCount)) {
        camera.setupCameraWithParams(640, 480, {kFocal, kFocal, kCx, kCy}, DistortionMode::None);
        std::mt19937 random(seed);
        std::normal_distribution<double> noise(0.0, noisePixels);
        std::uniform_real_distribution<double> spread(-1.0, 1.0);
        std::uniform_real_distribution<double> nudge(-1.0, 1.0);

        std::vector<std::array<float, 6>> truePoses(poses.size());
        for (std::size_t i = 0; i < poses.size(); ++i) {
            const float a = 0.08f * static_cast<float>(i);
            truePoses[i] = {-0.4f * static_cast<float>(i), 0.05f * static_cast<float>(i), 0.1f * static_cast<float>(i),
                            0.01f * static_cast<float>(i), -a, 0.02f};
        }
        std::vector<std::array<float, 3>> truePoints(points.size());
        for (std::size_t j = 0; j < points.size(); ++j) {
            auto& X = truePoints[j];
            const float x = static_cast<float>(1.5 * spread(random));
            const float y = static_cast<float>(1.0 * spread(random));
            const float z = static_cast<float>(5.0 + 1.0 * spread(random));
            X = {x, y, z};
            if (band > 0) {
                // Drawn in the middle seeing camera's frame: X = R^T (Y - t).
                const auto& pose = truePoses[firstCamera(j) + static_cast<std::size_t>(band / 2)];
                float R[9];
                AngleAxisToRotationMatrix(pose.data() + 3, MatrixAdapter<float, 3, 1>(R));
                const std::array<float, 3> Y = X;
                for (int c = 0; c < 3; ++c) {
                    X[static_cast<std::size_t>(c)] = R[c] * (Y[0] - pose[0]) + R[3 + c] * (Y[1] - pose[1]) +
                                                     R[6 + c] * (Y[2] - pose[2]);
                }
            }
        }

        measurements.resize(poses.size() * points.size());
        for (std::size_t i = 0; i < poses.size(); ++i) {
            float R[9];
            AngleAxisToRotationMatrix(truePoses[i].data() + 3, MatrixAdapter<float, 3, 1>(R));
            for (std::size_t j = 0; j < points.size(); ++j) {
                double p[3];
                for (int r = 0; r < 3; ++r) {
                    p[r] = truePoses[i][static_cast<std::size_t>(r)];
                    for (int c = 0; c < 3; ++c) {
                        p[r] += double(R[3 * r + c]) * truePoints[j][static_cast<std::size_t>(c)];
                    }
                }
                measurements[i * points.size() + j] = {
                    static_cast<float>(kFocal * p[0] / p[2] + kCx + noise(random)),
                    static_cast<float>(kFocal * p[1] / p[2] + kCy + noise(random))};
            }
        }

        for (std::size_t i = 0; i < poses.size(); ++i) {
            poses[i] = truePoses[i];
            if (i > 0) {
                for (std::size_t k = 0; k < 3; ++k) {
                    poses[i][k] += static_cast<float>(0.05 * nudge(random));
                    poses[i][3 + k] += static_cast<float>(0.02 * nudge(random));
                }
            }
            AngleAxisToRotationMatrix(poses[i].data() + 3, MatrixAdapter<float, 3, 1>(rotations[i].data()));
        }
        for (std::size_t j = 0; j < points.size(); ++j) {
            for (std::size_t k = 0; k < 3; ++k) {
                points[j][k] = truePoints[j][k] + static_cast<float>(0.1 * nudge(random));
            }
        }
    }

    // The first camera that sees point j.
    std::size_t firstCamera(std::size_t j) const {
        return band > 0 ? j % (poses.size() - static_cast<std::size_t>(band) + 1) : 0;
    }
    // Whether camera i sees point j.
    bool sees(std::size_t i, std::size_t j) const {
        return band <= 0 || (i >= firstCamera(j) && i < firstCamera(j) + static_cast<std::size_t>(band));
    }

    // Observation of point j by camera i.
    const std::array<float, 2>& measurement(std::size_t i, std::size_t j) const {
        return measurements[i * points.size() + j];
    }

    // One term per observation over (pose i: 6, point j: 3), the poses' update rules, points in
    // group 0 and poses in group 1, camera 0 constant. The problem owns terms and rules.
    void fill(OptimizationProblem& problem) {
        for (std::size_t j = 0; j < points.size(); ++j) {
            for (std::size_t i = 0; i < poses.size(); ++i) {
                if (!sees(i, j)) {
                    continue;
                }
                auto* term = new ReprojectionError3DWithPoints();
                term->camera = &camera;
                term->measurement[0] = measurement(i, j)[0];
                term->measurement[1] = measurement(i, j)[1];
                term->principalPoint = &camera.projCenter[0];
                term->focalLength = &camera.focalLength[0];
                term->rotation = rotations[i].data();
                problem.addCostFunction(term, {poses[i].data(), points[j].data()}, {6, 3});
            }
        }
        for (std::size_t i = 0; i < poses.size(); ++i) {
            problem.setParameterUpdate(new PseudoSE3Parameterization(rotations[i].data()), poses[i].data());
            problem.addParameterToGroup(poses[i].data(), 1);
        }
        for (auto& point : points) {
            problem.addParameterToGroup(point.data(), 0);
        }
        for (ParameterStructure* block : problem.parameterBlocks) {
            if (block->values == poses[0].data()) {
                block->constant = true;
            }
        }
    }

    int band;
    CameraModel_<float> camera;
    std::vector<std::array<float, 6>> poses;      // translation, angle-axis
    std::vector<std::array<float, 9>> rotations;  // shared with the terms, row-major
    std::vector<std::array<float, 3>> points;
    std::vector<std::array<float, 2>> measurements;  // camera-major
};

}  // namespace keldra::test
