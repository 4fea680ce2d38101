/*
 * Tests FeaturePointTerms, which holds a frame's tracked points and selects the active ones in
 * updateState. For each active point it evaluates two pixel residuals (found minus projected), a
 * squared error and two 6-column Jacobian rows, then turns residuals into robust costs and
 * weights, a scale and inlier counts. The fixture projects through a 640 x 480 pinhole camera with
 * f = 500 and centre (320, 240); a point on pyramid level l is measured in pixels scaled by 2^-l.
 * Setup runs initialize, setCurrentFrame and then updateState, and evaluation works on
 * activePoints.
 */
#include "engine/object_tracking/FeaturePointTerms.h"

#include "engine/map/MapPoint.h"
#include "engine/map/SDTrackingPoint.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Rows = std::vector<TooN::Vector<6, float>>;
using PointList = FeaturePointTerms::PointList;

const float kFeatureNaN = std::numeric_limits<float>::quiet_NaN();
const float kFeatureInf = std::numeric_limits<float>::infinity();

// Makes a tracked point with a known world position, measured pixel, pyramid level and found flag.
std::shared_ptr<SDTrackingPoint> featurePoint(const TooN::Vector<3, float>& world, const TooN::Vector<2, float>& found,
                                              int level = 0, bool isFound = true) {
    auto point = std::make_shared<SDTrackingPoint>(MapPoint());
    point->worldPos = world;
    point->pixFound = found;
    point->sceneLevel.store(level);
    point->found = isFound;
    return point;
}

// The term at the identity pose (640 x 480, f = 500, centre (320, 240)) over `points`, all selected.
FeaturePointTerms termsOver(const PointList& points, const TooN::SE3<float>& pose = TooN::SE3<float>()) {
    FeaturePointTerms terms;
    terms.initialize(test::edgeCamera(), pose);
    terms.setCurrentFrame(points);
    // Options (false, true): no level limit, and re-select the found points (see
    // UpdateStateSelectsFoundPointsOnlyWhenAsked).
    const FeatureStateOptions options(false, true);
    terms.updateState(pose, &options);
    return terms;
}

struct Evaluation {
    std::vector<float> residuals;
    Rows rows;
    std::vector<float> errors;
    bool ok;
};

Evaluation evaluate(const FeaturePointTerms& terms) {
    const std::size_t n = terms.activePoints().size();
    // Outputs are prefilled with -1 so entries a call leaves untouched stand out; each point has
    // two residuals, two rows and one error.
    Evaluation e{std::vector<float>(2 * n, -1.0f), Rows(2 * n, TooN::Ones * -1.0f), std::vector<float>(n, -1.0f), false};
    e.ok = terms.evaluateResidualsAndJacobians(e.residuals, e.rows, e.errors);
    return e;
}

void expectRow(const TooN::Vector<6, float>& row, const std::vector<float>& expected) {
    for (int k = 0; k < 6; ++k) {
        EXPECT_NEAR(row[k], expected[static_cast<std::size_t>(k)], 1e-4f * (1.0f + std::fabs(expected[k]))) << k;
    }
}

TEST(FeaturePointTerms, ResidualsAndRowsOfAPointAndItsLevel) {
    const FeaturePointTerms terms = termsOver({featurePoint(TooN::makeVector(0.2f, -0.1f, 2.0f), TooN::makeVector(372.0f, 214.0f)),
                                               featurePoint(TooN::makeVector(0.2f, -0.1f, 2.0f), TooN::makeVector(372.0f, 214.0f), 2)});
    const Evaluation e = evaluate(terms);
    ASSERT_TRUE(e.ok);
    // The point projects to (500 * 0.1 + 320, 500 * -0.05 + 240) = (370, 215), and found (372,
    // 214) gives residuals 2 and -1 and error 4 + 1 = 5.
    EXPECT_FLOAT_EQ(e.residuals[0], 2.0f);
    EXPECT_FLOAT_EQ(e.residuals[1], -1.0f);
    EXPECT_FLOAT_EQ(e.errors[0], 5.0f);
    // The u row is f / z = 250 for tx and -f x / z^2 = -25 for tz. The rotation columns follow
    // from dXc = w x Xc; for example, wx moves Xc by (0, -2, -0.1), giving -25 * -0.1 = 2.5.
    expectRow(e.rows[0], {250, 0, -25, 2.5f, 505, 25});
    expectRow(e.rows[1], {0, 250, 12.5f, -501.25f, -2.5f, 50});
    // Level 2: residuals and rows a quarter, the error a sixteenth.
    EXPECT_FLOAT_EQ(e.residuals[2], 0.5f);
    EXPECT_FLOAT_EQ(e.residuals[3], -0.25f);
    EXPECT_FLOAT_EQ(e.errors[1], 5.0f / 16.0f);
    expectRow(e.rows[2], {62.5f, 0, -6.25f, 0.625f, 126.25f, 6.25f});
}

TEST(FeaturePointTerms, PointsThatCannotBeProjectedGetTheLargeConstants) {
    const struct {
        const char* name;
        TooN::Vector<3, float> world;
        TooN::Vector<2, float> found;
    } cases[] = {
        {"on the camera plane", TooN::makeVector(0.2f, 0.1f, 0.0f), TooN::makeVector(300.0f, 200.0f)},
        {"behind the camera", TooN::makeVector(0.2f, 0.1f, -1.0f), TooN::makeVector(300.0f, 200.0f)},
        {"NaN position", TooN::makeVector(kFeatureNaN, 0.1f, 2.0f), TooN::makeVector(300.0f, 200.0f)},
        {"infinite position", TooN::makeVector(kFeatureInf, 0.1f, 2.0f), TooN::makeVector(300.0f, 200.0f)},
        {"NaN measurement", TooN::makeVector(0.2f, 0.1f, 2.0f), TooN::makeVector(kFeatureNaN, 200.0f)},
        {"infinite measurement", TooN::makeVector(0.2f, 0.1f, 2.0f), TooN::makeVector(300.0f, -kFeatureInf)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const FeaturePointTerms terms = termsOver({featurePoint(c.world, c.found)});
        const Evaluation e = evaluate(terms);
        ASSERT_TRUE(e.ok);
        // An unprojectable point gets residuals 1e5, error 2 * (1e5)^2 = 2e10 and all-zero rows.
        EXPECT_EQ(e.residuals[0], 100000.0f);
        EXPECT_EQ(e.residuals[1], 100000.0f);
        EXPECT_EQ(e.errors[0], 2e10f);
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(e.rows[0][k], 0.0f);
            EXPECT_EQ(e.rows[1][k], 0.0f);
        }
        std::vector<float> weights(2, -1.0f);
        // Even at these sizes the robust cost stays finite and the weight positive.
        const float cost = terms.calculateCostAndWeight(EstimatorType::Huber, e.residuals, 4.0f, weights);
        EXPECT_TRUE(std::isfinite(cost));
        EXPECT_GT(weights[0], 0.0f);
    }
}

// The model position of residual k, in the point's level pixels, after the left increment
// delta: Xc <- exp(dw) Xc + dt, through the pinhole camera in double precision.
TooN::Vector<2, double> modelledAfter(const TooN::SE3<float>& pose, const TooN::Vector<3, float>& world, int level,
                                      const TooN::Vector<6, double>& delta) {
    TooN::Vector<3, double> camera;
    const TooN::Vector<3, float> xc = pose * world;
    for (int i = 0; i < 3; ++i) {
        camera[i] = xc[i];
    }
    // The left increment rotates the camera-frame point by the exponential of delta's elements
    // 3..5, then adds elements 0..2.
    camera = TooN::SO3<double>::exp(delta.slice<3, 3>()) * camera + delta.slice<0, 3>();
    // 2^-level: level 2 scales pixels by a quarter.
    const double s = std::ldexp(1.0, -level);
    return TooN::makeVector((500.0 * camera[0] / camera[2] + 320.0) * s, (500.0 * camera[1] / camera[2] + 240.0) * s);
}

TEST(FeaturePointTerms, RowsAreTheDerivativesOfTheModelUnderTheLeftIncrement) {
    std::mt19937 random(7);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    // Eight random poses at depth about 3 along z, cycling through levels 0, 1 and 2.
    for (int trial = 0; trial < 8; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        const TooN::SO3<float> rotation(test::drawnVector({unit(random), unit(random), unit(random)}) * 0.4f);
        const TooN::SE3<float> pose(rotation, test::drawnVector({unit(random) * 0.2f, unit(random) * 0.2f, 3.0f}));
        const TooN::Vector<3, float> world = test::drawnVector({unit(random), unit(random), unit(random)}) * 0.5f;
        const int level = trial % 3;
        // The found pixel is arbitrary, since only the rows are checked.
        const FeaturePointTerms terms = termsOver({featurePoint(world, TooN::makeVector(100.0f, 100.0f), level)}, pose);
        const Evaluation e = evaluate(terms);
        ASSERT_TRUE(e.ok);
        for (int k = 0; k < 6; ++k) {
            // Central differences in double precision, compared with a relative tolerance of 1e-3.
            constexpr double h = 1e-6;
            TooN::Vector<6, double> delta = TooN::Zeros;
            delta[k] = h;
            const TooN::Vector<2, double> plus = modelledAfter(pose, world, level, delta);
            delta[k] = -h;
            const TooN::Vector<2, double> minus = modelledAfter(pose, world, level, delta);
            for (int axis = 0; axis < 2; ++axis) {
                const double numeric = (plus[axis] - minus[axis]) / (2 * h);
                // Row 0 is the x axis and row 1 the y axis of the single point.
                EXPECT_NEAR(e.rows[static_cast<std::size_t>(axis)][k], numeric, 1e-3 * (1.0 + std::fabs(numeric)))
                    << "row " << axis << " column " << k;
            }
        }
    }
}

// One point whose residuals are (r, 0): the cost is half the loss, both residuals carry its weight.
TEST(FeaturePointTerms, CostsAndWeightsFollowTheLossTable) {
    // With c^2 = 4 (c = 2): Huber beyond c^2 is 2c sqrt(e) - c^2 = 16 - 4 = 12 with weight c /
    // sqrt(e) = 0.5, and Cauchy is c^2 log(1 + e / c^2) with weight 1 / (1 + e / c^2). Tukey is
    // (c^2 / 3)(1 - (1 - e / c^2)^3), so e = 1 gives 0.7708333 with weight 0.75^2 = 0.5625, and
    // weight 0 from c^2 on. Pseudo-Huber is 2c^2(sqrt(1 + e / c^2) - 1) = 8 at e = 12, with weight
    // 0.5.
    const struct {
        const char* name;
        int type;
        float e;
        float cost;  // rho(e)
        float weight;
    } cases[] = {
        {"Huber beyond c^2", 1, 16.0f, 12.0f, 0.5f},
        {"Huber at c^2", 1, 4.0f, 4.0f, 1.0f},
        {"Cauchy", 2, 4.0f, 4.0f * std::log(2.0f), 0.5f},
        {"Tukey at c^2", 3, 4.0f, 4.0f / 3.0f, 0.0f},
        {"Tukey inside", 3, 1.0f, 0.7708333f, 0.5625f},
        {"Tukey beyond", 3, 9.0f, 4.0f / 3.0f, 0.0f},
        {"plain squares", 4, 9.0f, 9.0f, 1.0f},
        {"pseudo-Huber", 5, 12.0f, 8.0f, 0.5f},
        {"another type", 7, 9.0f, 9.0f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const int level : {0, 2}) {
            // Level 2 measures in quarter pixels, so cost and weight scale by (1/4)^2 = 1/16.
            const float s2 = level == 0 ? 1.0f : 1.0f / 16.0f;
            const FeaturePointTerms terms =
                termsOver({featurePoint(TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(320.0f, 240.0f), level)});
            // Residuals (sqrt(e), 0) make the point's squared error exactly e.
            const std::vector<float> residuals{std::sqrt(c.e), 0.0f};
            std::vector<float> weights(2, -1.0f);
            const float cost =
                terms.calculateCostAndWeight(static_cast<EstimatorType>(c.type), residuals, 4.0f, weights);
            EXPECT_NEAR(cost, 0.5f * c.cost * s2, 1e-5f) << "level " << level;
            EXPECT_NEAR(weights[0], c.weight * s2, 1e-6f) << "level " << level;
            EXPECT_EQ(weights[1], weights[0]);
        }
    }
}

// A squared scale of 0 (adaptive scales on exact data) or NaN counts as 1e-12: no cost or
// weight is NaN, an error of 0 costs 0 and weighs 1.
TEST(FeaturePointTerms, AZeroOrNaNScaleGivesFiniteCostsAndWeights) {
    const FeaturePointTerms terms = termsOver({featurePoint(TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(320.0f, 240.0f)),
                                               featurePoint(TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(320.0f, 240.0f))});
    // Point 0 has error 0 and point 1 the large constants of an unprojectable point.
    const std::vector<float> residuals{0.0f, 0.0f, 100000.0f, 100000.0f};
    // 1e-30 is a tiny but positive scale, and it too must give finite numbers.
    for (const float scale : {0.0f, kFeatureNaN, 1e-30f}) {
        for (const int type : {1, 2, 3, 4, 5}) {
            SCOPED_TRACE("type " + std::to_string(type) + " scale " + std::to_string(scale));
            std::vector<float> weights(4, -1.0f);
            const float cost = terms.calculateCostAndWeight(static_cast<EstimatorType>(type), residuals, scale, weights);
            EXPECT_TRUE(std::isfinite(cost));
            EXPECT_EQ(weights[0], 1.0f);
            EXPECT_TRUE(std::isfinite(weights[2]));
            EXPECT_GE(weights[2], 0.0f);
        }
    }
    std::vector<float> weights(4, -1.0f);
    // With only one point's residuals, a zero error costs exactly 0.
    EXPECT_EQ(terms.calculateCostAndWeight(EstimatorType::Huber, {0.0f, 0.0f}, 0.0f, weights), 0.0f);
}

TEST(FeaturePointTerms, ShortVectorsAreRefusedOrFilledAsFarAsTheyReach) {
    const FeaturePointTerms terms = termsOver({featurePoint(TooN::makeVector(0.2f, -0.1f, 2.0f), TooN::makeVector(372.0f, 214.0f)),
                                               featurePoint(TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(321.0f, 240.0f))});
    // Two points need 4 residuals, 4 rows and 2 errors; each case shortens one of them.
    const struct {
        const char* name;
        std::size_t residuals;
        std::size_t rows;
        std::size_t errors;
    } shortCases[] = {{"residuals", 3, 4, 2}, {"rows", 4, 3, 2}, {"errors", 4, 4, 1}};
    for (const auto& c : shortCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> residuals(c.residuals, -1.0f);
        Rows rows(c.rows, TooN::Ones * -1.0f);
        std::vector<float> errors(c.errors, -1.0f);
        // A short vector fails the whole call before any write, as the untouched -1 fill shows.
        EXPECT_FALSE(terms.evaluateResidualsAndJacobians(residuals, rows, errors));
        for (const float r : residuals) {
            EXPECT_EQ(r, -1.0f);
        }
        for (const auto& row : rows) {
            EXPECT_EQ(row[0], -1.0f);
        }
        for (const float error : errors) {
            EXPECT_EQ(error, -1.0f);
        }
    }
    // Without Jacobians the rows are neither needed nor touched.
    std::vector<float> residuals(4);
    std::vector<float> errors(2);
    Rows none;
    // This overload takes the point list and a false Jacobian flag, so the rows may be empty.
    EXPECT_TRUE(terms.evaluateResidualsAndJacobians(terms.activePoints(), none, residuals, errors, false));
    // Point 1 at (0, 0, 2) projects to the centre x 320, and found 321 gives residual 1.
    EXPECT_FLOAT_EQ(residuals[2], 1.0f);

    // Costing: the residuals decide the points costed, the weights vector those written.
    std::vector<float> three(3, -1.0f);
    // Errors 4 and 1 cost half their sum, 2.5. The weights vector of length 3 receives point 1's
    // first weight at index 2 and nothing beyond it.
    const float cost = terms.calculateCostAndWeight(EstimatorType::RootMeanSquare, {2.0f, 0.0f, 1.0f, 0.0f}, 4.0f, three);
    EXPECT_FLOAT_EQ(cost, 2.5f);
    EXPECT_EQ(three[2], 1.0f);
    std::vector<float> four(4, -1.0f);
    // Three residuals cover only one whole point, so the cost is 4 / 2 = 2.
    EXPECT_FLOAT_EQ(terms.calculateCostAndWeight(EstimatorType::RootMeanSquare, {2.0f, 0.0f, 1.0f}, 4.0f, four), 2.0f);
    EXPECT_EQ(four[2], -1.0f) << "a point without both residuals is not costed";
    // No residuals cost 0.
    EXPECT_EQ(terms.calculateCostAndWeight(EstimatorType::Huber, {}, 4.0f, four), 0.0f);
}

TEST(FeaturePointTerms, TheScaleIsComputedOnACopy) {
    const FeaturePointTerms terms;
    const std::vector<float> errors{25.0f, 1.0f, 16.0f, 4.0f, 9.0f};
    // The errors keep their order afterwards, so any sorting for the scale happens on a copy.
    EXPECT_FLOAT_EQ(terms.calculateSigma(EstimatorType::Tukey, 1.0f, errors), 31.624425f);
    EXPECT_EQ(errors, (std::vector<float>{25.0f, 1.0f, 16.0f, 4.0f, 9.0f}));
    EXPECT_FLOAT_EQ(terms.calculateSigma(EstimatorType::Huber, 2.0f, errors), 3.0f * 2.25f * 2.0f * 1.345f);
    // With no errors the result is 1 here.
    EXPECT_EQ(terms.calculateSigma(EstimatorType::Tukey, 1.0f, {}), 1.0f);
}

TEST(FeaturePointTerms, InliersAreStrictlyBelowTheSquaredScale) {
    const TooN::Vector<3, float> world = TooN::makeVector(0.0f, 0.0f, 2.0f);
    const PointList points{featurePoint(world, TooN::makeVector(320.0f, 240.0f)),
                           featurePoint(world, TooN::makeVector(320.0f, 240.0f)),
                           featurePoint(world, TooN::makeVector(320.0f, 240.0f))};
    FeaturePointTerms terms = termsOver(points);
    // Preset to true so the call must clear it.
    points[1]->isInlier.store(true);
    // Scale 2 squares to 4, so 3.99 and 1 are inliers and 4 is not; the cost is 3.99 + 1 = 4.99.
    terms.recalculateInliersAndCost({3.99f, 4.0f, 1.0f}, 2.0f);
    EXPECT_TRUE(points[0]->isInlier.load());
    EXPECT_FALSE(points[1]->isInlier.load());
    EXPECT_TRUE(points[2]->isInlier.load());
    EXPECT_EQ(terms.getInlierCount(), 2);
    EXPECT_FLOAT_EQ(terms.getInlierCost(), 4.99f);
    // A point without an error is no inlier.
    terms.recalculateInliersAndCost({1.0f}, 2.0f);
    EXPECT_EQ(terms.getInlierCount(), 1);
    EXPECT_FALSE(points[1]->isInlier.load());
    EXPECT_FALSE(points[2]->isInlier.load());

    FeaturePointTerms empty;
    empty.recalculateInliersAndCost({}, 2.0f);
    EXPECT_EQ(empty.getInlierCount(), 0);
    EXPECT_EQ(empty.getInlierCost(), 0.0f);
}

TEST(FeaturePointTerms, UpdateStateSelectsFoundPointsOnlyWhenAsked) {
    const TooN::Vector<3, float> world = TooN::makeVector(0.0f, 0.0f, 2.0f);
    const TooN::Vector<2, float> at = TooN::makeVector(320.0f, 240.0f);
    // Levels 0, 2, 1 (not found), 1 and 3.
    const PointList points{featurePoint(world, at, 0), featurePoint(world, at, 2), featurePoint(world, at, 1, false),
                           featurePoint(world, at, 1), featurePoint(world, at, 3)};
    FeaturePointTerms terms;
    terms.initialize(test::edgeCamera(), TooN::SE3<float>());
    terms.setCurrentFrame(points);
    EXPECT_EQ(terms.getNumberOfPoints(), 5);
    // setCurrentFrame stores the points but selects none until updateState.
    EXPECT_EQ(terms.getNumberOfSelectedPoints(), 0);

    const FeatureStateOptions all(false, true);
    terms.updateState(TooN::SE3<float>(), &all);
    // The unfound point 2 is left out.
    EXPECT_EQ(terms.activePoints(), (PointList{points[0], points[1], points[3], points[4]}));
    const FeatureStateOptions low(true, true);
    // The first option flag keeps only levels 0 and 1 here, dropping the points on levels 2 and 3.
    terms.updateState(TooN::SE3<float>(), &low);
    EXPECT_EQ(terms.activePoints(), (PointList{points[0], points[3]}));

    // Without re-selection the list stays, though `found` changed; the pose moves.
    points[0]->found = false;
    points[2]->found = true;
    const TooN::SE3<float> moved(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 1.0f));
    const FeatureStateOptions keep(false, false);
    // With the second flag false the active list is kept, and only the pose is updated.
    terms.updateState(moved, &keep);
    EXPECT_EQ(terms.activePoints(), (PointList{points[0], points[3]}));
    EXPECT_EQ(terms.pose().get_translation()[2], 1.0f);

    // A null record or another term's record: refused before anything changes.
    struct OtherOptions : VerdaneInterface::StateOptions {};
    const OtherOptions other;
    for (const VerdaneInterface::StateOptions* options : {static_cast<const VerdaneInterface::StateOptions*>(nullptr),
                                                          static_cast<const VerdaneInterface::StateOptions*>(&other)}) {
        try {
            terms.updateState(TooN::SE3<float>(), options);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            // rfind(prefix, 0) == 0 tests that the message starts with the class tag.
            EXPECT_EQ(std::string(error.what()).rfind("[class FeaturePointTerms]: ", 0), 0u) << error.what();
        }
        // Both refused calls leave the pose and the selection from the last accepted call.
        EXPECT_EQ(terms.pose().get_translation()[2], 1.0f);
        EXPECT_EQ(terms.activePoints(), (PointList{points[0], points[3]}));
    }
}

}  // namespace
}  // namespace keldra
