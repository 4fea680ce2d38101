// Our pose and matcher beside OpenCV's on the same input. OpenCV is optional: without it these
// tests skip and say why.
#include "engine/geometry/BFMatcher.h"
#include "engine/geometry/EfficientPnP.h"
#include "tests/engine/support/PnpScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

#ifndef OVRIX_HAVE_OPENCV
constexpr const char* kNoOpenCv = "OpenCV comparison skipped: libopencv-dev is not installed";
#endif

// Solves each seeded noise-free scene (4 point counts by 3 seeds, so 12 scenes) with our
// EfficientPnP and with cv::solvePnP in EPnP mode, then compares the 3x3 rotation entry by entry
// and the translation relative to its length.
TEST(EfficientPnPOpenCv, DirectPoseEqualsOpenCvsEpnpOnNoiseFreeScenes) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    for (const int count : {6, 20, 50, 100}) {
        for (const unsigned seed : {1u, 2u, 3u}) {
            const test::PnpScene scene = test::makePnpScene(count, seed);
            EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
            EfficientPnP::PoseMatrix pose;
            pnp.computePose(pose);

            std::vector<cv::Point3f> objectPoints;
            std::vector<cv::Point2f> imagePoints;
            for (int i = 0; i < count; ++i) {
                objectPoints.emplace_back(scene.points3D[i][0], scene.points3D[i][1], scene.points3D[i][2]);
                imagePoints.emplace_back(scene.points2D[i][0], scene.points2D[i][1]);
            }
            // Only fx, fy, cx and cy are taken from scene.K, with zero skew and a bottom row of 0,
            // 0, 1, so any other entry of scene.K does not reach OpenCV.
            const cv::Matx33d K(scene.K(0, 0), 0, scene.K(0, 2), 0, scene.K(1, 1), scene.K(1, 2), 0, 0, 1);
            cv::Mat rvec;
            cv::Mat tvec;
            // No distortion coefficients and useExtrinsicGuess false, so OpenCV starts without a
            // prior pose, as computePose does.
            ASSERT_TRUE(cv::solvePnP(objectPoints, imagePoints, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_EPNP));
            cv::Matx33d R;
            // Rodrigues turns OpenCV's axis-angle rvec into a 3x3 rotation matrix that can be set
            // against our stored entries.
            cv::Rodrigues(rvec, R);

            const std::string what = std::to_string(count) + " points, seed " + std::to_string(seed);
            // The indexing reads our pose as a flat buffer with rotation entry (row, column) at
            // 4*row+column and translation component row at 12+row; for example R(1,2) is
            // stored[6] and the y translation is stored[13].
            const double* stored = pose.get_data_ptr();
            // The translation tolerance scales with OpenCV's translation length: at a distance of
            // 5 units the components may differ by 5e-4.
            const double length = cv::norm(tvec);
            for (int row = 0; row < 3; ++row) {
                for (int column = 0; column < 3; ++column) {
                    EXPECT_NEAR(stored[4 * row + column], R(row, column), 1e-4) << what;
                }
                EXPECT_NEAR(stored[12 + row], tvec.at<double>(row), 1e-4 * length) << what;
            }
        }
    }
#endif
}

#ifdef OVRIX_HAVE_OPENCV
// The scene's correspondences and camera as OpenCV takes them.
struct OpenCvCorrespondences {
    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    cv::Matx33d K;
};

// Converts the scene's arrays to OpenCV's point types one index at a time; the loop runs over
// points3D's size and reads points2D at the same index.
OpenCvCorrespondences openCvCorrespondences(const test::PnpScene& scene) {
    OpenCvCorrespondences result;
    for (std::size_t i = 0; i < scene.points3D.size(); ++i) {
        result.objectPoints.emplace_back(scene.points3D[i][0], scene.points3D[i][1], scene.points3D[i][2]);
        result.imagePoints.emplace_back(scene.points2D[i][0], scene.points2D[i][1]);
    }
    result.K = cv::Matx33d(scene.K(0, 0), 0, scene.K(0, 2), 0, scene.K(1, 1), scene.K(1, 2), 0, 0, 1);
    return result;
}

// OpenCV's rotation vector and translation in our pose layout.
EfficientPnP::PoseMatrix poseMatrix(const cv::Mat& rvec, const cv::Mat& tvec) {
    // Casts each entry to float and builds the pose through toPoseMatrix, so OpenCV's result goes
    // through the same layout and precision as our own pose before any comparison.
    cv::Matx33d R;
    cv::Rodrigues(rvec, R);
    EfficientPnP::Rotation rotation{};
    EfficientPnP::Translation translation{};
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            rotation[row][column] = static_cast<float>(R(row, column));
        }
        translation[row] = static_cast<float>(tvec.at<double>(row));
    }
    return EfficientPnP::toPoseMatrix(rotation, translation);
}

// OpenCV's EPnP over the scene's correspondences, in our pose layout.
EfficientPnP::PoseMatrix openCvEpnp(const test::PnpScene& scene) {
    const OpenCvCorrespondences input = openCvCorrespondences(scene);
    cv::Mat rvec;
    cv::Mat tvec;
    // The same call as in the first test: no distortion and no initial guess.
    cv::solvePnP(input.objectPoints, input.imagePoints, input.K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_EPNP);
    return poseMatrix(rvec, tvec);
}

// Takes the vector by value, so sorting leaves the caller's series alone; with an even count it
// returns the upper middle value, e.g. the 11th smallest of 20 draws, and with 25 draws the 13th.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// The median rotation (degrees) and relative translation errors of our direct pose and of
// OpenCV's EPnP over the scenes `scene(1)` .. `scene(draws)`.
struct MedianErrors {
    // Each field holds the median of one series; rotation in degrees, translation relative, as the
    // scene's error functions measure them.
    double ourRotation = 0.0;
    double theirRotation = 0.0;
    double ourTranslation = 0.0;
    double theirTranslation = 0.0;
};

// makeScene maps a seed to a scene, and each seed from 1 to draws is solved by both methods and
// scored against the scene's own ground truth; the four series are sorted separately, so each
// median may come from a different scene.
template <typename MakeScene>
MedianErrors medianErrors(unsigned draws, MakeScene&& makeScene) {
    std::vector<double> ourRotation;
    std::vector<double> theirRotation;
    std::vector<double> ourTranslation;
    std::vector<double> theirTranslation;
    for (unsigned seed = 1; seed <= draws; ++seed) {
        const test::PnpScene scene = makeScene(seed);
        EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
        EfficientPnP::PoseMatrix pose;
        pnp.computePose(pose);
        const EfficientPnP::PoseMatrix theirs = openCvEpnp(scene);
        ourRotation.push_back(scene.rotationError(pose));
        theirRotation.push_back(scene.rotationError(theirs));
        ourTranslation.push_back(scene.translationError(pose));
        theirTranslation.push_back(scene.translationError(theirs));
    }
    return {median(ourRotation), median(theirRotation), median(ourTranslation), median(theirTranslation)};
}
#endif

// Under one pixel of image noise on every kind of planar scene, our median errors must be less
// than or equal to OpenCV's, not merely close to them.
TEST(EfficientPnPOpenCv, PlanarPosesUnderNoiseAreNoWorseThanOpenCvs) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // Image points 1 pixel off, over 25 draws of each kind of planar scene: the median rotation
    // and translation errors of our poses against OpenCV's EPnP on the same input.
    for (const test::PlanarSceneCase& c : test::planarSceneCases()) {
        const MedianErrors errors = medianErrors(25, [&](unsigned seed) {
            test::PnpScene scene = test::makePlanarScene(c, seed);
            // The noise seed is the scene seed plus 500, so each draw gets its own noise and the
            // run stays reproducible.
            test::addImageNoise(scene, 1.0f, seed + 500);
            return scene;
        });
        EXPECT_LE(errors.ourRotation, errors.theirRotation) << c.name << ": rotation, degrees";
        EXPECT_LE(errors.ourTranslation, errors.theirTranslation) << c.name << ": translation, relative";
    }
#endif
}

TEST(EfficientPnPOpenCv, DirectPoseAgreesWithOpenCvsEpnpOnThinAndNoisyScenes) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // Exact correspondences on ever thinner boxes, down to nearly a plane: the two poses agree
    // within 1e-3 (rotation entries, translation relative to its length); the null space and
    // axes in double precision put ours within 2e-4 of OpenCV's.
    for (const float depth : {0.1f, 0.03f, 0.01f, 1e-3f, 1e-4f}) {
        // Five depths by 10 seeds, 20 points each; the smallest depths bring the box close to a
        // plane.
        for (unsigned seed = 1; seed <= 10; ++seed) {
            const test::PnpScene scene = test::makeThinScene(20, seed, depth);
            EfficientPnP pnp(scene.K, scene.points3D, scene.points2D, scene.weights);
            EfficientPnP::PoseMatrix pose;
            pnp.computePose(pose);
            const EfficientPnP::PoseMatrix theirs = openCvEpnp(scene);
            const std::string what = "depth " + std::to_string(depth) + ", seed " + std::to_string(seed);
            double length = 0.0;
            double distance = 0.0;
            // length and distance accumulate the squared norms of OpenCV's translation and of the
            // difference between the two translations, while the inner loop checks the rotation
            // entries of the same row.
            for (int k = 0; k < 3; ++k) {
                const double t = theirs.get_data_ptr()[12 + k];
                length += t * t;
                distance += (pose.get_data_ptr()[12 + k] - t) * (pose.get_data_ptr()[12 + k] - t);
                for (int column = 0; column < 3; ++column) {
                    // The rotation entries are compared with an absolute tolerance, since each
                    // entry lies within [-1, 1].
                    EXPECT_NEAR(pose.get_data_ptr()[4 * k + column], theirs.get_data_ptr()[4 * k + column], 1e-3)
                        << what;
                }
            }
            // A Euclidean check relative to the translation's length: with OpenCV's translation of
            // length 4, the two may be at most 4e-3 apart.
            EXPECT_LE(std::sqrt(distance), 1e-3 * std::sqrt(length)) << what;
        }
    }

    // Image points 1 and 3 pixels off, 20 draws each: our median rotation and translation
    // errors stay within twice OpenCV's (measured: within 1.55 times).
    for (const int count : {8, 20, 100}) {
        for (const float noise : {1.0f, 3.0f}) {
            const MedianErrors errors = medianErrors(20, [&](unsigned seed) {
                test::PnpScene scene = test::makePnpScene(count, seed);
                // The noise seed offset of 100 keeps this noise stream apart from the one drawn
                // for the planar scenes.
                test::addImageNoise(scene, noise, seed + 100);
                return scene;
            });
            const std::string what = std::to_string(count) + " points, " + std::to_string(noise) + " px";
            EXPECT_LE(errors.ourRotation, 2.0 * errors.theirRotation) << what << ": rotation, degrees";
            EXPECT_LE(errors.ourTranslation, 2.0 * errors.theirTranslation) << what << ": translation, relative";
        }
    }
#endif
}

TEST(EfficientPnPOpenCv, RansacKeepsTheInliersOpenCvKeepsOnNoiseFreeCylinderPoints) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // 225 exact correspondences and 25 moved 40 pixels or more, under the cylinder
    // recognition's settings and OpenCV's RANSAC EPnP with the same budget and a limit of the
    // same squared distance: both keep every exact correspondence and no other, with one pose.
    for (const auto& [sceneSeed, draws] : {std::pair<unsigned, unsigned>{2, 2}, {5, 8}, {14, 2}, {16, 1}, {20, 4}}) {
        const std::string what = "scene " + std::to_string(sceneSeed) + ", draws " + std::to_string(draws);
        std::vector<bool> truth;
        // makeCylinderScene fills truth with one flag per correspondence, true for the exact ones.
        const test::PnpScene scene = test::makeCylinderScene(sceneSeed, truth);
        const test::RansacEstimate ours = test::cylinderRecognitionEstimate(scene, draws);

        const OpenCvCorrespondences input = openCvCorrespondences(scene);
        cv::Mat rvec;
        cv::Mat tvec;
        std::vector<int> indices;
        // 300 iterations at 0.99 confidence; OpenCV's threshold is a reprojection distance, so the
        // square root of 5.991 gives the same limit as a squared distance of 5.991.
        ASSERT_TRUE(cv::solvePnPRansac(input.objectPoints, input.imagePoints, input.K, cv::noArray(), rvec, tvec,
                                       false, 300, static_cast<float>(std::sqrt(5.991)), 0.99, indices,
                                       cv::SOLVEPNP_EPNP))
            << what;
        // The inlier indices become per-correspondence flags with the same layout as truth, so the
        // three sets can be compared with EXPECT_EQ.
        std::vector<bool> theirs(truth.size(), false);
        for (const int i : indices) {
            theirs[static_cast<std::size_t>(i)] = true;
        }
        EXPECT_EQ(theirs, truth) << what;
        EXPECT_EQ(ours.inliers, theirs) << what;
        EXPECT_EQ(ours.count, static_cast<int>(indices.size())) << what;
        const EfficientPnP::PoseMatrix expected = poseMatrix(rvec, tvec);
        // Entries 0 to 14 take in the rotation at 4*row+column and the translation at 12 to 14,
        // along with the entries in between.
        for (int k = 0; k < 15; ++k) {
            EXPECT_NEAR(ours.pose.get_data_ptr()[k], expected.get_data_ptr()[k], 1e-4) << what << ": entry " << k;
        }
    }
#endif
}

TEST(BFMatcherOpenCv, DistancesEqualOpenCvsHammingMatcher) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // A fixed seed makes the descriptors, and so every expected distance, the same on each run.
    std::mt19937 random(17);
    // The descriptors are 32 and 64 bytes wide, with 120 query rows against 150 training rows.
    for (const int width : {32, 64}) {
        cv::Mat query(120, width, CV_8U);
        cv::Mat train(150, width, CV_8U);
        for (cv::Mat* m : {&query, &train}) {
            for (int r = 0; r < m->rows; ++r) {
                for (int c = 0; c < width; ++c) {
                    // Only the low byte of each 32-bit draw is kept.
                    m->at<unsigned char>(r, c) = static_cast<unsigned char>(random());
                }
            }
        }
        std::vector<std::vector<cv::DMatch>> expected;
        // OpenCV's brute-force Hamming matcher returns the two nearest training rows for each
        // query row.
        cv::BFMatcher(cv::NORM_HAMMING).knnMatch(query, train, expected, 2);

        // A freshly allocated cv::Mat stores its rows contiguously, so a single pointer to row 0
        // plus the width and row count describes every descriptor.
        const Layer<unsigned char> queryLayer(width, query.rows, query.ptr<unsigned char>(0), FrameColorSpace::Grey);
        const Layer<unsigned char> trainLayer(width, train.rows, train.ptr<unsigned char>(0), FrameColorSpace::Grey);
        std::vector<std::vector<Match>> out;
        BFMatcher().knnMatch(queryLayer, trainLayer, out, 2);

        // trainIdx is not compared here, so two training rows at equal distance may come back in
        // either order without failing the test.
        ASSERT_EQ(out.size(), expected.size());
        for (std::size_t q = 0; q < out.size(); ++q) {
            ASSERT_EQ(expected[q].size(), 2u);
            const std::string what = "width " + std::to_string(width) + ", query " + std::to_string(q);
            EXPECT_EQ(out[q][0].distance, expected[q][0].distance) << what;
            EXPECT_EQ(out[q][1].distance, expected[q][1].distance) << what;
            EXPECT_EQ(out[q][0].queryIdx, expected[q][0].queryIdx) << what;
        }
    }
#endif
}

TEST(BFMatcherOpenCv, FeaturePointQueriesOfMixedLengthsMatchAsOpenCvsRowsOfTheirOwnLength) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // Every third query is 5 bytes long; the others are 32-byte training rows with 3 bits
    // flipped, each compared by its own length whatever the queries before it hold.
    std::mt19937 random(23);
    cv::Mat train(40, 32, CV_8U);
    for (int r = 0; r < train.rows; ++r) {
        for (int c = 0; c < train.cols; ++c) {
            train.at<unsigned char>(r, c) = static_cast<unsigned char>(random());
        }
    }
    // candidates lists every training row index, 0 to 39, so each query is searched against all 40
    // rows.
    std::vector<std::shared_ptr<FeaturePoint>> trainPoints;
    std::vector<int> candidates;
    for (int r = 0; r < train.rows; ++r) {
        auto point = std::make_shared<FeaturePoint>(32);
        point->descriptor.assign(train.ptr<unsigned char>(r), train.ptr<unsigned char>(r) + 32);
        trainPoints.push_back(point);
        candidates.push_back(r);
    }
    std::vector<FeaturePoint> queries;
    // fullQueries gathers only the 32-byte queries, so OpenCV's result index counts those alone
    // and differs from q.
    cv::Mat fullQueries(0, 32, CV_8U);
    std::uniform_int_distribution<int> bit(0, 255);
    for (int q = 0; q < 30; ++q) {
        // Queries 0, 3, …, 27 are the 10 short ones; the other 20 are full-length.
        if (q % 3 == 0) {
            FeaturePoint shortQuery(5);
            shortQuery.descriptor.assign(5, 0);
            queries.push_back(shortQuery);
            continue;
        }
        // Query q starts from training row q, so its nearest row is usually q itself at distance
        // 3, or 1 if the same bit is drawn twice and flips back.
        cv::Mat row = train.row(q).clone();
        for (int f = 0; f < 3; ++f) {
            const int b = bit(random);
            // Bit b selects byte b/8 and bit b%8; for example b = 13 flips bit 5 of byte 1.
            row.at<unsigned char>(0, b / 8) ^= static_cast<unsigned char>(1u << (b % 8));
        }
        fullQueries.push_back(row);
        FeaturePoint query(32);
        query.descriptor.assign(row.ptr<unsigned char>(0), row.ptr<unsigned char>(0) + 32);
        queries.push_back(query);
    }
    std::vector<std::vector<cv::DMatch>> expected;
    cv::BFMatcher(cv::NORM_HAMMING).knnMatch(fullQueries, train, expected, 2);

    std::vector<std::vector<Match>> out;
    BFMatcher().knnMatch(queries, trainPoints, candidates, out);
    ASSERT_EQ(out.size(), queries.size());
    std::size_t row = 0;
    for (std::size_t q = 0; q < queries.size(); ++q) {
        const std::string what = "query " + std::to_string(q);
        if (q % 3 == 0) {
            // A short query must come back with trainIdx -1 in first place, whatever the full
            // queries around it hold.
            EXPECT_EQ(out[q][0].trainIdx, -1) << what;
            continue;
        }
        // row advances only on full queries, which keeps it in step with the rows of fullQueries.
        const std::vector<cv::DMatch>& theirs = expected[row++];
        ASSERT_EQ(theirs.size(), 2u) << what;
        for (std::size_t k = 0; k < 2; ++k) {
            EXPECT_EQ(out[q][k].trainIdx, theirs[k].trainIdx) << what << ", place " << k;
            EXPECT_EQ(out[q][k].distance, theirs[k].distance) << what << ", place " << k;
        }
    }
#endif
}

}  // namespace
}  // namespace keldra
