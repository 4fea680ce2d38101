// The relocaliser's pose estimation beside OpenCV's on the same correspondences. OpenCV is
// optional: without it these tests skip and say why.

#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/Localizer.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <cmath>
#include <random>
#include <vector>

namespace keldra {
namespace {

#ifndef OVRIX_HAVE_OPENCV
constexpr const char* kNoOpenCvForLocalizer = "OpenCV comparison skipped: libopencv-dev is not installed";
#else

// A map of 300 points seen by three keyframes and a frame between them whose features are the
// points' projections with half a pixel of noise; every fifth feature lies 40 to 120 pixels away
// from its projection (its descriptor still right).
struct OutlierScene {
    explicit OutlierScene(bool planar) : scene(planar ? 41 : 42) {
        scene.addPoints(test::boxPoints(300, scene.random, planar));
        for (int k = 0; k < 3; ++k) {
            scene.addKeyFrame(test::poseAt(TooN::makeVector(-0.4f + 0.4f * static_cast<float>(k), 0.0f, 0.0f),
                                           TooN::makeVector(0.0f, 0.0f, 0.0f)));
        }
        scene.finish();
        test::Features features = scene.featuresSeenFrom(truth, 0.5f);
        std::uniform_real_distribution<float> shift(40.0f, 120.0f);
        for (std::size_t i = 0; i < features.size(); i += 5) {
            TooN::Vector<2, float>& pixel = features[i]->coordsPixel;
            const float dx = shift(scene.random);
            const float dy = shift(scene.random);
            pixel[0] += pixel[0] < 320.0f ? dx : -dx;
            pixel[1] += pixel[1] < 240.0f ? dy : -dy;
        }
        frame = test::frameWith(features);
    }

    test::LocalizerScene scene;
    TooN::SE3<float> truth =
        test::poseAt(TooN::makeVector(0.1f, -0.05f, 0.15f), TooN::makeVector(-0.02f, 0.05f, 0.01f));
    KeyFrame frame;
};

TooN::SE3<float> poseFromOpenCv(const cv::Mat& rvec, const cv::Mat& tvec) {
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    TooN::Matrix<3, 3, float> rotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation(r, c) = static_cast<float>(R(r, c));
        }
    }
    return TooN::SE3<float>(TooN::SO3<float>(rotation),
                            TooN::makeVector(static_cast<float>(tvec.at<double>(0)), static_cast<float>(tvec.at<double>(1)),
                                             static_cast<float>(tvec.at<double>(2))));
}

// Within 1e-2 in rotation (radians) and 1e-2 of the scene depth (about 5.5) in position.
void expectSamePose(const TooN::SE3<float>& ours, const TooN::SE3<float>& theirs, const char* what) {
    EXPECT_LT(test::rotationDistance(ours, theirs), 1e-2f) << what;
    EXPECT_LT(test::centreDistance(ours, theirs), 1e-2f * 5.5f) << what;
}

#endif

TEST(LocalizerOpenCv, EpnpWithRefinementAgreesWithOpenCvsRansacOnTheHistogramMatches) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCvForLocalizer;
#else
    ConfigurationStore::reset();
    struct Case {
        const char* name;
        bool planar;
        // OpenCV's solver of the final pose over the RANSAC inliers: EPnP, or for points of a
        // plane its planar solver, since its EPnP on those lands on the wrong pose (below).
        int flag;
    };
    const Case cases[] = {{"map in a box", false, cv::SOLVEPNP_EPNP}, {"planar map", true, cv::SOLVEPNP_IPPE}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OXRandGen::seed(c.planar ? 43 : 44);
        OutlierScene source(c.planar);
        Localizer localizer(false);
        const test::Features& points = source.frame->featurePoints;
        std::vector<MapPoint> mapPoints;
        const std::vector<Match> matches =
            localizer.calculateMatchesWithHistogram(source.scene.keyFrames, points, mapPoints, source.scene.map());
        ASSERT_GT(matches.size(), 30u);

        std::vector<KeyFrame> candidates;
        localizer.computePoseEpnp(source.frame, points, matches, candidates, mapPoints);
        ASSERT_EQ(candidates.size(), 1u);
        TooN::SE3<float> ours = candidates[0].getCamFromWorld();
        const PoseResult refined = localizer.computePoseBasedOnMatchesOstrum(source.frame, points, matches, ours, mapPoints);

        std::vector<cv::Point3f> objectPoints;
        std::vector<cv::Point2f> imagePoints;
        for (const Match& match : matches) {
            const TooN::Vector<3, float> world = mapPoints[static_cast<std::size_t>(match.queryIdx)].getWorldPos();
            const TooN::Vector<2, float>& pixel = points[static_cast<std::size_t>(match.trainIdx)]->coordsPixel;
            objectPoints.emplace_back(world[0], world[1], world[2]);
            imagePoints.emplace_back(pixel[0], pixel[1]);
        }
        const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
        // The same bound as the refinement's outlier threshold, 4 pixels.
        const auto ransac = [&](int flag, std::vector<int>& indices) {
            cv::Mat rvec;
            cv::Mat tvec;
            EXPECT_TRUE(cv::solvePnPRansac(objectPoints, imagePoints, K, cv::noArray(), rvec, tvec, false, 100, 4.0f,
                                           0.99, indices, flag));
            return poseFromOpenCv(rvec, tvec);
        };
        std::vector<int> indices;
        const TooN::SE3<float> theirs = ransac(c.flag, indices);
        expectSamePose(ours, theirs, "OpenCV's RANSAC");
        EXPECT_NEAR(refined.inlierCount, static_cast<int>(indices.size()), 0.05 * static_cast<double>(indices.size()));

        // OpenCV's least-squares refinement over its inliers.
        std::vector<cv::Point3f> inlierObjects;
        std::vector<cv::Point2f> inlierImages;
        for (const int i : indices) {
            inlierObjects.push_back(objectPoints[static_cast<std::size_t>(i)]);
            inlierImages.push_back(imagePoints[static_cast<std::size_t>(i)]);
        }
        cv::Matx33d R;
        for (int r = 0; r < 3; ++r) {
            for (int k = 0; k < 3; ++k) {
                R(r, k) = theirs.get_rotation().get_matrix()(r, k);
            }
        }
        cv::Mat rvec;
        cv::Rodrigues(R, rvec);
        cv::Mat tvec = (cv::Mat_<double>(3, 1) << theirs.get_translation()[0], theirs.get_translation()[1],
                        theirs.get_translation()[2]);
        cv::solvePnPRefineLM(inlierObjects, inlierImages, K, cv::noArray(), rvec, tvec);
        expectSamePose(ours, poseFromOpenCv(rvec, tvec), "OpenCV's refinement");

        // Both against the truth, and ours no worse than OpenCV's EPnP on the same matches.
        EXPECT_LT(test::rotationDistance(ours, source.truth), 1e-2f);
        EXPECT_LT(test::centreDistance(ours, source.truth), 0.02f * 5.5f);
        std::vector<int> epnpIndices;
        const TooN::SE3<float> epnp = ransac(cv::SOLVEPNP_EPNP, epnpIndices);
        EXPECT_LE(test::rotationDistance(ours, source.truth), test::rotationDistance(epnp, source.truth) + 1e-3f);
    }
#endif
}

}  // namespace
}  // namespace keldra
