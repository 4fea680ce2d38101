// Screen hit tests: the ray through a touched position, plane hits, the nearest map point, the
// service's scene test and its depth-map test; checked against Eigen's inverse and against
// intersections computed from the camera's intrinsics.
#include "engine/foundation/RandomStream.h"
#include "engine/map/MeasuredPointCloud.h"
#include "engine/planes/HitTestManager.h"
#include "engine/planes/PoseMatrices.h"
#include "engine/planes/ReconstructionService.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/planes/support/ServiceScene.h"

#include <Eigen/LU>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

const float kNaN = std::numeric_limits<float>::quiet_NaN();

// The camera at the origin looking along +z.
Eigen::Matrix4f originInverse() {
    Eigen::Matrix4f inverse;
    EXPECT_TRUE(invertByCofactors(plane_service_test::projection(), inverse));
    return inverse;
}

recon::Plane plane(const Eigen::Vector3f& center, const Eigen::Vector3f& normal,
                   const std::vector<PointXYZ>& hull = {}) {
    recon::Plane made;
    made.center = center;
    made.normal = normal;
    made.convexHull.points3d = hull;
    return made;
}

// A plane facing the camera at the origin (normal -z) at depth `z`, without a hull: it spans x
// and y from -half to half around the optical axis, and its region growing reaches `reach` beyond.
recon::Plane boundedFacing(float z, float half, float reach, std::int32_t removed = 0) {
    recon::Plane made = plane({0, 0, z}, {0, 0, -1});
    made.xAxis = Eigen::Vector3f(1, 0, 0);
    made.yAxis = Eigen::Vector3f(0, 1, 0);
    made.uMin = -half;
    made.uMax = half;
    made.vMin = -half;
    made.vMax = half;
    made.distMaxHoriz = reach;
    made.removed = removed;
    return made;
}

// A square hull of side 2 * half around (x, y) at depth z.
std::vector<PointXYZ> square(float x, float y, float z, float half) {
    return {{x - half, y - half, z}, {x + half, y - half, z}, {x + half, y + half, z}, {x - half, y + half, z}};
}

void expectNear(const Eigen::Vector3f& actual, const Eigen::Vector3f& expected, float tolerance) {
    EXPECT_LT((actual - expected).norm(), tolerance) << actual.transpose() << " vs " << expected.transpose();
}

TEST(PoseMatrices, TheCofactorInverseAgreesWithEigensAndRefusesSingularMatrices) {
    std::mt19937 random(11);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const Eigen::Matrix4f projection = plane_service_test::projection();
    // Poses near the origin and far from it (a large map), and a shrunk projection.
    for (const float reach : {1.0f, 1000.0f}) {
        for (int k = 0; k < 20; ++k) {
            const Eigen::Vector3f axis = Eigen::Vector3f{unit(random), unit(random), unit(random)}.normalized();
            Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
            pose.block<3, 3>(0, 0) = Eigen::AngleAxisf(3.0f * unit(random), axis).toRotationMatrix();
            pose.block<3, 1>(0, 3) = reach * Eigen::Vector3f{unit(random), unit(random), unit(random)};
            for (const Eigen::Matrix4f& m : {Eigen::Matrix4f(projection * pose), pose, Eigen::Matrix4f(0.01f * projection)}) {
                Eigen::Matrix4f ours;
                ASSERT_TRUE(invertByCofactors(m, ours));
                // Eigen's inverse in double: in float, its own rounding far from the origin is the larger.
                const Eigen::Matrix4d eigen = m.cast<double>().inverse();
                EXPECT_LE((ours.cast<double>() - eigen).norm(), 1e-5 * eigen.norm()) << m;
            }
        }
    }
    Eigen::Matrix4f untouched = Eigen::Matrix4f::Constant(7.0f);
    Eigen::Matrix4f rankThree = projection;
    rankThree.row(3) = rankThree.row(2);
    Eigen::Matrix4f notNumbers = projection;
    notNumbers(1, 2) = kNaN;
    for (const Eigen::Matrix4f& singular : {Eigen::Matrix4f(Eigen::Matrix4f::Zero()), rankThree, notNumbers}) {
        EXPECT_FALSE(invertByCofactors(singular, untouched));
        EXPECT_EQ(untouched, Eigen::Matrix4f::Constant(7.0f));
    }
}

TEST(HitTestManager, AHullHoldsItsInsideAndItsBorder) {
    const std::vector<PointXYZ> unit = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
    struct Case {
        const char* name;
        std::vector<PointXYZ> hull;
        Eigen::Vector3f point;
        bool inside;
    };
    const Case cases[] = {
        {"inside", unit, {0.25f, 0.75f, 0}, true},
        {"on an edge", unit, {1.0f, 0.5f, 0}, true},
        {"on the fan's inner edge", unit, {0.5f, 0.5f, 0}, true},
        {"on a vertex", unit, {1.0f, 1.0f, 0}, true},
        {"outside", unit, {1.01f, 0.5f, 0}, false},
        {"not a number", unit, {kNaN, 0.5f, 0}, false},
        {"no hull: no bounds", {}, {100.0f, -3.0f, 0}, true},
        {"one vertex", {{0, 0, 0}}, {0, 0, 0}, false},
        {"two vertices", {{0, 0, 0}, {1, 0, 0}}, {0.5f, 0, 0}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HitTestManager::insideHull(c.point, c.hull), c.inside) << c.name;
    }
}

TEST(HitTestManager, TheRayStartsUnderTheTouchAndHitsTheNearestFacingPlane) {
    const Eigen::Vector3f towards(0.0f, 0.0f, -1.0f);
    struct Case {
        const char* name;
        std::vector<recon::Plane> planes;
        float x;
        float y;
        std::optional<Eigen::Vector3f> hit;
    };
    const Case cases[] = {
        {"centre", {plane({0, 0, 2}, towards)}, 0.5f, 0.5f, Eigen::Vector3f(0, 0, 2)},
        // On the camera's line of sight: x = 2 * 0.8 * 320 / 500.
        {"off centre", {plane({0, 0, 2}, towards)}, 0.9f, 0.5f, Eigen::Vector3f(1.024f, 0, 2)},
        {"up and left", {plane({0, 0, 2}, towards)}, 0.25f, 0.25f, Eigen::Vector3f(-0.64f, -0.48f, 2)},
        {"seen from behind", {plane({0, 0, 2}, -towards)}, 0.5f, 0.5f, std::nullopt},
        {"behind the camera", {plane({0, 0, -2}, towards)}, 0.5f, 0.5f, std::nullopt},
        {"nearer listed last", {plane({0, 0, 3}, towards), plane({0, 0, 2}, towards)}, 0.5f, 0.5f,
         Eigen::Vector3f(0, 0, 2)},
        {"nearer listed first", {plane({0, 0, 2}, towards), plane({0, 0, 3}, towards)}, 0.5f, 0.5f,
         Eigen::Vector3f(0, 0, 2)},
        {"a nearer plane missed beside its hull", {plane({0, 0, 1}, towards, square(3, 3, 1, 0.5f)),
                                                   plane({0, 0, 3}, towards)},
         0.5f, 0.5f, Eigen::Vector3f(0, 0, 3)},
        {"an equally far plane missed beside its hull",
         {plane({0, 0, 2}, towards, square(3, 3, 2, 0.5f)), plane({0, 0, 2}, towards, square(0, 0, 2, 0.5f))}, 0.5f,
         0.5f, Eigen::Vector3f(0, 0, 2)},
        {"inside its hull", {plane({0, 0, 2}, towards, square(0, 0, 2, 0.5f))}, 0.5f, 0.5f, Eigen::Vector3f(0, 0, 2)},
        {"beside its hull", {plane({0, 0, 2}, towards, square(0, 0, 2, 0.5f))}, 0.9f, 0.5f, std::nullopt},
        {"a hull of two vertices", {plane({0, 0, 2}, towards, {{-1, 0, 2}, {1, 0, 2}})}, 0.5f, 0.5f, std::nullopt},
        // Without a hull a plane reaches as far as its inliers and its region growing: x = 0.55
        // lies within 0.5 + 0.1 of the axis, x = 1.024 does not.
        {"within its inliers' extent", {boundedFacing(2, 0.5f, 0.1f)}, 0.5f, 0.5f, Eigen::Vector3f(0, 0, 2)},
        {"within its region's reach", {boundedFacing(2, 0.5f, 0.1f)}, 0.71484375f, 0.5f,
         Eigen::Vector3f(0.55f, 0, 2)},
        {"beyond its extent", {boundedFacing(2, 0.5f, 0.1f)}, 0.9f, 0.5f, std::nullopt},
        {"beyond a nearer plane's extent, on a farther one", {boundedFacing(1, 0.2f, 0.05f), plane({0, 0, 3}, towards)},
         0.9f, 0.5f, Eigen::Vector3f(1.536f, 0, 3)},
        // Detection keeps removed planes for its next run; the app never hears of them.
        {"removed", {boundedFacing(2, 0.5f, 0.1f, 1)}, 0.5f, 0.5f, std::nullopt},
    };
    const HitTestManager hits;
    const Eigen::Matrix4f inverse = originInverse();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::Vector3f point(7, 7, 7);
        recon::Ray3 ray;
        ray.origin = Eigen::Vector3f(9, 9, 9);
        EXPECT_EQ(hits.getPlaneHitPoint(c.x, c.y, inverse, c.planes, point, &ray), c.hit.has_value());
        // The ray starts on the near plane (z = 0.05) under the touch.
        EXPECT_NEAR(ray.origin.z(), 0.05f, 1e-5f);
        if (c.hit) {
            expectNear(point, *c.hit, 1e-4f);
            expectNear(ray.origin + (point - ray.origin).norm() * ray.direction, point, 1e-4f);
            EXPECT_NEAR(ray.direction.norm(), 1.0f, 1e-6f);
        } else {
            EXPECT_TRUE(point.array().isNaN().all());
            EXPECT_EQ(ray.direction, Eigen::Vector3f::Zero());
        }
    }

    Eigen::Vector3f point(7, 7, 7);
    recon::Ray3 ray;
    ray.origin = Eigen::Vector3f(9, 9, 9);
    EXPECT_FALSE(hits.getPlaneHitPoint(0.5f, 0.5f, inverse, {}, point, &ray));
    EXPECT_TRUE(point.array().isNaN().all());
    EXPECT_EQ(ray.origin, Eigen::Vector3f(9, 9, 9));
}

// Random planes facing random cameras, against the intersection of the pixel's viewing ray
// (from the intrinsics) with the plane, and against OpenCV's projection of the hit, which must
// land on the touched pixel.
TEST(HitTestManager, PlaneHitsAgreeWithTheViewingRayOfThePixel) {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_real_distribution<float> touch(0.05f, 0.95f);
    const HitTestManager hits;
    const Eigen::Matrix4f projection = plane_service_test::projection();
    int compared = 0;
    for (int k = 0; k < 50; ++k) {
        const Eigen::Vector3f position{3.0f * unit(random), 3.0f * unit(random), 1.0f + unit(random)};
        const Eigen::Vector3f view{unit(random), 1.0f, 0.5f * unit(random)};
        const Eigen::Matrix4f pose = plane_service_test::cameraFromWorld(position, view);
        Eigen::Matrix4f inverse;
        ASSERT_TRUE(invertByCofactors(Eigen::Matrix4f(projection * pose), inverse));
        const float x = touch(random);
        const float y = touch(random);
        const Eigen::Vector3f inCamera((x * 640.0f - 320.0f) / 500.0f, (y * 480.0f - 240.0f) / 500.0f, 1.0f);
        const Eigen::Vector3f direction = pose.block<3, 3>(0, 0).transpose() * inCamera;
        // A plane 1 to 5 m along the ray, tilted up to about 45 degrees from facing it.
        const Eigen::Vector3f expected = position + (1.0f + 2.0f * (unit(random) + 1.0f)) * direction;
        const Eigen::Vector3f normal =
            (-direction.normalized() + 0.6f * Eigen::Vector3f{unit(random), unit(random), unit(random)}).normalized();
        if (!(normal.dot(direction) < -0.1f)) {
            continue;
        }
        const Eigen::Vector3f center = expected + 0.7f * normal.unitOrthogonal();
        Eigen::Vector3f point;
        ASSERT_TRUE(hits.getPlaneHitPoint(x, y, inverse, {plane(center, normal)}, point, nullptr));
        expectNear(point, expected, 2e-4f * (expected - position).norm());
#ifdef OVRIX_HAVE_OPENCV
        cv::Mat rotation(3, 3, CV_64F);
        cv::Mat translation(3, 1, CV_64F);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                rotation.at<double>(r, c) = pose(r, c);
            }
            translation.at<double>(r) = pose(r, 3);
        }
        cv::Mat rvec;
        cv::Rodrigues(rotation, rvec);
        const cv::Matx33d intrinsics(500, 0, 320, 0, 500, 240, 0, 0, 1);
        std::vector<cv::Point2d> projected;
        cv::projectPoints(std::vector<cv::Point3d>{cv::Point3d(point.x(), point.y(), point.z())}, rvec, translation,
                          intrinsics, cv::noArray(), projected);
        EXPECT_NEAR(projected[0].x, x * 640.0, 0.05);
        EXPECT_NEAR(projected[0].y, y * 480.0, 0.05);
#endif
        ++compared;
    }
    EXPECT_GT(compared, 30);
}

TEST(HitTestManager, TheMapPointNearestToTheRayByItsAngleIsTaken) {
    const HitTestManager hits;
    const Eigen::Matrix4f projection = plane_service_test::projection();
    const Eigen::Matrix4f inverse = originInverse();
    struct Case {
        const char* name;
        std::vector<PointXYZ> points;
        std::optional<Eigen::Vector3f> closest;
        bool accepted;
    };
    const Case cases[] = {
        // By the angle at which it is seen off the ray: 0.02 m off at 10 m beats 0.01 m off at 1 m,
        // and so does 0.08 m off at 10 m (though farther off the ray in metres).
        {"least angle from the ray", {{0.01f, 0, 1.05f}, {0.02f, 0, 10.05f}}, Eigen::Vector3f(0.02f, 0, 10.05f), true},
        {"a far point seen nearer the touch beats a near one", {{0.01f, 0, 1.05f}, {0.08f, 0, 10.05f}},
         Eigen::Vector3f(0.08f, 0, 10.05f), true},
        {"behind the camera ignored", {{0, 0, -1}, {0.05f, 0, 2}}, Eigen::Vector3f(0.05f, 0, 2), true},
        {"only behind", {{0, 0, -1}, {0.1f, 0.1f, -3}}, std::nullopt, false},
        {"the first of equals", {{0.1f, 0, 2.05f}, {-0.1f, 0, 2.05f}}, Eigen::Vector3f(0.1f, 0, 2.05f), true},
        // Projections 0.049 and 0.117 image sizes from the touch; 0.05 is accepted.
        {"just within the threshold", {{0.12544f, 0, 2}}, Eigen::Vector3f(0.12544f, 0, 2), true},
        {"beyond the threshold", {{0.29952f, 0, 2}}, Eigen::Vector3f(0.29952f, 0, 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::Vector3f point(7, 7, 7);
        Eigen::Vector3f closest(8, 8, 8);
        recon::Ray3 ray;
        ray.origin = Eigen::Vector3f(9, 9, 9);
        EXPECT_EQ(hits.getSceneHitPoint(0.5f, 0.5f, projection, inverse, c.points, point, &ray, &closest, 0.05f),
                  c.accepted);
        if (c.closest) {
            // Written whether accepted or not: the point's foot on the ray.
            expectNear(closest, *c.closest, 1e-6f);
            expectNear(point, {0, 0, c.closest->z()}, 1e-5f);
            expectNear(ray.direction, {0, 0, 1}, 1e-6f);
        } else {
            EXPECT_TRUE(point.array().isNaN().all());
            EXPECT_EQ(closest, Eigen::Vector3f(8, 8, 8));
            EXPECT_EQ(ray.origin, Eigen::Vector3f(9, 9, 9));
        }
    }
}

// The session's camera, 1.5 m above a floor z = 0, looking 37 degrees down, touching the image's
// centre: the floor hit lies 2.5 m along the ray. What the map shows standing there decides
// whether the touch meets the floor, meets the thing, or has no answer.
class Occlusion : public ::testing::Test {
protected:
    using Outcome = HitTestManager::Occlusion;

    struct Measured {
        Eigen::Vector3f position;
        std::int32_t keyframes;
        float parallax;
    };

    // The floor, of the given thickness, and its inliers: a grid 10 cm apart around the hit,
    // each seen from five keyframes across 10 degrees.
    static recon::Plane floor(float thickness) {
        recon::Plane made = plane({0, 0, 0}, {0, 0, 1});
        made.distMaxVert = thickness;
        return made;
    }
    static std::vector<Measured> floorInliers() {
        std::vector<Measured> inliers;
        for (int i = -5; i <= 5; ++i) {
            for (int j = -5; j <= 5; ++j) {
                inliers.push_back({{0.1f * static_cast<float>(i), 0.1f * static_cast<float>(j), 0}, 5, 10.0f});
            }
        }
        return inliers;
    }

    // Where the touch's ray reaches height `h` above the floor, moved `aside` metres across it.
    static Eigen::Vector3f onTheRay(float h, float aside = 0.0f) {
        const float along = (1.5f - h) / 0.6f;
        return Eigen::Vector3f(aside, -2.0f + 0.8f * along, h);
    }

    Outcome judge(const std::vector<Measured>& extra, float thickness, bool withInliers, Eigen::Vector3f& point) const {
        MeasuredPointCloud cloud;
        std::vector<Measured> all = withInliers ? floorInliers() : std::vector<Measured>{};
        all.insert(all.end(), extra.begin(), extra.end());
        for (const Measured& m : all) {
            cloud.positions.push_back({m.position.x(), m.position.y(), m.position.z()});
            cloud.measurementCounts.push_back(m.keyframes);
            cloud.maxParallax.push_back(m.parallax);
        }
        const Eigen::Matrix4f viewProjection = plane_service_test::projection() * plane_service_test::sessionPose();
        Eigen::Matrix4f inverse;
        EXPECT_TRUE(invertByCofactors(viewProjection, inverse));
        const recon::Plane ground = floor(thickness);
        Eigen::Vector3f hit;
        EXPECT_TRUE(hits.getPlaneHitPoint(0.5f, 0.5f, inverse, {ground}, hit, nullptr));
        return hits.occludingPoint(0.5f, 0.5f, viewProjection, inverse, cloud, ground, hit,
                                   ReconstructionService::kOccluderUnderTouch,
                                   ReconstructionService::kOccluderNearTouch, point, nullptr);
    }

    HitTestManager hits;
};

TEST_F(Occlusion, OnlyWhatTheMapHasMeasuredStandingThereDecidesATouch) {
    // 2.17 m along the ray at 20 cm above the floor, 2 cm across is 5 pixels from the touch; 20 cm
    // across 46 pixels (0.072 of the image's width).
    struct Case {
        const char* name;
        std::vector<Measured> extra;
        Outcome outcome;
        std::optional<float> topHeight;
    };
    const Case cases[] = {
        {"nothing above the floor", {}, Outcome::None, std::nullopt},
        {"two weakly measured strays under the touch",
         {{onTheRay(0.2f, 0.02f), 2, 0.5f}, {onTheRay(0.21f, -0.05f), 2, 0.5f}},
         Outcome::None,
         std::nullopt},
        {"the same two measured across 5 degrees",
         {{onTheRay(0.2f, 0.02f), 3, 5.0f}, {onTheRay(0.21f, -0.05f), 3, 5.0f}},
         Outcome::ByPoint,
         0.205f},
        {"a lone point measured like a true one, under the touch", {{onTheRay(0.2f, 0.02f), 3, 5.0f}}, Outcome::None,
         std::nullopt},
        {"two strays at heights far apart", {{onTheRay(0.05f, 0.02f), 3, 5.0f}, {onTheRay(0.15f, -0.05f), 3, 5.0f}},
         Outcome::None, std::nullopt},
        {"one well-measured point beside the touch", {{onTheRay(0.3f, 0.2f), 4, 15.0f}}, Outcome::Unclear,
         std::nullopt},
        {"one well-measured point under the touch", {{onTheRay(0.3f, 0.02f), 4, 15.0f}}, Outcome::ByPoint, 0.3f},
        {"points behind the floor hit", {{{0.02f, 1.0f, 0.3f}, 4, 15.0f}, {{-0.02f, 1.0f, 0.32f}, 4, 15.0f}},
         Outcome::None, std::nullopt},
        {"points not a number or infinitely far",
         {{Eigen::Vector3f(kNaN, 0.0f, 0.3f), 4, 15.0f},
          {Eigen::Vector3f(0.0f, std::numeric_limits<float>::infinity(), 0.3f), 4, 15.0f},
          {Eigen::Vector3f(0.0f, -std::numeric_limits<float>::infinity(), 0.3f), 4, 15.0f}},
         Outcome::None,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Eigen::Vector3f point(7, 7, 7);
        EXPECT_EQ(judge(c.extra, 0.01f, true, point), c.outcome);
        if (c.topHeight) {
            // On the thing's top, where the ray reaches its height.
            expectNear(point, onTheRay(*c.topHeight), 1e-3f);
        } else {
            EXPECT_EQ(point, Eigen::Vector3f(7, 7, 7));
        }
    }
}

// A plane fitted tightly (2 mm thick) keeps the clearance of one fitted loosely (2 cm): points a
// few centimetres up are the floor's strays either way, points well up are something standing.
TEST_F(Occlusion, AThinPlaneKeepsTheClearanceOfAThickOne) {
    for (const float thickness : {0.002f, 0.02f}) {
        SCOPED_TRACE(thickness);
        Eigen::Vector3f point;
        EXPECT_EQ(judge({{onTheRay(0.06f, 0.02f), 4, 15.0f}, {onTheRay(0.065f, -0.05f), 4, 15.0f}}, thickness, true,
                        point),
                  Outcome::None);
        EXPECT_EQ(judge({{onTheRay(0.3f, 0.02f), 4, 15.0f}, {onTheRay(0.31f, -0.05f), 4, 15.0f}}, thickness, true,
                        point),
                  Outcome::ByPoint);
    }
}

// A touch just beside something standing, where its points do not reach: over floor the map has
// measured the plane answers; over floor it never saw (no inlier within 12 cm of the hit) there
// is no answer, for the floor may run on under the thing.
TEST_F(Occlusion, APlaneHitBehindSomethingStandingNeedsTheFloorSeenThere) {
    const std::vector<Measured> standing = {{onTheRay(0.3f, 0.3f), 4, 15.0f}, {onTheRay(0.32f, 0.35f), 4, 15.0f}};
    Eigen::Vector3f point;
    EXPECT_EQ(judge(standing, 0.01f, true, point), Outcome::None);
    EXPECT_EQ(judge(standing, 0.01f, false, point), Outcome::Unclear);
}

class ServiceHitTest : public ::testing::Test {
protected:
    ServiceHitTest() { plane_service_test::resetPipeline(); }
    ~ServiceHitTest() override { plane_service_test::resetPipeline(); }

    // Declared first: the service's detection stream takes its seed from this one when it is
    // made (before the constructor's reset runs), whatever the process drew before.
    RandomStream random{5};
    const RandomStream::Binding binding{random};
    ReconstructionService service{true};
};

TEST_F(ServiceHitTest, WithoutAPoseNothingIsWritten) {
    MeasuredPointCloud points;
    points.positions = {{0, 0, 2}};
    Eigen::Vector3f point(7, 7, 7);
    std::optional<Eigen::Vector3f> normal = Eigen::Vector3f(1, 1, 1);
    EXPECT_FALSE(service.getSceneHitPoint(0.5f, 0.5f, points, point));
    EXPECT_FALSE(service.getDepthMapHitPoint(0.5f, 0.5f, point, normal));
    EXPECT_EQ(point, Eigen::Vector3f(7, 7, 7));
    EXPECT_EQ(normal, Eigen::Vector3f(1, 1, 1));
    EXPECT_TRUE(service.getClosestPoint().array().isNaN().all());
}

// A wall found by a run and map points around the touch: what stands in front of the wall under
// the touch is met instead of it.
TEST_F(ServiceHitTest, APlaneHitStandsUnlessMapPointsInFrontOfItLieUnderTheTouch) {
    // A wall y = 1 of 21 x 21 points, found by a run, seen from (0, -2, 1.5) looking along +y.
    std::mt19937 random(4);
    recon::test::Cloud cloud;
    recon::test::addPatch(cloud, {{-1, 1, 0.5f}, {1, 0, 0}, {0, 0, 1}, 2.0f, 2.0f}, 0.1f, 0.002f, 0, random);
    MeasuredPointCloud wallPoints;
    for (const recon::test::Position& p : cloud.points) {
        wallPoints.positions.push_back({p[0], p[1], p[2]});
    }
    wallPoints.measurementCounts.assign(wallPoints.positions.size(), 5);
    wallPoints.maxParallax.assign(wallPoints.positions.size(), 10.0f);
    service.setPlaneDetectionMode(PlaneDetection::PlanesWithHulls);
    service.update(plane_service_test::trackedState(
        plane_service_test::cameraFromWorld({0.0f, -2.0f, 1.5f}, {0.0f, 1.0f, 0.0f})));
    // The run turns the wall towards the camera it is given.
    service.updatePose({0.0f, -2.0f, 1.5f}, {0.0f, 1.0f, 0.0f});
    const Eigen::Vector3f down(0, 0, -1);
    ASSERT_EQ(service.detectPlanes(wallPoints.positions, wallPoints.measurementCounts, 9, wallPoints.maxParallax,
                                   std::vector<bool>(wallPoints.positions.size(), true), 3.0f, PlaneTypeAll, &down),
              1);
    const recon::Plane wall = service.getPlanes()[0];
    // Points 1 m in front of the wall are well clear of it.
    ASSERT_LT(4.0f * wall.distMaxVert, 0.5f);

    // Touching the image's centre; 2 m from the camera (y = 0) a point 0.02 m off the ray
    // projects 5 pixels from the touch (0.0078 of the image's width), 0.06 m off 15 pixels
    // (0.023), 0.18 m across and 0.1 m up about 51 pixels (0.088). Each point in front is seen
    // from three keyframes across 5 degrees: alone it is a stray.
    struct Case {
        const char* name;
        std::vector<PointXYZ> extra;
        std::optional<Eigen::Vector3f> hit;
    };
    const Eigen::Vector3f onTheWall(0.0f, wall.center.y(), 1.5f);
    const Case cases[] = {
        {"nothing in front", {}, onTheWall},
        {"a lone point in front, on the ray: a stray", {{0.0f, 0.0f, 1.5f}}, onTheWall},
        {"points in front, one under the touch", {{0.02f, 0.0f, 1.5f}, {0.06f, 0.0f, 1.52f}},
         Eigen::Vector3f(0.0f, 0.0f, 1.5f)},
        {"points in front near the touch, none under it", {{0.18f, 0.0f, 1.5f}, {0.18f, 0.0f, 1.6f}}, std::nullopt},
        {"points in front far from the touch", {{0.5f, 0.0f, 1.5f}, {-0.5f, 0.0f, 1.5f}}, onTheWall},
        // Two strays near the touch, 1 m and 2.5 m from the camera: nothing stands there.
        {"points in front near the touch, one under it, at distances far apart",
         {{0.0f, -1.0f, 1.5f}, {0.1f, 0.5f, 1.5f}},
         onTheWall},
        {"points behind the wall", {{0.02f, 2.0f, 1.5f}, {0.06f, 2.0f, 1.5f}}, onTheWall},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeasuredPointCloud points = wallPoints;
        points.positions.insert(points.positions.end(), c.extra.begin(), c.extra.end());
        points.measurementCounts.resize(points.positions.size(), 3);
        points.maxParallax.resize(points.positions.size(), 5.0f);
        Eigen::Vector3f point(7, 7, 7);
        EXPECT_EQ(service.getSceneHitPoint(0.5f, 0.5f, points, point), c.hit.has_value());
        if (c.hit) {
            expectNear(point, *c.hit, 0.02f);
        } else {
            EXPECT_TRUE(point.array().isNaN().all());
        }
        expectNear(service.getSelectedRay().direction, {0, 1, 0}, 1e-6f);
    }

    // Above the wall (pixel row 40: 0.4 up per metre ahead) the map point is taken, and kept for
    // the debug view.
    MeasuredPointCloud above;
    above.positions = {{0.0f, 3.0f, 3.5f}};
    Eigen::Vector3f point;
    ASSERT_TRUE(service.getSceneHitPoint(0.5f, 40.0f / 480.0f, above, point));
    expectNear(service.getClosestPoint(), {0.0f, 3.0f, 3.5f}, 1e-6f);
    expectNear(point, {0.0f, 3.0f, 3.5f}, 1e-3f);
}

// A 64 x 48 depth map of a wall 2 m in front of the camera at the origin.
class DepthHitTest : public ServiceHitTest {
protected:
    DepthHitTest() { service.update(plane_service_test::trackedState(Eigen::Matrix4f::Identity())); }

    // Delivers a frame over the buffers, ends the delivery and spoils the producer's buffers, as
    // a camera that reuses them would.
    void deliver(ovrix::sdk::ManagedCameraFrame frame) {
        service.newCameraFrameAvailable(frame);
        plane_service_test::endDelivery(frame);
        std::fill(depth.begin(), depth.end(), 9.0f);
        std::fill(confidence.begin(), confidence.end(), std::uint8_t{0});
    }

    std::vector<float> depth = std::vector<float>(64 * 48, 2.0f);
    std::vector<std::uint8_t> confidence = std::vector<std::uint8_t>(64 * 48, 255);
};

TEST_F(DepthHitTest, TheDepthMapGivesThePointAndTheNormalUnderTheTouch) {
    struct Case {
        const char* name;
        bool withConfidence;
    };
    for (const Case& c : {Case{"with confidence", true}, Case{"without confidence", false}}) {
        SCOPED_TRACE(c.name);
        std::fill(depth.begin(), depth.end(), 2.0f);
        std::fill(confidence.begin(), confidence.end(), std::uint8_t{255});
        deliver(plane_service_test::depthFrame(64, 48, depth, c.withConfidence ? &confidence : nullptr));
        EXPECT_TRUE(service.hasDepthAndPose());
        Eigen::Vector3f point;
        std::optional<Eigen::Vector3f> normal;
        ASSERT_TRUE(service.getDepthMapHitPoint(0.5f, 0.5f, point, normal));
        expectNear(point, {0, 0, 2}, 1e-5f);
        ASSERT_TRUE(normal.has_value());
        EXPECT_NEAR(std::fabs(normal->z()), 1.0f, 1e-5f);
        // Half way to the right edge: x = 2 * 160 / 500.
        ASSERT_TRUE(service.getDepthMapHitPoint(0.75f, 0.5f, point, normal));
        expectNear(point, {0.64f, 0, 2}, 1e-4f);
    }
}

// A relief made from a real picture (box.png, 1 to 3 m), seen from the session's camera: at the
// touched positions over depth samples, the point is OpenCV's back-projection of the pixel at
// the sample's depth, moved into the world.
TEST_F(DepthHitTest, APicturesReliefAgreesWithOpenCvsBackProjection) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    Image<unsigned char> picture = test::photographCrop("box.png", 0, 0, 320, 220);
    if (picture.data == nullptr) {
        GTEST_SKIP() << "box.png of opencv-doc is not installed";
    }
    cv::Mat small;
    cv::resize(cv::Mat(picture.height, picture.width, CV_8U, picture.data, static_cast<std::size_t>(picture.stride)),
               small, cv::Size(64, 48), 0, 0, cv::INTER_AREA);
    for (int row = 0; row < 48; ++row) {
        for (int column = 0; column < 64; ++column) {
            depth[static_cast<std::size_t>(row * 64 + column)] = 1.0f + 2.0f * small.at<std::uint8_t>(row, column) / 255.0f;
        }
    }
    const std::vector<float> relief = depth;
    const Eigen::Matrix4f pose = plane_service_test::sessionPose();
    service.update(plane_service_test::trackedState(pose));
    deliver(plane_service_test::depthFrame(64, 48, depth, nullptr));

    const cv::Matx33d intrinsics(500, 0, 320, 0, 500, 240, 0, 0, 1);
    const Eigen::Matrix3f worldFromCamera = pose.block<3, 3>(0, 0).transpose();
    const Eigen::Vector3f cameraCentre = -worldFromCamera * pose.block<3, 1>(0, 3);
    int normals = 0;
    for (int row = 4; row < 48; row += 7) {
        for (int column = 3; column < 63; column += 6) {  // the last column has no right neighbour
            SCOPED_TRACE(std::to_string(column) + ", " + std::to_string(row));
            std::vector<cv::Point2d> pixel = {cv::Point2d(10.0 * column, 10.0 * row)};
            std::vector<cv::Point2d> normalised;
            cv::undistortPoints(pixel, normalised, intrinsics, cv::noArray());
            const double d = relief[static_cast<std::size_t>(row * 64 + column)];
            const Eigen::Vector3f inCamera(static_cast<float>(normalised[0].x * d),
                                           static_cast<float>(normalised[0].y * d), static_cast<float>(d));
            Eigen::Vector3f point;
            std::optional<Eigen::Vector3f> normal;
            ASSERT_TRUE(service.getDepthMapHitPoint(column / 64.0f, row / 48.0f, point, normal));
            expectNear(point, cameraCentre + worldFromCamera * inCamera, 1e-4f);
            if (normal) {
                EXPECT_NEAR(normal->norm(), 1.0f, 1e-5f);
                ++normals;
            }
        }
    }
    EXPECT_GT(normals, 0);
#endif
}

TEST_F(DepthHitTest, NoValidDepthNoFrameDataOrNoDevicePoseGiveNothing) {
    const float nan = kNaN;
    std::vector<std::uint8_t> shortConfidence(64 * 48 - 1, 255);
    struct Case {
        const char* name;
        std::vector<std::uint8_t>* confidence;
        bool withPose;
        unsigned depthBytes;
        float x;
        float y;
        std::size_t untrusted;  // a confidence byte set to 0 at this index (64 * 48: none)
    };
    const std::size_t none = 64 * 48;
    const Case cases[] = {
        {"at the border of the depth map", &confidence, true, 0, 0.0f, 0.0f, none},
        {"an untrusted depth sample", &confidence, true, 0, 0.5f, 0.5f, 24 * 64 + 32},
        {"x not a number", &confidence, true, 0, nan, 0.5f, none},
        {"y infinite", nullptr, true, 0, 0.5f, std::numeric_limits<float>::infinity(), none},
        {"depth data shorter than its size", nullptr, true, 64 * 48 * 4 - 4, 0.5f, 0.5f, none},
        {"confidence data shorter than the depth map", &shortConfidence, true, 0, 0.5f, 0.5f, none},
        {"no device pose", &confidence, false, 0, 0.5f, 0.5f, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::fill(depth.begin(), depth.end(), 2.0f);
        std::fill(confidence.begin(), confidence.end(), std::uint8_t{255});
        if (c.untrusted < none) {
            confidence[c.untrusted] = 0;
        }
        std::vector<std::uint8_t> shortCopy = shortConfidence;
        deliver(plane_service_test::depthFrame(64, 48, depth, c.confidence == &shortConfidence ? &shortCopy : c.confidence,
                                               c.withPose, c.depthBytes));
        EXPECT_EQ(service.hasDepthAndPose(), c.withPose);
        Eigen::Vector3f point(7, 7, 7);
        std::optional<Eigen::Vector3f> normal = Eigen::Vector3f(1, 1, 1);
        EXPECT_FALSE(service.getDepthMapHitPoint(c.x, c.y, point, normal));
        EXPECT_EQ(point, Eigen::Vector3f(7, 7, 7));
        EXPECT_EQ(normal, Eigen::Vector3f(1, 1, 1));
    }
}

}  // namespace
}  // namespace keldra
