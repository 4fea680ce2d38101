#include "engine/tracking_point/TrackingPoint.h"

#include "engine/camera/CameraModel.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/PhoneCamera.h"

#include <gtest/gtest.h>

#include <TooN/se3.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Camera = CameraModel_<float>;
using Composite = std::map<std::string, Variant>;
using Vector2 = TooN::Vector<2, float>;
using Vector3 = TooN::Vector<3, float>;


// No lens, exact binary fractions: the image edges are reached exactly.
Camera exactCamera() {
    Camera camera;
    camera.setupCameraWithParams(640, 480, {512.0f, 512.0f, 320.0f, 240.0f}, DistortionMode::None);
    return camera;
}

const TooN::SE3<float> kIdentity;

TEST(TrackingPoint, ANewPointIsZeroExceptItsFewDefaults) {
    const TrackingPoint point;
    EXPECT_EQ(point.pixProjected, TooN::makeVector(0.0f, 0.0f));
    EXPECT_EQ(point.pixFound, TooN::makeVector(0.0f, 0.0f));
    EXPECT_EQ(point.projPt, TooN::makeVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(point.worldPos, TooN::makeVector(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(point.prevPos, TooN::makeVector(0.0f, 0.0f));
    EXPECT_EQ(point.jacobian, (TooN::Matrix<2, 6, float>(TooN::Zeros)));
    EXPECT_EQ(point.gradientTemplate.width, 10);
    EXPECT_EQ(point.gradientTemplate.height, 10);
    EXPECT_EQ(point.gradientTemplate.colorSpace, FrameColorSpace::Grey);
    EXPECT_EQ(point.subPixPos, TooN::makeVector(-1.0f, -1.0f));
    EXPECT_EQ(point.camDerivs, (TooN::Matrix<2, 2, float>(TooN::Identity)));
    EXPECT_EQ(point.covError, TooN::makeVector(0.0f, 0.0f));
    EXPECT_EQ(point.normCovError, 0.0);
    EXPECT_FALSE(point.nearImageBorder || point.found || point.lossScale || point.isVisible ||
                 point.isSelectedForTracking || point.isInlier);
    EXPECT_EQ(point.sceneLevel, 0);
    EXPECT_EQ(point.foundLevel, 0);
    EXPECT_EQ(point.interestPoint.level, 0);
    EXPECT_EQ(point.interestPoint.response, -1.0);
    EXPECT_EQ(point.interestPoint.classId, -1);
    EXPECT_EQ(point.modelPointIndex, 0);
    EXPECT_EQ(point.inlierCount + point.outlierCount + point.trackingCount + point.trackingRegressionCount, 0);
    EXPECT_EQ(point.scoreStrength + point.scoreCloseToBoundary + point.scoreTrackingCount + point.scoreTracking +
                  point.scoreDistribution + point.scoreReprojError + point.trackingConfidence,
              0.0);
    EXPECT_FALSE(point.patchMask);
}

// ---------------------------------------------------------------------------------------------
// Record

void fillEveryField(TrackingPoint& point) {
    point.pixProjected = TooN::makeVector(100.25f, 200.5f);
    point.pixFound = TooN::makeVector(101.0f, 199.75f);
    point.projPt = TooN::makeVector(0.1f, -0.2f, 3.0f);
    point.worldPos = TooN::makeVector(1.5f, 2.5f, -3.5f);
    point.prevPos = TooN::makeVector(99.0f, 198.0f);
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 6; ++c) {
            point.jacobian(r, c) = 0.1f * static_cast<float>(r * 6 + c) - 0.3f;
        }
    }
    point.gradientTemplate = Layer<std::pair<short, short>>(4, 3, nullptr, FrameColorSpace::Grey);
    point.gradientTemplate.ptr(3, 2)->first = -1200;
    point.gradientTemplate.ptr(1, 0)->second = 77;
    point.subPixPos = TooN::makeVector(50.5f, 25.25f);
    point.camDerivs = TooN::Data(520.0f, 0.5f, -0.25f, 485.0f);
    point.covError = TooN::makeVector(0.7f, 0.9f);
    point.normCovError = 0.123456789;
    point.nearImageBorder = true;
    point.found = true;
    point.lossScale = true;
    point.sceneLevel = 2;
    point.foundLevel = 3;
    point.interestPoint.coordsPixel = TooN::makeVector(17.0f, 19.0f);
    point.interestPoint.level = 1;
    point.interestPoint.angle = 33.5;
    point.modelPointIndex = 4711;
    point.isVisible = true;
    point.isSelectedForTracking = true;
    point.isInlier = true;
    point.inlierCount = 12;
    point.outlierCount = 3;
    point.scoreStrength = 0.25;
    point.scoreCloseToBoundary = 0.5;
    point.scoreTrackingCount = 0.75;
    point.scoreTracking = 1.25;
    point.scoreDistribution = 1.5;
    point.scoreReprojError = 1.75;
    point.trackingCount = 8;
    point.trackingRegressionCount = 2;
    point.trackingConfidence = 0.875;
}

void expectSameFields(const TrackingPoint& a, const TrackingPoint& b) {
    EXPECT_EQ(a.pixProjected, b.pixProjected);
    EXPECT_EQ(a.pixFound, b.pixFound);
    EXPECT_EQ(a.projPt, b.projPt);
    EXPECT_EQ(a.worldPos, b.worldPos);
    EXPECT_EQ(a.prevPos, b.prevPos);
    EXPECT_EQ(a.jacobian, b.jacobian);
    ASSERT_EQ(a.gradientTemplate.width, b.gradientTemplate.width);
    ASSERT_EQ(a.gradientTemplate.height, b.gradientTemplate.height);
    for (int y = 0; y < a.gradientTemplate.height; ++y) {
        for (int x = 0; x < a.gradientTemplate.width; ++x) {
            EXPECT_EQ(*a.gradientTemplate.ptr(x, y), *b.gradientTemplate.ptr(x, y)) << x << "," << y;
        }
    }
    EXPECT_EQ(a.subPixPos, b.subPixPos);
    EXPECT_EQ(a.camDerivs, b.camDerivs);
    EXPECT_EQ(a.covError, b.covError);
    EXPECT_EQ(a.normCovError, b.normCovError);
    EXPECT_EQ(a.nearImageBorder, b.nearImageBorder);
    EXPECT_EQ(a.found, b.found);
    EXPECT_EQ(a.lossScale, b.lossScale);
    EXPECT_EQ(a.sceneLevel, b.sceneLevel);
    EXPECT_EQ(a.foundLevel, b.foundLevel);
    EXPECT_EQ(a.interestPoint.coordsPixel, b.interestPoint.coordsPixel);
    EXPECT_EQ(a.interestPoint.level, b.interestPoint.level);
    EXPECT_EQ(a.interestPoint.angle, b.interestPoint.angle);
    EXPECT_EQ(a.modelPointIndex, b.modelPointIndex);
    EXPECT_EQ(a.isVisible, b.isVisible);
    EXPECT_EQ(a.isSelectedForTracking, b.isSelectedForTracking);
    EXPECT_EQ(a.isInlier, b.isInlier);
    EXPECT_EQ(a.inlierCount, b.inlierCount);
    EXPECT_EQ(a.outlierCount, b.outlierCount);
    EXPECT_EQ(a.scoreStrength, b.scoreStrength);
    EXPECT_EQ(a.scoreCloseToBoundary, b.scoreCloseToBoundary);
    EXPECT_EQ(a.scoreTrackingCount, b.scoreTrackingCount);
    EXPECT_EQ(a.scoreTracking, b.scoreTracking);
    EXPECT_EQ(a.scoreDistribution, b.scoreDistribution);
    EXPECT_EQ(a.scoreReprojError, b.scoreReprojError);
    EXPECT_EQ(a.trackingCount, b.trackingCount);
    EXPECT_EQ(a.trackingRegressionCount, b.trackingRegressionCount);
    EXPECT_EQ(a.trackingConfidence, b.trackingConfidence);
}

TEST(TrackingPointRecord, ThirtyTwoMembersRestoreEveryFieldThroughABinaryStream) {
    TrackingPoint written;
    fillEveryField(written);
    written.patchMask = std::make_unique<unsigned char[]>(16);

    SerializerCache cache;
    Composite record;
    written.toCompositeData(record, cache);
    const std::set<std::string> keys{
        "pixProjected",       "pixFound",           "projPt",           "worldPos",
        "prevPos",            "jacobian",           "gradientTemplate", "subPixPos",
        "camDerivs",          "covError",           "normCovError",     "nearImageBorder",
        "found",              "lossScale",          "sceneLevel",       "foundLevel",
        "interestPoint",      "modelPointIndex",    "isVisible",        "isSelectedForTracking",
        "isInlier",           "inlierCount",        "outlierCount",     "scoreStrength",
        "scoreCloseToBoundary", "scoreTrackingCount", "scoreTracking",  "scoreDistribution",
        "scoreReprojError",   "trackingCount",      "trackingRegressionCount", "trackingConfidence"};
    ASSERT_EQ(keys.size(), 32u);
    std::set<std::string> written32;
    for (const auto& member : record) {
        written32.insert(member.first);
    }
    EXPECT_EQ(written32, keys);
    EXPECT_EQ(record.at("gradientTemplate").getType(), Variant::Composite);
    EXPECT_EQ(record.at("interestPoint").getType(), Variant::Composite);
    EXPECT_EQ(record.at("jacobian").asArray().size(), 2u);

    TrackingPoint read;
    read.patchMask = std::make_unique<unsigned char[]>(16);
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    expectSameFields(read, written);
    EXPECT_FALSE(read.patchMask);
}

TEST(TrackingPointRecord, ReadingTakesWhatIsThereAndLeavesUnknownMembers) {
    TrackingPoint source;
    fillEveryField(source);
    SerializerCache cache;
    Composite record;
    source.toCompositeData(record, cache);
    record.erase("foundLevel");
    record["edgeDirection"] = Variant(1.5f);
    // A derived point's member the base does not know, and vectors stored as floats.
    record["pixFound"] = Variant::makeArray({Variant(12.5f), Variant(-3.0f)});

    TrackingPoint read;
    read.foundLevel = -1;
    read.patchMask = std::make_unique<unsigned char[]>(4);
    read.fromCompositeData(record, cache);
    EXPECT_EQ(read.foundLevel, -1);
    EXPECT_EQ(read.sceneLevel, 2);
    EXPECT_EQ(read.pixFound, TooN::makeVector(12.5f, -3.0f));
    EXPECT_EQ(read.trackingConfidence, 0.875);
    EXPECT_FALSE(read.patchMask);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record.count("edgeDirection"), 1u);
}

TEST(TrackingPointRecord, LevelsOutsideTheTrackersTablesAreNotTaken) {
    struct Case {
        int storedScene;
        int storedFound;
        int scene;
        int found;
    };
    const std::vector<Case> cases{
        {0, -1, 0, -1}, {3, 3, 3, 3}, {-1, -2, 1, 2}, {4, 4, 1, 2}, {1000000, -1000000, 1, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.storedScene << " " << c.storedFound);
        Composite record{{"sceneLevel", Variant(c.storedScene)}, {"foundLevel", Variant(c.storedFound)}};
        TrackingPoint point;
        point.sceneLevel = 1;
        point.foundLevel = 2;
        SerializerCache cache;
        point.fromCompositeData(record, cache);
        EXPECT_EQ(point.sceneLevel, c.scene);
        EXPECT_EQ(point.foundLevel, c.found);
        EXPECT_TRUE(record.empty());
    }
}

// ---------------------------------------------------------------------------------------------
// Projection

struct VisibilityCase {
    const char* name;
    Vector3 worldPos;
    bool visible;
};

TEST(TrackingPointProjection, DepthAndImageBoundsDecideVisibility) {
    const Camera camera = exactCamera();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::vector<VisibilityCase> cases{
        {"depth 0.001", TooN::makeVector(0.0f, 0.0f, 0.001f), true},
        {"depth 0.000999", TooN::makeVector(0.0f, 0.0f, 0.000999f), false},
        {"behind", TooN::makeVector(0.0f, 0.0f, -2.0f), false},
        {"right edge", TooN::makeVector(1.25f, 0.0f, 2.0f), true},
        {"bottom edge", TooN::makeVector(0.0f, 0.9375f, 2.0f), true},
        {"bottom right corner", TooN::makeVector(1.25f, 0.9375f, 2.0f), true},
        {"left edge", TooN::makeVector(-1.25f, 0.0f, 2.0f), true},
        {"top edge", TooN::makeVector(0.0f, -0.9375f, 2.0f), true},
        {"past the right edge", TooN::makeVector(1.2502f, 0.0f, 2.0f), false},
        {"past the bottom edge", TooN::makeVector(0.0f, 0.9377f, 2.0f), false},
        {"past the left edge", TooN::makeVector(-1.2502f, 0.0f, 2.0f), false},
        {"NaN", TooN::makeVector(nan, 0.0f, 2.0f), false},
        {"NaN depth", TooN::makeVector(0.0f, 0.0f, nan), false},
        {"infinite", TooN::makeVector(inf, 0.0f, 2.0f), false},
    };
    for (const VisibilityCase& c : cases) {
        SCOPED_TRACE(c.name);
        TrackingPoint point;
        point.worldPos = c.worldPos;
        point.isVisible = !c.visible;
        EXPECT_EQ(point.projectPoint(kIdentity, camera), c.visible);
        EXPECT_EQ(point.isVisible, c.visible);
    }
    TrackingPoint corner;
    corner.worldPos = TooN::makeVector(1.25f, 0.9375f, 2.0f);
    ASSERT_TRUE(corner.projectPoint(kIdentity, camera));
    EXPECT_EQ(corner.pixProjected, TooN::makeVector(640.0f, 480.0f));
}

TEST(TrackingPointProjection, ANarrowCameraSeesItsWholeImage) {
    // B = 1.5 ((320 / 1000)^2 + (240 / 1000)^2) = 0.24: comparing r^2 = 0.13 with B^2 would
    // refuse this point well inside the image.
    Camera camera;
    camera.setupCameraWithParams(640, 480, {1000.0f, 1000.0f, 320.0f, 240.0f}, DistortionMode::None);
    TrackingPoint point;
    point.worldPos = TooN::makeVector(0.6f, 0.4f, 2.0f);
    ASSERT_TRUE(point.projectPoint(kIdentity, camera));
    EXPECT_NEAR(point.pixProjected[0], 620.0f, 1e-3f);
    EXPECT_NEAR(point.pixProjected[1], 440.0f, 1e-3f);
}

TEST(TrackingPointProjection, EachStepUpdatesOnlyItsOwnFields) {
    const Camera camera = test::phoneCameraOfMode(2);
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.1f, -0.2f, 0.05f)), TooN::makeVector(0.2f, 0.1f, 1.0f));
    const Vector2 marker = TooN::makeVector(-7.0f, -7.0f);
    const TooN::Matrix<2, 2, float> markerDerivs = TooN::Data(9.0f, 9.0f, 9.0f, 9.0f);

    // Behind the camera: projPt only.
    TrackingPoint behind;
    behind.worldPos = TooN::makeVector(0.0f, 0.0f, -5.0f);
    behind.pixProjected = marker;
    behind.camDerivs = markerDerivs;
    EXPECT_FALSE(behind.projectPoint(pose, camera));
    EXPECT_EQ(behind.projPt, pose * behind.worldPos);
    EXPECT_EQ(behind.pixProjected, marker);
    EXPECT_EQ(behind.camDerivs, markerDerivs);

    // Outside the image but inside the radius limit: the pixel, not the derivative.
    TrackingPoint outside;
    outside.worldPos = TooN::makeVector(0.0f, 0.0f, 2.0f);
    const TooN::SE3<float> sideways(TooN::SO3<float>(), TooN::makeVector(-1.5f, 0.0f, 0.0f));
    outside.camDerivs = markerDerivs;
    EXPECT_FALSE(outside.projectPoint(sideways, camera));
    EXPECT_LT(outside.pixProjected[0], 0.0f);
    EXPECT_EQ(outside.camDerivs, markerDerivs);

    // Visible: everything, the derivative being diag(fx, fy) times the lens Jacobian.
    TrackingPoint visible;
    visible.worldPos = TooN::makeVector(0.3f, -0.2f, 2.0f);
    ASSERT_TRUE(visible.projectPoint(pose, camera));
    const Vector3 p = pose * visible.worldPos;
    Vector2 pixel;
    camera.projectPt(TooN::makeVector(p[0] / p[2], p[1] / p[2]), pixel);
    EXPECT_EQ(visible.pixProjected, pixel);
    const TooN::Matrix<2, 2, float> lens = camera.getCameraJacobians(p[0] / p[2], p[1] / p[2]);
    EXPECT_EQ(visible.camDerivs[0], lens[0] * camera.focalLength[0]);
    EXPECT_EQ(visible.camDerivs[1], lens[1] * camera.focalLength[1]);
}

// The pixel of `point` under exp(d) * pose.
Vector2 pixelUnder(TrackingPoint& point, const TooN::SE3<float>& pose, const TooN::Vector<6, float>& d,
                   const Camera& camera) {
    EXPECT_TRUE(point.projectPoint(TooN::SE3<float>::exp(d) * pose, camera));
    return point.pixProjected;
}

class TrackingPointJacobian : public ::testing::TestWithParam<int> {};

TEST_P(TrackingPointJacobian, EqualsCentralDifferencesOfTheProjection) {
    const Camera camera = test::phoneCameraOfMode(GetParam());
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.2f, -0.15f, 0.3f)),
                                TooN::makeVector(0.1f, -0.2f, 2.5f));
    const std::vector<Vector3> worldPoints{
        TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(0.7f, 0.4f, 0.5f), TooN::makeVector(-0.8f, 0.5f, -0.3f),
        TooN::makeVector(0.5f, -0.6f, 1.2f), TooN::makeVector(-0.3f, -0.4f, 0.8f)};
    constexpr float h = 1e-3f;
    for (const Vector3& world : worldPoints) {
        SCOPED_TRACE(testing::Message() << world);
        TrackingPoint point;
        point.worldPos = world;
        ASSERT_TRUE(point.projectPoint(pose, camera));
        point.calcJacobian();
        const TooN::Matrix<2, 6, float> analytic = point.jacobian;
        TrackingPoint probe;
        probe.worldPos = world;
        for (int k = 0; k < 6; ++k) {
            TooN::Vector<6, float> d = TooN::Zeros;
            d[k] = h;
            const Vector2 plus = pixelUnder(probe, pose, d, camera);
            const Vector2 minus = pixelUnder(probe, pose, -d, camera);
            for (int r = 0; r < 2; ++r) {
                const float numeric = (plus[r] - minus[r]) / (2.0f * h);
                EXPECT_NEAR(analytic(r, k), numeric, 0.05f + 2e-3f * std::fabs(numeric)) << "row " << r << " col " << k;
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(DistortionModes, TrackingPointJacobian, ::testing::Values(0, 1, 2, 3),
                         [](const auto& info) { return "Mode" + std::to_string(info.param); });

TEST(TrackingPointJacobian, IsTheTableOfTheNormalisedDerivativeWithoutALens) {
    TrackingPoint point;
    point.projPt = TooN::makeVector(1.0f, 2.0f, 4.0f);
    point.camDerivs = TooN::Identity;
    point.calcJacobian();
    // x / z = 0.25, y / z = 0.5, 1 / z = 0.25.
    const TooN::Matrix<2, 6, float> expected =
        TooN::Data(0.25f, 0.0f, -0.0625f, -0.125f, 1.0625f, -0.5f, 0.0f, 0.25f, -0.125f, -1.25f, 0.125f, 0.25f);
    EXPECT_EQ(point.jacobian, expected);
}

// ---------------------------------------------------------------------------------------------
// OpenCV

#ifdef OVRIX_HAVE_OPENCV
// A tilted plane of points, some near the image corners.
std::vector<Vector3> planarScene() {
    std::vector<Vector3> points;
    for (int j = -3; j <= 3; ++j) {
        for (int i = -4; i <= 4; ++i) {
            points.push_back(TooN::makeVector(0.45f * static_cast<float>(i), 0.3f * static_cast<float>(j), 0.0f));
        }
    }
    return points;
}
#endif

TEST(TrackingPointOpenCv, PixelsAndTranslationDerivativesMatchOpenCvsProjection) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.35f, -0.25f, 0.1f)),
                                TooN::makeVector(0.05f, 0.1f, 2.6f));
    const cv::Mat rvec = (cv::Mat_<double>(3, 1) << 0.35, -0.25, 0.1);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0.05, 0.1, 2.6);
    const std::vector<Vector3> scene = planarScene();
    std::vector<cv::Point3d> objectPoints;
    for (const Vector3& p : scene) {
        objectPoints.emplace_back(p[0], p[1], p[2]);
    }
    for (const int mode : {0, 1, 2}) {
        SCOPED_TRACE(testing::Message() << "mode " << mode);
        const Camera camera = test::phoneCameraOfMode(mode);
        const std::vector<float>& params = camera.cameraParams;
        const cv::Matx33d K(params[0], 0, params[2], 0, params[1], params[3], 0, 0, 1);
        std::vector<cv::Point2d> expected;
        cv::Mat jacobian;
        if (mode == 1) {
            const cv::Vec4d k(params[4], params[5], params[6], params[7]);
            cv::fisheye::projectPoints(objectPoints, expected, rvec, tvec, K, k);
        } else {
            cv::Mat distortion = cv::Mat::zeros(4, 1, CV_64F);
            if (mode == 2) {
                distortion = (cv::Mat_<double>(4, 1) << params[4], params[5], params[6], params[7]);
            }
            cv::projectPoints(objectPoints, rvec, tvec, K, distortion, expected, jacobian);
        }
        int visible = 0;
        for (std::size_t i = 0; i < scene.size(); ++i) {
            TrackingPoint point;
            point.worldPos = scene[i];
            const bool inImage = expected[i].x >= 0 && expected[i].y >= 0 && expected[i].x <= 640 && expected[i].y <= 480;
            ASSERT_EQ(point.projectPoint(pose, camera), inImage) << i;
            if (!inImage) {
                continue;
            }
            ++visible;
            EXPECT_NEAR(point.pixProjected[0], expected[i].x, 2e-3) << i;
            EXPECT_NEAR(point.pixProjected[1], expected[i].y, 2e-3) << i;
            if (jacobian.empty()) {
                continue;
            }
            // OpenCV's columns: rotation vector (3), translation (3), ...; our translation
            // increment moves the camera-frame point as its translation does.
            point.calcJacobian();
            for (int r = 0; r < 2; ++r) {
                for (int k = 0; k < 3; ++k) {
                    const double theirs = jacobian.at<double>(static_cast<int>(2 * i) + r, 3 + k);
                    EXPECT_NEAR(point.jacobian(r, k), theirs, 1e-3 * (1.0 + std::fabs(theirs))) << i << " " << r << k;
                }
            }
        }
        // The scene reaches beyond the image: both sides of the decision are exercised.
        EXPECT_GT(visible, 20);
        EXPECT_LT(visible, static_cast<int>(scene.size()));
    }
#endif
}

}  // namespace
}  // namespace keldra
