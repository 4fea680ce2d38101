#include "engine/optimization/Rotation.h"
#include "tests/engine/support/ReferenceRotation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <string>
#include <cmath>
#include <random>

namespace keldra {
namespace {

using test::Matrix3d;
using test::rodrigues;

struct BranchCase {
    const char* name;
    std::array<float, 3> w;
    std::array<float, 4> quaternion;  // (w, x, y, z)
};

// Identity, a half turn about x (trace -1), and the first-order branch near zero.
const BranchCase kBranches[] = {
    {"identity", {0, 0, 0}, {1, 0, 0, 0}},
    {"pi about x", {static_cast<float>(M_PI), 0, 0}, {0, 1, 0, 0}},
    {"first order near zero", {1e-9f, -2e-9f, 3e-9f}, {1, 0.5e-9f, -1e-9f, 1.5e-9f}},
    {"general", {0.3f, -0.9f, 0.4f}, {}},
};

TEST(Rotation, BranchesGiveTheRotationAndItsQuaternion) {
    for (const BranchCase& c : kBranches) {
        SCOPED_TRACE(c.name);
        const Matrix3d expected = rodrigues({c.w[0], c.w[1], c.w[2]});
        float rowMajor[9];
        float columnMajor[9];
        AngleAxisToRotationMatrix(c.w.data(), MatrixAdapter<float, 3, 1>(rowMajor));
        AngleAxisToRotationMatrix(c.w.data(), MatrixAdapter<float, 1, 3>(columnMajor));
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                EXPECT_NEAR(rowMajor[3 * i + j], expected[i][j], 1e-6);
                EXPECT_EQ(columnMajor[i + 3 * j], rowMajor[3 * i + j]);
            }
        }

        float q[4];
        RotationMatrixToQuaternion(MatrixAdapter<const float, 3, 1>(rowMajor), q);
        std::array<float, 4> expectedQ = c.quaternion;
        if (std::string(c.name) == "general") {
            const double t = std::sqrt(0.3 * 0.3 + 0.9 * 0.9 + 0.4 * 0.4);
            expectedQ = {static_cast<float>(std::cos(t / 2)), static_cast<float>(std::sin(t / 2) * 0.3 / t),
                         static_cast<float>(std::sin(t / 2) * -0.9 / t), static_cast<float>(std::sin(t / 2) * 0.4 / t)};
        }
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(q[k], expectedQ[static_cast<std::size_t>(k)], 1e-6) << "component " << k;
        }

        const float p[3] = {0.7f, -1.3f, 2.1f};
        float rotated[3];
        AngleAxisRotatePoint(c.w.data(), p, rotated);
        for (int i = 0; i < 3; ++i) {
            const double reference = expected[i][0] * p[0] + expected[i][1] * p[1] + expected[i][2] * p[2];
            EXPECT_NEAR(rotated[i], reference, 2e-6);
        }
    }
}

// The float, row-major instance the pose terms and their update rule use, over axes and angles
// from the first-order range (squared angle at most 2^-52, where it writes I + [w]x exactly) to a
// half turn.
TEST(Rotation, RowMajorFloatMatrixIsRodriguesOverAxesAndAngles) {
    const std::array<double, 3> axes[] = {
        {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {1, 1, 1}, {0.3, -0.9, 0.4}, {-0.05, 0.2, -1},
    };
    const double angles[] = {1e-9, 1.4e-8, 1e-7, 1e-3, 0.1, 1.0, M_PI / 2, 3.0, M_PI};
    for (const auto& axis : axes) {
        const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        for (const double angle : angles) {
            SCOPED_TRACE("axis (" + std::to_string(axis[0]) + ", " + std::to_string(axis[1]) + ", " +
                         std::to_string(axis[2]) + "), angle " + std::to_string(angle));
            const float w[3] = {static_cast<float>(axis[0] / length * angle),
                                static_cast<float>(axis[1] / length * angle),
                                static_cast<float>(axis[2] / length * angle)};
            float r[9];
            AngleAxisToRotationMatrix(w, MatrixAdapter<float, 3, 1>(r));
            const Matrix3d expected = rodrigues({w[0], w[1], w[2]});
            for (int i = 0; i < 3; ++i) {
                for (int j = 0; j < 3; ++j) {
                    EXPECT_NEAR(r[3 * i + j], expected[i][j], 1e-6) << i << "," << j;
                }
            }
            const float squared = w[0] * w[0] + w[1] * w[1] + w[2] * w[2];
            if (squared <= std::ldexp(1.0f, -52)) {
                const float firstOrder[9] = {1, -w[2], w[1], w[2], 1, -w[0], -w[1], w[0], 1};
                for (int k = 0; k < 9; ++k) {
                    EXPECT_EQ(r[k], firstOrder[k]) << "element " << k;
                }
            }
        }
    }
}

TEST(Rotation, FirstOrderBranchUpToAndIncludingTwoToTheMinus52) {
    // The threshold on the value, in both precisions.
    const float threshold = std::ldexp(1.0f, -52);
    EXPECT_TRUE(rotation_detail::isSmallAngle(threshold));
    EXPECT_FALSE(rotation_detail::isSmallAngle(std::nextafter(threshold, 1.0f)));
    EXPECT_TRUE(rotation_detail::isSmallAngle(Jet<float, 2>(threshold)));

    // In double the two branches differ visibly: cos of the angle is just below 1.
    const double atThreshold[3] = {0, 0, std::ldexp(1.0, -26)};  // squared length exactly 2^-52
    const double above[3] = {0, 0, 1.01 * std::ldexp(1.0, -26)};
    double firstOrder[9];
    double trigonometric[9];
    AngleAxisToRotationMatrix(atThreshold, MatrixAdapter<double, 3, 1>(firstOrder));
    AngleAxisToRotationMatrix(above, MatrixAdapter<double, 3, 1>(trigonometric));
    EXPECT_EQ(firstOrder[0], 1.0);
    EXPECT_EQ(firstOrder[3], atThreshold[2]);  // R(1, 0) = w2
    EXPECT_LT(trigonometric[0], 1.0);
}

TEST(Rotation, RotatingAtZeroHasTheCrossProductDerivative) {
    // At w = 0 the first-order form p + w x p applies: d(w x p)/dw = -[p]x.
    using J = Jet<float, 3>;
    const J w[3] = {J(0.0f, 0), J(0.0f, 1), J(0.0f, 2)};
    const J p[3] = {J(1.0f), J(2.0f), J(3.0f)};
    J out[3];
    AngleAxisRotatePoint(w, p, out);
    const float expected[3][3] = {{0, 3, -2}, {-3, 0, 1}, {2, -1, 0}};  // -[p]x
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].value, p[i].value);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(out[i].derivatives[static_cast<std::size_t>(k)], expected[i][k]) << i << "," << k;
        }
    }
}

TEST(Rotation, QuaternionPicksTheLargestDiagonalWithTiesToTheLowerIndex) {
    struct Case {
        const char* name;
        float r[9];  // row-major
        std::array<float, 4> q;
    };
    const float h = std::sqrt(2.0f);
    const Case cases[] = {
        {"half turn about z, i = 2", {-1, 0, 0, 0, -1, 0, 0, 0, 1}, {0, 0, 0, 1}},
        {"half turn about y, i = 1", {-1, 0, 0, 0, 1, 0, 0, 0, -1}, {0, 0, 1, 0}},
        // Not a rotation: R(0,0) = R(1,1) and R(2,2) smaller keeps i = 0; t = sqrt(2).
        {"tie keeps index 0", {0.2f, 0, 0, 0, 0.2f, 0, 0, 0, -1}, {0, 0.5f * h, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        float r[9];
        std::copy(std::begin(c.r), std::end(c.r), r);
        float q[4];
        // A writable view passes as the read-only one.
        RotationMatrixToQuaternion<float, 3, 1>(MatrixAdapter<float, 3, 1>(r), q);
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(q[k], c.q[static_cast<std::size_t>(k)], 1e-6f) << "component " << k;
        }
    }
}

TEST(Rotation, QuaternionRoundTripOverRandomRotations) {
    std::mt19937 random(22);
    std::uniform_real_distribution<float> component(-1.0f, 1.0f);
    std::uniform_real_distribution<float> angle(0.0f, 3.1f);
    for (int n = 0; n < 200; ++n) {
        float axis[3] = {component(random), component(random), component(random)};
        const float length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const float theta = angle(random);
        const float w[3] = {axis[0] / length * theta, axis[1] / length * theta, axis[2] / length * theta};
        float r[9];
        AngleAxisToRotationMatrix(w, MatrixAdapter<float, 3, 1>(r));
        float q[4];
        RotationMatrixToQuaternion(MatrixAdapter<const float, 3, 1>(r), q);
        // The sign is not normalised (the branch of a negative trace may return -q); both
        // name the same rotation.
        const float expected[4] = {std::cos(theta / 2), std::sin(theta / 2) * axis[0] / length,
                                   std::sin(theta / 2) * axis[1] / length, std::sin(theta / 2) * axis[2] / length};
        float dot = 0;
        for (int k = 0; k < 4; ++k) {
            dot += q[k] * expected[k];
        }
        const float sign = dot < 0 ? -1.0f : 1.0f;
        for (int k = 0; k < 4; ++k) {
            EXPECT_NEAR(sign * q[k], expected[k], 2e-5f) << "component " << k << " at angle " << theta;
        }
    }
}

}  // namespace
}  // namespace keldra
