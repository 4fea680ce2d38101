#pragma once

// OpenCV's counterpart of a search through our random forests, for the benchmarks that time one
// beside it. Only with OpenCV (OVRIX_HAVE_OPENCV).

#ifdef OVRIX_HAVE_OPENCV

#include "bench/support/Comparison.h"

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/flann.hpp>

#include <string>

namespace ovrix::bench {

// OpenCV's hierarchical clustering index over the stored descriptors (rows of `stored`) with our
// forests' branching (4 centres), leaf size (8) and `trees` trees, asked for the two nearest
// neighbours of each row of `frame` with one leaf's worth of checks per tree: timed under
// `label` as OpenCV's side.
inline void runOpenCvForestSearch(benchmark::State& state, const cv::Mat& stored, const cv::Mat& frame, int trees,
                                  const std::string& label) {
    cv::flann::Index index(stored, cv::flann::HierarchicalClusteringIndexParams(4, cvflann::FLANN_CENTERS_RANDOM, trees, 8),
                           cvflann::FLANN_DIST_HAMMING);
    cv::Mat indices, distances;
    const cv::flann::SearchParams search(trees * 8);
    runTimed(state, label, Side::OpenCv, [&] {
        index.knnSearch(frame, indices, distances, 2, search);
        benchmark::DoNotOptimize(indices.data);
    });
}

}  // namespace ovrix::bench

#endif
