/*
 * Checks the joint feature-edge pose optimiser on synthetic scenes whose points are projected
 * under a known pose with a focal length of 500 and centre (320, 240). Each scene calls initialize
 * with the camera and a pose, then setCurrentFrame with feature points, a gradient image and
 * optional edge points, before optimize refines a pose passed by reference under options from
 * runOptions. The tests cover convergence from an offset start, failures that leave that pose
 * untouched, scheduled and adaptive scales, the damped 6 x 6 solve, the left-multiplied step, edge
 * matching and the pose inertia term.
 */
#include "engine/object_tracking/JointFeatureEdgeOptimizer.h"

#include "common/logging/Logger.h"
#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/object_tracking/OptimizerPose.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Optimizer = JointFeatureEdgeOptimizer;
using FeatureList = std::vector<std::shared_ptr<SDTrackingPoint>>;
using EdgePointList = std::vector<std::shared_ptr<EdgeTrackingPoint>>;

// The object 0.5 in front of the camera: its points at depths 2 and 2.5 project to binary
// fractions of a pixel (640 x 480, f = 500).
TooN::SE3<float> truePose() { return TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 0.5f)); }

// `count` points on a grid of eighths at object depths 1.5 and 2, found where they project
// under truePose, the first `displaced` of them 50 px off in varying directions.
FeatureList objectPoints(int count, int displaced = 0) {
    FeatureList points;
    for (int i = 0; i < count; ++i) {
        auto point = std::make_shared<SDTrackingPoint>(MapPoint());
        // Even indices at z = 1.5, odd at z = 2, so depths 2 and 2.5 under truePose.
        const float z = i % 2 == 0 ? 1.5f : 2.0f;
        const float x = static_cast<float>(i % 10 - 5) / 8.0f;
        // Point 13: z = 2, x = (3 - 5) / 8 = -0.25, y = (1 - 2) / 8 = -0.125, depth 2.5, found at
        // (500 * -0.25 / 2.5 + 320, 500 * -0.125 / 2.5 + 240) = (270, 215).
        const float y = static_cast<float>(i / 10 - 2) / 8.0f;
        point->worldPos = TooN::makeVector(x, y, z);
        const float depth = z + 0.5f;
        point->pixFound = TooN::makeVector(500.0f * x / depth + 320.0f, 500.0f * y / depth + 240.0f);
        if (i < displaced) {
            // Each displaced point turns 2.39996 rad from the one before, so the 50 px offsets
            // point in spread directions.
            const float angle = static_cast<float>(i) * 2.39996f;
            point->pixFound += TooN::makeVector(std::cos(angle), std::sin(angle)) * 50.0f;
        }
        point->found = true;
        points.push_back(point);
    }
    return points;
}

// The tracker's options with a schedule from 40 to 6 px over 6 accepted steps, or adaptive scales.
Optimizer::OptimizerOptions runOptions(bool schedule) {
    Optimizer::OptimizerOptions options;
    options.featureEstimator = EstimatorType::Tukey;
    options.edgeEstimator = EstimatorType::Tukey;
    options.featureSigmaFactor = options.edgeSigmaFactor = 1.0f;
    options.featureSigmaStart = options.edgeSigmaStart = 40.0f;
    options.featureSigmaEnd = options.edgeSigmaEnd = 6.0f;
    options.edgeOrientationWeight = 10.0f;
    options.edgeSearchRange = 30.0f;
    options.slidingEdgeDistance = 2.0f;
    options.rematchSteps = 4;
    options.maxIterations = 20;
    options.sigmaScheduleSteps = 6;
    options.scaleJacobians = true;
    options.useGivenPose = true;
    options.useSigmaSchedule = schedule;
    options.checkValidity = true;
    // The solve adds h / radius to each diagonal entry, so 10000 damps by a ten-thousandth of the
    // diagonal.
    options.initialTrustRadius = 10000.0f;
    options.maxRejectedSteps = 0;
    // The 10-point case fails on this, and so does 35 of 50 displaced, which leaves 15 inliers.
    options.minPoints = 16;
    options.minInlierRatio = 0.5f;
    options.inlierCostFactor = 0.25f;
    return options;
}

struct OptimizerScene {
    // image is declared first, so it exists before the constructor body hands it to
    // setCurrentFrame; the copied list keeps the shared points alive as long as the scene.
    explicit OptimizerScene(const FeatureList& features, const EdgePointList& edges = {}) : features(features) {
        optimizer.initialize(test::edgeCamera(), truePose());
        optimizer.setCurrentFrame(features, image, edges, test::edgeCamera());
    }

    GradientMatchImage image{{{640, 480}}};
    FeatureList features;
    Optimizer optimizer;
};

TooN::SE3<float> offPose() {
    // Off the truth by a small rotation and by 0.02, -0.015 and 0.027 of translation.
    return TooN::SE3<float>(TooN::SO3<float>(TooN::makeVector(0.012f, -0.016f, 0.0f)),
                            TooN::makeVector(0.02f, -0.015f, 0.5f + 0.027f));
}

void expectNear(const TooN::SE3<float>& pose, const TooN::SE3<float>& expected, float tolerance) {
    // Log of pose times the inverse of expected: all six entries are zero when the poses agree.
    const TooN::Vector<6, float> difference = (pose * expected.inverse()).ln();
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(difference[k], 0.0f, tolerance) << k;
    }
}

TEST(JointFeatureEdgeOptimizer, ConvergesFromAnOffsetStart) {
    // Once with the scale schedule, once with scales from the errors.
    for (const bool schedule : {true, false}) {
        SCOPED_TRACE(schedule ? "schedule" : "adaptive scales");
        OptimizerScene scene(objectPoints(50));
        TooN::SE3<float> pose = offPose();
        ASSERT_TRUE(scene.optimizer.optimize(pose, runOptions(schedule)));
        expectNear(pose, truePose(), 1e-4f);
        EXPECT_GT(scene.optimizer.initialCost, scene.optimizer.finalCost);
        // No point is displaced, so all 50 are inliers.
        EXPECT_EQ(scene.optimizer.inlierCount, 50);
        EXPECT_GT(scene.optimizer.acceptedSteps, 0);
        // The optimiser's own pose matches the one written back.
        expectNear(scene.optimizer.pose, pose, 1e-6f);
        if (schedule) {
            EXPECT_EQ(scene.optimizer.initialFeatureSigma, 40.0f);
        }
    }
}

// At the truth every error is 0: the cost is 0, not NaN; every step predicts no decrease, and the
// fifth such step ends the loop after four counted passes.
TEST(JointFeatureEdgeOptimizer, StartedAtTheTruth) {
    for (const bool check : {true, false}) {
        OptimizerScene scene(objectPoints(50));
        Optimizer::OptimizerOptions options = runOptions(false);
        // The result follows checkValidity: true when checked, false when not.
        options.checkValidity = check;
        TooN::SE3<float> pose = truePose();
        EXPECT_EQ(scene.optimizer.optimize(pose, options), check);
        EXPECT_EQ(scene.optimizer.initialCost, 0.0f);
        EXPECT_EQ(scene.optimizer.finalCost, 0.0f);
        EXPECT_EQ(scene.optimizer.iterations, 4);
        EXPECT_EQ(scene.optimizer.acceptedSteps, 0);
    }
}

TEST(JointFeatureEdgeOptimizer, RunsThatFailOrJudgeTheirStart) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const struct {
        const char* name;
        int points;
        int displaced;
        bool initialise;
        TooN::SE3<float> start;
        int maxIterations;
        float maxObjectDistance;
        bool expected;
    } cases[] = {
        {"never initialised", 50, 0, false, truePose(), 20, 0.0f, false},
        {"fewer points than minPoints", 10, 0, true, offPose(), 20, 0.0f, false},
        {"no iteration judges the start", 50, 0, true, truePose(), 0, 0.0f, true},
        {"no iteration, a start off the points", 50, 0, true, offPose(), 0, 0.0f, false},
        {"object farther than allowed", 50, 0, true, truePose(), 20, 0.4f, false},
        {"object within the distance", 50, 0, true, truePose(), 20, 0.6f, true},
        {"30 of 50 points off leave 20 inliers", 50, 30, true, truePose(), 20, 0.0f, true},
        {"35 of 50 points off leave 15 inliers", 50, 35, true, truePose(), 20, 0.0f, false},
        {"a start that is not finite", 50, 0, true, TooN::SE3<float>(TooN::SO3<float>(), TooN::makeVector(nan, 0.0f, 0.5f)),
         20, 0.0f, false},
    };
    // Each case builds its own points, optimiser and image.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FeatureList points = objectPoints(c.points, c.displaced);
        Optimizer optimizer;
        const GradientMatchImage image({{640, 480}});
        if (c.initialise) {
            optimizer.initialize(test::edgeCamera(), truePose());
        }
        // Called even without initialize, as the first case needs.
        optimizer.setCurrentFrame(points, image, {}, test::edgeCamera());
        // Copied before optimize to compare afterwards.
        const TooN::SE3<float> ownPose = optimizer.pose;
        Optimizer::OptimizerOptions options = runOptions(true);
        options.maxIterations = c.maxIterations;
        // The object lies 0.5 along z: 0.4 rejects it and 0.6 accepts it; 0 rejects nothing in
        // these cases.
        options.maxObjectDistance = c.maxObjectDistance;
        TooN::SE3<float> pose = c.start;
        EXPECT_EQ(optimizer.optimize(pose, options), c.expected);
        if (!c.expected) {
            // memcmp compares bytes, so the NaN start also compares equal to itself.
            EXPECT_EQ(std::memcmp(&pose, &c.start, sizeof(pose)), 0) << "the argument is left as it was";
        }
        if (c.displaced == 30) {
            // 30 displaced of 50 leave 20 inliers, above minPoints 16.
            EXPECT_EQ(optimizer.inlierCount, 20);
        }
        if (std::isnan(c.start.get_translation()[0])) {
            EXPECT_EQ(std::memcmp(&optimizer.pose, &ownPose, sizeof(ownPose)), 0) << "the own pose is left as well";
        }
    }
}

TEST(JointFeatureEdgeOptimizer, VerboseRunsLeaveTheLoggerSettings) {
    OptimizerScene scene(objectPoints(50));
    Optimizer::OptimizerOptions options = runOptions(true);
    options.verbose = true;
    // The logger's packed settings before the verbose run, compared after it.
    const std::uint32_t before = ovrix::common_code::Logger::_params.load();
    TooN::SE3<float> pose = offPose();
    EXPECT_TRUE(scene.optimizer.optimize(pose, options));
    EXPECT_EQ(ovrix::common_code::Logger::_params.load(), before);
}

TEST(JointFeatureEdgeOptimizer, ScalesFromTheScheduleOrTheErrors) {
    Optimizer optimizer;
    Optimizer::OptimizerOptions options = runOptions(true);
    // Features scheduled from 10 to 4, edges from 20 to 8.
    options.featureSigmaStart = 10.0f;
    options.featureSigmaEnd = 4.0f;
    options.edgeSigmaStart = 20.0f;
    options.edgeSigmaEnd = 8.0f;
    options.sigmaScheduleSteps = 4;
    const struct {
        int steps;
        int accepted;
        float feature;
        float edge;
    } scheduled[] = {{4, 0, 10.0f, 20.0f}, {4, 2, 7.0f, 14.0f}, {4, 6, 4.0f, 8.0f}, {0, 0, 4.0f, 8.0f}, {-3, 0, 4.0f, 8.0f}};
    // Linear in accepted steps: 2 of 4 gives 10 + (4 - 10) * 2 / 4 = 7 and 20 + (8 - 20) * 2 / 4 =
    // 14; 6 of 4 stays at the ends, as do 0 or negative step counts.
    for (const auto& c : scheduled) {
        options.sigmaScheduleSteps = c.steps;
        // Set directly, so calcSigmas reads a step count without a run.
        optimizer.acceptedSteps = c.accepted;
        float feature = 0.0f;
        float edge = 0.0f;
        optimizer.calcSigmas(feature, edge, {}, {}, options);
        EXPECT_FLOAT_EQ(feature, c.feature) << c.steps << ", " << c.accepted;
        EXPECT_FLOAT_EQ(edge, c.edge) << c.steps << ", " << c.accepted;
    }

    options.useSigmaSchedule = false;
    const struct {
        const char* name;
        std::size_t features;  // errors of 4
        std::size_t edges;     // errors of 1
        float expected;
    } adaptive[] = {
        {"both estimated, the smaller", 17, 40, 5.0016608f},
        {"too few features: the edges alone", 16, 40, 5.0016608f},
        {"more features: the features alone", 16, 10, 11.172162f},
        {"a tie goes to the edges", 10, 10, 6.35835f},
    };
    // Scales depend on the count as well as the error: 40 edge errors of 1 give 5.0016608, 10 give
    // 6.35835, and 16 feature errors of 4 give 11.172162; in each case both outputs get the same
    // value.
    for (const auto& c : adaptive) {
        SCOPED_TRACE(c.name);
        float feature = 0.0f;
        float edge = 0.0f;
        optimizer.calcSigmas(feature, edge, std::vector<float>(c.features, 4.0f), std::vector<float>(c.edges, 1.0f),
                             options);
        EXPECT_NEAR(feature, c.expected, 1e-5f);
        EXPECT_EQ(edge, feature);
    }
}

TEST(JointFeatureEdgeOptimizer, TheDampedStepReadsTheUpperTriangle) {
    TooN::Matrix<6, 6, float> H = TooN::Zeros;
    H(0, 0) = 2.0f;
    H(0, 1) = 1.0f;
    // Far from H(0, 1), so reading it would change the step.
    H(1, 0) = 100.0f;  // not read
    H(1, 1) = 2.0f;
    const TooN::Vector<6, float> g = TooN::makeVector(3.0f, 3.0f, 0.0f, 0.0f, 0.0f, 0.0f);
    // A radius of 1e15 makes the damping negligible: [[2, 1], [1, 2]] times (1, 1) is (3, 3).
    const TooN::Vector<6, float> step = Optimizer::solveEquationSystem(H, g, 1e15f);
    EXPECT_NEAR(step[0], 1.0f, 1e-5f);
    EXPECT_NEAR(step[1], 1.0f, 1e-5f);

    // h + min(1e16, max(1e-6, h)) / radius on the diagonal.
    const TooN::Matrix<6, 6, float> twos = TooN::Identity * 2.0f;
    const TooN::Vector<6, float> twelves = TooN::Ones * 12.0f;
    // 2 + 2 / 1 = 4 on the diagonal, so 12 / 4 = 3.
    EXPECT_FLOAT_EQ(Optimizer::solveEquationSystem(twos, twelves, 1.0f)[3], 3.0f);
    // 2 + 2 / 2 = 3 on the diagonal, so 12 / 3 = 4.
    EXPECT_FLOAT_EQ(Optimizer::solveEquationSystem(twos, twelves, 2.0f)[3], 4.0f);
    // A zero diagonal is lifted to 1e-6, so the step is 12 / 1e-6.
    EXPECT_FLOAT_EQ(Optimizer::solveEquationSystem(TooN::Zeros, twelves, 1.0f)[5], 12.0f / 1e-6f);

    // What cannot be solved is a NaN step, never an assertion.
    TooN::Matrix<6, 6, float> bad = twos;
    // An infinite entry in the upper triangle.
    bad(2, 4) = std::numeric_limits<float>::infinity();
    EXPECT_TRUE(std::isnan(Optimizer::solveEquationSystem(bad, twelves, 1.0f)[0]));
    // A NaN right-hand side.
    EXPECT_TRUE(std::isnan(Optimizer::solveEquationSystem(twos, twelves * std::nanf(""), 1.0f)[0]));
    // No damping at an infinite radius: a zero H does not factorise.
    EXPECT_TRUE(std::isnan(
        Optimizer::solveEquationSystem(TooN::Zeros, twelves, std::numeric_limits<float>::infinity())[0]));
}

// The increment composed by hand: Rodrigues' formula in double for R(dw), then R(dw) R and
// R(dw) t + dt. `onTheRight` composes R R(dw) and t + R dt instead, the mistake the tests below
// must tell apart.
TooN::SE3<float> composedByHand(const TooN::SE3<float>& pose, const TooN::Vector<6, float>& delta,
                                bool onTheRight = false) {
    // The rotation vector from entries 3 to 5, in double.
    const double w[3] = {delta[3], delta[4], delta[5]};
    const double angle = std::sqrt(w[0] * w[0] + w[1] * w[1] + w[2] * w[2]);
    double step[3][3] = {{1.0, 0.0, 0.0}, {0.0, 1.0, 0.0}, {0.0, 0.0, 1.0}};
    // A zero rotation keeps the identity and never divides by a zero angle.
    if (angle > 0.0) {
        const double k[3] = {w[0] / angle, w[1] / angle, w[2] / angle};
        const double K[3][3] = {{0.0, -k[2], k[1]}, {k[2], 0.0, -k[0]}, {-k[1], k[0], 0.0}};
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                double KK = 0.0;
                for (int i = 0; i < 3; ++i) {
                    KK += K[r][i] * K[i][c];
                }
                // I + sin(angle) K + (1 - cos(angle)) K squared, where K is the cross-product
                // matrix of the unit axis.
                step[r][c] += std::sin(angle) * K[r][c] + (1.0 - std::cos(angle)) * KK;
            }
        }
    }
    const TooN::Matrix<3, 3, float>& R = pose.get_rotation().get_matrix();
    const TooN::Vector<3, float>& t = pose.get_translation();
    TooN::Matrix<3, 3, float> rotation;
    TooN::Vector<3, float> translation;
    for (int r = 0; r < 3; ++r) {
        double rt = 0.0;
        for (int c = 0; c < 3; ++c) {
            double product = 0.0;
            for (int i = 0; i < 3; ++i) {
                // Left: R(dw) R; right: R R(dw).
                product += onTheRight ? R(r, i) * step[i][c] : step[r][i] * R(i, c);
            }
            rotation(r, c) = static_cast<float>(product);
            rt += onTheRight ? R(r, c) * delta[c] : step[r][c] * t[c];
        }
        // Left: R(dw) t + dt; right: t + R dt.
        translation[r] = static_cast<float>(onTheRight ? t[r] + rt : rt + delta[r]);
    }
    return TooN::SE3<float>(TooN::SO3<float>(rotation), translation);
}

// Largest absolute difference over the three translation entries and the nine rotation entries.
float largestDifference(const TooN::SE3<float>& a, const TooN::SE3<float>& b) {
    float largest = 0.0f;
    for (int r = 0; r < 3; ++r) {
        largest = std::max(largest, std::fabs(a.get_translation()[r] - b.get_translation()[r]));
        for (int c = 0; c < 3; ++c) {
            const float difference = a.get_rotation().get_matrix()(r, c) - b.get_rotation().get_matrix()(r, c);
            largest = std::max(largest, std::fabs(difference));
        }
    }
    return largest;
}

// A step changes the pose as exp(delta) on the left. The start is turned and moved so that a step
// composed on the right, or taken with the opposite sign, lands elsewhere.
TEST(JointFeatureEdgeOptimizer, AStepIsAppliedOnTheLeft) {
    // The start turns by about 1.03 rad, so left and right composition differ clearly.
    const TooN::SE3<float> start(TooN::SO3<float>(TooN::makeVector(0.4f, -0.3f, 0.9f)),
                                 TooN::makeVector(0.1f, -0.2f, 1.5f));
    const struct {
        const char* name;
        TooN::Vector<6, float> delta;
    } cases[] = {
        {"translation only", TooN::makeVector(0.03f, -0.02f, 0.05f, 0.0f, 0.0f, 0.0f)},
        {"rotation only", TooN::makeVector(0.0f, 0.0f, 0.0f, 0.02f, 0.05f, -0.03f)},
        {"both, half a radian", TooN::makeVector(-0.1f, 0.2f, 0.05f, 0.3f, -0.25f, 0.3f)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Must agree with the hand-built left composition to 2e-6 and differ by over 1e-3 from the
        // right composition and from the negated step.
        const TooN::SE3<float> stepped = leftIncrement(start, c.delta);
        const TooN::SE3<float> expected = composedByHand(start, c.delta);
        EXPECT_LT(largestDifference(stepped, expected), 2e-6f);
        EXPECT_GT(largestDifference(stepped, composedByHand(start, c.delta, true)), 1e-3f);
        EXPECT_GT(largestDifference(stepped, composedByHand(start, -c.delta)), 1e-3f);
        // Orthonormal rows, as the next projection expects.
        const TooN::Matrix<3, 3, float>& R = stepped.get_rotation().get_matrix();
        // R times its transpose must be the identity within 1e-6.
        const TooN::Matrix<3, 3, float> gram = R * R.T();
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(gram(r, k), r == k ? 1.0f : 0.0f, 1e-6f) << r << ", " << k;
            }
        }
    }

    // One pass of a run moves its start by the step solved from the start's own normal equations.
    OptimizerScene scene(objectPoints(50));
    Optimizer::OptimizerOptions options = runOptions(true);
    options.maxIterations = 1;
    // Unscaled Jacobians and no validity check, so the hand-built system below matches the run's
    // single pass.
    options.scaleJacobians = false;
    options.checkValidity = false;
    const TooN::SE3<float> off = offPose();
    Optimizer::TermData data;
    data.resize(50, 2);
    const FeatureStateOptions all(false, true);
    // Residuals, Jacobians and Tukey weights at the off pose, with the first scheduled scale 40
    // passed squared.
    scene.optimizer.featureTerm.updateState(off, &all);
    scene.optimizer.featureTerm.evaluateResidualsAndJacobians(data.residuals, data.jacobians, data.pointErrors);
    scene.optimizer.featureTerm.calculateCostAndWeight(EstimatorType::Tukey, data.residuals, 40.0f * 40.0f,
                                                       data.weights);
    TooN::Matrix<6, 6, float> H = TooN::Zeros;
    TooN::Vector<6, float> g = TooN::Zeros;
    Optimizer::setupEquationSystem(data, H, g);
    // Solved with the same trust radius the run uses.
    const TooN::Vector<6, float> delta = Optimizer::solveEquationSystem(H, g, options.initialTrustRadius);

    TooN::SE3<float> pose = off;
    ASSERT_TRUE(scene.optimizer.optimize(pose, options));
    // Exactly one accepted step.
    EXPECT_EQ(scene.optimizer.acceptedSteps, 1);
    EXPECT_LT(largestDifference(pose, composedByHand(off, delta)), 2e-6f);
    EXPECT_GT(largestDifference(pose, composedByHand(off, delta, true)), 1e-3f);
    EXPECT_GT(largestDifference(pose, composedByHand(off, -delta)), 1e-3f);
}

// Edge points under the true pose whose model line runs along y, with an edge pixel at each
// projection whose gradient is the line's normal.
EdgePointList edgePointsOver(GradientMatchImage& image, int count) {
    EdgePointList points;
    for (int i = 0; i < count; ++i) {
        // Eight columns, x from -4/8 to 3/8, rows from y = -2/8, at object depth 1.5, camera depth
        // 2.
        const float x = static_cast<float>(i % 8 - 4) / 8.0f;
        const float y = static_cast<float>(i / 8 - 2) / 8.0f;
        auto point = test::edgePoint(TooN::makeVector(x, y, 1.5f), TooN::makeVector(0.0f, 0.1f, 0.0f));
        // Truncated to whole pixels: point 9 at x = -0.375, y = -0.125 gives 226.25 and 208.75,
        // stored at (226, 208).
        const int px = static_cast<int>(500.0f * x / 2.0f + 320.0f);
        const int py = static_cast<int>(500.0f * y / 2.0f + 240.0f);
        // Strength 100 and gradient (-1, 0), normal to the model line along y, at each projection.
        GradientMatchImage::LevelData& level = image.levels[0];
        *level.strength.ptr(px, py) = 100.0f;
        *level.gradientX.ptr(px, py) = -1.0f;
        *level.gradientY.ptr(px, py) = 0.0f;
        points.push_back(point);
    }
    return points;
}

TEST(JointFeatureEdgeOptimizer, EdgePointsJoinWhenMatched) {
    const struct {
        const char* name;
        int edges;
        int rematchSteps;
        bool checkInlierGrid;
        int selected;
        bool expected;
    } cases[] = {
        {"matched edges count as inliers", 40, 4, false, 40, true},
        {"never re-matched", 40, -1, false, 0, false},
        {"eight edge points skip the edge tests", 8, -1, false, 0, true},
        {"a grid without data fails", 40, 4, true, 40, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh image per case, written by edgePointsOver before setCurrentFrame.
        GradientMatchImage image({{640, 480}});
        const EdgePointList edges = edgePointsOver(image, c.edges);
        const FeatureList features = objectPoints(50);
        Optimizer optimizer;
        optimizer.initialize(test::edgeCamera(), truePose());
        optimizer.setCurrentFrame(features, image, edges, test::edgeCamera());
        Optimizer::OptimizerOptions options = runOptions(true);
        options.rematchSteps = c.rematchSteps;
        options.checkInlierGrid = c.checkInlierGrid;
        TooN::SE3<float> pose = truePose();
        EXPECT_EQ(optimizer.optimize(pose, options), c.expected);
        EXPECT_EQ(optimizer.edgeTerm.getNumberOfSelectedPoints(), c.selected);
        // Without re-matching no edge point is marked found.
        if (c.rematchSteps < 0) {
            for (const auto& point : edges) {
                EXPECT_FALSE(point->found);
            }
        }
    }
}

TEST(JointFeatureEdgeOptimizer, TheInertiaTermJoinsOnlyWithAHistory) {
    OptimizerScene scene(objectPoints(50));
    Optimizer::OptimizerOptions options = runOptions(true);
    options.usePoseInertia = true;
    TooN::SE3<float> pose = offPose();
    ASSERT_TRUE(scene.optimizer.optimize(pose, options));
    // No previous frame pose yet: every inertia weight is zero.
    for (const float w : scene.optimizer.inertiaData[0].weights) {
        EXPECT_EQ(w, 0.0f);
    }
    // Two frame poses are recorded before the second run.
    scene.optimizer.setLastFramePose(truePose());
    scene.optimizer.setLastFramePose(truePose());
    pose = offPose();
    ASSERT_TRUE(scene.optimizer.optimize(pose, options));
    // With a history the first weight is positive, and the run still reaches the truth.
    EXPECT_GT(scene.optimizer.inertiaData[0].weights[0], 0.0f);
    expectNear(pose, truePose(), 1e-4f);
}

}  // namespace
}  // namespace keldra
