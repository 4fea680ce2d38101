// The two-view start on synthetic views with noise and outliers, its hypotheses run one after
// the other and in parallel (this file joins the ThreadSanitizer pass).

#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"
#include "tests/engine/slam_init/support/TrailScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

constexpr float kRadiansPerDegree = 3.14159265f / 180.0f;

struct StartScene {
    const char* what;
    std::vector<test::Point3> points;
    TooN::SE3<float> pose;
    // How close the pose comes, whatever the random draws (the parallel hypotheses interleave
    // theirs): the fundamental matrix is the best eight-point sample, whose pose scatters by up to
    // 0.04 rad and 18 degrees of translation direction over the draws at this noise (and a
    // homography of a dominant plane may outscore it); the homography of a plane is refined over
    // its inliers and comes within 0.004 rad and 1.4 degrees.
    float rotation;   // radians
    float direction;  // radians
    float pointError;  // median, relative to the point's depth
};

std::vector<StartScene> startScenes() {
    return {
        {"a box", test::twoViewBox(500, 41),
         TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.05f, -0.1f, 0.03f)), TooN::makeVector(-0.8f, 0.05f, 0.1f)),
         0.06f, 25.0f * kRadiansPerDegree, 0.5f},
        {"a tilted plane", test::tiltedPlanePoints(400, 42),
         TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(-0.04f, 0.08f, 0.02f)), TooN::makeVector(0.5f, -0.2f, 0.05f)),
         1e-2f, 2.0f * kRadiansPerDegree, 0.05f},
    };
}

TEST(TwoViewStart, FindsThePoseOfNoisyViewsWithOutliersSequentiallyAndInParallel) {
    for (const StartScene& scene : startScenes()) {
        const test::TwoViewTrails trails = test::makeTwoViewTrails(scene.points, scene.pose, 0.5f, 0.15f, 44);
        for (const bool sequential : {true, false}) {
            SCOPED_TRACE(testing::Message() << scene.what << (sequential ? ", sequential" : ", parallel"));
            OXRandGen::seed(43);
            SlamDescriptorInitializer initializer(1, "", sequential);
            test::giveTwoViewFrames(initializer);
            initializer.result.trails = trails.trails;
            ASSERT_TRUE(initializer.tryInitStereo());
            const TooN::SE3<float>& found = initializer.result.secondKeyFrame.getCamFromWorld();
            EXPECT_LT(test::rotationDistance(found, scene.pose), scene.rotation);
            EXPECT_LT(test::directionAngle(found.get_translation(), scene.pose.get_translation()), scene.direction);
            EXPECT_GT(initializer.result.parallax, initializer.minParallax);
            // Good points lie on the true points, up to the scale of the pose (unit translation from
            // the fundamental matrix, translation over plane distance from the homography); few
            // are outliers (one may end near its epipolar line by chance).
            const float scale = std::sqrt((scene.pose.get_translation() * scene.pose.get_translation()) /
                                          (found.get_translation() * found.get_translation()));
            int good = 0;
            int outliers = 0;
            std::vector<float> errors;
            for (std::size_t i = 0; i < trails.trails.size(); ++i) {
                const SlamTrail& trail = initializer.result.trails[i];
                if (!trail.triangulated) {
                    continue;
                }
                ++good;
                if (trails.outlier[i]) {
                    ++outliers;
                    continue;
                }
                const test::Point3 error = trail.point * scale - trails.points[i];
                errors.push_back(std::sqrt(error * error) / trails.points[i][2]);
            }
            EXPECT_EQ(good, initializer.result.goodPointCount);
            EXPECT_GT(good, static_cast<int>(0.4f * static_cast<float>(trails.trails.size())));
            EXPECT_LE(outliers, good / 50);
            ASSERT_FALSE(errors.empty());
            std::nth_element(errors.begin(), errors.begin() + static_cast<std::ptrdiff_t>(errors.size() / 2), errors.end());
            EXPECT_LT(errors[errors.size() / 2], scene.pointError);
        }
    }
}

// What a start attempt leaves, every number bit for bit: whether it started, the pose, the
// counts, and each trail's flag and point.
std::string attemptOf(const SlamDescriptorInitializer& initializer, bool started) {
    std::ostringstream out;
    const InitResult& result = initializer.result;
    out << std::hexfloat << started << ' ' << result.goodPointCount << ' ' << result.score << ' ' << result.parallax
        << ' ' << result.pose << '\n';
    for (const SlamTrail& trail : initializer.result.trails) {
        out << trail.triangulated << ' ' << trail.point << '\n';
    }
    return out.str();
}

// Each hypothesis draws from a stream of its own, seeded from the initializer's before they
// start: side by side they give exactly what they give one after the other, whatever the seed.
TEST(TwoViewStart, TheHypothesesGiveTheSameStartSideBySideAsOneAfterTheOther) {
    const StartScene scene = startScenes()[0];
    const test::TwoViewTrails trails = test::makeTwoViewTrails(scene.points, scene.pose, 0.5f, 0.15f, 48);
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
        SCOPED_TRACE(seed);
        std::vector<std::string> attempts;
        for (const bool sequential : {true, false}) {
            SlamDescriptorInitializer initializer(1, "", sequential);
            initializer.random.seed(seed);
            // Few samples: the draws, not the quality of the pose, are the point here.
            initializer.ransacIterations = 200;
            test::giveTwoViewFrames(initializer);
            initializer.result.trails = trails.trails;
            const bool started = initializer.tryInitStereo();
            attempts.push_back(attemptOf(initializer, started));
        }
        EXPECT_TRUE(attempts[0] == attempts[1]) << "one after the other:\n"
                                                << attempts[0].substr(0, 400) << "\nside by side:\n"
                                                << attempts[1].substr(0, 400);
    }
}

TEST(TwoViewStart, TheHomographyAloneFindsThePoseOfAPlane) {
    const StartScene plane = startScenes()[1];
    OXRandGen::seed(45);
    const test::TwoViewTrails trails = test::makeTwoViewTrails(plane.points, plane.pose, 0.5f, 0.15f, 46);
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    initializer.result.trails = trails.trails;
    const SlamDescriptorInitializer::StereoInitData data = test::stereoDataOf(trails.trails);
    InitResult homography;
    ASSERT_TRUE(initializer.tryInitHomography(data, homography));
    EXPECT_LT(test::rotationDistance(homography.pose, plane.pose), plane.rotation);
    EXPECT_LT(test::directionAngle(homography.pose.get_translation(), plane.pose.get_translation()), plane.direction);
    EXPECT_GT(homography.goodPointCount, static_cast<int>(0.7f * static_cast<float>(trails.trails.size())));
    // The followed trails are left alone: the hypothesis works on its own copy.
    for (const SlamTrail& trail : initializer.result.trails) {
        EXPECT_FALSE(trail.triangulated);
    }
}

TEST(TwoViewStart, TooSmallABaselineIsRefused) {
    OXRandGen::seed(47);
    const StartScene box = startScenes()[0];
    const TooN::SE3<float> nudge(box.pose.get_rotation(), TooN::makeVector(-0.01f, 0.0f, 0.0f));
    const test::TwoViewTrails trails = test::makeTwoViewTrails(box.points, nudge, 0.5f, 0.15f, 48);
    SlamDescriptorInitializer initializer(1, "", true);
    test::giveTwoViewFrames(initializer);
    initializer.result.trails = trails.trails;
    EXPECT_FALSE(initializer.tryInitStereo());
    // Whichever hypothesis was taken, its good points are too few or seen under too small an
    // angle.
    EXPECT_FALSE(initializer.result.goodPointCount > 50 && initializer.result.parallax > initializer.minParallax);
}

}  // namespace
}  // namespace keldra
