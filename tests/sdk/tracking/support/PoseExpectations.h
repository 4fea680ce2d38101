#pragma once

// Matrix checks and engine records for the tracking layer's tests: matrices are compared
// element by element in storage (column-major) order, with room for the float rounding of
// rotations by whole degrees.

#include "common/math/Matrix4.h"
#include "engine/image_tracking/TargetState.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace ovrix::sdk::test {

inline void expectMatrixNear(const Matrix4& actual, const std::array<float, 16>& expected, float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i << " of " << actual;
    }
}

inline void expectMatrixNear(const Matrix4& actual, const Matrix4& expected, float tolerance = 1e-5f) {
    std::array<float, 16> values{};
    for (int i = 0; i < 16; ++i) {
        values[i] = expected[i];
    }
    expectMatrixNear(actual, values, tolerance);
}

inline std::array<float, 16> valuesOf(const Matrix4& matrix) {
    std::array<float, 16> values{};
    for (int i = 0; i < 16; ++i) {
        values[i] = matrix[i];
    }
    return values;
}

inline Matrix4 translation(float x, float y, float z) {
    return Matrix4().translate(x, y, z);
}

// An engine target state as an image tracker leaves it: pose relative to the camera, no camera
// pose of its own (the identity).
inline keldra::TargetState engineTarget(const std::string& name, const Matrix4& pose = Matrix4(),
                                        bool tracked = true) {
    keldra::TargetState state;
    state.poseMatrix = valuesOf(pose);
    state.externalPoseMatrix = valuesOf(Matrix4());
    state.isTracked = tracked;
    state.isValid = tracked;
    state.targetProperties.name = name;
    return state;
}

}  // namespace ovrix::sdk::test
