#pragma once

// Exact synthetic eyes for the eye calibration: the eye of a stereoscopic display is a pinhole
// camera at a known pose relative to the tracking camera, and in each step the user holds the
// target fronto-parallel to the eye at the distance where its corners fall exactly on the
// rectangle drawn centred on the screen. The eye's own focal length and principal point are the
// display's virtual camera's unless an eye is given offsets from them.

#include "engine/geometry/CalibrationData.h"
#include "tests/engine/support/ReferenceRotation.h"

#include <array>
#include <cmath>
#include <memory>

namespace keldra::test {

// The angle-axis vector of a turn by `degrees` about the axis (x, y, z).
inline std::array<double, 3> degreesAbout(double degrees, double x, double y, double z) {
    const double angle = degrees * M_PI / 180.0 / std::sqrt(x * x + y * y + z * z);
    return {x * angle, y * angle, z * angle};
}

struct SyntheticEye {
    float fieldOfView;  // degrees, diagonal
    int width;
    int height;
    // The eye's pose: a tracking-camera point X is R X + t in the eye, R of this angle-axis
    // vector (radians).
    std::array<double, 3> rotation;
    std::array<double, 3> translation;
    // The eye's focal length, principal point x and y minus the virtual camera's, in pixels.
    std::array<double, 3> intrinsicsOffset{};

    // The virtual camera's focal length in pixels.
    double virtualFocal() const {
        const double diagonal = std::hypot(static_cast<double>(width), static_cast<double>(height));
        return 0.5 * diagonal / std::tan(fieldOfView * M_PI / 360.0);
    }
    // The eye's own intrinsics.
    double focal() const { return virtualFocal() + intrinsicsOffset[0]; }
    double centerX() const { return 0.5 * width + intrinsicsOffset[1]; }
    double centerY() const { return 0.5 * height + intrinsicsOffset[2]; }

    // The eye matrix column by column: R in the upper-left block, t in the last column.
    std::array<double, 16> eyeMatrix() const {
        const Matrix3d R = rodrigues(rotation);
        std::array<double, 16> m{};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                m[static_cast<std::size_t>(4 * c + r)] = R[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)];
            }
            m[static_cast<std::size_t>(12 + r)] = translation[static_cast<std::size_t>(r)];
        }
        m[15] = 1.0;
        return m;
    }

    // The target's pose in the tracking camera, row by row, when its model rectangle (1.0 x 0.75,
    // one unit along the target's z from its origin) lies fronto-parallel to the eye where it
    // covers the rectangle `rectangleHeight` pixels high centred on the screen: the inverse eye
    // pose applied to a shift to the rectangle's centre, less one unit along z.
    std::array<double, 16> targetMatrix(double rectangleHeight) const {
        const double distance = 0.75 * focal() / rectangleHeight;
        const double centre[3] = {(0.5 * width - centerX()) * distance / focal(),
                                  (0.5 * height - centerY()) * distance / focal(), distance - 1.0};
        const Matrix3d R = rodrigues(rotation);
        const double origin[3] = {centre[0] - translation[0], centre[1] - translation[1], centre[2] - translation[2]};
        std::array<double, 16> m{};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) {
                m[4 * r + c] = R[c][r];  // R transposed
                m[4 * r + 3] += R[c][r] * origin[c];
            }
        }
        m[15] = 1.0;
        return m;
    }

    // A calibration step of this eye with a rectangle `rectangleHeight` pixels high.
    std::unique_ptr<CalibrationData> step(int rectangleHeight) const {
        auto data = std::make_unique<CalibrationData>();
        data->targetMatrix = targetMatrix(rectangleHeight);
        data->targetHeight = rectangleHeight;
        return data;
    }
};

}  // namespace keldra::test
