/*
 * Checks the pose helpers of OptimizerPose. angleAxisOf must return the rotation vector of known
 * rotations and agree with TooN's SO3::ln on random rotations. poseVectorOf must place the
 * translation in entries 0 to 2 and the angle-axis vector in 3 to 5. QuaternionToAngleAxis must
 * give the same vector for q and -q, with an angle no larger than pi.
 */
#include "engine/object_tracking/OptimizerPose.h"

#include "engine/optimization/Rotation.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

namespace keldra {
namespace {

// pi / 2 rounded to float precision.
constexpr float kHalfPi = 1.5707963f;

TEST(OptimizerPose, AngleAxisOfKnownRotations) {
    const struct {
        const char* name;
        TooN::Vector<3, float> rotation;  // as TooN's exp takes it
        TooN::Vector<3, float> expected;
    } cases[] = {
        {"identity", TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f, 0.0f)},
        {"90 degrees about z", TooN::makeVector(0.0f, 0.0f, kHalfPi), TooN::makeVector(0.0f, 0.0f, kHalfPi)},
        {"3 radians about a skew axis", TooN::makeVector(0.6f, -1.2f, 2.6532998f),
         TooN::makeVector(0.6f, -1.2f, 2.6532998f)},
    };
    // For these rotations the angle is below pi, so the angle-axis vector must equal the vector
    // passed to exp.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TooN::Vector<3, float> w = angleAxisOf(TooN::SO3<float>::exp(c.rotation));
        for (int i = 0; i < 3; ++i) {
            // 2e-6 leaves room for the float rounding done by exp and by the conversion back.
            EXPECT_NEAR(w[i], c.expected[i], 2e-6f);
        }
    }
    const TooN::SE3<float> pose(TooN::SO3<float>::exp(TooN::makeVector(0.0f, 0.0f, kHalfPi)),
                                TooN::makeVector(1.0f, -2.0f, 3.0f));
    // Rotation of pi/2 about z with translation (1, -2, 3): the translation must come out exact,
    // and the rotation must appear in entry 5 only.
    const TooN::Vector<6, float> x = poseVectorOf(pose);
    EXPECT_EQ(x[0], 1.0f);
    EXPECT_EQ(x[1], -2.0f);
    EXPECT_EQ(x[2], 3.0f);
    EXPECT_NEAR(x[5], kHalfPi, 2e-6f);
}

// The sign of a quaternion is arbitrary: q and -q must give one vector, also past a half turn
// (w < 0), where a plain 2 atan2(|v|, w) would give an angle above pi.
TEST(OptimizerPose, AQuaternionAndItsNegativeGiveTheSameVector) {
    const float quaternions[][4] = {
        {0.9f, 0.1f, -0.3f, 0.2f},
        {-0.2f, 0.5f, 0.4f, -0.7f},
        {1.0f, 0.0f, 0.0f, 0.0f},
        {0.05f, 0.0f, 0.99f, 0.0f},
    };
    for (const auto& q : quaternions) {
        // -q is the same rotation as q, so both must give one vector.
        const float negated[4] = {-q[0], -q[1], -q[2], -q[3]};
        float w[3];
        float wNegated[3];
        QuaternionToAngleAxis(q, w);
        QuaternionToAngleAxis(negated, wNegated);
        const float angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
        // The angle is the norm of the vector and must not go past pi, even when the first
        // component is negative.
        EXPECT_LE(angle, 3.1415927f);
        for (int i = 0; i < 3; ++i) {
            // EXPECT_FLOAT_EQ allows a few ULPs, so both signs must agree nearly bit for bit.
            EXPECT_FLOAT_EQ(w[i], wNegated[i]) << "q = (" << q[0] << ", " << q[1] << ", " << q[2] << ", " << q[3] << ")";
        }
    }
}

TEST(OptimizerPose, AgreesWithTheLogarithmBelowAHalfTurn) {
    // A fixed seed makes the 20 random rotations the same on every run.
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    for (int trial = 0; trial < 20; ++trial) {
        const TooN::Vector<3, float> rotation = test::drawnVector({unit(random), unit(random), unit(random)}) * 1.7f;
        const TooN::SO3<float> r = TooN::SO3<float>::exp(rotation);
        // TooN's logarithm of the same rotation is the reference value.
        const TooN::Vector<3, float> expected = r.ln();
        const TooN::Vector<3, float> w = angleAxisOf(r);
        for (int i = 0; i < 3; ++i) {
            EXPECT_NEAR(w[i], expected[i], 1e-5f) << "trial " << trial;
        }
    }
}

}  // namespace
}  // namespace keldra
