#include "engine/optimization/PseudoSE3Parameterization.h"

#include "engine/optimization/Rotation.h"
#include "tests/engine/support/ReferenceRotation.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <string>

namespace keldra {
namespace {

using test::Matrix3d;
using test::rodrigues;

double length(const float* w) { return std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]); }

// After an update: the shared matrix is R(delta) R(x) and is the rotation of the block just
// written, whose angle-axis vector is at most a half turn long.
void expectInStep(const float* x, const float* delta, const float* xNew, const float* shared) {
    const Matrix3d step = rodrigues(delta + 3);
    const Matrix3d current = rodrigues(x + 3);
    const Matrix3d written = rodrigues(xNew + 3);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            double product = 0;
            for (int m = 0; m < 3; ++m) {
                product += step[i][m] * current[m][j];
            }
            EXPECT_NEAR(shared[3 * i + j], product, 2e-6) << i << "," << j;
            EXPECT_NEAR(written[i][j], product, 2e-6) << i << "," << j;
        }
    }
    EXPECT_LE(length(xNew + 3), M_PI + 1e-6);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(xNew[i], x[i] + delta[i]);
    }
}

TEST(PseudoSE3Parameterization, UpdatesKeepTheSharedRotationInStepWithTheBlock) {
    struct Case {
        const char* name;
        float x[6];
        float delta[6];
    };
    const Case cases[] = {
        {"no step", {0.1f, -0.2f, 1.5f, 0.3f, -0.9f, 0.4f}, {0, 0, 0, 0, 0, 0}},
        {"small step", {0.1f, -0.2f, 1.5f, 0.3f, -0.9f, 0.4f}, {0.01f, 0.02f, -0.03f, 0.002f, -0.001f, 0.003f}},
        {"first-order step", {0, 0, 0, 0.3f, -0.9f, 0.4f}, {0, 0, 0, 1e-9f, -2e-9f, 3e-9f}},
        {"from the identity", {0, 0, 0, 0, 0, 0}, {1, 2, 3, 0.5f, 0.2f, -0.1f}},
        {"past a half turn", {0, 0, 0, 0, 2.5f, 0}, {0, 0, 0, 0, 1.5f, 0}},
        {"large step about another axis", {0.5f, 0, 0, 1.2f, 0.4f, -2.0f}, {0, 0, 0.5f, -2.8f, 0.3f, 0.9f}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float shared[9] = {};
        const PseudoSE3Parameterization rule(shared);
        float xNew[6];
        rule.parameterUpdate(c.x, c.delta, xNew);
        expectInStep(c.x, c.delta, xNew, shared);
    }
    EXPECT_EQ(PseudoSE3Parameterization::blockSize, 6);
}

// The rule reads the block, not the matrix: a run of steps, each applied to the block the last
// one wrote, leaves the matrix the rotation of the final block.
TEST(PseudoSE3Parameterization, ARunOfStepsStaysInStep) {
    std::mt19937 random(25);
    std::uniform_real_distribution<float> component(-0.4f, 0.4f);
    float x[6] = {0, 0, 2, 0.2f, 0.1f, -0.3f};
    float shared[9];
    AngleAxisToRotationMatrix(x + 3, MatrixAdapter<float, 3, 1>(shared));
    const PseudoSE3Parameterization rule(shared);
    for (int n = 0; n < 60; ++n) {
        SCOPED_TRACE("step " + std::to_string(n));
        float delta[6];
        for (float& d : delta) {
            d = component(random);
        }
        float xNew[6];
        rule.parameterUpdate(x, delta, xNew);
        expectInStep(x, delta, xNew, shared);
        std::copy(xNew, xNew + 6, x);
    }
}

TEST(PseudoSE3Parameterization, AZeroStepKeepsThePoseAndStoresItsRotation) {
    const float x[6] = {0.1f, -0.2f, 1.5f, 0.3f, -0.9f, 0.4f};
    const float zero[6] = {};
    float shared[9];
    const PseudoSE3Parameterization rule(shared);
    float xNew[6];
    rule.parameterUpdate(x, zero, xNew);
    float rotation[9];
    AngleAxisToRotationMatrix(x + 3, MatrixAdapter<float, 3, 1>(rotation));
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(shared[i], rotation[i]);  // the step's matrix is exactly I
    }
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(xNew[i], x[i], 1e-6f);  // the angle-axis vector is rebuilt from the matrix
    }
}

// A half turn has w = 0 in its quaternion; its angle is rebuilt as pi, about the same axis up to
// its sign (both are the same rotation).
TEST(PseudoSE3Parameterization, AHalfTurnKeepsItsAngle) {
    const float x[6] = {0, 0, 0, static_cast<float>(M_PI / 2), 0, 0};
    const float delta[6] = {0, 0, 0, static_cast<float>(M_PI / 2), 0, 0};
    float shared[9];
    const PseudoSE3Parameterization rule(shared);
    float xNew[6];
    rule.parameterUpdate(x, delta, xNew);
    EXPECT_NEAR(std::abs(xNew[3]), M_PI, 1e-6);
    EXPECT_NEAR(xNew[4], 0.0f, 1e-6f);
    EXPECT_NEAR(xNew[5], 0.0f, 1e-6f);
    EXPECT_NEAR(shared[4], -1.0f, 1e-6f);
    EXPECT_NEAR(shared[8], -1.0f, 1e-6f);
}

TEST(PseudoSE3Parameterization, WithoutASharedMatrixOnlyTheBlockIsWritten) {
    const PseudoSE3Parameterization rule;
    EXPECT_EQ(rule.rotation, nullptr);
    const float x[6] = {1, 2, 3, 0.1f, 0.2f, 0.3f};
    const float delta[6] = {0.5f, 0.5f, 0.5f, 0.3f, -0.1f, 0.2f};
    float xNew[6];
    rule.parameterUpdate(x, delta, xNew);
    float shared[9];
    const PseudoSE3Parameterization withMatrix(shared);
    float reference[6];
    withMatrix.parameterUpdate(x, delta, reference);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(xNew[i], reference[i]);
    }
}

}  // namespace
}  // namespace keldra
