/*
 * Checks SpatialKNNMatcher against OpenCV's brute-force matchers on seeded random data. Neighbour
 * searches are compared with L2 radius and k-nearest searches. Candidate matching is compared with
 * masked Hamming 2-NN lists filtered by acceptedNearest under the same distance and ratio limits.
 * Tracking is compared with a point-by-point rebuild of the matcher's selection over its own
 * search circles. Without OVRIX_HAVE_OPENCV the helpers compile away and each test only skips with
 * kNoOpenCv.
 */
#include "engine/foundation/FeaturePoint.h"
#include "engine/matching/SpatialKNNMatcher.h"
#include "tests/engine/matching/support/TrackingScene.h"

#include <gtest/gtest.h>

#ifdef OVRIX_HAVE_OPENCV
#include "tests/engine/matching/support/OpenCvOracle.h"
#include "tests/engine/support/DrawnVector.h"
#endif

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra {
namespace {

#ifndef OVRIX_HAVE_OPENCV
constexpr const char* kNoOpenCv = "OpenCV comparison skipped: libopencv-dev is not installed";
#else

using Points2 = SpatialKNNMatcher::Points2;
using Sets = SpatialKNNMatcher::CandidateSets;
using test::acceptedNearest;
using test::CvLists;
using test::descriptorsOf;
using test::maskOf;
using test::matOf;

// Draws x in [0, 640) and y in [0, 480) from the shared generator, so the order of calls decides
// which positions each later caller receives.
Points2 randomPositions(std::mt19937& random, int count) {
    std::uniform_real_distribution<float> across(0.0f, 640.0f);
    std::uniform_real_distribution<float> down(0.0f, 480.0f);
    Points2 points;
    for (int i = 0; i < count; ++i) {
        points.push_back(test::drawnVector({across(random), down(random)}));
    }
    return points;
}

// Indices of each OpenCV list, at most k of them.
Sets indicesOf(const CvLists& lists, std::size_t k) {
    Sets sets;
    for (const std::vector<cv::DMatch>& list : lists) {
        std::vector<unsigned> set;
        // Keeps OpenCV's nearest-first order, so element 0 of a set is the nearest index; a list
        // shorter than k, such as a radius search with only two points in reach, is kept whole.
        for (std::size_t j = 0; j < list.size() && j < k; ++j) {
            set.push_back(static_cast<unsigned>(list[j].trainIdx));
        }
        sets.push_back(set);
    }
    return sets;
}

// Query descriptors of `width` bytes, and training descriptors of which the first `related`
// are the queries with 4 to 40 bits flipped, the rest random.
struct DescriptorPair {
    // Both matrices start fully random; each related row of train is then overwritten by its query
    // row and has 4 to 40 randomly drawn bits toggled, and the loop stops at whichever of related,
    // queries and train is smallest.
    DescriptorPair(std::mt19937& random, int width, int queries, int train, int related)
        : query(queries, width, CV_8U), train(train, width, CV_8U) {
        cv::randu(query, 0, 256);
        // `this->` is needed because the constructor parameter train shadows the member inside the
        // body; in the initializer list the name is the row count.
        cv::randu(this->train, 0, 256);
        std::uniform_int_distribution<int> flips(4, 40);
        std::uniform_int_distribution<int> bit(0, 8 * width - 1);
        for (int r = 0; r < related && r < queries && r < train; ++r) {
            query.row(r).copyTo(this->train.row(r));
            for (int f = flips(random); f > 0; --f) {
                // b picks one bit of the row: byte b / 8, bit b % 8, so b = 19 toggles bit 3 of
                // byte 2.
                const int b = bit(random);
                this->train.at<unsigned char>(r, b / 8) ^= static_cast<unsigned char>(1u << (b % 8));
            }
        }
    }

    cv::Mat query;
    cv::Mat train;
};

// One descriptor per row: the layer is mat.cols bytes wide and mat.rows high, starting at the
// matrix's first row.
Layer<unsigned char> layerOf(const cv::Mat& mat) {
    return Layer<unsigned char>(mat.cols, mat.rows, mat.ptr<unsigned char>(0), FrameColorSpace::Grey);
}

// Compares position by position, so the order of the matches must agree as well as their content;
// distances are compared exactly.
void expectSameMatches(const std::vector<Match>& ours, const std::vector<Match>& theirs, const std::string& what) {
    ASSERT_EQ(ours.size(), theirs.size()) << what;
    for (std::size_t i = 0; i < ours.size(); ++i) {
        EXPECT_EQ(ours[i].queryIdx, theirs[i].queryIdx) << what << ", match " << i;
        EXPECT_EQ(ours[i].trainIdx, theirs[i].trainIdx) << what << ", match " << i;
        EXPECT_EQ(ours[i].distance, theirs[i].distance) << what << ", match " << i;
    }
}

// Matches every tracking point of `scene` into its keyframe (radius 10, max ratio 0.8, not
// exclusively) and expects what OpenCV's Hamming matcher, masked to the same search circles,
// finds under the same selection: found or not, where, and the count per level. Every third
// point was an inlier of the last pose and gets a second attempt.
void expectTrackingAsOpenCv(const test::TrackingScene& scene) {
    const KeyFrame& frame = scene.keyFrame;
    const auto& features = frame->featurePoints;
    // Rows follow featurePoints order, so an OpenCV trainIdx indexes features directly, as the
    // lookup further down relies on.
    const cv::Mat train = descriptorsOf(features, 32);
    const cv::BFMatcher hamming(cv::NORM_HAMMING);
    const SpatialKNNMatcher matcher;
    constexpr int kRadius = 10;
    constexpr float kMaxRatio = 0.8f;

    // At 5 every measurement (8 bits off its feature) fails, and only second attempts find.
    for (const int maxDistance : {5, 20, 50}) {
        SCOPED_TRACE("max distance " + std::to_string(maxDistance));
        // One count per pyramid level, indexed by the found feature's level.
        std::vector<int> theirCounts(4, 0);
        std::vector<bool> theirFound;
        std::vector<std::pair<float, float>> theirPositions;
        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            const SDTrackingPoint& point = *scene.points[i];
            std::vector<int> candidates;
            // The matcher's own circle supplies the rows, so this comparison tests descriptor
            // selection, not the circle; the mask limits OpenCV to exactly those rows.
            matcher.getCandidatesForPoint(frame, features, frame->lut, &point, kRadius, candidates, false, false);
            cv::Mat mask = cv::Mat::zeros(1, train.rows, CV_8U);
            for (const int c : candidates) {
                mask.at<unsigned char>(0, c) = 1;
            }
            // The winner among the measurements' nearest candidates that pass the ratio test.
            cv::DMatch best(-1, -1, FLT_MAX);
            // Each measurement takes its 2-NN ratio-tested nearest; only a strictly smaller
            // distance replaces best, so on a tie the earlier measurement keeps the win.
            for (const DescriptorWithWorldPos& m : *point.measDescriptors()) {
                CvLists lists;
                hamming.knnMatch(cv::Mat(1, 32, CV_8U, const_cast<unsigned char*>(m.descriptor.data())), train, lists,
                                 2, mask);
                // No distance limit here: maxDistance is applied once, to the overall winner, when
                // found is decided.
                const std::vector<Match> passed = acceptedNearest(lists, FLT_MAX, kMaxRatio, false);
                if (!passed.empty() && passed[0].distance < best.distance) {
                    best = cv::DMatch(0, passed[0].trainIdx, passed[0].distance);
                }
            }
            // The second attempt runs when no measurement winner beats maxDistance (FLT_MAX counts
            // as none) and the point is one of every third, the same points given
            // usePatchViewpoint below.
            if (!(static_cast<float>(maxDistance) > best.distance) && i % 3 == 0) {
                CvLists lists;
                const std::vector<unsigned char>& own = point.ownDescriptor()->descriptor;
                hamming.knnMatch(cv::Mat(1, 32, CV_8U, const_cast<unsigned char*>(own.data())), train, lists, 2, mask);
                // The own descriptor is held to its own strict limit of 60, not to maxDistance.
                const std::vector<Match> passed = acceptedNearest(lists, 60.0f, kMaxRatio, false);
                // A second-attempt winner gets distance 0 so it passes every maxDistance; a failed
                // second attempt resets best to not found even if a measurement had a candidate.
                best = passed.empty() ? cv::DMatch(-1, -1, FLT_MAX) : cv::DMatch(0, passed[0].trainIdx, 0.0f);
            }
            // Strict: a best distance equal to maxDistance is not a match.
            const bool found = best.trainIdx >= 0 && static_cast<float>(maxDistance) > best.distance;
            theirFound.push_back(found);
            if (found) {
                const FeaturePoint& feature = *features[static_cast<std::size_t>(best.trainIdx)];
                theirPositions.emplace_back(feature.coordsPixel[0], feature.coordsPixel[1]);
                ++theirCounts[static_cast<std::size_t>(feature.level)];
            } else {
                // Placeholder for a miss; positions are compared only where a point was found.
                theirPositions.emplace_back(0.0f, 0.0f);
            }
        }

        // Fresh copies keep matchSpatially's writes out of scene.points, which the next
        // maxDistance round reads again.
        SpatialKNNMatcher::TrackingPoints points;
        for (std::size_t i = 0; i < scene.points.size(); ++i) {
            const SDTrackingPoint& source = *scene.points[i];
            auto copy = test::trackingPointAt(source.pixProjected[0], source.pixProjected[1]);
            for (const DescriptorWithWorldPos& m : *source.measDescriptors()) {
                copy->addMeasDescriptor(m);
            }
            copy->ownDescriptor()->descriptor = source.ownDescriptor()->descriptor;
            copy->usePatchViewpoint = i % 3 == 0;
            points.push_back(copy);
        }
        std::vector<int> counts(4, 0);
        // Not exclusive, so a feature may serve several points, matching the OpenCV side, which
        // never removes a matched row.
        matcher.matchSpatially(counts.data(), frame, points, true, kRadius, maxDistance, kMaxRatio, false, false,
                               nullptr);

        int found = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            // ASSERT stops at the first found/not-found disagreement, since the position checks
            // after it would mislead.
            ASSERT_EQ(points[i]->found, theirFound[i]) << "point " << i;
            if (theirFound[i]) {
                ++found;
                EXPECT_EQ(std::make_pair(points[i]->pixFound[0], points[i]->pixFound[1]), theirPositions[i])
                    << "point " << i;
            }
        }
        EXPECT_EQ(counts, theirCounts);
        // Guards against a scene where nearly nothing is found, which would make agreement
        // trivial.
        EXPECT_GT(found, 200);
    }
}

#endif

TEST(SpatialKNNMatcherOpenCv, NeighboursEqualOpenCvsRadiusAndNearestSearch) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    std::mt19937 random(23);
    const Points2 queries = randomPositions(random, 300);
    const Points2 points = randomPositions(random, 500);
    // OpenCV searches around the shifted queries while the matcher takes the unshifted ones plus
    // offset, so both must search the same places.
    const TooN::Vector<2, float> offset = TooN::makeVector(3.5f, -2.25f);
    Points2 moved;
    for (const auto& q : queries) {
        moved.push_back(q + offset);
    }
    const SpatialKNNMatcher matcher;
    const cv::BFMatcher l2(cv::NORM_L2);
    for (const int k : {1, 5, 20}) {
        // OpenCV's radius search lists every point in reach, nearest first.
        CvLists inReach;
        // The radius limit is an L2 distance of 40 pixels; indicesOf then cuts each list to k.
        l2.radiusMatch(matOf(moved), matOf(points), inReach, 40.0f);
        EXPECT_EQ(matcher.calcKNearestNeighbours(queries, points, k, 40.0f, offset),
                  indicesOf(inReach, static_cast<std::size_t>(k)))
            << "k " << k << ", radius 40";

        CvLists nearest;
        // Squared L2 ranks points in the same order as L2, and radius 0.0f in the matcher call
        // means no limit.
        cv::BFMatcher(cv::NORM_L2SQR).knnMatch(matOf(moved), matOf(points), nearest, k);
        EXPECT_EQ(matcher.calcKNearestNeighbours(queries, points, k, 0.0f, offset),
                  indicesOf(nearest, static_cast<std::size_t>(k)))
            << "k " << k << ", no radius";
    }
#endif
}

TEST(SpatialKNNMatcherOpenCv, CandidateMatchesEqualOpenCvsMaskedHammingMatcher) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // Frames of 400 and 450 points, the first 300 of each near each other and with related
    // descriptors; candidates are the 20 nearest within 40 pixels, as two-view initialisation
    // finds them.
    std::mt19937 random(31);
    const Points2 queryPositions = randomPositions(random, 400);
    Points2 trainPositions = randomPositions(random, 450);
    std::normal_distribution<float> shift(0.0f, 5.0f);
    // The first 300 training positions sit near their query with a per-axis normal shift of
    // standard deviation 5, so most are well inside the 40-pixel reach.
    for (std::size_t i = 0; i < 300; ++i) {
        trainPositions[i] = queryPositions[i] + test::drawnVector({shift(random), shift(random)});
    }
    const SpatialKNNMatcher matcher;
    // The sets are computed once and reused for both descriptor widths, since they depend only on
    // positions.
    const Sets sets = matcher.calcKNearestNeighbours(queryPositions, trainPositions, 20, 40.0f, TooN::Zeros);
    const cv::BFMatcher hamming(cv::NORM_HAMMING);

    for (const int width : {32, 64}) {
        const DescriptorPair descriptors(random, width, 400, 450, 300);
        const auto query = layerOf(descriptors.query);
        const auto train = layerOf(descriptors.train);
        CvLists masked;
        // The mask lets OpenCV compare each query only with its candidate set; the unmasked lists
        // below match the call with no sets.
        hamming.knnMatch(descriptors.query, descriptors.train, masked, 2, maskOf(sets, 450));
        CvLists everyRow;
        hamming.knnMatch(descriptors.query, descriptors.train, everyRow, 2);

        // 256 is the bit count of a 32-byte descriptor, so under the strict limit nearly every
        // nearest passes.
        for (const float maxDistance : {40.0f, 45.0f, 256.0f}) {
            const std::string what = "width " + std::to_string(width) + ", max distance " + std::to_string(maxDistance);
            std::vector<Match> ours;
            matcher.candidateMatch(query, train, ours, maxDistance, 0.7f, sets);
            expectSameMatches(ours, acceptedNearest(masked, maxDistance, 0.7f, false), what + ", layers");
            EXPECT_GT(ours.size(), 100u) << what;

            ours.clear();
            matcher.candidateMatch(query, train, ours, maxDistance, 0.7f, {});
            expectSameMatches(ours, acceptedNearest(everyRow, maxDistance, 0.7f, false), what + ", every row");

            // The listed rows in reverse order, each with its own set.
            std::vector<int> rows;
            Sets listedSets;
            // From 399 down in steps of 3 reaches exactly the multiples of 3 (399 = 3 × 133) down
            // to 0, so the expected matches are those with queryIdx % 3 == 0, reversed.
            for (int r = 399; r >= 0; r -= 3) {
                rows.push_back(r);
                listedSets.push_back(sets[static_cast<std::size_t>(r)]);
            }
            ours.clear();
            // This form takes the limits before the output and pairs listedSets[i] with rows[i],
            // reporting the query row itself.
            matcher.candidateMatch(query, train, maxDistance, 0.7f, ours, listedSets, rows);
            std::vector<Match> theirs;
            for (const Match& m : acceptedNearest(masked, maxDistance, 0.7f, false)) {
                if (m.queryIdx % 3 == 0) {
                    theirs.push_back(m);
                }
            }
            std::reverse(theirs.begin(), theirs.end());
            expectSameMatches(ours, theirs, what + ", listed rows");

            std::vector<std::shared_ptr<FeaturePoint>> trainPoints;
            for (int r = 0; r < descriptors.train.rows; ++r) {
                auto point = std::make_shared<FeaturePoint>(width);
                point->descriptor.assign(descriptors.train.ptr<unsigned char>(r),
                                         descriptors.train.ptr<unsigned char>(r) + width);
                trainPoints.push_back(point);
            }
            ours.clear();
            matcher.candidateMatch(query, trainPoints, ours, maxDistance, 0.7f, sets);
            // The feature-point form accepts the limits inclusively and fills the ratio, so the
            // reference uses inclusive selection and the ratios are checked too.
            const std::vector<Match> inclusive = acceptedNearest(masked, maxDistance, 0.7f, true);
            expectSameMatches(ours, inclusive, what + ", feature points");
            for (std::size_t i = 0; i < ours.size() && i < inclusive.size(); ++i) {
                EXPECT_EQ(ours[i].ratio, inclusive[i].ratio) << what << ", feature points, match " << i;
            }
        }
    }
#endif
}

TEST(SpatialKNNMatcherOpenCv, TrackingMatchesEqualOpenCvsHammingMatcherOverTheSearchCircles) {
#ifndef OVRIX_HAVE_OPENCV
    GTEST_SKIP() << kNoOpenCv;
#else
    // 800 features and 800 tracking points with three measurements each. In the repetitive scene
    // every other feature has a near twin, which the ratio test must weigh.
    for (const bool repetitive : {false, true}) {
        SCOPED_TRACE(repetitive ? "repetitive" : "distinct features");
        // Each scene is built fresh, so the repetitive run cannot see exclusion flags or matches
        // left by the first.
        expectTrackingAsOpenCv(test::TrackingScene(640, 480, 800, 800, 3, 41, repetitive));
    }
#endif
}

}  // namespace
}  // namespace keldra
