// The pyramidal KLT tracking against OpenCV's calcOpticalFlowPyrLK on the same frames, where
// OpenCV is installed (it is optional: the tests are skipped without it).
#include "engine/slam_tracking/LKTracker.h"

#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/support/ImageTestSupport.h"
#include "tests/engine/support/SmoothTexture.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

#ifdef OVRIX_HAVE_OPENCV
// Ours on levels 1 and 0 (the descent of a point whose viewing distance did not change since its
// measurement on level 0), OpenCV's on a pyramid of two levels with the same window. Both take
// whole Gauss-Newton steps and stop after 30 of them or once a step is at most 0.01 px long (our
// threshold is on the squared length): the tracker's own settings, a longer step and an earlier
// stop, trade accuracy for time in a way OpenCV has no setting for.
struct Tracked {
    std::vector<TooN::Vector<2, float>> ours;
    std::vector<bool> oursFound;
    std::vector<cv::Point2f> theirs;
    std::vector<unsigned char> theirsFound;
};

Tracked trackBoth(const Image<unsigned char>& previous, const Image<unsigned char>& current,
                  const std::vector<cv::Point2f>& points) {
    LKConfiguration config;
    config.maxIterations = 30;
    config.epsilon = 1e-4f;
    config.stepSize = 1.0f;
    LKTracker::PointList tracked;
    for (const cv::Point2f& p : points) {
        tracked.push_back(test::kltPoint(p.x, p.y));
    }
    LKTracker().trackPointsByLK(nullptr, tracked, test::kltKeyFrame(previous), test::kltKeyFrame(current),
                                TooN::SE3<float>(), config);
    Tracked result;
    for (const auto& point : tracked) {
        result.ours.push_back(point->pixFound);
        result.oursFound.push_back(point->found && point->sceneLevel == 0);
    }
    std::vector<float> error;
    const cv::Mat from(previous.height, previous.width, CV_8U, previous.data);
    const cv::Mat to(current.height, current.width, CV_8U, current.data);
    cv::calcOpticalFlowPyrLK(from, to, points, result.theirs, result.theirsFound, error,
                             cv::Size(config.windowSize, config.windowSize), 1,
                             cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, config.maxIterations,
                                              0.01));
    return result;
}

float distanceTo(const TooN::Vector<2, float>& a, const cv::Point2f& b) {
    return std::hypot(a[0] - b.x, a[1] - b.y);
}
#endif

TEST(LKTrackerOpenCv, BothFollowASmoothTextureAndOursIsNoLessAccurate) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const test::SmoothTexture texture(3, 24.0f);
    const Image<unsigned char> previous = texture.image(640, 480);
    std::vector<cv::Point2f> points;
    for (int j = 0; j < 10; ++j) {
        for (int i = 0; i < 20; ++i) {
            points.emplace_back(40.0f + 28.3f * static_cast<float>(i), 40.0f + 42.7f * static_cast<float>(j));
        }
    }
    struct Shift {
        float dx;
        float dy;
    };
    for (const Shift shift : {Shift{1.3f, -0.7f}, Shift{6.2f, 3.1f}}) {
        SCOPED_TRACE(testing::Message() << "shift (" << shift.dx << ", " << shift.dy << ")");
        const Tracked t = trackBoth(previous, texture.image(640, 480, shift.dx, shift.dy), points);
        double oursTotal = 0.0;
        double theirsTotal = 0.0;
        int compared = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            ASSERT_TRUE(t.oursFound[i]) << points[i];
            const cv::Point2f truth(points[i].x + shift.dx, points[i].y + shift.dy);
            const float ours = std::hypot(t.ours[i][0] - truth.x, t.ours[i][1] - truth.y);
            EXPECT_LT(ours, 0.1f) << points[i];
            if (t.theirsFound[i] != 0) {
                oursTotal += ours;
                theirsTotal += std::hypot(t.theirs[i].x - truth.x, t.theirs[i].y - truth.y);
                ++compared;
            }
        }
        ASSERT_GE(compared, 190);
        EXPECT_LE(oursTotal / compared, theirsTotal / compared + 0.005)
            << "ours " << oursTotal / compared << " px, OpenCV " << theirsTotal / compared << " px";
    }
#endif
}

class LKTrackerOnPhotographs : public test::FreeImageTest {};

TEST_F(LKTrackerOnPhotographs, FollowsARealImagePairLikeOpenCv) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << "OpenCV comparison skipped: libopencv-dev is not installed";
#else
    const std::string folder = "/usr/share/doc/opencv-doc/examples/data/";
    if (!std::ifstream(folder + "basketball1.png") || !std::ifstream(folder + "basketball2.png")) {
        GTEST_SKIP() << "the image pair of opencv-doc is not installed";
    }
    Image<unsigned char> previous;
    Image<unsigned char> current;
    Image<unsigned char>::loadFromFile(folder + "basketball1.png", previous);
    Image<unsigned char>::loadFromFile(folder + "basketball2.png", current);
    for (Image<unsigned char>* image : {&previous, &current}) {
        if (image->channels != 1) {
            Image<unsigned char> grey;
            Image<unsigned char>::convertToGreyscale(*image, grey);
            *image = grey;
        }
    }
    ASSERT_EQ(previous.width, 640);
    ASSERT_EQ(previous.height, 480);
    std::vector<cv::Point2f> corners;
    cv::goodFeaturesToTrack(cv::Mat(previous.height, previous.width, CV_8U, previous.data), corners, 200, 0.01, 10);
    // Away from the borders, where both trackers may take a point.
    std::vector<cv::Point2f> points;
    std::copy_if(corners.begin(), corners.end(), std::back_inserter(points), [](const cv::Point2f& p) {
        return p.x > 30.0f && p.y > 30.0f && p.x < 610.0f && p.y < 450.0f;
    });
    ASSERT_GE(points.size(), 100u);
    const Tracked t = trackBoth(previous, current, points);
    std::vector<float> differences;
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (t.oursFound[i] && t.theirsFound[i] != 0) {
            differences.push_back(distanceTo(t.ours[i], t.theirs[i]));
        }
    }
    ASSERT_GE(differences.size(), points.size() * 8 / 10);
    std::sort(differences.begin(), differences.end());
    EXPECT_LT(differences[differences.size() / 2], 0.1f);
    EXPECT_LT(differences[differences.size() * 9 / 10], 0.5f);
#endif
}

}  // namespace
}  // namespace keldra
