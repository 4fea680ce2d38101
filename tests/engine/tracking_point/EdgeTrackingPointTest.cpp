#include "engine/tracking_point/EdgeTrackingPoint.h"

#include "engine/camera/CameraModel.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/DrawnVector.h"
#include "tests/engine/support/PhoneCamera.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Camera = CameraModel_<float>;
using Composite = std::map<std::string, Variant>;
using Vector2 = TooN::Vector<2, float>;
using Vector3 = TooN::Vector<3, float>;

// 640 x 480, f = 500, centre (320, 240), no lens.
Camera pinholeCamera() {
    Camera camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, DistortionMode::None);
    return camera;
}

EdgeTrackingPoint* pointAt(EdgeTrackingPoint& point, const Vector3& position, const Vector3& direction) {
    point.worldPos = position;
    point.worldLineDirection = direction;
    return &point;
}

TEST(EdgeTrackingPoint, ProjectionGivesTheLinesNormalAndLength) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        const char* name;
        Vector3 position;
        Vector3 direction;
        bool visible;
        float length;   // NaN: not checked
        Vector2 normal;  // up to its sign; NaN: not checked
    };
    const Case cases[] = {
        {"across the view", TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(0.1f, 0.0f, 0.0f), true, 25.0f,
         TooN::makeVector(0.0f, -1.0f)},
        {"no direction", TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(0.0f, 0.0f, 0.0f), false, 0.0f,
         TooN::makeVector(nan, nan)},
        {"along the ray", TooN::makeVector(0.2f, 0.1f, 2.0f), TooN::makeVector(0.05f, 0.025f, 0.5f), false, nan,
         TooN::makeVector(nan, nan)},
        // The end of the direction lies in the camera plane: the line's other side fixes it.
        {"second point at depth 0", TooN::makeVector(0.0f, 0.2f, 1.0f), TooN::makeVector(0.5f, 0.0f, -1.0f), true,
         134.62912f, TooN::makeVector(-0.371391f, 0.928477f)},
        {"second point behind the camera", TooN::makeVector(0.0f, 0.0f, 1.0f), TooN::makeVector(0.2f, 0.0f, -3.0f),
         true, 25.0f, TooN::makeVector(0.0f, 1.0f)},
    };
    const Camera camera = pinholeCamera();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EdgeTrackingPoint point;
        ASSERT_TRUE(pointAt(point, c.position, c.direction)->projectPoint(TooN::SE3<float>(), camera));
        EXPECT_EQ(point.isVisible, c.visible);
        if (!std::isnan(c.length)) {
            EXPECT_NEAR(point.projectedLength, c.length, 1e-3f);
        } else {
            EXPECT_LE(point.projectedLength, 0.001f);
        }
        if (!std::isnan(c.normal[0])) {
            const float sign = point.projectedNormal * c.normal > 0.0f ? 1.0f : -1.0f;
            EXPECT_NEAR(sign * point.projectedNormal[0], c.normal[0], 1e-5f);
            EXPECT_NEAR(sign * point.projectedNormal[1], c.normal[1], 1e-5f);
        }
    }
    EdgeTrackingPoint centre;
    pointAt(centre, TooN::makeVector(0.0f, 0.0f, 2.0f), TooN::makeVector(0.1f, 0.0f, 0.0f))->projectPoint(
        TooN::SE3<float>(), camera);
    EXPECT_EQ(centre.pixProjected, TooN::makeVector(320.0f, 240.0f));
    EXPECT_EQ(centre.projectedNormal, TooN::makeVector(0.0f, -1.0f)) << "d points along the direction";
}

// A point that is not visible itself returns false and keeps its line fields.
TEST(EdgeTrackingPoint, APointBehindTheCameraKeepsItsLineFields) {
    EdgeTrackingPoint point;
    pointAt(point, TooN::makeVector(0.0f, 0.0f, -1.0f), TooN::makeVector(0.1f, 0.0f, 0.0f));
    point.projectedNormal = TooN::makeVector(0.6f, 0.8f);
    point.projectedLength = 7.0f;
    EXPECT_FALSE(point.projectPoint(TooN::SE3<float>(), pinholeCamera()));
    EXPECT_FALSE(point.isVisible);
    EXPECT_EQ(point.projectedNormal, TooN::makeVector(0.6f, 0.8f));
    EXPECT_EQ(point.projectedLength, 7.0f);
}

// The second point is the one ahead unless that one is not in front of the camera.
TEST(EdgeTrackingPoint, TheLinePointIsInFrontOfTheCamera) {
    EdgeTrackingPoint point;
    const TooN::SE3<float> pose(TooN::SO3<float>(), TooN::makeVector(0.0f, 0.0f, 2.0f));
    pointAt(point, TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.5f));
    EXPECT_EQ(point.linePoint(pose).side, 1.0f);
    EXPECT_EQ(point.linePoint(pose).inCamera, TooN::makeVector(1.0f, 0.0f, 2.5f));
    point.worldLineDirection = TooN::makeVector(1.0f, 0.0f, -2.0f);
    EXPECT_EQ(point.linePoint(pose).side, -1.0f);
    EXPECT_EQ(point.linePoint(pose).inCamera, TooN::makeVector(-1.0f, 0.0f, 4.0f)) << "depth 2 z - z2";
    point.worldLineDirection = TooN::makeVector(std::numeric_limits<float>::infinity(), 0.0f, 0.0f);
    EXPECT_EQ(point.linePoint(pose).side, -1.0f);
}

void fillEdgeFields(EdgeTrackingPoint& point) {
    point.worldPos = TooN::makeVector(0.5f, -0.25f, 3.0f);
    point.pixProjected = TooN::makeVector(12.5f, 40.0f);
    point.found = true;
    point.trackingCount = 6;
    point.worldLineDirection = TooN::makeVector(0.1f, -0.2f, 0.3f);
    point.score = 0.75f;
    point.projectedNormal = TooN::makeVector(1.0f, 0.0f);
    point.projectedLength = 9.0f;
}

TEST(EdgeTrackingPointRecord, TheBaseMembersThenDirectionAndScoreSurviveABinaryStream) {
    EdgeTrackingPoint written;
    fillEdgeFields(written);
    SerializerCache cache;
    Composite record;
    written.toCompositeData(record, cache);
    EXPECT_EQ(record.size(), 34u);
    ASSERT_EQ(record.count("worldLineDirection"), 1u);
    const Variant& direction = record.at("worldLineDirection");
    ASSERT_EQ(direction.asArray().size(), 3u);
    EXPECT_EQ(direction.asArray()[2].getType(), Variant::Float);
    EXPECT_EQ(record.at("score").getType(), Variant::Float);
    EXPECT_EQ(record.count("projectedNormal") + record.count("projectedLength") + record.count("matchedDirection"),
              0u);

    EdgeTrackingPoint read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    EXPECT_EQ(read.worldLineDirection, written.worldLineDirection);
    EXPECT_EQ(read.score, 0.75f);
    EXPECT_EQ(read.worldPos, written.worldPos);
    EXPECT_EQ(read.pixProjected, written.pixProjected);
    EXPECT_TRUE(read.found);
    EXPECT_EQ(read.trackingCount, 6);
    EXPECT_EQ(read.projectedLength, 0.0f) << "not stored";
}

// Each own member is optional and removed once read; base members go first.
TEST(EdgeTrackingPointRecord, AMissingMemberKeepsTheFieldAndReadOnesLeave) {
    EdgeTrackingPoint source;
    fillEdgeFields(source);
    SerializerCache cache;
    Composite record;
    source.toCompositeData(record, cache);
    record.erase("score");
    record["unknown"] = Variant(3);

    EdgeTrackingPoint read;
    read.score = 2.5f;
    read.fromCompositeData(record, cache);
    EXPECT_EQ(read.score, 2.5f);
    EXPECT_EQ(read.worldLineDirection, source.worldLineDirection);
    EXPECT_EQ(read.worldPos, source.worldPos);
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record.begin()->first, "unknown");

    // Directions written as doubles (the engine's vector form) read as well.
    Composite doubles;
    putMember(doubles, "worldLineDirection", TooN::makeVector(1.0f, 2.0f, 3.0f), cache);
    read.fromCompositeData(doubles, cache);
    EXPECT_EQ(read.worldLineDirection, TooN::makeVector(1.0f, 2.0f, 3.0f));
}

TEST(EdgeTrackingPointOpenCv, PixelAndNormalMatchOpenCvsProjectionOfBothPoints) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const Camera camera = test::phoneCameraOfMode(2);
    const std::vector<float>& params = camera.cameraParams;
    const cv::Matx33d K(params[0], 0, params[2], 0, params[1], params[3], 0, 0, 1);
    const cv::Mat distortion = (cv::Mat_<double>(4, 1) << params[4], params[5], params[6], params[7]);
    const TooN::Vector<3, float> rotation = TooN::makeVector(0.3f, -0.2f, 0.1f);
    const TooN::SE3<float> pose(TooN::SO3<float>::exp(rotation), TooN::makeVector(0.1f, -0.05f, 3.0f));
    const cv::Mat rvec = (cv::Mat_<double>(3, 1) << rotation[0], rotation[1], rotation[2]);
    const cv::Mat tvec = (cv::Mat_<double>(3, 1) << 0.1, -0.05, 3.0);

    std::mt19937 random(5);
    std::uniform_real_distribution<float> position(-0.8f, 0.8f);
    std::uniform_real_distribution<float> direction(-0.1f, 0.1f);
    int compared = 0;
    for (int i = 0; i < 60; ++i) {
        EdgeTrackingPoint point;
        const TooN::Vector<3, float> at = test::drawnVector({position(random), position(random), position(random)});
        pointAt(point, at, test::drawnVector({direction(random), direction(random), direction(random)}));
        if (!point.projectPoint(pose, camera) || !point.isVisible) {
            continue;
        }
        const Vector3 end = point.worldPos + point.worldLineDirection;
        const std::vector<cv::Point3d> objectPoints{{point.worldPos[0], point.worldPos[1], point.worldPos[2]},
                                                    {end[0], end[1], end[2]}};
        std::vector<cv::Point2d> pixels;
        cv::projectPoints(objectPoints, rvec, tvec, K, distortion, pixels);
        EXPECT_NEAR(point.pixProjected[0], pixels[0].x, 1e-3) << i;
        EXPECT_NEAR(point.pixProjected[1], pixels[0].y, 1e-3) << i;
        const cv::Point2d d = pixels[1] - pixels[0];
        EXPECT_NEAR(point.projectedLength, cv::norm(d), 1e-3) << i;
        EXPECT_NEAR(point.projectedNormal[0], d.y / cv::norm(d), 1e-4) << i;
        EXPECT_NEAR(point.projectedNormal[1], -d.x / cv::norm(d), 1e-4) << i;
        ++compared;
    }
    EXPECT_GT(compared, 40);
#endif
}

}  // namespace
}  // namespace keldra
