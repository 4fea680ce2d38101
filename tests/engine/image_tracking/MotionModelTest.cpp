#include "engine/image_tracking/MotionModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Pose = TooN::SE3<float>;
using Twist = TooN::Vector<6, float>;

Twist twist(float t0, float t1, float t2, float r0, float r1, float r2) {
    return TooN::makeVector(t0, t1, t2, r0, r1, r2);
}

void expectPoseNear(const Pose& actual, const Pose& expected, float tolerance) {
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(actual.get_rotation().get_matrix()[r][c], expected.get_rotation().get_matrix()[r][c], tolerance)
                << "R" << r << c;
        }
        EXPECT_NEAR(actual.get_translation()[r], expected.get_translation()[r], tolerance) << "t" << r;
    }
}

void expectTwistNear(const Twist& actual, const Twist& expected, float tolerance) {
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(actual[i], expected[i], tolerance) << "component " << i;
    }
}

// The motion value the model should record for a velocity at a reference depth.
double motionOf(const Twist& v, double depth) {
    double rotation = 0.0;
    double translation = 0.0;
    for (int i = 0; i < 3; ++i) {
        translation += static_cast<double>(v[i]) * v[i];
        rotation += static_cast<double>(v[i + 3]) * v[i + 3];
    }
    return std::sqrt(rotation + translation / (depth * depth));
}

// A pose with a general rotation, the target 1.6 in front of the camera.
const Pose kStart(twist(0.05f, -0.1f, 0.6f, 0.2f, -0.3f, 0.1f));

// One frame as a tracker runs it: predict from `pose`, then report `pose` moved by `motion`.
Pose step(MotionModel& model, const Pose& pose, const Twist& motion) {
    Pose predicted = pose;
    model.apply(predicted, 0, 0);
    const Pose next = Pose::exp(motion) * pose;
    model.update(next);
    return next;
}

void expectInitialState(const MotionModel& model) {
    expectTwistNear(model.velocity, Twist(TooN::Zeros), 0.0f);
    expectPoseNear(model.lastPose, Pose(), 0.0f);
    EXPECT_EQ(model.referenceDepth, 0.0);
    for (double value : model.motionHistory) {
        EXPECT_EQ(value, 0.0);
    }
    EXPECT_EQ(model.averageMotion, 0.0);
    EXPECT_EQ(model.historyPosition, 0);
    EXPECT_EQ(model.historyCount, 0);
}

TEST(MotionModel, FirstApplyReturnsThePoseAndTakesItsDepth) {
    MotionModel model(false);
    expectInitialState(model);
    Pose pose = kStart;
    model.apply(pose, 123456789, 1000000000);
    expectPoseNear(pose, kStart, 1e-7f);
    expectPoseNear(model.lastPose, kStart, 0.0f);
    const double depth = kStart.get_rotation().get_matrix()[2][2] + kStart.get_translation()[2];
    EXPECT_NEAR(model.referenceDepth, depth, 1e-6);
    EXPECT_EQ(model.referencePoint, TooN::makeVector(0.0f, 0.0f, 1.0f));
}

TEST(MotionModel, FirstUpdateAfterConstructionOrResetKeepsTheVelocityAndRecordsZero) {
    MotionModel fresh(false);
    MotionModel reused(false);
    Pose pose = kStart;
    for (int i = 0; i < 4; ++i) {
        pose = step(reused, pose, twist(0.02f, 0.0f, -0.01f, 0.0f, 0.03f, 0.0f));
    }
    ASSERT_GT(reused.averageMotion, 0.0);
    reused.reset();
    expectInitialState(reused);

    for (MotionModel* model : {&fresh, &reused}) {
        step(*model, kStart, twist(0.05f, 0.01f, 0.0f, 0.02f, 0.0f, 0.04f));
        expectTwistNear(model->velocity, Twist(TooN::Zeros), 0.0f);
        EXPECT_EQ(model->historyCount, 1);
        EXPECT_EQ(model->historyPosition, 1);
        EXPECT_EQ(model->motionHistory[0], 0.0);
        EXPECT_EQ(model->averageMotion, 0.0);
    }
}

TEST(MotionModel, AConstantMotionDrivesTheVelocityToItsDampedFixedPoint) {
    const Twist w = twist(0.02f, -0.01f, 0.015f, 0.01f, 0.005f, -0.02f);
    MotionModel model(false);
    Pose pose = kStart;
    const double expected[] = {0.0, 0.45, 0.6525};
    for (double factor : expected) {
        pose = step(model, pose, w);
        expectTwistNear(model.velocity, w * static_cast<float>(factor), 2e-6f);
    }
    for (int i = 0; i < 60; ++i) {
        pose = step(model, pose, w);
    }
    // Each measured motion carries the single-precision error of two pose products and a
    // logarithm; the fixed point, 0.818 w, stays far from the undamped w.
    expectTwistNear(model.velocity, w * static_cast<float>(0.9 / 1.1), 1e-5f);
}

TEST(MotionModel, PredictionIsTheVelocityAppliedOnTheLeftWhateverTheTimestamp) {
    struct Case {
        std::string name;
        Twist velocity;
        Pose expected;  // exp(velocity) * kStart, worked out by hand
    };
    const float angle = 0.1f;
    TooN::Matrix<3, 3, float> rz = TooN::Identity;
    rz[0][0] = std::cos(angle);
    rz[0][1] = -std::sin(angle);
    rz[1][0] = std::sin(angle);
    rz[1][1] = std::cos(angle);
    const TooN::Vector<3, float> shift = TooN::makeVector(0.1f, -0.2f, 0.05f);
    const std::vector<Case> cases{
        {"zero", twist(0, 0, 0, 0, 0, 0), kStart},
        {"translation", twist(0.1f, -0.2f, 0.05f, 0, 0, 0),
         Pose(kStart.get_rotation(), kStart.get_translation() + shift)},
        {"rotation about z", twist(0, 0, 0, 0, 0, angle),
         Pose(TooN::SO3<float>(rz) * kStart.get_rotation(), rz * kStart.get_translation())},
    };
    const std::int64_t timestamps[] = {0, 33333333, -5, std::numeric_limits<std::int64_t>::max()};
    const std::int32_t timeBases[] = {1000000000, 0, 600, -1};
    for (const Case& c : cases) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(c.name + ", timestamp " + std::to_string(timestamps[i]));
            MotionModel model(false);
            model.velocity = c.velocity;
            Pose pose = kStart;
            model.apply(pose, timestamps[i], timeBases[i]);
            expectPoseNear(pose, c.expected, 2e-6f);
            expectPoseNear(model.lastPose, kStart, 0.0f);
            EXPECT_NEAR(model.referenceDepth,
                        c.expected.get_rotation().get_matrix()[2][2] + c.expected.get_translation()[2], 2e-6);
        }
    }
}

TEST(MotionModel, MotionValueIsTheRotationAndTheTranslationOverTheDepth) {
    struct Case {
        Twist velocity;
        double depth;
        double motion;
    };
    const Case cases[] = {
        {twist(0.01f, 0, 0, 0, 0, 0), 2.0, 0.005},
        {twist(0, 0, 0, 0.03f, -0.04f, 0), 2.0, 0.05},
        {twist(0, 0, 0, 0.03f, -0.04f, 0), 0.5, 0.05},
        {twist(0, 0.06f, -0.08f, 0, 0, 0.05f), 4.0, std::sqrt(0.05 * 0.05 + 0.01 / 16.0)},
        {twist(0.01f, 0, 0, 0, 0, 0), -2.0, 0.005},  // behind the camera: the square keeps it positive
    };
    for (const Case& c : cases) {
        MotionModel model(false);
        model.velocity = c.velocity;
        model.referenceDepth = c.depth;
        // The first update keeps the velocity, so the value recorded is that of the velocity set.
        model.update(Pose());
        EXPECT_NEAR(model.motionHistory[0], c.motion, 1e-8) << "depth " << c.depth;
        EXPECT_NEAR(model.averageMotion, c.motion, 1e-8) << "depth " << c.depth;
    }
}

TEST(MotionModel, TheHistoryKeepsTheLastTenValuesAndTheirMean) {
    MotionModel model(false);
    Pose pose = kStart;
    std::vector<double> recorded;
    for (int k = 0; k < 11; ++k) {
        pose = step(model, pose, twist(0.01f * k, 0.0f, 0.002f, 0.0f, 0.003f * (k % 4), 0.001f));
        recorded.push_back(motionOf(model.velocity, model.referenceDepth));
        const int kept = std::min(k + 1, 10);
        double sum = 0.0;
        for (int i = 0; i < kept; ++i) {
            sum += recorded[recorded.size() - 1 - i];
        }
        EXPECT_EQ(model.historyCount, kept) << "update " << k;
        EXPECT_NEAR(model.averageMotion, sum / kept, 1e-9) << "update " << k;
    }
    EXPECT_EQ(model.historyPosition, 1);
    EXPECT_NEAR(model.motionHistory[0], recorded[10], 1e-12);  // the first value is gone
    for (int i = 1; i < 10; ++i) {
        EXPECT_NEAR(model.motionHistory[i], recorded[i], 1e-12) << "slot " << i;
    }
    EXPECT_NE(recorded[0], recorded[10]);
}

TEST(MotionModel, ResetKeepsTheReferencePointAndTheImageRotationFlag) {
    MotionModel model(true);
    Pose pose = kStart;
    for (int i = 0; i < 3; ++i) {
        pose = step(model, pose, twist(0.01f, 0.02f, 0.0f, 0.0f, 0.01f, 0.0f));
    }
    model.reset();
    expectInitialState(model);
    EXPECT_TRUE(model.useImageRotation);
    EXPECT_EQ(model.referencePoint, TooN::makeVector(0.0f, 0.0f, 1.0f));
}

TEST(MotionModel, AMotionValueThatIsNotFiniteIsRecordedAsZero) {
    // No apply before the updates: the reference depth is 0.
    MotionModel unapplied(false);
    unapplied.update(kStart);
    unapplied.update(Pose::exp(twist(0.01f, 0, 0, 0, 0.02f, 0)) * kStart);
    // The target point in the camera plane: identity rotation, one unit behind.
    MotionModel inPlane(false);
    const Pose atPlane(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, -1.0f));
    Pose pose = step(inPlane, atPlane, twist(0.01f, 0, 0, 0, 0, 0));
    Pose predicted = pose;
    inPlane.apply(predicted, 0, 0);
    ASSERT_EQ(inPlane.referenceDepth, 0.0) << "the prediction must keep the point in the camera plane";
    inPlane.update(Pose::exp(twist(0.01f, 0, 0, 0, 0, 0)) * pose);

    for (const MotionModel* model : {&unapplied, &inPlane}) {
        EXPECT_EQ(model->historyCount, 2);
        EXPECT_EQ(model->motionHistory[0], 0.0);
        EXPECT_EQ(model->motionHistory[1], 0.0);
        EXPECT_EQ(model->averageMotion, 0.0);
        // The velocity still adapts.
        EXPECT_GT(TooN::norm(model->velocity), 0.004f);
    }
}

TEST(MotionModel, APoseOrMotionThatIsNotFiniteChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        std::string name;
        Pose last;  // the pose given to apply
        Pose next;  // the pose given to update
    };
    Pose nanTranslation = kStart;
    nanTranslation.get_translation()[1] = nan;
    TooN::Matrix<3, 3, float> infMatrix = TooN::Identity;
    infMatrix[2][0] = inf;
    const Pose infRotation(TooN::SO3<float>(infMatrix), TooN::makeVector(0.0f, 0.0f, 1.0f));
    ASSERT_FALSE(std::isfinite(infRotation.get_rotation().get_matrix()[2][0]));
    const std::vector<Case> cases{
        {"translation not a number", kStart, nanTranslation},
        {"rotation not finite", kStart, infRotation},
        {"previous pose not finite", nanTranslation, kStart},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MotionModel model(false);
        Pose pose = kStart;
        for (int i = 0; i < 3; ++i) {
            pose = step(model, pose, twist(0.01f, 0.0f, 0.02f, 0.0f, 0.01f, 0.0f));
        }
        Pose previous = c.last;
        model.apply(previous, 0, 0);
        const MotionModel before = model;
        model.update(c.next);
        expectTwistNear(model.velocity, before.velocity, 0.0f);
        EXPECT_EQ(model.motionHistory, before.motionHistory);
        EXPECT_EQ(model.averageMotion, before.averageMotion);
        EXPECT_EQ(model.historyPosition, before.historyPosition);
        EXPECT_EQ(model.historyCount, before.historyCount);
        // The next good frame goes on from the state before.
        step(model, kStart, twist(0.01f, 0.0f, 0.02f, 0.0f, 0.01f, 0.0f));
        EXPECT_TRUE(std::isfinite(model.averageMotion));
        EXPECT_EQ(model.historyCount, before.historyCount + 1);
    }
}

}  // namespace
}  // namespace keldra
