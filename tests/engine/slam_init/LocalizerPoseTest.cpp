// The relocaliser's pose estimation: refinement, the mirror pose, the dominant plane and EPnP.

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/RandomStream.h"
#include "engine/slam_init/Localizer.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"

#include <Eigen/SVD>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

namespace keldra {
namespace {

using test::Features;
using test::Point3;

// Fixture for the pose tests: every TEST_F gets a fresh object of this class, so each test has its
// own random stream, binding and Localizer.
class LocalizerPoseTest : public ::testing::Test {
protected:
    // Declared first: what the test makes takes its seeds from this stream, and what it draws
    // itself comes from it, whatever drew before.
    RandomStream _random{17};
    // Members are initialised in declaration order, so `_random` and this binding exist before
    // `localizer` is constructed and are destroyed after it.
    const RandomStream::Binding _binding{_random};

    // The configuration is reset both before and after each test, so a setting changed by one test
    // cannot carry into the next.
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }

    Localizer localizer{false};
};

// Correspondences of map points and frame features, match i pairing point i with feature i.
struct Correspondences {
    std::vector<MapPoint> points;
    Features features;
    std::vector<Match> matches;

    // Appends one map point and one feature and pairs them. The feature has a fixed descriptor
    // because the matches are supplied directly rather than found by descriptor. `level` sets the
    // feature's pyramid level, which scales the inlier bound.
    void add(const Point3& world, float x, float y, int level = 0) {
        MapPoint point;
        point.setWorldPos(world);
        points.push_back(point);
        features.push_back(test::featureAt(x, y, test::Descriptor(32, 0), level));
        // `matches.size()` is read before the push, so both indices equal the new entry's
        // position; the third call, for example, appends Match{2, 2, 0, 0}.
        matches.push_back(Match{static_cast<int>(matches.size()), static_cast<int>(matches.size()), 0.0f, 0.0f});
    }
};

// `count` box points seen exactly from `pose`.
Correspondences exactView(int count, const TooN::SE3<float>& pose, unsigned seed, bool planar = false) {
    // The view uses its own generator, so it depends only on `seed` and not on the fixture's
    // stream.
    std::mt19937 random(seed);
    const CameraModel_<float> camera = test::vgaCamera();
    Correspondences c;
    // Three times `count` candidates are drawn so that enough remain after those that fall outside
    // the image are dropped. If too few project, the result can still hold fewer than `count`.
    for (const Point3& world : test::boxPoints(count * 3, random, planar)) {
        TooN::Vector<2, float> pixel;
        // The size check comes first, so once `count` points are held, `projectTo` is no longer
        // called and the remaining candidates are ignored.
        if (static_cast<int>(c.points.size()) < count && test::projectTo(camera, pose, world, pixel)) {
            c.add(world, pixel[0], pixel[1]);
        }
    }
    return c;
}

const TooN::SE3<float> kTruePose = test::poseAt(TooN::makeVector(0.2f, -0.1f, 0.3f), TooN::makeVector(0.05f, -0.08f, 0.02f));

// ---------------------------------------------------------------------------------------------
// Refinement

TEST_F(LocalizerPoseTest, APointWithinFourPixelsOfItsLevelIsAnInlier) {
    struct Case {
        const char* name;
        int level;
        float offset;  // level-0 pixels
        bool inlier;
    };
    const Case cases[] = {
        {"4.0 pixels on level 0", 0, 4.0f, true},
        {"4.01 pixels on level 0", 0, 4.01f, false},
        {"4.0 pixels of level 1 (8 on level 0)", 1, 8.0f, true},
        {"4.01 pixels of level 1", 1, 8.02f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The 200 exact correspondences pin the refinement to the true pose, so the added point is
        // the only one whose inlier status can change.
        Correspondences view = exactView(200, kTruePose, 81);
        const Point3 world = TooN::makeVector(0.3f, 0.2f, 5.5f);
        TooN::Vector<2, float> pixel;
        ASSERT_TRUE(test::projectTo(test::vgaCamera(), kTruePose, world, pixel));
        // The offset is applied along x only, so the pixel distance equals `offset`.
        view.add(world, pixel[0] + c.offset, pixel[1], c.level);
        // The frame has no features of its own; only its pyramid levels are read, for the scale of
        // each feature's level.
        KeyFrame frame = test::frameWith({});
        frame->levels[1].scaleFactors = TooN::makeVector(2.0f, 2.0f);

        TooN::SE3<float> pose = kTruePose;
        const PoseResult result =
            localizer.computePoseBasedOnMatchesOstrum(frame, view.features, view.matches, pose, view.points);
        // 201 means the shifted point counted as an inlier alongside the 200 exact ones.
        EXPECT_EQ(result.inlierCount, c.inlier ? 201 : 200);
        // The call refines `pose` in place, and the returned result carries the same pose.
        EXPECT_EQ(result.pose.ln(), pose.ln()) << "the result holds the refined pose";
        EXPECT_LT(test::rotationDistance(pose, kTruePose), 1e-4f);
    }
}

TEST_F(LocalizerPoseTest, RefinementConvergesFromANearbyPoseAndSkipsMatchesOutsideTheLists) {
    Correspondences view = exactView(80, kTruePose, 82);
    // Three matches whose point or feature index is negative or past the 80 held. An inlier count
    // of 80 and a ratio of 1.0 show that they enter neither the count nor the denominator of the
    // ratio.
    view.matches.push_back(Match{-1, 0, 0.0f, 0.0f});
    view.matches.push_back(Match{0, 500, 0.0f, 0.0f});
    view.matches.push_back(Match{500, 0, 0.0f, 0.0f});
    const KeyFrame frame = test::frameWith({});
    // The start is the truth disturbed by a small twist, so convergence is tested from nearby
    // rather than from the answer.
    TooN::SE3<float> pose = TooN::SE3<float>::exp(TooN::makeVector(0.05f, -0.03f, 0.1f, 0.02f, 0.03f, -0.01f)) * kTruePose;
    const PoseResult result = localizer.computePoseBasedOnMatchesOstrum(frame, view.features, view.matches, pose, view.points);
    EXPECT_EQ(result.inlierCount, 80);
    EXPECT_DOUBLE_EQ(result.inlierRatio, 1.0);
    EXPECT_LT(test::rotationDistance(pose, kTruePose), 1e-4f);
    EXPECT_LT(test::centreDistance(pose, kTruePose), 1e-3f);
    EXPECT_FLOAT_EQ(result.threshold, 1.2f);

    // Without a usable match the pose stays and nothing is an inlier.
    const TooN::SE3<float> start = pose;
    const PoseResult none = localizer.computePoseBasedOnMatchesOstrum(frame, view.features, {}, pose, view.points);
    EXPECT_EQ(none.inlierCount, 0);
    EXPECT_EQ(pose.ln(), start.ln());
    EXPECT_EQ(pose.get_translation(), start.get_translation());
}

// ---------------------------------------------------------------------------------------------
// Mirror pose

PoseResult resultWithInliers(const std::vector<Point3>& inliers, const TooN::SE3<float>& pose, float finalCost) {
    PoseResult result;
    for (const Point3& world : inliers) {
        auto point = std::make_shared<TrackingPoint>();
        point->worldPos = world;
        point->isInlier = true;
        result.inliers.push_back(point);
    }
    result.inlierCount = static_cast<std::int32_t>(inliers.size());
    result.pose = pose;
    result.finalCost = finalCost;
    return result;
}

TEST_F(LocalizerPoseTest, TheMirrorStepKeepsTheAcceptedPoseWithTooFewInliersOrNoBetterCost) {
    const Correspondences view = exactView(60, kTruePose, 83, true);
    const KeyFrame frame = test::frameWith({});
    std::vector<Point3> planeInliers;
    for (const MapPoint& point : view.points) {
        planeInliers.push_back(point.getWorldPos());
    }
    const TooN::SE3<float> offPose = TooN::SE3<float>::exp(TooN::makeVector(0.1f, 0.0f, 0.0f, 0.0f, 0.05f, 0.0f)) * kTruePose;
    {
        SCOPED_TRACE("two inliers");
        // Two inliers cannot span a plane, so the accepted result must come back with its pose,
        // count and cost untouched.
        const PoseResult accepted = resultWithInliers({planeInliers[0], planeInliers[1]}, offPose, 1e9f);
        const PoseResult kept = localizer.secondPose(frame, view.points, view.matches, view.features, accepted);
        EXPECT_EQ(kept.pose.ln(), offPose.ln());
        EXPECT_EQ(kept.inlierCount, 2);
        EXPECT_EQ(kept.finalCost, 1e9f);
    }
    // What the mirror step's own refinement ends with, seen through an accepted cost it must beat.
    _random.seed(5);
    const PoseResult mirrored = localizer.secondPose(frame, view.points, view.matches, view.features,
                                                     resultWithInliers(planeInliers, offPose, 1e30f));
    // Any finite cost beats 1e30, so this call always replaces the accepted pose and exposes the
    // mirror's own cost.
    ASSERT_LT(mirrored.finalCost, 1e30f) << "the mirror's refinement replaces a worse pose";
    {
        SCOPED_TRACE("equal costs");
        _random.seed(5);
        PoseResult accepted = resultWithInliers(planeInliers, offPose, mirrored.finalCost);
        // The count of 999 marks the accepted result: if it survives, the accepted pose was kept.
        // With exactly equal costs the mirror therefore must win strictly to replace it.
        accepted.inlierCount = 999;
        const PoseResult kept = localizer.secondPose(frame, view.points, view.matches, view.features, accepted);
        EXPECT_EQ(kept.inlierCount, 999);
    }
    {
        SCOPED_TRACE("a cost that is not a number");
        // Every comparison with NaN is false, so no mirror cost counts as better and the marker
        // count of 998 must survive.
        PoseResult accepted = resultWithInliers(planeInliers, offPose, std::numeric_limits<float>::quiet_NaN());
        accepted.inlierCount = 998;
        EXPECT_EQ(localizer.secondPose(frame, view.points, view.matches, view.features, accepted).inlierCount, 998);
    }
    {
        SCOPED_TRACE("collinear inliers make no plane");
        // Three points on one line define no plane, so no mirror is tried even though any real
        // cost would beat 1e30.
        const PoseResult accepted = resultWithInliers(
            {TooN::makeVector(0.0f, 0.0f, 5.0f), TooN::makeVector(1.0f, 0.0f, 5.0f), TooN::makeVector(2.0f, 0.0f, 5.0f)},
            offPose, 1e30f);
        EXPECT_EQ(localizer.secondPose(frame, view.points, view.matches, view.features, accepted).finalCost, 1e30f);
    }
}

// The camera-from-world pose mirrored through the line of sight to the plane's centroid, built
// independently of the relocaliser: the plane's tilt against that line flips.
TooN::SE3<float> mirrorOf(const TooN::SE3<float>& pose, const Point3& centroid, const Point3& normal) {
    // The centroid in camera coordinates; its direction from the camera centre is the line of
    // sight.
    const Point3 c = pose * centroid;
    const Point3 axis = c / std::sqrt(c * c);
    // The plane's normal in camera coordinates.
    const Point3 n = pose.get_rotation() * normal;
    // The rotation by 180 degrees about the line of sight maps the normal's part across it to its
    // negative; composed with the reflection of the normal itself this turns the plane into its
    // mirror image about that line.
    const Point3 mirroredNormal = 2.0f * (n * axis) * axis - n;
    // Both normals are unit vectors, so the length of their cross product is the sine of the angle
    // between them, and `atan2` recovers that angle over its full range.
    const Point3 rotationAxis = n ^ mirroredNormal;
    const float sine = std::sqrt(rotationAxis * rotationAxis);
    const float angle = std::atan2(sine, n * mirroredNormal);
    // Angle times the unit axis is the rotation vector. A zero sine gives a zero vector, which
    // avoids dividing by zero.
    const TooN::SO3<float> turn(sine > 0.0f ? (angle / sine) * rotationAxis : TooN::makeVector(0.0f, 0.0f, 0.0f));
    // The turn is applied in camera coordinates, after the original rotation.
    const TooN::SO3<float> rotation = turn * pose.get_rotation();
    // The translation is chosen so that rotation * centroid + t = c: the centroid keeps its camera
    // position, and so its pixel.
    return TooN::SE3<float>(rotation, c - rotation * centroid);
}

TEST_F(LocalizerPoseTest, TheMirrorStepRecoversAPlanarTargetFromTheWrongOfItsTwoPoses) {
    // A small plane, tilted 35 degrees, 6 units away, its centroid off the world origin: seen
    // from afar its two poses fit the image almost equally well.
    const Point3 centroid = TooN::makeVector(1.2f, -0.4f, 6.0f);
    // 0.61 radians is about 35 degrees, about the world x axis.
    const TooN::SO3<float> tilt(TooN::makeVector(0.61f, 0.0f, 0.0f));
    const Point3 normal = tilt * TooN::makeVector(0.0f, 0.0f, 1.0f);
    const TooN::SE3<float> truth = test::poseAt(TooN::makeVector(1.0f, -0.3f, 0.0f), TooN::makeVector(0.0f, 0.0f, 0.0f));
    Correspondences view;
    std::mt19937 random(84);
    std::uniform_real_distribution<float> side(-0.4f, 0.4f);
    // 80 points spread uniformly over a 0.8 by 0.8 square of the tilted plane, each projected
    // exactly through the true pose.
    for (int i = 0; i < 80; ++i) {
        const float u = side(random);
        const float v = side(random);
        const Point3 world = centroid + tilt * TooN::makeVector(u, v, 0.0f);
        TooN::Vector<2, float> pixel = TooN::Zeros;
        ASSERT_TRUE(test::projectTo(test::vgaCamera(), truth, world, pixel));
        view.add(world, pixel[0], pixel[1]);
    }
    const KeyFrame frame = test::frameWith({});
    // Starting at the mirrored pose, the refinement settles in the wrong minimum, which is the
    // situation `secondPose` exists to correct.
    TooN::SE3<float> wrong = mirrorOf(truth, centroid, normal);
    const PoseResult accepted = localizer.computePoseBasedOnMatchesOstrum(frame, view.features, view.matches, wrong, view.points);
    // A precondition rather than a check of the code under test: if the refinement escaped on its
    // own, the mirror step would not be exercised.
    ASSERT_GT(test::rotationDistance(accepted.pose, truth), 0.2f) << "the refinement stays at the wrong pose";
    ASSERT_EQ(accepted.inlierCount, 80);

    const PoseResult chosen = localizer.secondPose(frame, view.points, view.matches, view.features, accepted);
    // The mirror must beat the accepted cost strictly, since, as the earlier test shows, an equal
    // cost keeps the accepted pose.
    EXPECT_LT(chosen.finalCost, accepted.finalCost);
    EXPECT_LT(test::rotationDistance(chosen.pose, truth), 1e-3f);
    EXPECT_LT(test::centreDistance(chosen.pose, truth), 1e-2f);
    EXPECT_EQ(chosen.inlierCount, 80);
}

// ---------------------------------------------------------------------------------------------
// Dominant plane

void expectRows(const TooN::SE3<float>& plane, const TooN::Matrix<3, 3, float>& rows, float tolerance) {
    const TooN::Matrix<3, 3, float>& R = plane.get_rotation().get_matrix();
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            EXPECT_NEAR(R(r, c), rows(r, c), tolerance) << "row " << r << ", column " << c;
        }
    }
}

TEST_F(LocalizerPoseTest, APlaneOnZEqualsZeroHasTheXAxisAndTheDownwardNormal) {
    std::mt19937 random(91);
    std::uniform_real_distribution<float> coordinate(-1.0f, 1.0f);
    std::vector<Point3> points;
    Point3 sum = TooN::Zeros;
    for (int i = 0; i < 60; ++i) {
        const float x = coordinate(random);
        const float y = coordinate(random);
        // The 60 points lie on z = 0 within one unit of (3, -2), so the mean is well away from the
        // world origin.
        points.push_back(TooN::makeVector(x + 3.0f, y - 2.0f, 0.0f));
        sum += points.back();
    }
    // Points off the plane take no part in the fit.
    points.push_back(TooN::makeVector(3.0f, -2.0f, 0.7f));
    points.push_back(TooN::makeVector(3.5f, -1.0f, -0.4f));
    const std::optional<TooN::SE3<float>> plane = Localizer::findDominantPlane(points);
    ASSERT_TRUE(plane);
    // Row 0 is the x axis and row 2 the downward normal -z. A rotation matrix has determinant +1,
    // so row 1 must then be -y.
    expectRows(*plane, TooN::Data(1.0f, 0.0f, 0.0f, 0.0f, -1.0f, 0.0f, 0.0f, 0.0f, -1.0f), 1e-6f);
    const Point3 mean = sum / 60.0f;
    // The plane pose maps the inlier mean to the origin, which means its translation is minus the
    // rotation applied to that mean.
    const Point3 origin = *plane * mean;
    EXPECT_NEAR(origin[0], 0.0f, 1e-5f);
    EXPECT_NEAR(origin[1], 0.0f, 1e-5f);
    EXPECT_NEAR(origin[2], 0.0f, 1e-5f);
}

TEST_F(LocalizerPoseTest, TheDominantPlaneIsTheLeastSquaresPlaneOfItsInliers) {
    // A noisy tilted plane (sigma 0.005) with a fifth of the points 0.3 to 1 away from it.
    std::mt19937 random(92);
    std::uniform_real_distribution<float> coordinate(-2.0f, 2.0f);
    std::uniform_real_distribution<float> away(0.3f, 1.0f);
    std::normal_distribution<float> noise(0.0f, 0.005f);
    const TooN::SO3<float> turn(TooN::makeVector(0.4f, -0.3f, 0.2f));
    const Point3 offset = TooN::makeVector(0.5f, 1.0f, 4.0f);
    std::vector<Point3> points;
    std::vector<Point3> inliers;
    for (int i = 0; i < 200; ++i) {
        const float u = coordinate(random);
        const float v = coordinate(random);
        // Every fifth point (i % 5 == 4) lies 0.3 to 1 off the plane; the rest carry Gaussian
        // noise with a sigma of 0.005 along the plane's normal.
        const float off = i % 5 == 4 ? away(random) : noise(random);
        points.push_back(offset + turn * TooN::makeVector(u, v, off));
        if (i % 5 != 4) {
            inliers.push_back(points.back());
        }
    }
    const std::optional<TooN::SE3<float>> plane = Localizer::findDominantPlane(points);
    ASSERT_TRUE(plane);

    // The reference: the singular vector of least spread of the true inliers about their mean.
    Eigen::MatrixXd centred(inliers.size(), 3);
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Point3& p : inliers) {
        mean += Eigen::Vector3d(p[0], p[1], p[2]);
    }
    mean /= static_cast<double>(inliers.size());
    for (std::size_t i = 0; i < inliers.size(); ++i) {
        centred.row(static_cast<Eigen::Index>(i)) = Eigen::Vector3d(inliers[i][0], inliers[i][1], inliers[i][2]) - mean;
    }
    // The last right singular vector of the centred inliers is the direction of least spread,
    // which is the least-squares normal.
    const Eigen::JacobiSVD<Eigen::MatrixXd> svd(centred, Eigen::ComputeThinV);
    Eigen::Vector3d reference = svd.matrixV().col(2);
    // The sign is flipped so that the normal's z component is not positive, matching the downward
    // normal of the previous test.
    if (reference[2] > 0.0) {
        reference = -reference;
    }
    const TooN::Matrix<3, 3, float>& R = plane->get_rotation().get_matrix();
    for (int k = 0; k < 3; ++k) {
        // Row 2 of the plane rotation is the normal.
        EXPECT_NEAR(R(2, k), reference[k], 1e-5) << k;
    }
    const Point3 origin = *plane * TooN::makeVector(static_cast<float>(mean[0]), static_cast<float>(mean[1]),
                                                    static_cast<float>(mean[2]));
    EXPECT_NEAR(TooN::norm(origin), 0.0f, 1e-4f);
    // The first row is the world x axis within the plane.
    EXPECT_NEAR(R(0, 0), std::sqrt(1.0 - reference[0] * reference[0]), 1e-5);
    // The first row must be orthogonal to the normal: R00 n0 + R01 n1 + R02 n2 = 0.
    EXPECT_NEAR(R(0, 1) * reference[1] + R(0, 2) * reference[2], -R(0, 0) * reference[0], 1e-5);
}

TEST_F(LocalizerPoseTest, DegeneratePointSetsHaveNoDominantPlane) {
    struct Case {
        const char* name;
        std::vector<Point3> points;
    };
    // Two points are too few; collinear and coincident points span no plane. The plane x = 2 has
    // its normal along x, so the world x axis has no direction within it for the first row. NaN
    // coordinates make any fit meaningless.
    const Case cases[] = {
        {"two points", {TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f)}},
        {"collinear", {TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 1.0f, 1.0f), TooN::makeVector(2.0f, 2.0f, 2.0f),
                       TooN::makeVector(-3.0f, -3.0f, -3.0f)}},
        {"coincident", std::vector<Point3>(5, TooN::makeVector(1.0f, 2.0f, 3.0f))},
        {"a plane across the x axis",
         {TooN::makeVector(2.0f, 0.0f, 0.0f), TooN::makeVector(2.0f, 1.0f, 0.0f), TooN::makeVector(2.0f, 0.0f, 1.0f),
          TooN::makeVector(2.0f, 1.0f, 1.0f), TooN::makeVector(2.0f, -1.0f, 0.5f)}},
        {"not numbers", std::vector<Point3>(4, TooN::makeVector(std::nanf(""), 0.0f, 0.0f))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(Localizer::findDominantPlane(c.points));
    }
}

// ---------------------------------------------------------------------------------------------
// EPnP

TEST_F(LocalizerPoseTest, AnEpnpPoseOfTenInliersBecomesTheFirstCandidateAndOfNineNone) {
    // 9 and 10 bracket the minimum number of inliers that produces a candidate; 40 checks a
    // comfortably large set.
    for (const int inliers : {9, 10, 40}) {
        SCOPED_TRACE(inliers);
        Correspondences view = exactView(inliers, kTruePose, 85);
        // A correspondence that agrees with no pose (more would leave eight-point samples few
        // clean draws among the estimator's 50).
        std::mt19937 random(86);
        std::uniform_real_distribution<float> pixel(50.0f, 400.0f);
        // One box point given a random pixel, so it fits no pose that fits the others.
        for (const Point3& world : test::boxPoints(1, random)) {
            const float x = pixel(random);
            const float y = pixel(random);
            view.add(world, x, y);
        }
        const KeyFrame frame = test::frameWith({});
        // A default KeyFrame already in the list, so the test can see where the new candidate is
        // placed and that the existing one is kept.
        const KeyFrame existing;
        std::vector<KeyFrame> candidates{existing};
        localizer.computePoseEpnp(frame, view.features, view.matches, candidates, view.points);
        if (inliers < 10) {
            ASSERT_EQ(candidates.size(), 1u);
            // Nine inliers are too few: the list is unchanged and still holds the same shared
            // data.
            EXPECT_EQ(candidates[0].getSharedData(), existing.getSharedData());
            continue;
        }
        // A new pose is inserted at the front, which moves the existing candidate to index 1.
        ASSERT_EQ(candidates.size(), 2u);
        EXPECT_EQ(candidates[1].getSharedData(), existing.getSharedData());
        EXPECT_LT(test::rotationDistance(candidates[0].getCamFromWorld(), kTruePose), 1e-3f);
        EXPECT_LT(test::centreDistance(candidates[0].getCamFromWorld(), kTruePose), 1e-2f);
    }
}

}  // namespace
}  // namespace keldra
