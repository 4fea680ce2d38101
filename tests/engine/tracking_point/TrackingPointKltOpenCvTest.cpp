// The Lucas-Kanade position search against OpenCV's (calcOpticalFlowPyrLK on one level), where
// OpenCV is installed (it is optional: the test is skipped without it).
#include "engine/tracking_point/TrackingPoint.h"

#include "engine/imaging/ScharrGradient.h"
#include "tests/engine/support/SmoothTexture.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <cmath>
#include <vector>

namespace keldra {
namespace {

// Both take the template's Scharr gradients, the same window placement ((N - 1) / 2 around the
// point) and bilinear samples; OpenCV's fixed-point weights and its own stopping rule (the step's
// length, here at the same 0.05 px^2) keep the two within 0.1 px.
TEST(TrackingPointKltOpenCv, AgreesWithCalcOpticalFlowPyrLk) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    constexpr int kImage = 96;
    const test::SmoothTexture texture(3);
    const Image<unsigned char> templ = texture.image(kImage, kImage);
    Layer<short> gx(kImage, kImage, nullptr, FrameColorSpace::Grey);
    Layer<short> gy(kImage, kImage, nullptr, FrameColorSpace::Grey);
    ir_calculateSharrGradientForFrame(gx, gy, templ.data, 1, 1, kImage - 2);
    const cv::Mat previous(kImage, kImage, CV_8U, templ.data);

    std::vector<cv::Point2f> points;
    for (int y = 20; y <= 76; y += 7) {
        for (int x = 20; x <= 76; x += 7) {
            points.emplace_back(static_cast<float>(x), static_cast<float>(y));
        }
    }
    struct Motion {
        float dx;
        float dy;
    };
    for (const Motion motion : {Motion{0.4f, -0.3f}, Motion{-1.2f, 0.7f}, Motion{2.1f, 1.6f}}) {
        const Image<unsigned char> target = texture.image(kImage, kImage, motion.dx, motion.dy);
        const cv::Mat next(kImage, kImage, CV_8U, target.data);
        for (const int window : {8, 12}) {
            SCOPED_TRACE(testing::Message() << "motion (" << motion.dx << ", " << motion.dy << "), window " << window);
            std::vector<cv::Point2f> theirs;
            std::vector<unsigned char> status;
            std::vector<float> error;
            cv::calcOpticalFlowPyrLK(previous, next, points, theirs, status, error, cv::Size(window, window), 0,
                                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20,
                                                      std::sqrt(0.05)));
            int compared = 0;
            for (std::size_t i = 0; i < points.size(); ++i) {
                const TooN::Vector<2, float> centre = TooN::makeVector(points[i].x, points[i].y);
                TrackingPoint point;
                point.subPixPos = centre;
                const bool found = point.calcPositionKLT(templ, target, centre, gx, gy, {window, 20, 0.05f, -4.0f,
                                                                                         -10.0f, 1.0f});
                if (!found || status[i] == 0) {
                    continue;
                }
                ++compared;
                EXPECT_NEAR(point.subPixPos[0], theirs[i].x, 0.1) << "point " << points[i];
                EXPECT_NEAR(point.subPixPos[1], theirs[i].y, 0.1) << "point " << points[i];
            }
            // Texture everywhere: both track nearly every point.
            EXPECT_GE(compared, static_cast<int>(points.size()) * 9 / 10);
        }
    }
#endif
}

}  // namespace
}  // namespace keldra
