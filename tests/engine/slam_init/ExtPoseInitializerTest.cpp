// The descriptor-trail initializer with external poses: the poses taken from the frames, the
// triangulation into world points under them, and its decisions.

#include "engine/slam_init/ExtPoseInitializer.h"
#include "tests/engine/slam_init/support/TrailScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace keldra {
namespace {

constexpr float kPi = 3.14159265f;

// A trail of the world point seen by the poses P1 and P2 (camera from world), each position the
// projection's pixel rounded, then moved by the offsets.
SlamTrail externalTrail(const TooN::SE3<float>& P1, const TooN::SE3<float>& P2, const TooN::Vector<3, float>& Xw,
                        const TooN::Vector<2, int>& firstOffset = TooN::makeVector(0, 0),
                        const TooN::Vector<2, int>& secondOffset = TooN::makeVector(0, 0)) {
    const TooN::Vector<3, float> a = P1 * Xw;
    const TooN::Vector<3, float> b = P2 * Xw;
    SlamTrail trail;
    trail.tracked = true;
    trail.firstNormalized = Point2d_<float>(a[0] / a[2], a[1] / a[2]);
    trail.currentNormalized = Point2d_<float>(b[0] / b[2], b[1] / b[2]);
    trail.firstPosition = Point2d_<int>(static_cast<int>(std::lround(500.0f * a[0] / a[2] + 320.0f)) + firstOffset[0],
                                        static_cast<int>(std::lround(500.0f * a[1] / a[2] + 240.0f)) + firstOffset[1]);
    trail.currentPosition =
        Point2d_<int>(static_cast<int>(std::lround(500.0f * b[0] / b[2] + 320.0f)) + secondOffset[0],
                      static_cast<int>(std::lround(500.0f * b[1] / b[2] + 240.0f)) + secondOffset[1]);
    return trail;
}

TooN::SE3<float> sideways(float baseline) {
    return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(-baseline, 0.0f, 0.0f));
}

// Both keyframes of the initializer's result at the given poses.
void posedFrames(ExtPoseInitializer& initializer, const TooN::SE3<float>& P1, const TooN::SE3<float>& P2) {
    test::giveTwoViewFrames(initializer);
    initializer.result.firstKeyFrame.setCamFromWorld(P1);
    initializer.result.secondKeyFrame.setCamFromWorld(P2);
}

TEST(ExtPoseInitializer, ATooShortBaselineChangesNothing) {
    ExtPoseInitializer initializer(1, "", false);
    posedFrames(initializer, TooN::SE3<float>(), sideways(0.019f));
    initializer.result.trails.push_back(externalTrail(TooN::SE3<float>(), sideways(0.019f), TooN::makeVector(0.0f, 0.0f, 0.5f)));
    initializer.result.trails[0].triangulated = true;
    initializer.result.goodPointCount = 7;
    EXPECT_FALSE(initializer.initWithPose());
    EXPECT_TRUE(initializer.result.trails[0].triangulated);
    EXPECT_EQ(initializer.result.goodPointCount, 7);
    EXPECT_TRUE(initializer.result.normalizeMap);

    // 0.021: the trail is triangulated anew (and seen under 2.4 degrees at depth 0.5).
    posedFrames(initializer, TooN::SE3<float>(), sideways(0.021f));
    EXPECT_FALSE(initializer.initWithPose());
    EXPECT_EQ(initializer.result.goodPointCount, 1);
    EXPECT_FALSE(initializer.result.normalizeMap);
}

TEST(ExtPoseInitializer, APointNeedsOneAndAHalfDegreesAndSixPixelsInBothFrames) {
    // Point 5 in front of the first camera, seen off its axis so that the rounded first pixel
    // lies `firstError` pixels from the true one.
    struct Case {
        const char* what;
        float baseline;     // at depth 5: 1.4 degrees 0.1222, 1.6 degrees 0.1397
        float firstError;   // pixels, along x
        float secondError;
        bool good;
    };
    const float at14 = 5.0f * std::tan(1.4f * kPi / 180.0f);
    const float at16 = 5.0f * std::tan(1.6f * kPi / 180.0f);
    const Case cases[] = {
        {"1.4 degrees", at14, 0, 0, false},
        {"1.6 degrees", at16, 0, 0, true},
        {"35 px^2 in the first frame", at16, std::sqrt(35.0f), 0, true},
        {"37 px^2 in the first frame", at16, std::sqrt(37.0f), 0, false},
        {"35 px^2 in the second frame", at16, 0, std::sqrt(35.0f), true},
        {"37 px^2 in the second frame", at16, 0, std::sqrt(37.0f), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExtPoseInitializer initializer(1, "", false);
        const TooN::SE3<float> P2 = sideways(c.baseline);
        posedFrames(initializer, TooN::SE3<float>(), P2);
        // The error in a frame: the point's ray passes c.error pixels to the right of the pixel
        // (320, 240) of that frame.
        TooN::Vector<3, float> X = TooN::makeVector(5.0f * c.firstError / 500.0f, 0.0f, 5.0f);
        if (c.secondError > 0.0f) {
            X = TooN::makeVector(5.0f * c.secondError / 500.0f + c.baseline, 0.0f, 5.0f);
        }
        SlamTrail trail = externalTrail(TooN::SE3<float>(), P2, X);
        if (c.firstError > 0.0f) {
            trail.firstPosition = Point2d_<int>(320, 240);
        }
        if (c.secondError > 0.0f) {
            trail.currentPosition = Point2d_<int>(320, 240);
        }
        initializer.result.trails.push_back(trail);
        EXPECT_FALSE(initializer.initWithPose());
        EXPECT_EQ(initializer.result.trails[0].triangulated, c.good);
        EXPECT_EQ(initializer.result.goodPointCount, c.good ? 1 : 0);
        if (c.good) {
            EXPECT_NEAR(initializer.result.parallax, std::atan2(c.baseline, 5.0f) * 180.0f / kPi, 0.05f);
        }
    }
}

TEST(ExtPoseInitializer, WorldPointsUnderTheExternalPosesDecideTheStart) {
    // A turned and shifted first pose; the second 0.5 to its side.
    const TooN::SE3<float> P1(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.05f)), TooN::makeVector(0.3f, -0.1f, 1.0f));
    const TooN::SE3<float> P2 = sideways(0.5f) * P1;
    struct Case {
        int tracked;
        bool accepted;
    };
    for (const Case& c : {Case{160, true}, Case{170, false}}) {
        SCOPED_TRACE(c.tracked);
        ExtPoseInitializer initializer(1, "", false);
        initializer.initialize();
        posedFrames(initializer, P1, P2);
        initializer.result.pose = TooN::SE3<float>(TooN::makeVector(1.0f, 2.0f, 3.0f, 0.0f, 0.0f, 0.0f));
        initializer.result.score = 4.0f;
        std::mt19937 random(81);
        std::uniform_real_distribution<float> side(-1.0f, 1.0f);
        std::vector<TooN::Vector<3, float>> world;
        for (int i = 0; i < c.tracked; ++i) {
            // Points 4 to 6 in front of the first camera, in world coordinates.
            const float x = side(random);
            const float y = side(random);
            const TooN::Vector<3, float> inFirst = TooN::makeVector(x, y, 5.0f + side(random));
            world.push_back(P1.inverse() * inFirst);
            // 51 good trails; the others are moved 7 pixels in the second frame.
            const TooN::Vector<2, int> moved = i < 51 ? TooN::makeVector(0, 0) : TooN::makeVector(7, 0);
            initializer.result.trails.push_back(externalTrail(P1, P2, world.back(), TooN::makeVector(0, 0), moved));
        }
        // An untracked trail is not counted.
        initializer.result.trails.push_back(externalTrail(P1, P2, world[0]));
        initializer.result.trails.back().tracked = false;
        initializer.result.trails.back().triangulated = true;

        EXPECT_EQ(initializer.initWithPose(), c.accepted);
        EXPECT_EQ(initializer.result.goodPointCount, 51);
        EXPECT_GT(initializer.result.parallax, 1.7f);
        EXPECT_FALSE(initializer.result.normalizeMap);
        // The two-view pose, the score and the kind stay as they were.
        EXPECT_EQ(initializer.result.pose.get_translation()[2], 3.0f);
        EXPECT_EQ(initializer.result.score, 4.0f);
        EXPECT_EQ(initializer.result.initKind, 0);
        for (int i = 0; i < 51; ++i) {
            const SlamTrail& trail = initializer.result.trails[static_cast<std::size_t>(i)];
            ASSERT_TRUE(trail.triangulated) << i;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(trail.point[k], world[static_cast<std::size_t>(i)][k], 2e-2f) << i;
            }
        }
        EXPECT_FALSE(initializer.result.trails[51].triangulated);
        EXPECT_FALSE(initializer.result.trails.back().triangulated);
    }
}

TEST(ExtPoseInitializer, FramesArePosedByTheirExternalPosesAndShownInTheOwnTargetState) {
    const TooN::SE3<float> first(TooN::SO3<float>(TooN::makeVector(0.0f, 0.1f, 0.0f)), TooN::makeVector(0.1f, 0.0f, 2.0f));
    ExtPoseInitializer initializer(1, "", true);
    initializer.initialize();
    EXPECT_EQ(initializer.getUniqueTargetName(), "instant");

    // A refused first frame: its pose still goes onto the (default) first keyframe.
    std::mt19937 random(82);
    KeyFrame few = trailFrame(test::gridPoints(200, random));
    few.setExternalPose(first);
    EXPECT_EQ(initializer.process(few), 0);
    EXPECT_TRUE(initializer.result.firstKeyFrame.isFixed());
    EXPECT_FLOAT_EQ(initializer.result.firstKeyFrame.getCamFromWorld().get_translation()[2], 2.0f);
    EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[14], 2.0f);
    // The inherited state shows the second keyframe, still at the identity.
    EXPECT_FLOAT_EQ(initializer.SlamDescriptorInitializer::getTargetState().externalPoseMatrix[14], 0.0f);
    EXPECT_NE(&initializer.getTargetState(), &initializer.SlamDescriptorInitializer::getTargetState());
}

TEST(ExtPoseInitializer, StartsFromTwoFramesWithExternalPoses) {
    // 250 points 4 to 6 in front of the first camera; the second camera 0.3 to the side.
    const TooN::SE3<float> P1(TooN::makeVector(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f));
    const TooN::SE3<float> P2 = sideways(0.3f);
    std::mt19937 random(83);
    std::uniform_real_distribution<float> side(-0.4f, 0.4f);
    std::uniform_real_distribution<float> depth(4.0f, 6.0f);
    std::vector<test::TrailPoint> firstPoints;
    std::vector<test::TrailPoint> secondPoints;
    const CameraModel_<float> camera = test::vgaCamera();
    while (firstPoints.size() < 250) {
        const float z = depth(random);
        const float x = side(random) * z;
        const TooN::Vector<3, float> X = TooN::makeVector(x, side(random) * z, z);
        TooN::Vector<2, float> a;
        TooN::Vector<2, float> b;
        if (!test::projectTo(camera, P1, X, a) || !test::projectTo(camera, P2, X, b)) {
            continue;
        }
        const test::Descriptor descriptor = test::randomDescriptor(random);
        firstPoints.push_back({a[0], a[1], 0, descriptor});
        secondPoints.push_back({b[0], b[1], 0, descriptor});
    }
    KeyFrame f0 = trailFrame(firstPoints);
    KeyFrame f1 = trailFrame(secondPoints);
    f0.setExternalPose(P1);
    f1.setExternalPose(P2);

    ExtPoseInitializer initializer(1, "map", true);
    initializer.initialize();
    ASSERT_EQ(initializer.process(f0), 1);
    EXPECT_EQ(initializer.process(f1), 2);
    EXPECT_EQ(initializer.result.progress, 250);
    EXPECT_EQ(initializer.result.goodPointCount, 250);
    EXPECT_FALSE(initializer.result.normalizeMap);
    EXPECT_TRUE(f0.isFixed());
    EXPECT_TRUE(f1.isFixed());
    EXPECT_FLOAT_EQ(f1.getCamFromWorld().get_translation()[0], -0.3f);
    EXPECT_FLOAT_EQ(initializer.getTargetState().externalPoseMatrix[12], -0.3f);
    EXPECT_EQ(initializer.getTargetState().targetProperties.name, "map");
    for (std::size_t i = 0; i < initializer.result.trails.size(); ++i) {
        const SlamTrail& trail = initializer.result.trails[i];
        ASSERT_TRUE(trail.triangulated) << i;
        // The trail's first pixel, unprojected to the point's depth, is the point.
        EXPECT_NEAR(trail.point[0] / trail.point[2], trail.firstNormalized.x, 1e-4f) << i;
        EXPECT_GT(trail.point[2], 3.8f) << i;
        EXPECT_LT(trail.point[2], 6.2f) << i;
    }
}

}  // namespace
}  // namespace keldra
