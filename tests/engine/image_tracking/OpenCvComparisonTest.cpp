// The template optimiser's warp against OpenCV's perspective warp, where OpenCV is installed (it
// is optional: the test is skipped without it).
#include "engine/image_tracking/TemplateOptimizer.h"
#include "tests/engine/image_tracking/support/TemplateScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cmath>
#include <string>
#include <vector>

namespace keldra::test {
namespace {

// Both sample the frame bilinearly at the template pixel's position; OpenCV rounds positions to
// 1/32 pixel, which on a frame of slopes below 12 grey levels a pixel stays below 1 grey level.
TEST(TemplateWarpOpenCv, EqualsOpenCvsInverseMapWarpWhereBothSample) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    constexpr int kFrameWidth = 320;
    constexpr int kFrameHeight = 240;
    const Image<unsigned char> frame = patternImage(kFrameWidth, kFrameHeight, smoothPattern);
    cv::Mat frame8(kFrameHeight, kFrameWidth, CV_8U, frame.data);
    cv::Mat frameFloat;
    frame8.convertTo(frameFloat, CV_32F);

    CameraModel_<float> camera;
    camera.setupCameraWithParams(kFrameWidth, kFrameHeight, {300.0f, 300.0f, 160.0f, 120.0f}, DistortionMode::None);
    struct Case {
        std::string name;
        int width;
        int height;
        int sourceWidth;
        TooN::SE3<float> pose;
        // The least share of template pixels that must have a sample.
        double sampled;
    };
    // The template's centre (the plane point (0, 0, 1)) at camera position (x, y, z), the
    // template turned by the rotation vector r about it.
    const auto pose = [](float rx, float ry, float rz, float x, float y, float z) {
        const TooN::SO3<float> rotation(TooN::makeVector(rx, ry, rz));
        return TooN::SE3<float>(rotation, TooN::makeVector(x, y, z) - rotation * TooN::makeVector(0.0f, 0.0f, 1.0f));
    };
    const std::vector<Case> cases = {
        {"facing the camera", 160, 120, 0, pose(0, 0, 0.1f, 0, 0, 1.5f), 0.99},
        {"tilted", 80, 60, 0, pose(0.5f, -0.4f, 0.3f, 0.05f, 0.02f, 2.0f), 0.99},
        {"steep, partly outside", 80, 60, 0, pose(1.1f, 0.2f, 0.0f, 0.6f, -0.1f, 1.5f), 0.5},
        {"reduced from a wider source", 40, 30, 160, pose(0.2f, 0.3f, -0.2f, -0.1f, 0.05f, 2.0f), 0.99},
        {"portrait, reduced", 30, 40, 120, pose(-0.3f, 0.1f, 0.4f, 0.0f, 0.0f, 1.7f), 0.99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateOptimizer optimizer;
        optimizer.setUpPlaneGeometry(c.width, c.height, camera);
        const PlanarMatrix homography = templateToFrame(camera, c.pose, optimizer.planeFromTemplate);
        Image<float> warped(c.width, c.height, nullptr, FrameColorSpace::Grey);
        const Image<unsigned char> templ(c.width, c.height, nullptr, FrameColorSpace::Grey);
        optimizer.warpOpt(warped, frame, templ, Image<unsigned char>(), homography, c.sourceWidth);

        // Our sample positions as one homography: the offsets of a reduced template move the
        // template pixel before the map and the frame position after it.
        float ox = 0.0f;
        float oy = 0.0f;
        if (c.width < c.sourceWidth) {
            ox = c.width > c.height ? 0.5f : 0.5f * c.width / c.height;
            oy = c.width > c.height ? 0.5f * c.height / c.width : 0.5f;
        }
        cv::Matx33d map;
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) {
                map(i, j) = homography(i, j);
            }
        }
        const cv::Matx33d shiftIn(1, 0, ox, 0, 1, oy, 0, 0, 1);
        const cv::Matx33d shiftOut(1, 0, -ox, 0, 1, -oy, 0, 0, 1);
        cv::Mat theirs;
        cv::warpPerspective(frameFloat, theirs, cv::Mat(shiftOut * map * shiftIn), cv::Size(c.width, c.height),
                            cv::INTER_LINEAR | cv::WARP_INVERSE_MAP, cv::BORDER_CONSTANT, cv::Scalar(-1000));

        int compared = 0;
        for (int y = 0; y < c.height; ++y) {
            for (int x = 0; x < c.width; ++x) {
                const float ours = *warped.ptr(x, y);
                if (ours == TemplateOptimizer::kInvalidSample) {
                    continue;
                }
                ++compared;
                ASSERT_NEAR(ours, theirs.at<float>(y, x), 1.0f) << x << ", " << y;
            }
        }
        EXPECT_GE(compared, c.sampled * c.width * c.height);
    }
#endif
}

}  // namespace
}  // namespace keldra::test
