/*
 * Unit tests for the plane confidence score, which has two forms. The count form takes every
 * statistic as an argument and is checked by adding known term changes to a base score. The plane
 * form computes the keyframe, parallax and extension statistics from the context's points, caches
 * them on the plane and feeds them to the same score. The mean helpers for keyframes and capped
 * parallax are tested on their own. Every call passes 0.5, 0.8 and 1.0 as its trailing arguments,
 * so the expected scores change only with the varied inputs.
 */
#include "engine/planes/PlaneConfidence.h"
#include "engine/planes/PlaneDetectionContextInternal.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <limits>
#include <optional>
#include <vector>

namespace recon {
namespace plane_confidence_test {

// The count form's inputs, with the values of a 100-point, 0.5 m square plane seen face-on.
struct CountInputs {
    // These defaults give the base score 1.28 used below, and each case changes only a few fields
    // from here.
    std::uint64_t n = 100;
    std::uint64_t m = 0;
    std::optional<Eigen::Vector3f> center;
    std::optional<Eigen::Vector3f> normal;
    std::optional<std::array<float, 3>> gravity;
    std::optional<std::array<float, 3>> camera;
    float keyframes = 3.5f;
    float parallax = 10.0f;
    float extensionMax = 0.5f;
    float extensionWidth = 0.5f;
    float ratio = 1.0f;
    float flatness = 10.0f;
    bool bonus = false;
    bool viewTerm = false;

    // Binds the fields to the long argument list in the order the count form takes them.
    float score() const {
        return planeConfidence(n, m, center, normal, gravity, camera, keyframes, parallax, extensionMax,
                               extensionWidth, ratio, flatness, bonus, viewTerm, 0.5f, 0.8f, 1.0f);
    }
};

TEST(PlaneConfidence, TheCountFormSumsItsTerms) {
    const std::array<float, 3> down{0, 0, -1};
    struct Case {
        const char* name;
        CountInputs inputs;
        float score;
    };
    std::vector<Case> cases;
    // Every later case states its expectation as this base plus or minus the change its inputs
    // cause.
    cases.push_back({"base", CountInputs{}, 1.28f});
    {
        CountInputs c;
        c.bonus = true;
        // The bonus flag adds 0.1.
        cases.push_back({"bonus", c, 1.38f});
        c.bonus = false;
        c.normal = Eigen::Vector3f(0, 0, 1);
        c.gravity = down;
        // A normal opposite to gravity adds 0.14 over the base.
        cases.push_back({"horizontal under gravity", c, 1.42f});
        c.viewTerm = true;
        c.center = Eigen::Vector3f::Zero();
        c.camera = std::array<float, 3>{1, 0, 0};
        // With the view term on and the camera at (1, 0, 0), the line from the centre lies in the
        // plane, and the score drops 0.3 from 1.42.
        cases.push_back({"seen edge-on", c, 1.12f});
        c.camera = std::array<float, 3>{0, 0, 3};
        // A camera straight above the centre, along the normal, brings the score back to 1.42.
        cases.push_back({"seen face-on", c, 1.42f});
    }
    {
        CountInputs c;
        c.normal = Eigen::Vector3f(1, 0, 0);
        c.gravity = down;
        // A normal at right angles to gravity adds 0.12, while the 45 degree normal that follows
        // adds nothing.
        cases.push_back({"vertical under gravity", c, 1.28f + 0.12f});
        c.normal = Eigen::Vector3f(std::sqrt(0.5f), 0, std::sqrt(0.5f));
        cases.push_back({"tilted 45 degrees", c, 1.28f});
    }
    {
        CountInputs c;
        c.n = 40;  // 0.1 for the count
        // With the 0.1 count term given here, the base count term for 100 points must be 0.25,
        // hence the drop of 0.15.
        cases.push_back({"40 points", c, 1.28f - 0.15f});
        c.n = 300;  // 0.35 for the count
        cases.push_back({"300 points", c, 1.28f + 0.1f});
    }
    {
        CountInputs c;
        c.m = 100;  // ratio 0.5: quality score -0.25 x 1 -> below the ramp
        // m equal to n gives the outlier ratio 0.5 named in the comment, and the expected value is
        // built from the term sizes that comment gives.
        cases.push_back({"half outliers", c, 1.28f - 0.75f + 0.5f + (-0.25f - 0.1f) * 0.001f});
    }
    {
        CountInputs c;
        c.ratio = 3.0f;
        cases.push_back({"elongated", c, 1.28f - 0.08f});
        c.ratio = 1.0f;
        c.keyframes = 2.0f;
        c.parallax = 2.0f;
        // Fewer keyframes and a smaller parallax each lower the score, and the expectation lists
        // both reductions.
        cases.push_back({"few observations, small parallax", c, 1.28f - 0.09f - 0.09f * 1.6f});
    }
    for (const Case& c : cases) {
        // The 2e-6 tolerance absorbs float rounding across the summed terms while still telling
        // the cases apart.
        EXPECT_NEAR(c.inputs.score(), c.score, 2e-6f) << c.name;
    }
}

// Builds a side by side grid in z = 0 with the given spacing. Every point gets the trailing
// arguments 4 and 12, which the next test reads back as 4 keyframes and a parallax capped at 10.
PlaneDetectionContextInternal squareGrid(int side, float spacing) {
    PlaneDetectionContextInternal ctx;
    int index = 0;
    for (int i = 0; i < side; ++i) {
        for (int j = 0; j < side; ++j) {
            ctx.points.emplace_back(std::array<float, 3>{i * spacing, j * spacing, 0.0f}, index, index, 4, 12.0f);
            ++index;
        }
    }
    return ctx;
}

TEST(PlaneConfidence, ThePlaneFormCachesItsStatisticsAndScoresDegeneratePlanesZero) {
    PlaneDetectionContextInternal ctx = squareGrid(10, 0.05f);
    PlaneProps plane;
    for (int i = 0; i < 100; ++i) {
        plane.pointIds.push_back(i);
    }
    plane.center = Eigen::Vector3f(0.225f, 0.225f, 0.0f);
    plane.normal = Eigen::Vector3f(0, 0, 1);
    plane.inlierDistMax = 0.01;
    plane.persistentId = 3;

    // The plane form fills keyframesMean, parallaxMean, extensionMax and extensionRatio on the
    // plane as it scores.
    const float score = planeConfidence(plane, ctx, 0.5f, 0.8f, 1.0f);
    EXPECT_FLOAT_EQ(plane.keyframesMean, 4.0f);
    EXPECT_FLOAT_EQ(plane.parallaxMean, 10.0f);
    // The mean is (0.225, 0.225), so the corner at the origin lies 0.225 times the square root of
    // 2, about 0.3182, from it.
    EXPECT_NEAR(plane.extensionMax, 0.3182f, 1e-4f);  // the corner's distance from the mean
    EXPECT_NEAR(plane.extensionRatio, 1.0f, 1e-5f);
    float keyframes = 0, parallax = 0, extensionMax = 0, extensionWidth = 0, ratio = 0;
    const float listed = planeConfidence(plane.pointIds, plane.outlierIds, ctx, plane.center, plane.normal, 0.01f,
                                         false, false, 0.5f, 0.8f, 1.0f, keyframes, parallax, extensionMax,
                                         extensionWidth, ratio);
    // Given the same points, centre, normal and thickness, the list form gives the same score and
    // the same width that the plane cached.
    EXPECT_FLOAT_EQ(score, listed);
    EXPECT_FLOAT_EQ(extensionWidth, plane.extensionWidth);

    // Cached statistics are used as they stand until reset.
    plane.keyframesMean = 2.0f;
    // Lowering the cached keyframe mean lowers the score, which shows the cached value is read
    // rather than recomputed.
    EXPECT_LT(planeConfidence(plane, ctx, 0.5f, 0.8f, 1.0f), score);

    PlaneProps two;
    two.pointIds = {0, 1};
    two.normal = Eigen::Vector3f(0, 0, 1);
    two.inlierDistMax = 0.01;
    // Two inliers are too few to score, so the result is 0.
    EXPECT_EQ(planeConfidence(two, ctx, 0.5f, 0.8f, 1.0f), 0.0f);

    // Collinear inliers have no width: 0, and the ratio stays unset.
    PlaneProps line;
    line.pointIds = {0, 1, 2, 3};
    line.normal = Eigen::Vector3f(0, 0, 1);
    line.inlierDistMax = 0.01;
    EXPECT_EQ(planeConfidence(line, ctx, 0.5f, 0.8f, 1.0f), 0.0f);
    EXPECT_TRUE(std::isnan(line.extensionRatio));
}

TEST(PlaneConfidence, ParallaxMeansCapTruncateAndIgnoreValuesThatAreNotNumbers) {
    PlaneDetectionContextInternal ctx;
    const float parallaxes[] = {3.9f, 25.0f, std::numeric_limits<float>::quiet_NaN(), 5.0f};
    for (int i = 0; i < 4; ++i) {
        ctx.points.emplace_back(std::array<float, 3>{0, 0, 0}, i, i, static_cast<std::uint16_t>(i + 1), parallaxes[i]);
    }
    // Point 0's 3.9 truncates to 3 and point 1's 25 caps at 10. The NaN adds 0 but still counts in
    // the divisor, so the mean is 18 / 4 = 4.5.
    EXPECT_FLOAT_EQ(meanCappedParallax({0, 1, 2, 3}, ctx.points), (3 + 10 + 0 + 5) / 4.0f);
    // Point i was given i + 1 keyframes, so the mean of 1, 2, 3 and 4 is 2.5.
    EXPECT_FLOAT_EQ(meanKeyframes({0, 1, 2, 3}, ctx.points), 2.5f);
    // An empty id list gives 0.
    EXPECT_EQ(meanCappedParallax({}, ctx.points), 0.0f);
}

}  // namespace plane_confidence_test
}  // namespace recon
