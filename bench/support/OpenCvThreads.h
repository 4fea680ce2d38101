#pragma once

// OpenCV's thread count for one benchmark, given back when the benchmark ends. The count is
// process-wide and every benchmark of a folder runs in one program: a comparison that gives
// OpenCV one thread, as ours has, must not leave the benchmarks after it with one as well.

#include <opencv2/core/utility.hpp>

namespace ovrix::bench {

class OpenCvThreads {
public:
    explicit OpenCvThreads(int threads) : _previous(cv::getNumThreads()) { cv::setNumThreads(threads); }
    ~OpenCvThreads() { cv::setNumThreads(_previous); }
    OpenCvThreads(const OpenCvThreads&) = delete;
    OpenCvThreads& operator=(const OpenCvThreads&) = delete;

private:
    int _previous;
};

}  // namespace ovrix::bench
