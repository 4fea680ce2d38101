/*
 * Checks the edge terms: each edge tracking point gives three residuals and, for each residual, a
 * Jacobian row, plus one squared error. Two residuals are the image components of the offset to
 * the found pixel from a segment of half-length L laid along the found edge through the point's
 * projection; the third is angleWeight (|cos| - 1) between the matched gradient and the projected
 * line's normal. The terms run initialize, then setCurrentFrame with an image and points, then
 * updateState. On rematch, updateState searches the image, sets the level's scales and selects the
 * matched points; otherwise it keeps them.
 */
#include "engine/object_tracking/EdgeTerms.h"

#include "engine/object_tracking/GradientMatchImage.h"
#include "engine/optimization/RobustScale.h"
#include "engine/tracking_point/EdgeTrackingPoint.h"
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
using EdgeList = EdgeTerms::PointList;

// Quiet NaN for positions, pixels and residuals that must be passed over or rejected.
const float kEdgeNaN = std::numeric_limits<float>::quiet_NaN();
// The angle residual's weight: a gradient along the projected line gives -10, one along its normal
// gives 0.
constexpr float kAngleWeight = 10.0f;
// Radians per degree.
constexpr float kDegree = 0.017453292f;

// An edge point at `world` whose line runs along `direction`, matched at `found` with the unit
// image gradient `gradient`.
std::shared_ptr<EdgeTrackingPoint> matchedPoint(const TooN::Vector<3, float>& world,
                                                const TooN::Vector<3, float>& direction,
                                                const TooN::Vector<2, float>& found,
                                                const TooN::Vector<2, float>& gradient) {
    auto point = test::edgePoint(world, direction);
    point->pixFound = found;
    point->matchedDirection = gradient;
    // found marks the point as matched; pixFound and matchedDirection are what its residuals are
    // measured against.
    point->found = true;
    return point;
}

// Every test passes the same three middle arguments; only rematch, the level and the term weight
// vary. The term weight is shared out over the selected points: 6 over two points gives
// pointWeight 3, while 0 leaves the weight at 1.
EdgeStateOptions edgeOptions(bool rematch, int level = 0, float termWeight = 0.0f) {
    return EdgeStateOptions(rematch, level, 30.0f, kAngleWeight, 2.0f, termWeight);
}

// 640 x 480 and its half, without edges.
GradientMatchImage termLevels() { return GradientMatchImage({{640, 480}, {320, 240}}); }

// Marks one level-0 pixel as an edge of strength 100 with the given gradient; the half level keeps
// no edges.
void putEdgePixel(GradientMatchImage& image, int x, int y, const TooN::Vector<2, float>& gradient) {
    GradientMatchImage::LevelData& level = image.levels[0];
    *level.strength.ptr(x, y) = 100.0f;
    *level.gradientX.ptr(x, y) = gradient[0];
    *level.gradientY.ptr(x, y) = gradient[1];
}

// Outputs of one evaluation: three residuals and three rows per point, one error per point, and
// the returned success flag.
struct EdgeEvaluation {
    std::vector<float> residuals;
    Rows rows;
    std::vector<float> errors;
    bool ok = false;
};

EdgeEvaluation evaluatePoints(const EdgeTerms& terms, const EdgeList& points, float segmentLength = 2.0f) {
    const std::size_t n = points.size();
    // Every output is prefilled with -1 so that entries the evaluation leaves alone stay
    // recognisable.
    EdgeEvaluation e{std::vector<float>(3 * n, -1.0f), Rows(3 * n, TooN::Ones * -1.0f), std::vector<float>(n, -1.0f)};
    // The explicit-point form; the final true selects the tangent form, the only one accepted.
    e.ok = terms.evaluateResidualsAndJacobians(points, e.rows, e.residuals, e.errors, kAngleWeight, segmentLength, true);
    return e;
}

// The form over the terms' own selection, with vectors sized by the selected count.
EdgeEvaluation evaluateSelected(const EdgeTerms& terms) {
    const auto n = static_cast<std::size_t>(terms.getNumberOfSelectedPoints());
    EdgeEvaluation e{std::vector<float>(3 * n, -1.0f), Rows(3 * n, TooN::Ones * -1.0f), std::vector<float>(n, -1.0f)};
    e.ok = terms.evaluateResidualsAndJacobians(e.residuals, e.rows, e.errors);
    return e;
}

void expectZeroRow(const TooN::Vector<6, float>& row) {
    for (int k = 0; k < 6; ++k) {
        EXPECT_EQ(row[k], 0.0f) << k;
    }
}

// The camera 2 in front of the origin; the point at the origin projects to (320, 240), its line
// along y to a vertical image line. Level scales 1, or 0.5 after a rematch on the half level.
TEST(EdgeTerms, ResidualsAgainstASegmentOfTheImageEdge) {
    const TooN::Vector<3, float> origin = TooN::makeVector(0.0f, 0.0f, 0.0f);
    const TooN::Vector<3, float> upwards = TooN::makeVector(0.0f, 1.0f, 0.0f);
    const struct {
        const char* name;
        TooN::Vector<2, float> found;
        TooN::Vector<2, float> gradient;
        TooN::Vector<3, float> level0;  // L = 1
        TooN::Vector<3, float> half;    // L = 2, position residuals in half-size pixels
    } cases[] = {
        {"on the matched pixel", TooN::makeVector(320.0f, 240.0f), TooN::makeVector(1.0f, 0.0f),
         TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f, 0.0f)},
        {"slid along, inside the segment", TooN::makeVector(320.0f, 239.25f), TooN::makeVector(1.0f, 0.0f),
         TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(0.0f, 0.0f, 0.0f)},
        {"3 px along the edge", TooN::makeVector(320.0f, 237.0f), TooN::makeVector(1.0f, 0.0f),
         TooN::makeVector(0.0f, -2.0f, 0.0f), TooN::makeVector(0.0f, -0.5f, 0.0f)},
        {"2 px across the edge", TooN::makeVector(318.0f, 240.0f), TooN::makeVector(1.0f, 0.0f),
         TooN::makeVector(-2.0f, 0.0f, 0.0f), TooN::makeVector(-1.0f, 0.0f, 0.0f)},
        {"gradient along the line", TooN::makeVector(320.0f, 240.0f), TooN::makeVector(0.0f, 1.0f),
         TooN::makeVector(0.0f, 0.0f, -kAngleWeight), TooN::makeVector(0.0f, 0.0f, -kAngleWeight)},
        // Tangent (-0.8, 0.6); offset 1.24 along it beyond L = 1, within L = 2; |u| = 0.6.
        {"oblique edge", TooN::makeVector(318.6f, 240.2f), TooN::makeVector(0.6f, 0.8f),
         TooN::makeVector(-0.6f, -0.4f, -4.0f), TooN::makeVector(-0.204f, -0.272f, -4.0f)},
    };
    GradientMatchImage image = termLevels();
    // Each case runs on level 0 (L = 1, residuals in level-0 pixels) and after a rematch on the
    // half level (L = 2, residuals halved).
    for (const bool halfLevel : {false, true}) {
        for (const auto& c : cases) {
            // Worked case: a pixel 3 px above the projection gives the offset (0, -3), whose part
            // along the tangent (0, 1) is -3, clamped to -L. On level 0 that leaves (0, -3) - (0,
            // -1) = (0, -2); on the half level it leaves (0, -3) - (0, -2) = (0, -1), which halves
            // to -0.5.
            SCOPED_TRACE(std::string(c.name) + (halfLevel ? " on the half level" : " on level 0"));
            const EdgeList points{matchedPoint(origin, upwards, c.found, c.gradient)};
            EdgeTerms terms;
            terms.initialize(test::edgeCamera(), test::edgeCameraPose());
            terms.setCurrentFrame(image, {});
            const EdgeStateOptions options = edgeOptions(true, halfLevel ? 1 : 0);
            // The rematch finds no edge in this empty image, but it still sets the level's scales
            // that the evaluation then uses.
            terms.updateState(test::edgeCameraPose(), &options);
            const EdgeEvaluation e = evaluatePoints(terms, points);
            ASSERT_TRUE(e.ok);
            // Oblique case: the offset (-1.4, 0.2) has 1.24 along the tangent (-0.8, 0.6). Clamped
            // to 1 on level 0, that leaves (-0.6, -0.4). Within L = 2 only the part along the
            // gradient remains, -0.68 (0.6, 0.8), which halves to (-0.204, -0.272).
            const TooN::Vector<3, float>& expected = halfLevel ? c.half : c.level0;
            for (int k = 0; k < 3; ++k) {
                EXPECT_NEAR(e.residuals[static_cast<std::size_t>(k)], expected[k], 1e-4f) << k;
            }
            // The error is the squared norm of the three residuals.
            EXPECT_NEAR(e.errors[0], expected * expected, 1e-3f);
        }
    }
}

// A point at camera depth zero or below, or with a NaN position, gets 100000 in each residual,
// zero rows and the error 3e10 = 3 * 100000^2; the Tukey estimator then gives each of its
// residuals weight 0.
TEST(EdgeTerms, PointsBehindTheCameraGetTheLargeConstants) {
    const struct {
        const char* name;
        TooN::Vector<3, float> world;
    } cases[] = {
        {"on the camera plane", TooN::makeVector(0.1f, 0.0f, -2.0f)},
        {"behind the camera", TooN::makeVector(0.1f, 0.0f, -3.0f)},
        {"NaN position", TooN::makeVector(kEdgeNaN, 0.0f, 0.0f)},
    };
    EdgeTerms terms;
    // edgeCameraPose sits 2 units in front of the origin, so world z = -2 lies on the camera plane
    // and z = -3 behind it.
    terms.initialize(test::edgeCamera(), test::edgeCameraPose());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The explicit-point form is evaluated straight after initialize, without a frame or a
        // state update.
        const EdgeEvaluation e = evaluatePoints(
            terms, {matchedPoint(c.world, TooN::makeVector(0.0f, 1.0f, 0.0f), TooN::makeVector(320.0f, 240.0f),
                                 TooN::makeVector(1.0f, 0.0f))});
        ASSERT_TRUE(e.ok);
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(e.residuals[static_cast<std::size_t>(k)], 100000.0f);
            expectZeroRow(e.rows[static_cast<std::size_t>(k)]);
        }
        EXPECT_EQ(e.errors[0], 3e10f);
        std::vector<float> weights(3, -1.0f);
        const float cost = terms.calculateCostAndWeight(EstimatorType::Tukey, e.residuals, 4.0f, weights);
        EXPECT_FLOAT_EQ(cost, 0.5f * 4.0f / 3.0f);
        EXPECT_EQ(weights, std::vector<float>(3, 0.0f));
    }
}

// Which second point fixes the line's image does not matter under a pinhole camera; a line seen
// end-on has no image direction and gives -angleWeight with a zero row, never NaN.
TEST(EdgeTerms, TheLinesImageFromEitherSecondPointOrNone) {
    // The position residuals come out equal with a short line, a long line or no line, so only the
    // angle term depends on the line's direction.
    const TooN::Vector<3, float> world = TooN::makeVector(0.1f, -0.05f, 0.2f);
    const TooN::Vector<2, float> found = TooN::makeVector(343.0f, 231.0f);
    const TooN::Vector<2, float> gradient = TooN::makeVector(0.8f, -0.6f);
    EdgeTerms terms;
    // A rotated pose, so that the angle residual is clearly nonzero (it is checked to lie below
    // -0.1).
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.1f, 0.2f, -0.1f)), TooN::makeVector(0.0f, 0.0f, 2.0f));
    terms.initialize(test::edgeCamera(), pose);
    // The far end of the long direction lies behind the camera; the short one's does not.
    const TooN::Vector<3, float> alongRay = pose.get_rotation().inverse() * TooN::makeVector(0.3f, 0.1f, -1.0f);
    const EdgeEvaluation shortLine = evaluatePoints(terms, {matchedPoint(world, alongRay * 0.3f, found, gradient)});
    const EdgeEvaluation longLine = evaluatePoints(terms, {matchedPoint(world, alongRay * 4.0f, found, gradient)});
    ASSERT_LT((pose * (world + alongRay * 4.0f))[2], 0.0f);
    ASSERT_GT((pose * (world + alongRay * 0.3f))[2], 0.0f);
    EXPECT_NEAR(longLine.residuals[2], shortLine.residuals[2], 1e-4f);
    EXPECT_LT(shortLine.residuals[2], -0.1f);
    for (int k = 0; k < 6; ++k) {
        // The tolerance is 2e-3 scaled by 1 + |row|, so large entries are compared in relative
        // terms.
        EXPECT_NEAR(longLine.rows[2][k], shortLine.rows[2][k], 2e-3f * (1.0f + std::fabs(shortLine.rows[2][k]))) << k;
    }

    // A zero direction gives no second image point, hence no image direction.
    const EdgeEvaluation noLine = evaluatePoints(terms, {matchedPoint(world, TooN::Zeros, found, gradient)});
    ASSERT_TRUE(noLine.ok);
    EXPECT_EQ(noLine.residuals[0], shortLine.residuals[0]);
    EXPECT_EQ(noLine.residuals[1], shortLine.residuals[1]);
    EXPECT_EQ(noLine.residuals[2], -kAngleWeight);
    expectZeroRow(noLine.rows[2]);

    // Along the optical axis both points project to the centre exactly.
    EdgeTerms onAxis;
    onAxis.initialize(test::edgeCamera(), test::edgeCameraPose());
    // Origin with a direction along z: both ends lie on the optical axis and project to (320,
    // 240), so the image line has no direction.
    const EdgeEvaluation endOn = evaluatePoints(onAxis, {matchedPoint(TooN::Zeros, TooN::makeVector(0.0f, 0.0f, 1.0f),
                                                                      TooN::makeVector(320.0f, 240.0f), gradient)});
    ASSERT_TRUE(endOn.ok);
    EXPECT_EQ(endOn.residuals[0], 0.0f);
    EXPECT_EQ(endOn.residuals[2], -kAngleWeight);
    expectZeroRow(endOn.rows[2]);
}

// Residual k after the left increment delta: pose <- (exp(dw), dt) pose.
std::vector<float> residualsAfter(int level, const TooN::SE3<float>& pose,
                                  const EdgeList& points, const TooN::Vector<6, float>& delta,
                                  const GradientMatchImage& image) {
    // A fresh terms object is rematched at the base pose to set the level's scales, then moved to
    // the perturbed pose without a rematch so that those scales stay; only the pose differs
    // between the two calls of a central difference.
    EdgeTerms terms;
    terms.initialize(test::edgeCamera(), pose);
    terms.setCurrentFrame(image, {});
    const EdgeStateOptions scales = edgeOptions(true, level);
    terms.updateState(pose, &scales);
    const EdgeStateOptions keep = edgeOptions(false, level);
    // The first three entries of delta are the translation and the last three the rotation,
    // applied on the left of pose.
    terms.updateState(TooN::SE3<float>(TooN::SO3<float>::exp(delta.slice<3, 3>()), delta.slice<0, 3>()) * pose, &keep);
    return evaluatePoints(terms, points).residuals;
}

// Every row must equal minus the central difference of its residual with step 1e-3, within 1% plus
// 0.05, over eight drawn poses, points and directions.
TEST(EdgeTerms, RowsAreTheDerivativesOfTheNegatedResiduals) {
    std::mt19937 random(21);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const GradientMatchImage image = termLevels();
    const CameraModel_<float> camera = test::edgeCamera();
    for (int trial = 0; trial < 8; ++trial) {
        // Trials alternate the level, and trials 0, 1, 4 and 5 put the found pixel inside the
        // segment, the others beyond it.
        const int level = trial % 2;
        const bool inside = trial % 4 < 2;
        SCOPED_TRACE("trial " + std::to_string(trial) + (inside ? ", inside the segment" : ", beyond the segment"));
        const TooN::SO3<float> rotation(test::drawnVector({unit(random), unit(random), unit(random)}) * 0.3f);
        const TooN::SE3<float> pose(rotation, test::drawnVector({unit(random) * 0.2f, unit(random) * 0.2f, 3.0f}));
        const TooN::Vector<3, float> world = test::drawnVector({unit(random), unit(random), unit(random)}) * 0.4f;
        const TooN::Vector<3, float> direction = test::drawnVector({unit(random), unit(random), unit(random)}) * 0.3f;
        // The gradient 60 degrees off the projected line's normal, so that the angle residual moves.
        TooN::Vector<2, float> p;
        TooN::Vector<2, float> p2;
        const TooN::Vector<3, float> xc = pose * world;
        const TooN::Vector<3, float> xc2 = pose * (world + direction);
        // p and p2 are the images of the point and of point + direction, and fix the projected
        // line's unit direction.
        camera.projectPt(TooN::makeVector(xc[0] / xc[2], xc[1] / xc[2]), p);
        camera.projectPt(TooN::makeVector(xc2[0] / xc2[2], xc2[1] / xc2[2]), p2);
        const TooN::Vector<2, float> line = TooN::unit(p2 - p);
        const float c = std::cos(30.0f * kDegree);
        const float s = std::sin(30.0f * kDegree);
        // The line direction turned by 30 degrees, hence 60 degrees off the line's normal.
        const TooN::Vector<2, float> gradient = TooN::makeVector(c * line[0] - s * line[1], s * line[0] + c * line[1]);
        // (-g1, g0), the same tangent the oblique case above uses.
        const TooN::Vector<2, float> tangent = TooN::makeVector(-gradient[1], gradient[0]);
        // In level-0 pixels L is 1 on level 0 and 2 on the half level.
        const float along = inside ? 0.0f : 5.0f;
        // The pixel is always 1.5 px against the gradient, plus 5 px against the tangent when
        // beyond; 5 exceeds L on both levels (1 and 2 in level-0 pixels), so the clamp is active.
        const TooN::Vector<2, float> found = p - tangent * along - gradient * 1.5f;
        const EdgeList points{matchedPoint(world, direction, found, gradient)};

        EdgeTerms terms;
        terms.initialize(camera, pose);
        terms.setCurrentFrame(image, {});
        const EdgeStateOptions options = edgeOptions(true, level);
        terms.updateState(pose, &options);
        const EdgeEvaluation e = evaluatePoints(terms, points);
        ASSERT_TRUE(e.ok);
        for (int k = 0; k < 6; ++k) {
            constexpr float h = 1e-3f;
            TooN::Vector<6, float> delta = TooN::Zeros;
            delta[k] = h;
            const std::vector<float> plus = residualsAfter(level, pose, points, delta, image);
            delta[k] = -h;
            const std::vector<float> minus = residualsAfter(level, pose, points, delta, image);
            for (std::size_t r = 0; r < 3; ++r) {
                // The rows are derivatives of the negated residuals, hence the minus.
                const float numeric = -(plus[r] - minus[r]) / (2.0f * h);
                EXPECT_NEAR(e.rows[r][k], numeric, 0.01f * std::fabs(numeric) + 0.05f) << "row " << r << " column " << k;
            }
        }
    }
}

// Three points along a horizontal model line: edge pixels under two of them, with gradients
// 4.9 and 6.9 degrees off the line's normal, and none within 30 px of the third.
struct RematchScene {
    // With focal length 500 and the origin at (320, 240) seen from 2 units, x = 0.2 projects to
    // 320 + 500 * 0.2 / 2 = 370, and x = -0.4 projects to 220, 100 px from the nearest edge pixel.
    RematchScene() : image(termLevels()) {
        const TooN::Vector<3, float> along = TooN::makeVector(1.0f, 0.0f, 0.0f);
        nearlyAligned = test::edgePoint(TooN::makeVector(0.0f, 0.0f, 0.0f), along);
        lessAligned = test::edgePoint(TooN::makeVector(0.2f, 0.0f, 0.0f), along);
        unmatched = test::edgePoint(TooN::makeVector(-0.4f, 0.0f, 0.0f), along);
        // The gradients are 4.9 and 6.9 degrees off the line's normals (0, -1) and (0, 1); the
        // angle term uses |cos|, so the sign does not matter.
        putEdgePixel(image, 320, 240, TooN::makeVector(std::sin(4.9f * kDegree), -std::cos(4.9f * kDegree)));
        putEdgePixel(image, 370, 240, TooN::makeVector(-std::sin(6.9f * kDegree), std::cos(6.9f * kDegree)));
        // The list order lessAligned, unmatched, nearlyAligned fixes the order of the selection
        // and so of the residual triples.
        points = {lessAligned, unmatched, nearlyAligned};
        terms.initialize(test::edgeCamera(), test::edgeCameraPose());
        // The points come with the frame; updateState later decides which of them are selected.
        terms.setCurrentFrame(image, points);
    }

    GradientMatchImage image;
    std::shared_ptr<EdgeTrackingPoint> nearlyAligned;
    std::shared_ptr<EdgeTrackingPoint> lessAligned;
    std::shared_ptr<EdgeTrackingPoint> unmatched;
    EdgeList points;
    EdgeTerms terms;
};

TEST(EdgeTerms, RematchSelectsTheMatchedPointsAndSharesTheTermWeight) {
    RematchScene scene;
    // Set beforehand to show that a rematch clears found on a point it cannot match.
    scene.unmatched->found = true;
    const EdgeStateOptions options = edgeOptions(true, 0, 6.0f);
    scene.terms.updateState(test::edgeCameraPose(), &options);
    EXPECT_EQ(scene.terms.getNumberOfPoints(), 3);
    // The selection keeps list order, so lessAligned's residuals are 0 to 2 and nearlyAligned's
    // are 3 to 5.
    EXPECT_EQ(scene.terms.selectedPoints(), (EdgeList{scene.lessAligned, scene.nearlyAligned}));
    EXPECT_FALSE(scene.unmatched->found);
    EXPECT_EQ(scene.nearlyAligned->pixFound, TooN::makeVector(320.0f, 240.0f));
    // Term weight 6 over two selected points.
    EXPECT_FLOAT_EQ(scene.terms.pointWeight(), 3.0f);

    EdgeEvaluation e = evaluateSelected(scene.terms);
    ASSERT_TRUE(e.ok);
    EXPECT_NEAR(e.residuals[5], kAngleWeight * (std::cos(4.9f * kDegree) - 1.0f), 1e-5f);
    EXPECT_NEAR(e.residuals[2], kAngleWeight * (std::cos(6.9f * kDegree) - 1.0f), 1e-5f);
    std::vector<float> weights(6, -1.0f);
    // With RootMeanSquare every residual gets the point weight 3, and the cost is half the
    // weighted sum of the errors.
    const float cost = scene.terms.calculateCostAndWeight(EstimatorType::RootMeanSquare, e.residuals, 1.0f, weights);
    EXPECT_EQ(weights, std::vector<float>(6, 3.0f));
    EXPECT_FLOAT_EQ(cost, 0.5f * 3.0f * (e.errors[0] + e.errors[1]));

    // cos 6 degrees = 0.9945 keeps 4.9 degrees and rejects 6.9.
    scene.terms.recalculateInliersAndCost(e.residuals, 2.0f, kAngleWeight, 6.0f);
    // The bounds are 2 px of distance and 6 degrees of angle. The inlier cost sums the squared
    // position residuals of the inliers, here 0 because nearlyAligned's are 0.
    EXPECT_TRUE(scene.nearlyAligned->isInlier.load());
    EXPECT_FALSE(scene.lessAligned->isInlier.load());
    EXPECT_EQ(scene.terms.getInlierCount(), 1);
    EXPECT_FLOAT_EQ(scene.terms.getInlierCost(), 0.0f);

    // Without rematch the selection stays, though the flags changed; the weight follows the option.
    scene.nearlyAligned->found = false;
    const EdgeStateOptions keep = edgeOptions(false, 0, 0.0f);
    scene.terms.updateState(test::edgeCameraPose(), &keep);
    // Without a rematch, updateState keeps the selection and only takes the new weight: term
    // weight 0 gives 1.
    EXPECT_EQ(scene.terms.getNumberOfSelectedPoints(), 2);
    EXPECT_EQ(scene.terms.pointWeight(), 1.0f);

    // No point selected: weight 1, never termWeight / 0.
    *scene.image.levels[0].strength.ptr(320, 240) = 0.0f;
    *scene.image.levels[0].strength.ptr(370, 240) = 0.0f;
    // With both edge pixels cleared, the rematch selects nothing and pointWeight falls back to 1
    // rather than 6 / 0; evaluating the empty selection still succeeds.
    scene.terms.updateState(test::edgeCameraPose(), &options);
    EXPECT_EQ(scene.terms.getNumberOfSelectedPoints(), 0);
    EXPECT_EQ(scene.terms.pointWeight(), 1.0f);
    EXPECT_TRUE(evaluateSelected(scene.terms).ok);
}

// A rematch on a level the image lacks, on a negative level or on a level of size 0 must clear
// found and isInlier and select nothing, yet leave the previous level's scales in place.
TEST(EdgeTerms, ARematchWhereNothingCanBeMatchedFindsNothing) {
    // A two-level image whose half level is empty.
    GradientMatchImage emptyLevel({{640, 480}, {0, 0}});
    const struct {
        const char* name;
        int level;
        bool emptyImage;
    } cases[] = {
        {"a level the image lacks", 2, false},
        {"a negative level", -1, false},
        {"a level of zero size", 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RematchScene scene;
        const EdgeStateOptions half = edgeOptions(true, 1);
        // The first rematch is on the half level, so its scales (L = 2, factor 0.5) are in force
        // afterwards.
        scene.terms.updateState(test::edgeCameraPose(), &half);
        scene.nearlyAligned->found = true;
        scene.nearlyAligned->isInlier.store(true);
        if (c.emptyImage) {
            // The same points, but the frame now carries the empty half level.
            scene.terms.setCurrentFrame(emptyLevel, scene.terms.points());
        }
        const EdgeStateOptions options = edgeOptions(true, c.level, 6.0f);
        scene.terms.updateState(test::edgeCameraPose(), &options);
        EXPECT_FALSE(scene.nearlyAligned->found);
        EXPECT_FALSE(scene.nearlyAligned->isInlier.load());
        EXPECT_EQ(scene.terms.getNumberOfSelectedPoints(), 0);
        EXPECT_EQ(scene.terms.pointWeight(), 1.0f);
        // The half level's scales stay: 2 px across reads 1.
        const EdgeEvaluation e = evaluatePoints(
            scene.terms, {matchedPoint(TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(0.0f, 1.0f, 0.0f),
                                       TooN::makeVector(318.0f, 240.0f), TooN::makeVector(1.0f, 0.0f))});
        // 2 px across on the half level halves to -1, using the scales of the earlier rematch.
        EXPECT_FLOAT_EQ(e.residuals[0], -1.0f);
    }
}

// Options of another type, or none at all, throw std::invalid_argument prefixed by the class tag,
// and they leave pose, selection and weight as they were.
TEST(EdgeTerms, UpdateStateRefusesOtherOptionsAndFramesDropNullPoints) {
    RematchScene scene;
    const EdgeStateOptions options = edgeOptions(true, 0, 6.0f);
    const TooN::SE3<float> pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f));
    // Depth 2, a selection of two and weight 6 / 2 = 3: the state the failing calls must keep.
    scene.terms.updateState(pose, &options);

    // A StateOptions subtype that is not EdgeStateOptions.
    struct OtherOptions : VerdaneInterface::StateOptions {};
    const OtherOptions other;
    for (const VerdaneInterface::StateOptions* bad : {static_cast<const VerdaneInterface::StateOptions*>(nullptr),
                                                      static_cast<const VerdaneInterface::StateOptions*>(&other)}) {
        try {
            scene.terms.updateState(TooN::SE3<float>(), bad);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(std::string(error.what()).rfind("[class EdgeTerms]: ", 0), 0u) << error.what();
        }
        EXPECT_EQ(scene.terms.pose().get_translation()[2], 2.0f);
        EXPECT_EQ(scene.terms.getNumberOfSelectedPoints(), 2);
        EXPECT_FLOAT_EQ(scene.terms.pointWeight(), 3.0f);
    }

    // A new frame keeps the selection until the next rematch; null entries are no points.
    scene.terms.setCurrentFrame(scene.image, {nullptr, scene.unmatched, nullptr});
    // Only the non-null entry counts as a point. The old selection of two survives the new frame
    // until the next rematch, which finds no edge near unmatched.
    EXPECT_EQ(scene.terms.getNumberOfPoints(), 1);
    EXPECT_EQ(scene.terms.getNumberOfSelectedPoints(), 2);
    scene.terms.updateState(pose, &options);
    EXPECT_EQ(scene.terms.getNumberOfSelectedPoints(), 0);
}

// Evaluation with any output vector one entry short returns false and writes nothing.
TEST(EdgeTerms, ShortVectorsAreRefusedOrFilledAsFarAsTheyReach) {
    RematchScene scene;
    const EdgeStateOptions options = edgeOptions(true);
    scene.terms.updateState(test::edgeCameraPose(), &options);
    ASSERT_EQ(scene.terms.getNumberOfSelectedPoints(), 2);
    const struct {
        const char* name;
        std::size_t residuals;
        std::size_t rows;
        std::size_t errors;
    } shortCases[] = {{"residuals", 5, 6, 2}, {"rows", 6, 5, 2}, {"errors", 6, 6, 1}};
    for (const auto& c : shortCases) {
        SCOPED_TRACE(c.name);
        std::vector<float> residuals(c.residuals, -1.0f);
        Rows rows(c.rows, TooN::Ones * -1.0f);
        std::vector<float> errors(c.errors, -1.0f);
        EXPECT_FALSE(scene.terms.evaluateResidualsAndJacobians(residuals, rows, errors));
        EXPECT_EQ(residuals, std::vector<float>(c.residuals, -1.0f));
        EXPECT_EQ(errors, std::vector<float>(c.errors, -1.0f));
        for (const auto& row : rows) {
            EXPECT_EQ(row[0], -1.0f);
        }
    }
    std::vector<float> residuals(6, -1.0f);
    Rows rows(6);
    std::vector<float> errors(2, -1.0f);
    // The explicit-point form with false, the non-tangent form, is refused even with full-size
    // vectors.
    EXPECT_FALSE(scene.terms.evaluateResidualsAndJacobians(scene.terms.selectedPoints(), rows, residuals, errors,
                                                           kAngleWeight, 2.0f, false))
        << "only the tangent form exists";
    EXPECT_EQ(residuals, std::vector<float>(6, -1.0f));

    // Costing: complete triples only, and only the weights the vector holds.
    std::vector<float> four(4, -1.0f);
    // The weight is 1 here, since the term weight is 0. RootMeanSquare with sigma 1 gives 0.5 (1 +
    // 4) = 2.5 over both triples and writes only the four weights the vector holds.
    EXPECT_FLOAT_EQ(scene.terms.calculateCostAndWeight(EstimatorType::RootMeanSquare, {1, 0, 0, 2, 0, 0}, 1.0f, four),
                    2.5f);
    EXPECT_EQ(four, (std::vector<float>{1, 1, 1, 1}));
    std::vector<float> six(6, -1.0f);
    // Five residuals make one complete triple, so the cost is 0.5 * 1 and weights from index 3 on
    // stay untouched.
    EXPECT_FLOAT_EQ(scene.terms.calculateCostAndWeight(EstimatorType::RootMeanSquare, {1, 0, 0, 2, 0}, 1.0f, six),
                    0.5f);
    EXPECT_EQ(six[3], -1.0f);
    // With a one-point list only that point's triple is costed, again 0.5.
    EXPECT_FLOAT_EQ(scene.terms.calculateCostAndWeight({scene.nearlyAligned}, EstimatorType::RootMeanSquare,
                                                       {1, 0, 0, 2, 0, 0}, 1.0f, six),
                    0.5f);
    // No residuals cost 0.
    EXPECT_EQ(scene.terms.calculateCostAndWeight(EstimatorType::Huber, {}, 1.0f, six), 0.0f);
}

// recalculateInliersAndCost runs over hand-made residuals for the two selected points, lessAligned
// first. lessAligned passes only if its position residuals have a norm of at most 2 and, when the
// angle weight is nonzero, its angle residual is at least angleWeight (cos 6 degrees - 1).
TEST(EdgeTerms, InlierRecountOverResiduals) {
    // Angle residuals just inside and just outside the 6-degree bound.
    const float within = kAngleWeight * (std::cos(5.9f * kDegree) - 1.0f);
    const float beyond = kAngleWeight * (std::cos(6.1f * kDegree) - 1.0f);
    // The distance is the norm of the two position residuals: (0, 2) is exactly 2 and passes,
    // (1.2, 1.7) is about 2.08 and fails, and a NaN fails.
    const struct {
        const char* name;
        std::vector<float> first;  // the second point's residuals are 0
        float angleWeight;
        bool inlier;
    } cases[] = {
        {"distance at the bound", {0.0f, 2.0f, 0.0f}, kAngleWeight, true},
        {"distance beyond the bound", {1.2f, 1.7f, 0.0f}, kAngleWeight, false},
        {"angle within 6 degrees", {0.0f, 0.0f, within}, kAngleWeight, true},
        {"angle beyond 6 degrees", {0.0f, 0.0f, beyond}, kAngleWeight, false},
        {"no angle weight, no angle test", {0.0f, 0.0f, -1.0f}, 0.0f, true},
        {"NaN distance", {kEdgeNaN, 0.0f, 0.0f}, kAngleWeight, false},
    };
    RematchScene scene;
    const EdgeStateOptions options = edgeOptions(true);
    scene.terms.updateState(test::edgeCameraPose(), &options);
    ASSERT_EQ(scene.terms.getNumberOfSelectedPoints(), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<float> residuals = c.first;
        residuals.insert(residuals.end(), {0.0f, 0.0f, 0.0f});
        scene.terms.recalculateInliersAndCost(residuals, 2.0f, c.angleWeight, 6.0f);
        EXPECT_EQ(scene.lessAligned->isInlier.load(), c.inlier);
        EXPECT_TRUE(scene.nearlyAligned->isInlier.load());
        EXPECT_EQ(scene.terms.getInlierCount(), c.inlier ? 2 : 1);
        // The inlier cost sums the squared position residuals over the inliers; the second point's
        // are 0.
        EXPECT_FLOAT_EQ(scene.terms.getInlierCost(), c.inlier ? c.first[0] * c.first[0] + c.first[1] * c.first[1] : 0.0f);
    }
    // A point without its residuals is no inlier.
    scene.terms.recalculateInliersAndCost({0.0f, 0.0f, 0.0f, 0.0f}, 2.0f, kAngleWeight, 6.0f);
    // Four residuals: lessAligned's triple is all zero and passes, while nearlyAligned has only
    // one residual and is no inlier.
    EXPECT_TRUE(scene.lessAligned->isInlier.load());
    EXPECT_FALSE(scene.nearlyAligned->isInlier.load());
    EXPECT_EQ(scene.terms.getInlierCount(), 1);
}

// calculateSigma returns what calculateSigmaForLossFunction gives on a copy and leaves the
// caller's errors in their order; with no errors it returns 1.
TEST(EdgeTerms, TheScaleIsComputedOnACopy) {
    const EdgeTerms terms;
    const std::vector<float> errors{25.0f, 1.0f, 16.0f, 4.0f, 9.0f};
    std::vector<float> copy = errors;
    EXPECT_EQ(terms.calculateSigma(EstimatorType::Tukey, 1.5f, errors),
              calculateSigmaForLossFunction(EstimatorType::Tukey, copy, 1.5f));
    EXPECT_EQ(errors, (std::vector<float>{25.0f, 1.0f, 16.0f, 4.0f, 9.0f}));
    EXPECT_EQ(terms.calculateSigma(EstimatorType::Tukey, 1.0f, {}), 1.0f);
}

// calcInlier2AttGrid(minCellSize, cellsPerSide) returns one inlier-to-attempt ratio per cell over
// the box of projected points, and -1 for a cell without enough attempts.
TEST(EdgeTerms, InlierToAttemptGrid) {
    const float farOut = 1e7f;
    const struct {
        const char* name;
        int firstGroup;  // points at (10 + i, 10), the first six inliers
        std::vector<TooN::Vector<2, float>> extra;
        int minCellSize;
        int cellsPerSide;
        std::vector<float> expected;
    } cases[] = {
        {"two full cells", 8, {}, 40, 5, {0.75f, -1, -1, -1, -1, -1, -1, -1, 1.0f}},
        {"seven attempts are no data", 7, {}, 40, 5, {-1, -1, -1, -1, -1, -1, -1, -1, 1.0f}},
        {"unusable projections left out", 8,
         {TooN::makeVector(kEdgeNaN, 50.0f), TooN::makeVector(farOut, 50.0f), TooN::makeVector(50.0f, -farOut)}, 40, 5,
         {0.75f, -1, -1, -1, -1, -1, -1, -1, 1.0f}},
        {"sizes of 0 count as 1", 8, {}, 0, 0, {0.875f}},
    };
    // Worked cases: the first cell holds 8 attempts with 6 inliers, giving 0.75, and the last cell
    // holds the 8 inliers near (100, 100), giving 1.0. With 7 attempts the first cell reads -1.
    // With sizes of 0, one cell holds all 16 attempts and 14 inliers, giving 0.875.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeList points;
        for (int i = 0; i < c.firstGroup; ++i) {
            points.push_back(test::edgePoint(TooN::Zeros, TooN::Zeros));
            points.back()->pixProjected = TooN::makeVector(10.0f + static_cast<float>(i), 10.0f);
            points.back()->isInlier.store(i < 6);
        }
        for (int i = 0; i < 8; ++i) {
            points.push_back(test::edgePoint(TooN::Zeros, TooN::Zeros));
            points.back()->pixProjected = TooN::makeVector(100.0f + static_cast<float>(i), 100.0f);
            points.back()->isInlier.store(true);
        }
        // NaN or far-off projections are left out, so the grid comes out as it does without them.
        for (const TooN::Vector<2, float>& at : c.extra) {
            points.push_back(test::edgePoint(TooN::Zeros, TooN::Zeros));
            points.back()->pixProjected = at;
        }
        const GradientMatchImage image = termLevels();
        EdgeTerms terms;
        terms.initialize(test::edgeCamera(), test::edgeCameraPose());
        terms.setCurrentFrame(image, points);
        EXPECT_EQ(terms.calcInlier2AttGrid(c.minCellSize, c.cellsPerSide), c.expected);
    }

    // No area: one pixel column, or no point at all.
    EdgeList column;
    // Ten points on the column x = 50 span no width, so there is no grid.
    for (int i = 0; i < 10; ++i) {
        column.push_back(test::edgePoint(TooN::Zeros, TooN::Zeros));
        column.back()->pixProjected = TooN::makeVector(50.0f, 10.0f * static_cast<float>(i));
    }
    const GradientMatchImage image = termLevels();
    EdgeTerms terms;
    terms.initialize(test::edgeCamera(), test::edgeCameraPose());
    terms.setCurrentFrame(image, column);
    EXPECT_TRUE(terms.calcInlier2AttGrid(40, 5).empty());
    // An empty frame gives an empty grid too.
    terms.setCurrentFrame(image, {});
    EXPECT_TRUE(terms.calcInlier2AttGrid(40, 5).empty());
}

}  // namespace
}  // namespace keldra
