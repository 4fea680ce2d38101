/*
 * Checks SDTrackingPointSelector's information-based choice against a double-precision reference
 * built with Eigen. InformationScene makes a map with one keyframe, which the manager holds as its
 * local set, together with a selector using a 500-pixel pinhole camera and a current pose that
 * differs from the keyframe's. It places points at chosen pixels and depths and projects them.
 * rowOf computes each point's gradient row and weight, and referenceChoice replays the
 * seed-then-greedy rule on them. Other tests check the inlier-first handling of fine and coarse
 * groups, including the line the selector prints to stdout, and that selectPointsByInformation
 * lists the coarse choice before the fine one.
 */
#include "engine/map/Map.h"
#include "engine/slam_tracking/SDTrackingPointManager.h"
#include "engine/slam_tracking/SDTrackingPointSelector.h"
#include "tests/engine/slam_tracking/support/SlamPointScene.h"

#include <Eigen/Cholesky>
#include <Eigen/Core>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using PointList = SDTrackingPointSelector::PointList;
using Row = Eigen::Matrix<double, 6, 1>;
using test::cameraAt;
using test::pinholeCamera;
using test::pointAtPixel;

// The exact line the selector prints when it takes every point of a fine group; tests count it in
// captured stdout.
const char* const kMessage = "selecting all points for desc matching!\n";

std::size_t countOf(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    // Each search restarts one character past the last match, so overlapping occurrences are
    // counted too.
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// A map of one keyframe, which the manager holds as its local set, and a current pose that
// looks at the scene from elsewhere.
struct InformationScene {
    // Without the keyframe the map stays empty and the manager has no local keyframe. The two
    // poses differ in both centre and rotation, so the reference and current views never coincide.
    explicit InformationScene(bool withKeyFrame = true)
        : keyFramePose(cameraAt(TooN::makeVector(-0.3f, 0.1f, -0.2f), TooN::makeVector(0.02f, 0.15f, -0.05f))),
          pose(cameraAt(TooN::makeVector(0.4f, -0.2f, 0.3f), TooN::makeVector(-0.1f, -0.12f, 0.08f))),
          manager(scene.map),
          selector(manager, true) {
        if (withKeyFrame) {
            scene.addKeyFrame(keyFramePose);
            // Makes the single keyframe part of the manager's local set.
            manager.updateToTrackingPointsOfFullMap();
        }
        selector.setCameraModel(pinholeCamera(), 1.0f);
    }

    // A point seen at pixel (u, v) at depth z from the current pose, projected.
    std::shared_ptr<SDTrackingPoint> at(float u, float v, float z, int level, bool inlier = false) {
        const auto point = tracked.add(pointAtPixel(selector.camera, pose, u, v, z), level);
        // Projection must succeed, so pixProjected holds the pixel that rowOf reads.
        EXPECT_TRUE(point->projectPoint(pose, selector.camera));
        point->isInlier = inlier;
        point->found = true;
        // The KLT flag follows the inlier flag, and found is always set; this lets the first test
        // tell cleared inliers from outliers.
        point->isKLTTracked = inlier;
        return point;
    }

    // Seeded points spread over the image at depths 2 to 6.
    PointList spread(int count, int level, unsigned seed) {
        // A fixed seed gives the same points on every run.
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> u(20.0f, 620.0f);
        std::uniform_real_distribution<float> v(20.0f, 460.0f);
        std::uniform_real_distribution<float> z(2.0f, 6.0f);
        PointList points;
        for (int i = 0; i < count; ++i) {
            const float pu = u(random);
            const float pv = v(random);
            points.push_back(at(pu, pv, z(random), level));
        }
        return points;
    }

    // The gradient row g = 2 p.x J0 + 2 p.y J1 and the weight 1 / d^2 of a point, in double.
    void rowOf(const SDTrackingPoint& point, const TooN::SE3<float>& reference, Row& g, double& w) const {
        Eigen::Matrix3d rp;
        Eigen::Matrix3d rk;
        Eigen::Vector3d tp;
        Eigen::Vector3d tk;
        Eigen::Vector3d x;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                rp(i, j) = pose.get_rotation().get_matrix()(i, j);
                rk(i, j) = reference.get_rotation().get_matrix()(i, j);
            }
            tp[i] = pose.get_translation()[i];
            tk[i] = reference.get_translation()[i];
            x[i] = point.worldPos[i];
        }
        // The current rotation composed with the reference rotation's transpose; y is the point
        // moved by this relative motion and by the offset between the two translations.
        const Eigen::Matrix3d m = rp * rk.transpose();
        const Eigen::Vector3d y = m * x + (tp - m * tk);
        const double u = y[0] / y[2];
        const double v = y[1] / y[2];
        // The 2x2 block J of the derivatives of (u, v) with respect to the point's first two
        // coordinates, divided by depth. d is det J minus 1.
        const double j00 = (m(0, 0) - u * m(2, 0)) / y[2];
        const double j01 = (m(0, 1) - u * m(2, 1)) / y[2];
        const double j10 = (m(1, 0) - v * m(2, 0)) / y[2];
        const double j11 = (m(1, 1) - v * m(2, 1)) / y[2];
        // Worked example: with identity reference and pose and depth 1, y equals x, so j00 = j11 =
        // 1 and j01 = j10 = 0. Then d = 0 and w would be infinite.
        const double d = j00 * j11 - j01 * j10 - 1.0;
        w = 1.0 / (d * d);
        // An infinite or NaN weight counts as zero.
        if (!std::isfinite(w)) {
            w = 0.0;
        }
        // The pixel's derivative under a pose increment from the left, at the current pose.
        const Eigen::Vector3d c = rp * x + tp;
        const double cu = c[0] / c[2];
        const double cv = c[1] / c[2];
        // Matches the 500 focal length that the manager test reads from camDerivs.
        const double f = 500.0;
        Eigen::Matrix<double, 2, 6> jacobian;
        jacobian << f / c[2], 0.0, -f * cu / c[2], -f * cu * cv, f * (1.0 + cu * cu), -f * cv,  //
            0.0, f / c[2], -f * cv / c[2], -f * (1.0 + cv * cv), f * cu * cv, f * cu;
        g = 2.0 * static_cast<double>(point.pixProjected[0]) * jacobian.row(0).transpose() +
            2.0 * static_cast<double>(point.pixProjected[1]) * jacobian.row(1).transpose();
    }

    test::SceneMap scene;
    TooN::SE3<float> keyFramePose;
    TooN::SE3<float> pose;
    // Declared after scene, so scene.map already exists when the manager is built; the selector is
    // declared after the manager it takes.
    SDTrackingPointManager manager;
    SDTrackingPointSelector selector;
    test::TrackedPoints tracked;
};

// The choice the information rule makes, in double: per parameter the point with the largest
// gradient component, then greedy picks of the largest w g^T A^-1 g (from a Cholesky
// factorisation), a later pick taken at once when its score falls below 0.75 of the previous one.
std::vector<std::size_t> referenceChoice(const std::vector<Row>& rows, const std::vector<double>& weights,
                                         std::size_t limit) {
    // Indices in input order; erasing keeps that order, so ties always go to the earliest point.
    std::vector<std::size_t> remaining(rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        remaining[i] = i;
    }
    std::vector<std::size_t> chosen;
    Eigen::Matrix<double, 6, 6> information = Eigen::Matrix<double, 6, 6>::Zero();
    const auto take = [&](std::size_t position) {
        const std::size_t index = remaining[position];
        information += weights[index] * rows[index] * rows[index].transpose();
        chosen.push_back(index);
        remaining.erase(remaining.begin() + static_cast<std::ptrdiff_t>(position));
    };
    // Up to six seeds, one per pose parameter, each the remaining point with the strictly largest
    // component; the limit also caps the seeds.
    for (int k = 0; k < 6 && !remaining.empty() && chosen.size() < limit; ++k) {
        std::size_t best = 0;
        for (std::size_t i = 1; i < remaining.size(); ++i) {
            if (rows[remaining[i]][k] > rows[remaining[best]][k]) {
                best = i;
            }
        }
        take(best);
    }
    double previous = 0.0;
    for (int iteration = 0; !remaining.empty() && chosen.size() < limit; ++iteration) {
        // Refactored after each pick, since every taken point adds w g g^T to the information
        // matrix.
        const Eigen::LLT<Eigen::Matrix<double, 6, 6>> factor(information);
        double best = -1e300;
        std::size_t pick = 0;
        double pickScore = 0.0;
        for (std::size_t i = 0; i < remaining.size(); ++i) {
            const Row& g = rows[remaining[i]];
            const double score = weights[remaining[i]] * g.dot(factor.solve(g));
            // best starts at -1e300, so the first candidate is always picked. After the first
            // greedy iteration, a pick scoring under 0.75 of the previous score ends the scan at
            // once. For example, with previous 10, a first candidate scoring 7 is taken without
            // looking further.
            if (score > best) {
                pick = i;
                pickScore = score;
                if (iteration > 0 && score / previous < 0.75) {
                    break;
                }
                best = score;
            }
        }
        // The ratio test compares against the score actually taken, not the best seen.
        previous = pickScore;
        take(pick);
    }
    return chosen;
}

// 45 of the 50 points are inliers. The first 40 go out in input order, and the rest (5 surplus
// inliers and 5 outliers) stay in points.
TEST(SDTrackingPointSelectorInformation, AGroupWithFortyInliersKeepsItsFirstFortyAndClearsTheRest) {
    InformationScene scene;
    PointList points;
    for (int i = 0; i < 50; ++i) {
        // Inliers except every tenth point.
        points.push_back(scene.at(20.0f + 12.0f * static_cast<float>(i), 240.0f, 4.0f, 0, i % 10 != 9));
    }
    const PointList input = points;
    PointList out;
    scene.selector.calcualteMostInformativePoints(points, 40, scene.pose, out, false);
    PointList firstForty;
    PointList rest;
    for (const auto& point : input) {
        (point->isInlier && firstForty.size() < 40 ? firstForty : rest).push_back(point);
    }
    EXPECT_EQ(out, firstForty);
    EXPECT_EQ(points, rest);
    int clearedInliers = 0;
    for (const auto& point : rest) {
        EXPECT_FALSE(point->isInlier);
        // Outliers keep the found flag that at() set, so only the five demoted inliers count here.
        clearedInliers += !point->found && !point->isKLTTracked ? 1 : 0;
    }
    EXPECT_EQ(clearedInliers, 5);
}

TEST(SDTrackingPointSelectorInformation, AFineGroupShortOfInliersTakesAllItsPointsAndSaysSo) {
    for (const bool coarse : {false, true}) {
        SCOPED_TRACE(coarse ? "coarse" : "fine");
        InformationScene scene;
        const int level = coarse ? 2 : 0;
        PointList points;
        PointList inliers;
        PointList others;
        for (int i = 0; i < 39; ++i) {
            // i % 4 != 3 removes 9 of the 39 points; point 38 makes 29 inliers.
            const bool inlier = i % 4 != 3 && i != 38;  // 29 inliers among 39
            points.push_back(scene.at(15.0f + 16.0f * static_cast<float>(i), 50.0f + 10.0f * static_cast<float>(i % 30),
                                      3.0f + 0.1f * static_cast<float>(i), level, inlier));
            (inlier ? inliers : others).push_back(points.back());
        }
        ASSERT_EQ(inliers.size(), 29u);
        PointList out;
        testing::internal::CaptureStdout();
        // Both groups put the 29 inliers first. The fine group then appends the others in input
        // order and prints the message once, while the coarse group orders the others by the
        // information rule.
        scene.selector.calcualteMostInformativePoints(points, 40, scene.pose, out, coarse);
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_TRUE(points.empty());
        ASSERT_EQ(out.size(), 39u);
        EXPECT_TRUE(std::equal(inliers.begin(), inliers.end(), out.begin()));
        if (coarse) {
            // The coarse group goes on to the information rule.
            EXPECT_EQ(countOf(printed, kMessage), 0u);
            EXPECT_FALSE(std::equal(others.begin(), others.end(), out.begin() + 29));
        } else {
            EXPECT_EQ(countOf(printed, kMessage), 1u);
            EXPECT_TRUE(std::equal(others.begin(), others.end(), out.begin() + 29));
        }
    }
}

TEST(SDTrackingPointSelectorInformation, SeedsAndGreedyPicksFollowTheInformationRule) {
    struct Case {
        const char* name;
        int count;
        unsigned seed;
    };
    // With five points there are fewer points than seeds. The reference caps its choice at 80, so
    // for ninety points ten are left behind in points.
    for (const Case c : {Case{"five points: seeds only", 5, 3}, Case{"six points", 6, 4}, Case{"twenty points", 20, 5},
                         Case{"ninety points: 80 taken", 90, 6}}) {
        SCOPED_TRACE(c.name);
        InformationScene scene;
        PointList points = scene.spread(c.count, 2, c.seed);
        const PointList input = points;
        std::vector<Row> rows(input.size());
        std::vector<double> weights(input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            // The keyframe pose is the reference, since the keyframe is the only local one.
            scene.rowOf(*input[i], scene.keyFramePose, rows[i], weights[i]);
        }
        const std::vector<std::size_t> expected = referenceChoice(rows, weights, 80);
        PointList out;
        scene.selector.calcualteMostInformativePoints(points, 40, scene.pose, out, true);
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(out[i], input[expected[i]]) << "pick " << i;
        }
        EXPECT_EQ(points.size(), input.size() - out.size());
    }
}

TEST(SDTrackingPointSelectorInformation, AViewThatKeepsThePointsSizeWeighsNothing) {
    // No local keyframe: the reference is the identity, as is the pose; points at depth 1 then
    // keep their size (d = 0). Their weight counts as 0, so the seeds still follow the gradient
    // rows, and the greedy picks, whose information is singular, take the points in order.
    InformationScene scene(false);
    // The identity pose together with depth-1 points gives d = 0 for every point, as in rowOf's
    // worked example.
    scene.pose = TooN::SE3<float>();
    PointList points;
    for (int i = 0; i < 10; ++i) {
        points.push_back(scene.at(40.0f + 60.0f * static_cast<float>(i), 400.0f - 35.0f * static_cast<float>(i), 1.0f, 3));
    }
    const PointList input = points;
    std::vector<Row> rows(input.size());
    std::vector<double> weights(input.size());
    for (std::size_t i = 0; i < input.size(); ++i) {
        scene.rowOf(*input[i], TooN::SE3<float>(), rows[i], weights[i]);
        ASSERT_EQ(weights[i], 0.0);
    }
    // max_element returns the first of equal largest elements, matching the strict comparison in
    // referenceChoice.
    std::vector<std::size_t> remaining{0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    PointList expected;
    for (int k = 0; k < 6; ++k) {
        const auto best = std::max_element(remaining.begin(), remaining.end(),
                                           [&](std::size_t a, std::size_t b) { return rows[a][k] < rows[b][k]; });
        expected.push_back(input[*best]);
        remaining.erase(best);
    }
    // The six seeds are followed by the remaining points in their input order.
    for (const std::size_t index : remaining) {
        expected.push_back(input[index]);
    }
    PointList out;
    scene.selector.calcualteMostInformativePoints(points, 40, scene.pose, out, true);
    EXPECT_EQ(out, expected);
    // The seeds are not the first six points, as zero rows would have made them.
    EXPECT_FALSE(std::equal(input.begin(), input.begin() + 6, out.begin()));
}

TEST(SDTrackingPointSelectorInformation, TheSelectionListsTheCoarseChoiceBeforeTheFineOne) {
    InformationScene scene;
    // 100 fine points at level 1 and 100 coarse points at level 3.
    PointList fine = scene.spread(100, 1, 8);
    PointList coarse = scene.spread(100, 3, 9);
    for (std::size_t i = 0; i < 100; ++i) {
        // Interleaved, with 50 coarse inliers and 10 fine ones.
        scene.selector.selectedPoints.push_back(fine[i]);
        scene.selector.selectedPoints.push_back(coarse[i]);
        // Coarse inliers sit at even indices, so the first forty are coarse[0], coarse[2], and so
        // on up to coarse[78].
        coarse[i]->isInlier = i % 2 == 0;
        // Ten fine inliers fall short of forty, so the whole fine group is taken and the message
        // is printed once.
        fine[i]->isInlier = i % 10 == 0;
    }
    testing::internal::CaptureStdout();
    scene.selector.selectPointsByInformation(scene.pose);
    EXPECT_EQ(countOf(testing::internal::GetCapturedStdout(), kMessage), 1u);
    const PointList& selected = scene.selector.selectedPoints;
    // Forty coarse inliers, then all 100 fine points.
    ASSERT_EQ(selected.size(), 140u);
    for (std::size_t i = 0; i < 40; ++i) {
        EXPECT_EQ(selected[i], coarse[2 * i]) << i;
    }
    for (std::size_t i = 40; i < 140; ++i) {
        EXPECT_EQ(selected[i]->sceneLevel, 1) << i;
    }
}

}  // namespace
}  // namespace keldra
