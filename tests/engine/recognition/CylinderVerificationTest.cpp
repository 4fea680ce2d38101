// Cylinder verification: the pose of correspondences on a cylinder, and the matching that feeds
// it, against frames that show a cylinder target under known poses.
#include "engine/foundation/OXRandGen.h"
#include "engine/recognition/BaseClassification.h"
#include "engine/recognition/PointClusters.h"
#include "tests/engine/recognition/support/CylinderScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::CylinderScene;
using test::poseDifference;
using test::Vec2;
using test::Vec3;

// Correspondences of `count` front points of the cylinder seen under the test pose, then
// `moved` more whose pixels are moved 40 to 80 px in random directions.
struct Correspondences {
    std::vector<Vec2> points2d;
    std::vector<Vec3> points3d;
    std::vector<float> weights;

    Correspondences(int count, int moved, unsigned seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<float> direction(0.0f, 6.2831853f);
        for (const Vec3& point : test::frontPoints(count + moved, random)) {
            Vec2 pixel = test::projected(test::cylinderPose(), point);
            if (points3d.size() >= static_cast<std::size_t>(count)) {
                const float distance = 40.0f + 4.0f * static_cast<float>(points3d.size() - count);
                const float a = direction(random);
                pixel += distance * TooN::makeVector(std::cos(a), std::sin(a));
            }
            points2d.push_back(pixel);
            points3d.push_back(point);
            weights.push_back(1.0f);
        }
    }
};

class CylinderVerification : public ::testing::Test {
protected:
    void SetUp() override { OXRandGen::seed(11); }

    std::vector<ClassifyResult> verify(const CylinderScene& scene, int maxTargets,
                                       std::vector<ClassifyResult> results = {}) {
        BaseClassification::verifyCylinder(results, scene.entry(), Size{640, 480}, scene.frameKeypoints(),
                                           scene.frameDescriptors(), test::twoViewCameraMetadata(), maxTargets);
        return results;
    }
};

TEST_F(CylinderVerification, PoseOfCorrespondences) {
    const struct {
        const char* name;
        int count;
        int moved;
        bool verified;
    } cases[] = {
        {"40 points", 40, 0, true},
        {"10 more moved 40 to 80 px", 40, 10, true},
        {"6 points", 6, 0, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Correspondences data(c.count, c.moved, 3);
        ClassifyResult result = test::untouchedCandidate();
        result.verified = !c.verified;
        BaseClassification::calculatePoseCylinder(test::twoViewPixelMatrix(), data.points2d, data.points3d,
                                                  data.weights, result);
        EXPECT_EQ(result.verified, c.verified);
        const ClassifyResult untouched = test::untouchedCandidate();
        EXPECT_EQ(result.numMatches, untouched.numMatches);
        EXPECT_EQ(result.numFrameKeypoints, untouched.numFrameKeypoints);
        if (c.verified) {
            EXPECT_LT(poseDifference(result.pose, test::cylinderPose()), 1e-3f);
            EXPECT_EQ(result.numInliers, static_cast<std::uint32_t>(c.count));
        } else {
            EXPECT_EQ(result.numInliers, untouched.numInliers);
            EXPECT_EQ(poseDifference(result.pose, untouched.pose), 0.0f);
        }
    }
}

TEST_F(CylinderVerification, AppendsOneRecordOfTheTarget) {
    CylinderScene scene(5);
    scene.addSeenAtRandom(test::cylinderPose(), 40);
    ClassifyResult earlier;
    earlier.targetName = "earlier";
    const std::vector<ClassifyResult> results = verify(scene, 1, {earlier});
    ASSERT_EQ(results.size(), 2U);
    EXPECT_EQ(results[0].targetName, "earlier");
    const ClassifyResult& record = results[1];
    EXPECT_TRUE(record.verified);
    EXPECT_EQ(record.numMatches, 40U);
    EXPECT_EQ(record.numInliers, 40U);
    EXPECT_EQ(record.numFrameKeypoints, 0U);
    EXPECT_TRUE(record.targetName.empty());
    EXPECT_EQ(&*record.model, &*scene.model);
    EXPECT_LT(poseDifference(record.pose, test::cylinderPose()), 1e-3f);
}

// Target keypoint `target` gets the row `row`.
void setTargetRow(CylinderScene& scene, int target, const std::vector<unsigned char>& row) {
    std::copy(row.begin(), row.end(), scene.rows.targetRows.begin() + target * scene.rows.rowBytes);
}

// Row `row` with bits [from, to) flipped.
std::vector<unsigned char> flipped(std::vector<unsigned char> row, int from, int to) {
    for (int bit = from; bit < to; ++bit) {
        row[static_cast<std::size_t>(bit / 8)] ^= static_cast<unsigned char>(1u << (bit % 8));
    }
    return row;
}

// One more seen target keypoint whose frame row is `bits` bits off its own row and, when
// `rival` is positive, `rival` bits off the row of another target keypoint.
void addMatch(CylinderScene& scene, int bits, int rival) {
    const int target = scene.addTarget(test::cylinderPoint(0.3f, 0.02f));
    if (rival > 0) {
        const int other = scene.addTarget(test::cylinderPoint(-0.3f, 0.05f));
        const auto begin = scene.rows.targetRows.begin() + target * scene.rows.rowBytes;
        setTargetRow(scene, other, flipped({begin, begin + scene.rows.rowBytes}, bits, rival));
    }
    scene.addSeen(test::cylinderPose(), target, bits);
}

TEST_F(CylinderVerification, KeepsMatchesBelowTheDistanceAndRatioLimits) {
    // A base of `seen` exact matches, and one more match when bits is not negative.
    const struct {
        const char* name;
        int seen;
        int bits;
        int rival;
        std::size_t records;
        std::uint32_t matches;
    } cases[] = {
        {"19 matches", 19, -1, 0, 0, 0},
        {"20 matches", 20, -1, 0, 1, 20},
        {"best distance 79", 40, 79, 0, 1, 41},
        {"best distance 80", 40, 80, 0, 1, 40},
        {"ratio 40 / 50", 40, 40, 50, 1, 40},
        {"ratio 40 / 51", 40, 40, 51, 1, 41},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CylinderScene scene(7);
        scene.addSeenAtRandom(test::cylinderPose(), c.seen);
        // Random rows of frame keypoints elsewhere match nothing.
        for (int i = 0; i < 10; ++i) {
            scene.rows.addDistractor(TooN::makeVector(30.0f * static_cast<float>(i), 20.0f));
        }
        if (c.bits >= 0) {
            addMatch(scene, c.bits, c.rival);
        }
        const std::vector<ClassifyResult> results = verify(scene, 1);
        ASSERT_EQ(results.size(), c.records);
        if (c.records == 1) {
            EXPECT_EQ(results[0].numMatches, c.matches);
            EXPECT_LT(poseDifference(results[0].pose, test::cylinderPose()), 1e-3f);
        }
    }
}

TEST_F(CylinderVerification, ListsThatDoNotFitAddNothing) {
    const struct {
        const char* name;
        std::function<void(CylinderScene&, OXCEntry&)> spoil;
    } cases[] = {
        {"a cylinder point short", [](CylinderScene&, OXCEntry& e) { e.cylinderPoints.pop_back(); }},
        {"no cylinder points", [](CylinderScene&, OXCEntry& e) { e.cylinderPoints.clear(); }},
        {"a target row short",
         [](CylinderScene& s, OXCEntry& e) {
             s.rows.targetRows.resize(s.rows.targetRows.size() - 32);
             e.descriptorLayer = s.rows.targetDescriptors();
         }},
        {"no target keypoints",
         [](CylinderScene&, OXCEntry& e) {
             e.keypoints.clear();
             e.descriptorLayer = Layer<unsigned char>();
             e.cylinderPoints.clear();
         }},
        {"a frame row short", [](CylinderScene& s, OXCEntry&) { s.rows.frameRows.resize(s.rows.frameRows.size() - 32); }},
        {"no frame keypoints",
         [](CylinderScene& s, OXCEntry&) {
             s.rows.frameKeypoints.clear();
             s.rows.frameRows.clear();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CylinderScene scene(9);
        scene.addSeenAtRandom(test::cylinderPose(), 40);
        OXCEntry entry = scene.entry();
        c.spoil(scene, entry);
        std::vector<ClassifyResult> results;
        BaseClassification::verifyCylinder(results, entry, Size{640, 480}, scene.frameKeypoints(),
                                           scene.frameDescriptors(), test::twoViewCameraMetadata(), 2);
        EXPECT_TRUE(results.empty());
    }
}

// Two instances of one cylinder side by side, each showing the same 20 target keypoints along a
// helix that forms one cluster.
class TwoInstances : public CylinderVerification {
protected:
    void SetUp() override {
        CylinderVerification::SetUp();
        scene.addHelix(20);
        for (const TooN::SE3<float>& pose : poses) {
            for (int i = 0; i < 20; ++i) {
                scene.addSeen(pose, i);
            }
        }
    }

    CylinderScene scene{13};
    const TooN::SE3<float> poses[2] = {test::cylinderPose(-0.14f), test::cylinderPose(0.14f)};
};

TEST_F(TwoInstances, EachClusterGivesItsOwnRecordWhenSeveralAreWanted) {
    // The fixture is what it says: one cluster per instance.
    std::vector<Vec2> pixels;
    for (const InterestPoint& point : scene.frameKeypoints()) {
        pixels.push_back(point.coordsPixel);
    }
    const auto clusters = computePointClusters(pixels, std::vector<Vec2>(), SquaredPixelDistance());
    ASSERT_EQ(clusters.size(), 2U);
    ASSERT_EQ(clusters[0].size(), 20U);

    const std::vector<ClassifyResult> results = verify(scene, 2);
    ASSERT_EQ(results.size(), 2U);
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(results[i].verified);
        EXPECT_EQ(results[i].numMatches, 20U);
        EXPECT_EQ(results[i].numInliers, 20U);
        EXPECT_EQ(&*results[i].model, &*scene.model);
        EXPECT_LT(poseDifference(results[i].pose, poses[i]), 2e-3f);
    }
}

TEST_F(TwoInstances, OneTargetWantedGivesOneRecordOfAllMatches) {
    // Half of the second instance out of view, so that samples of eight find the first.
    scene.rows.frameKeypoints.resize(30);
    scene.rows.frameRows.resize(30 * 32);
    const std::vector<ClassifyResult> results = verify(scene, 1);
    ASSERT_EQ(results.size(), 1U);
    EXPECT_EQ(results[0].numMatches, 30U);
    EXPECT_EQ(results[0].numInliers, 20U);
    EXPECT_LT(poseDifference(results[0].pose, poses[0]), 2e-3f);
}

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's EPnP over exactly the correspondences our estimate counts as inliers (those not
// moved, in these scenes) gives the same pose. Under noise EPnP is no least-squares fit: the
// control points each chooses, single against double precision, and our estimator keeping a
// sample's model when it has fewer false alarms than the refit on all inliers move the two
// poses a few thousandths apart, so there they need only agree as closely as each meets the
// truth.
TEST(CylinderPoseOpenCv, AgreesWithEpnpOnTheInliers) {
    const struct {
        const char* name;
        int count;
        int moved;
        float noise;
        float arc;  // the points' angles are within arc radians of the front
        float agreement;
    } cases[] = {
        {"40 points", 40, 0, 0.0f, 1.0f, 1e-3f},
        {"10 more moved 40 to 80 px", 40, 10, 0.0f, 1.0f, 1e-3f},
        {"a narrow, nearly flat arc", 40, 0, 0.0f, 0.1f, 1e-3f},
        {"half a pixel of noise", 60, 0, 0.5f, 1.0f, 2e-2f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OXRandGen::seed(17);
        Correspondences data(c.count, c.moved, 23);
        std::mt19937 random(29);
        std::normal_distribution<float> noise(0.0f, c.noise > 0.0f ? c.noise : 1.0f);
        std::vector<cv::Point3f> objectPoints;
        std::vector<cv::Point2f> imagePoints;
        for (std::size_t i = 0; i < data.points3d.size(); ++i) {
            Vec3& point = data.points3d[i];
            const float theta = std::atan2(point[0], -point[2]) * c.arc;
            point = test::cylinderPoint(theta, point[1]);
            if (i < static_cast<std::size_t>(c.count)) {
                data.points2d[i] = test::projected(test::cylinderPose(), point);
                if (c.noise > 0.0f) {
                    data.points2d[i] += test::drawnVector({noise(random), noise(random)});
                }
                objectPoints.emplace_back(point[0], point[1], point[2]);
                imagePoints.emplace_back(data.points2d[i][0], data.points2d[i][1]);
            }
        }
        ClassifyResult ours;
        BaseClassification::calculatePoseCylinder(test::twoViewPixelMatrix(), data.points2d, data.points3d,
                                                  data.weights, ours);
        ASSERT_TRUE(ours.verified);
        EXPECT_EQ(ours.numInliers, static_cast<std::uint32_t>(c.count));

        const cv::Matx33d K(test::kTwoViewFocal, 0.0, test::kTwoViewCx, 0.0, test::kTwoViewFocal, test::kTwoViewCy, 0.0,
                            0.0, 1.0);
        cv::Mat rvec;
        cv::Mat tvec;
        ASSERT_TRUE(cv::solvePnP(objectPoints, imagePoints, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_EPNP));
        cv::Matx33d R;
        cv::Rodrigues(rvec, R);
        TooN::Matrix<3, 3, float> rotation;
        for (int r = 0; r < 3; ++r) {
            for (int col = 0; col < 3; ++col) {
                rotation(r, col) = static_cast<float>(R(r, col));
            }
        }
        const TooN::SE3<float> theirs(TooN::SO3<float>(rotation),
                                      TooN::makeVector(static_cast<float>(tvec.at<double>(0)),
                                                       static_cast<float>(tvec.at<double>(1)),
                                                       static_cast<float>(tvec.at<double>(2))));
        EXPECT_LT(poseDifference(ours.pose, theirs), c.agreement);
        EXPECT_LT(poseDifference(ours.pose, test::cylinderPose()), c.agreement);
        EXPECT_LT(poseDifference(theirs, test::cylinderPose()), c.agreement);
    }
}

#else

TEST(CylinderPoseOpenCv, AgreesWithEpnpOnTheInliers) {
    GTEST_SKIP() << "built without OpenCV (libopencv-dev): comparison skipped";
}

#endif

}  // namespace
}  // namespace keldra
