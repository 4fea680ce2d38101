#pragma once

// OpenCV's side of the spatial matcher's comparisons, shared by the cross-check and the
// benchmark. Include only where OpenCV is found (OVRIX_HAVE_OPENCV).

#include "engine/foundation/FeaturePoint.h"
#include "engine/foundation/Match.h"
#include "engine/matching/SpatialKNNMatcher.h"

#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>

#include <algorithm>
#include <cfloat>
#include <cstddef>
#include <vector>

namespace keldra::test {

using CvLists = std::vector<std::vector<cv::DMatch>>;

// One row (x, y) per point.
inline cv::Mat matOf(const SpatialKNNMatcher::Points2& points) {
    cv::Mat mat(static_cast<int>(points.size()), 2, CV_32F);
    for (int i = 0; i < mat.rows; ++i) {
        mat.at<float>(i, 0) = points[static_cast<std::size_t>(i)][0];
        mat.at<float>(i, 1) = points[static_cast<std::size_t>(i)][1];
    }
    return mat;
}

// One row per feature point: its descriptor (all of `width` bytes).
inline cv::Mat descriptorsOf(const SpatialKNNMatcher::FeaturePoints& points, int width) {
    cv::Mat mat(static_cast<int>(points.size()), width, CV_8U);
    for (int r = 0; r < mat.rows; ++r) {
        const std::vector<unsigned char>& d = points[static_cast<std::size_t>(r)]->descriptor;
        std::copy(d.begin(), d.begin() + width, mat.ptr<unsigned char>(r));
    }
    return mat;
}

// A query x train mask that lets query i meet the training rows of sets[i] only.
inline cv::Mat maskOf(const SpatialKNNMatcher::CandidateSets& sets, int trainCount) {
    cv::Mat mask = cv::Mat::zeros(static_cast<int>(sets.size()), trainCount, CV_8U);
    for (std::size_t i = 0; i < sets.size(); ++i) {
        for (const unsigned t : sets[i]) {
            mask.at<unsigned char>(static_cast<int>(i), static_cast<int>(t)) = 1;
        }
    }
    return mask;
}

// The nearest match of each of OpenCV's two-nearest-neighbour lists that passes both limits,
// strictly or inclusively, with its best / second ratio (a lone match's second is the largest
// float).
inline std::vector<Match> acceptedNearest(const CvLists& lists, float maxDistance, float maxRatio, bool inclusive) {
    std::vector<Match> matches;
    for (const std::vector<cv::DMatch>& list : lists) {
        if (list.empty()) {
            continue;
        }
        const float best = list[0].distance;
        const float ratio = best / (list.size() > 1 ? list[1].distance : FLT_MAX);
        const bool accepted =
            inclusive ? maxDistance >= best && maxRatio >= ratio : maxDistance > best && maxRatio > ratio;
        if (accepted) {
            matches.push_back(Match{list[0].queryIdx, list[0].trainIdx, best, ratio});
        }
    }
    return matches;
}

}  // namespace keldra::test
