#include "engine/planes/ConvexHull.h"
#include "engine/planes/PlanePointError.h"
#include "engine/planes/PlanePointParameterization.h"
#include "engine/planes/PlaneRefinement.h"
#include "engine/planes/VectorMath.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <Eigen/Eigenvalues>
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace recon {
namespace plane_refinement_test {

using test::Position;

TEST(PlanePointError, ResidualJacobianAndUpdateRule) {
    const float point[3] = {1, 2, 3};
    const keldra::PlanePointError term(point);
    EXPECT_EQ(term.residualCount, 1);
    {
        const float block[6] = {0, 0, 0, 0, 0, 2};
        const float* blocks[1] = {block};
        float residual = 0;
        float jacobian[6] = {};
        float* rows[1] = {jacobian};
        ASSERT_TRUE(term.EvaluateCostFunction(blocks, &residual, rows));
        EXPECT_EQ(residual, 6.0f);
        const float expected[6] = {0, 0, -2, 0.5f, 1, -4.5f};
        for (int i = 0; i < 6; ++i) {
            EXPECT_FLOAT_EQ(jacobian[i], expected[i]) << i;
        }
        // Residual only, derivatives only, a block held constant.
        residual = 0;
        ASSERT_TRUE(term.EvaluateCostFunction(blocks, &residual, nullptr));
        EXPECT_EQ(residual, 6.0f);
        float* constant[1] = {nullptr};
        ASSERT_TRUE(term.EvaluateCostFunction(blocks, nullptr, constant));
    }

    // At a unit normal every entry is the central difference of the residual along the step the
    // update rule makes.
    const keldra::PlanePointParameterization rule;
    const float x[6] = {0.3f, -0.2f, 0.5f, 0.36f, 0.48f, 0.8f};
    const float* blocks[1] = {x};
    float jacobian[6] = {};
    float* rows[1] = {jacobian};
    float residual = 0;
    ASSERT_TRUE(term.EvaluateCostFunction(blocks, &residual, rows));
    for (int i = 0; i < 6; ++i) {
        const float h = 1e-3f;
        float step[6] = {};
        float plus[6];
        float minus[6];
        step[i] = h;
        rule.parameterUpdate(x, step, plus);
        step[i] = -h;
        rule.parameterUpdate(x, step, minus);
        float rPlus = 0;
        float rMinus = 0;
        const float* plusBlocks[1] = {plus};
        const float* minusBlocks[1] = {minus};
        term.EvaluateCostFunction(plusBlocks, &rPlus, nullptr);
        term.EvaluateCostFunction(minusBlocks, &rMinus, nullptr);
        EXPECT_NEAR(jacobian[i], (rPlus - rMinus) / (2 * h), 2e-3f) << i;
    }

    const float start[6] = {0, 0, 0, 0, 0, 1};
    const float delta[6] = {1, 2, 3, 3, 0, 3};
    float moved[6];
    rule.parameterUpdate(start, delta, moved);
    const float expected[6] = {1, 2, 3, 0.6f, 0, 0.8f};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(moved[i], expected[i]) << i;
    }
    // A normal that vanishes stays as it is.
    const float cancel[6] = {0, 0, 0, 0, 0, -1};
    rule.parameterUpdate(start, cancel, moved);
    EXPECT_EQ(moved[5], 0.0f);
}

// A live plane z = 0 with the first `count` points of the run as inliers, centred at `center`
// with the frame of x and y, its hull reference at the origin.
PlaneProps flatPlaneOver(std::size_t count, const Eigen::Vector3f& center) {
    PlaneProps plane;
    for (std::size_t i = 0; i < count; ++i) {
        plane.pointIds.push_back(static_cast<int>(i));
    }
    plane.center = center;
    plane.normal = Eigen::Vector3f(0, 0, 1);
    plane.axesNormal = plane.normal;
    plane.xAxis = Eigen::Vector3f(1, 0, 0);
    plane.yAxis = Eigen::Vector3f(0, 1, 0);
    plane.hullCenter = Eigen::Vector3f::Zero();
    plane.confidence = 1.0;
    plane.inlierDistMax = 0.01;
    return plane;
}

// Points on z = slope x over a 1 x 1 m grid, as the inliers of a plane that still has the
// normal (0, 0, 1) and a frame along x and y.
struct SlopedPlane {
    explicit SlopedPlane(float slope, float noise = 0.0f, unsigned seed = 1) {
        std::mt19937 random(seed);
        std::normal_distribution<float> offset(0.0f, noise > 0.0f ? noise : 1.0f);
        std::vector<Position> positions;
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                const float x = -0.5f + 0.05f * i;
                const float y = -0.5f + 0.05f * j;
                positions.push_back({x, y, slope * x + (noise > 0.0f ? offset(random) : 0.0f)});
            }
        }
        ctx = test::runContext(positions, 0.05f, 0.12f);
        plane = flatPlaneOver(positions.size(), Eigen::Vector3f(0.2f, 0.1f, 0.0f));
        plane.mergeTestedIds = {4};
        plane.intersectionTestedIds = {5};
    }

    PlaneDetectionContextInternal ctx;
    PlaneProps plane;
};

TEST(PlaneOrientationFit, TurnsTheNormalOntoTheInliersAndTheFrameWithIt) {
    SlopedPlane scene(0.1f);
    scene.plane.normalChanged = false;
    ASSERT_TRUE(optimizePlaneOrientation(scene.plane, scene.ctx, 0.0f));
    const Eigen::Vector3f expected = Eigen::Vector3f(-0.1f, 0, 1).normalized();
    EXPECT_TRUE(scene.plane.normal.isApprox(expected, 1e-4f)) << scene.plane.normal.transpose();
    EXPECT_NEAR(scene.plane.normalChangeDeg, 5.71f, 0.01f);
    // The centre moved onto the fitted plane, the frame turned with the normal.
    EXPECT_NEAR(scene.plane.center.z(), 0.1f * scene.plane.center.x(), 1e-4f);
    EXPECT_NEAR(scene.plane.xAxis.dot(scene.plane.normal), 0.0f, 1e-5f);
    EXPECT_TRUE(scene.plane.xAxis.isApprox(Eigen::Vector3f(1, 0, 0.1f).normalized(), 1e-4f));
    EXPECT_TRUE(scene.plane.axesNormal.isApprox(scene.plane.normal, 1e-5f));
    EXPECT_TRUE(scene.plane.normalChanged);
    EXPECT_TRUE(scene.plane.mergeTestedIds.empty());
    EXPECT_TRUE(scene.plane.intersectionTestedIds.empty());
    EXPECT_EQ(scene.plane.type, 0);  // no gravity
}

TEST(PlaneOrientationFit, RefusesDissolvedPlanesEmptyPlanesAndLargeTurns) {
    SlopedPlane dissolved(0.1f);
    dissolved.plane.confidence = 0.0;
    dissolved.plane.normal = Eigen::Vector3f(0, 0, 2);
    dissolved.plane.normalChangeDeg = 3.0f;
    EXPECT_FALSE(optimizePlaneOrientation(dissolved.plane, dissolved.ctx, 0.0f));
    EXPECT_EQ(dissolved.plane.normal, Eigen::Vector3f(0, 0, 2));  // untouched
    EXPECT_EQ(dissolved.plane.normalChangeDeg, 3.0f);

    SlopedPlane empty(0.1f);
    empty.plane.pointIds.clear();
    empty.plane.normal = Eigen::Vector3f(0, 0, 2);
    EXPECT_FALSE(optimizePlaneOrientation(empty.plane, empty.ctx, 0.0f));
    EXPECT_EQ(empty.plane.normal, Eigen::Vector3f(0, 0, 1));  // normalised only

    SlopedPlane steep(std::tan(25.0f * 3.14159265f / 180.0f));
    steep.plane.normalChangeDeg = 3.0f;
    EXPECT_FALSE(optimizePlaneOrientation(steep.plane, steep.ctx, 0.0f));
    EXPECT_EQ(steep.plane.normal, Eigen::Vector3f(0, 0, 1));
    EXPECT_EQ(steep.plane.center, Eigen::Vector3f(0.2f, 0.1f, 0.0f));
    EXPECT_EQ(steep.plane.normalChangeDeg, 0.0f);
    EXPECT_EQ(steep.plane.mergeTestedIds, std::vector<int>{4});
}

// The normal of a weighted least-squares plane: the eigenvector of the smallest eigenvalue of
// the weighted covariance about the weighted mean.
Eigen::Vector3d weightedFitNormal(const PlaneDetectionContextInternal& ctx, const PlaneProps& plane,
                                  bool weighted) {
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    double total = 0;
    std::vector<double> weights;
    for (const int id : plane.pointIds) {
        const Eigen::Vector3d p = positionOf(ctx.points[static_cast<std::size_t>(id)]).cast<double>();
        const double distance = (p - plane.hullCenter.cast<double>()).norm();
        const double w = !weighted ? 1.0 : distance > 0.1 ? 1.0 / distance : 10.0;
        weights.push_back(w);
        mean += w * p;
        total += w;
    }
    mean /= total;
    Eigen::Matrix3d covariance = Eigen::Matrix3d::Zero();
    for (std::size_t i = 0; i < plane.pointIds.size(); ++i) {
        const Eigen::Vector3d d = positionOf(ctx.points[static_cast<std::size_t>(plane.pointIds[i])]).cast<double>() - mean;
        covariance += weights[i] * d * d.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(covariance);
    return solver.eigenvectors().col(0);
}

TEST(PlaneOrientationFit, WeighsPointsNearTheHullReferenceTenAndOthersByInverseDistance) {
    // Points 0.05 m from the reference point lie on z = 0.2 x, points 0.2 m away on z = 0: the
    // fitted tilt depends on the weights 10 and 5.
    std::vector<Position> positions;
    for (int k = 0; k < 8; ++k) {
        const float a = 0.25f * 3.14159265f * k;
        positions.push_back({0.05f * std::cos(a), 0.05f * std::sin(a), 0.2f * 0.05f * std::cos(a)});
        positions.push_back({0.2f * std::cos(a), 0.2f * std::sin(a), 0.0f});
    }
    PlaneDetectionContextInternal ctx = test::runContext(positions, 0.05f, 0.12f);
    PlaneProps plane = flatPlaneOver(positions.size(), Eigen::Vector3f::Zero());
    const PlaneProps before = plane;
    ASSERT_TRUE(optimizePlaneOrientation(plane, ctx, 0.0f));
    const Eigen::Vector3f weighted = weightedFitNormal(ctx, before, true).cast<float>();
    const Eigen::Vector3f unweighted = weightedFitNormal(ctx, before, false).cast<float>();
    EXPECT_LT(test::angleDegrees(plane.normal, weighted), 0.01);
    EXPECT_GT(test::angleDegrees(weighted, unweighted), 0.3);
}

TEST(PlaneOrientationFit, AgreesWithAnEigenSolutionOfTheWeightedCovarianceOnANoisyFloor) {
    for (const unsigned seed : {1u, 2u, 3u}) {
        SlopedPlane scene(0.0f, 0.002f, seed);
        scene.plane.hullCenter = Eigen::Vector3f(0.1f, -0.05f, 0.0f);
        const PlaneProps before = scene.plane;
        ASSERT_TRUE(optimizePlaneOrientation(scene.plane, scene.ctx, 0.0f));
        const Eigen::Vector3f eigenNormal = weightedFitNormal(scene.ctx, before, true).cast<float>();
        EXPECT_LT(test::angleDegrees(scene.plane.normal, eigenNormal), 0.05) << "seed " << seed;
    }
}

// Grid points over 1 x 1 m in layers: point (i, j) at the height heights[(i + j) % layers]
// above z = 0; those at height 0 are the inliers, the others outliers.
struct LayeredPlane {
    LayeredPlane(const std::vector<float>& heights, double thickness, bool reported) {
        std::vector<Position> positions;
        for (int i = 0; i <= 20; ++i) {
            for (int j = 0; j <= 20; ++j) {
                positions.push_back({0.05f * i, 0.05f * j, heights[static_cast<std::size_t>(i + j) % heights.size()]});
            }
        }
        ctx = test::runContext(positions, 0.05f, 0.12f);
        for (std::size_t i = 0; i < positions.size(); ++i) {
            (positions[i][2] == 0.0f ? plane.pointIds : plane.outlierIds).push_back(static_cast<int>(i));
        }
        plane.center = Eigen::Vector3f(0.5f, 0.5f, 0.0f);
        plane.normal = Eigen::Vector3f(0, 0, 1);
        plane.confidence = 1.0;
        plane.inlierDistMax = thickness;
        plane.reported = reported;
        plane.id = 0;
    }

    PlaneDetectionContextInternal ctx;
    PlaneProps plane;
};

// Each case puts layers where only one candidate takes every point in without counting a layer
// against it within 1.5 (metric) or 3 (relative) times itself, so that candidate wins.
TEST(PlaneThickness, CandidatesFollowTheModeAndTheBestScoreWins) {
    const double step = (0.02 * 4.0 / 3.0 - 0.015) / 5.0;  // relative: 0.015 + 0.00233 i
    struct Case {
        const char* name;
        std::vector<float> heights;
        double thickness;  // inlierDistMax before
        bool reported;
        float fixed;  // verticalPointDist
        double chosen;
    };
    const Case cases[] = {
        // Metric 0.1 / 0.1: a new plane tries 0.1 only, a reported one 0.1, 0.12, ..., 0.18.
        {"metric, new", {0.0f, 0.11f}, 0.1, false, 0.1f, 0.1},
        {"metric, reported", {0.0f, 0.11f}, 0.1, true, 0.1f, 0.12},
        {"metric, reported, layer at 0.13", {0.0f, 0.13f}, 0.1, true, 0.1f, 0.14},
        {"metric, reported, layers at 0.13 and 0.165", {0.0f, 0.13f, 0.165f}, 0.1, true, 0.1f, 0.18},
        {"relative, flat", {0.0f}, 0.02, false, 0.0f, 0.015},
        {"relative, layer at 0.016", {0.0f, 0.016f}, 0.02, false, 0.0f, 0.015 + step},
        {"relative, layer at 0.023", {0.0f, 0.023f}, 0.02, false, 0.0f, 0.015 + 4 * step},
    };
    for (const Case& c : cases) {
        LayeredPlane scene(c.heights, c.thickness, c.reported);
        optimizePlaneThickness(scene.plane, scene.ctx, 4.0f, 3.0f, 0.5f, 0.8f, c.fixed);
        EXPECT_NEAR(scene.plane.inlierDistMax, c.chosen, 1e-6) << c.name;
        // Every listed point stays listed.
        EXPECT_EQ(scene.plane.pointIds.size() + scene.plane.outlierIds.size() + scene.plane.outlierExtendedIds.size(),
                  441u)
            << c.name;
    }

    // The new lists: within the thickness, within 1.5 times it, beyond.
    LayeredPlane sorted({0.0f, 0.11f, 0.2f}, 0.1, false);
    optimizePlaneThickness(sorted.plane, sorted.ctx, 4.0f, 3.0f, 0.5f, 0.8f, 0.1f);
    ASSERT_EQ(sorted.plane.inlierDistMax, 0.1);
    EXPECT_EQ(sorted.plane.pointIds.size(), 147u);
    EXPECT_EQ(sorted.plane.outlierIds.size(), 147u);
    EXPECT_EQ(sorted.plane.outlierExtendedIds.size(), 147u);
}

TEST(PlaneThickness, MarksAChangeOfACentimetreAndRelabelsEveryPlaneInOrder) {
    // On a flat plane the lowest relative candidate, 0.75 g, wins: a change of g / 4.
    for (const auto& [thickness, outdated] : {std::pair<double, bool>{0.0401, true}, {0.0399, false}}) {
        LayeredPlane scene({0.0f}, thickness, false);
        optimizePlaneThickness(scene.plane, scene.ctx, 4.0f, 3.0f, 0.5f, 0.8f, 0.0f);
        EXPECT_NEAR(scene.plane.inlierDistMax, 0.75 * thickness, 1e-9);
        EXPECT_EQ(scene.plane.thicknessOutdated, outdated) << thickness;
        EXPECT_NEAR(scene.plane.thicknessChange, 0.25 * thickness, 1e-7);
    }

    // An earlier plane keeps the points it shares with the refined one.
    LayeredPlane scene({0.0f, 0.11f}, 0.1, true);
    PlaneProps earlier;
    earlier.id = 0;
    earlier.confidence = 1.0;
    earlier.pointIds = {1, 3};  // points of the upper layer
    scene.plane.id = 1;
    scene.ctx.planes.push_back(earlier);
    scene.ctx.planes.push_back(scene.plane);
    PlaneProps& refined = scene.ctx.planes[1];
    for (const int id : refined.pointIds) {
        scene.ctx.points[static_cast<std::size_t>(id)].planeId = 1;
    }
    scene.ctx.points[1].planeId = 0;
    optimizePlaneThickness(refined, scene.ctx, 4.0f, 3.0f, 0.5f, 0.8f, 0.1f);
    ASSERT_NEAR(refined.inlierDistMax, 0.12, 1e-6);
    EXPECT_EQ(scene.ctx.points[1].planeId, 0);
    EXPECT_EQ(scene.ctx.points[3].planeId, 0);
    EXPECT_EQ(scene.ctx.points[0].planeId, 1);
    EXPECT_EQ(scene.ctx.points[5].planeId, 1);  // an upper-layer point, now an inlier

    // A dissolved plane is left alone.
    LayeredPlane dissolved({0.0f, 0.11f}, 0.1, true);
    dissolved.plane.confidence = 0.0;
    optimizePlaneThickness(dissolved.plane, dissolved.ctx, 4.0f, 3.0f, 0.5f, 0.8f, 0.1f);
    EXPECT_EQ(dissolved.plane.inlierDistMax, 0.1);
    EXPECT_TRUE(dissolved.plane.thicknessOutdated);
}

TEST(ClosePerpendicularPoints, AddsFreePointsOverTheHullWithinTheThickness) {
    PlaneDetectionContextInternal ctx = test::runContext(
        {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0},                  // inliers, the hull
         {0.5f, 0.5f, -0.09f}, {0.5f, 0.5f, 0.1f}, {0.4f, 0.4f, 0.05f},  // below, at the limit, owned
         {1.5f, 0.5f, 0.0f}},                                          // beside the hull
        0.05f, 0.12f);
    PlaneProps plane;
    plane.pointIds = {0, 1, 2, 3};
    plane.center = Eigen::Vector3f(0.5f, 0.5f, 0);
    plane.normal = Eigen::Vector3f(0, 0, 1);
    plane.xAxis = Eigen::Vector3f(1, 0, 0);
    plane.yAxis = Eigen::Vector3f(0, 1, 0);
    plane.inlierDistMax = 0.1;
    plane.id = 0;
    updateConvexHull(plane, ctx, true);
    plane.hullCenter = Eigen::Vector3f(0.5f, 0.5f, 0);
    ctx.points[6].planeId = 3;
    EXPECT_TRUE(addClosePerpendicularPoints(plane, ctx));
    EXPECT_EQ(plane.pointIds, (std::vector<int>{0, 1, 2, 3, 4}));
    EXPECT_EQ(ctx.points[4].planeId, -1);
    EXPECT_FALSE(addClosePerpendicularPoints(plane, ctx));
}

}  // namespace plane_refinement_test
}  // namespace recon
