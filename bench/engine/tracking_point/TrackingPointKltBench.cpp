// Per-frame cost of the Lucas-Kanade position search: 256 tracked points of a 640 x 480 frame
// followed into the next one (the texture moved by (0.4, -0.3) px) with windows 8 and 12 (the
// first argument) and the image tracker's settings, beside OpenCV's calcOpticalFlowPyrLK (one
// thread, as ours) on one level with the same window and stopping rule. Two scenes (the second
// argument): a fine texture (waves of 5 to 15 px, 0) and a smooth one (24 to 72 px, 1), on which
// the window's gradients are weak and a search takes more steps. The template's gradients are
// made once per frame elsewhere and are not timed.
#include "bench/support/Comparison.h"
#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#endif
#include "engine/imaging/ScharrGradient.h"
#include "engine/tracking_point/TrackingPoint.h"
#include "tests/engine/support/SmoothTexture.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using keldra::Image;
using keldra::Layer;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kGrid = 16;  // 16 x 16 = 256 points

struct Frames {
    explicit Frames(float shortestPeriod)
        : gx(kWidth, kHeight, nullptr, keldra::FrameColorSpace::Grey),
          gy(kWidth, kHeight, nullptr, keldra::FrameColorSpace::Grey) {
        const keldra::test::SmoothTexture texture(3, shortestPeriod);
        previous = texture.image(kWidth, kHeight);
        current = texture.image(kWidth, kHeight, 0.4f, -0.3f);
        // The gradient routine takes a square; two cover the frame.
        keldra::ir_calculateSharrGradientForFrame(gx, gy, previous.data, 1, 1, kHeight - 2);
        keldra::ir_calculateSharrGradientForFrame(gx, gy, previous.data, kWidth - kHeight - 1, 1, kHeight - 2);
        for (int j = 0; j < kGrid; ++j) {
            for (int i = 0; i < kGrid; ++i) {
                centres.push_back(TooN::makeVector(20.0f + 37.5f * static_cast<float>(i),
                                                   20.0f + 27.5f * static_cast<float>(j)));
            }
        }
    }

    Image<unsigned char> previous;
    Image<unsigned char> current;
    Layer<short> gx;
    Layer<short> gy;
    std::vector<TooN::Vector<2, float>> centres;
};

// Scene 0 the fine texture, 1 the smooth one.
const Frames& frames(std::int64_t scene) {
    static const Frames fine(5.0f);
    static const Frames smooth(24.0f);
    return scene == 0 ? fine : smooth;
}

std::string label(const benchmark::State& state) {
    return "klt " + std::to_string(state.range(0)) + (state.range(1) == 0 ? " fine" : " smooth");
}

void BM_Klt(benchmark::State& state) {
    const Frames& f = frames(state.range(1));
    const int window = static_cast<int>(state.range(0));
    const keldra::TrackingPoint::KLTConfig config{window, 20, 0.05f, -4.0f, -10.0f, 1.0f};
    std::vector<std::unique_ptr<keldra::TrackingPoint>> points;
    for (std::size_t i = 0; i < f.centres.size(); ++i) {
        points.push_back(std::make_unique<keldra::TrackingPoint>());
    }
    int found = 0;
    runTimed(state, label(state), Side::Ours, [&] {
        found = 0;
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i]->subPixPos = f.centres[i];
            found += points[i]->calcPositionKLT(f.previous, f.current, f.centres[i], f.gx, f.gy, config) ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    });
    state.counters["found"] = found;
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_Klt)->ArgsProduct({{8, 12}, {0, 1}})->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
// Its gradients made once per frame too (a pyramid of one level with derivatives), untimed. Its
// stopping rule takes the step's length: sqrt(0.05) is our 0.05 on the squared length. Its
// smallest-eigenvalue limit counts gradients as Scharr values and scales their squares by 2^-20,
// ours as Scharr values / 8160: our 10^-4 is 10^-4 * 8160^2 / 2^20 there, so that both refuse
// the same weak windows of the smooth scene.
void BM_OpenCv_Klt(benchmark::State& state) {
    const Frames& f = frames(state.range(1));
    const int window = static_cast<int>(state.range(0));
    const ovrix::bench::OpenCvThreads oneThread(1);
    std::vector<cv::Mat> previous;
    std::vector<cv::Mat> current;
    cv::buildOpticalFlowPyramid(cv::Mat(kHeight, kWidth, CV_8U, f.previous.data), previous, cv::Size(window, window), 0,
                                true);
    cv::buildOpticalFlowPyramid(cv::Mat(kHeight, kWidth, CV_8U, f.current.data), current, cv::Size(window, window), 0,
                                false);
    std::vector<cv::Point2f> points;
    for (const TooN::Vector<2, float>& centre : f.centres) {
        points.emplace_back(centre[0], centre[1]);
    }
    std::vector<cv::Point2f> next;
    std::vector<unsigned char> status;
    std::vector<float> error;
    const cv::TermCriteria criteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 20, std::sqrt(0.05));
    const double minEigenvalue = 1e-4 * 8160.0 * 8160.0 / 1048576.0;
    runTimed(state, label(state), Side::OpenCv, [&] {
        cv::calcOpticalFlowPyrLK(previous, current, points, next, status, error, cv::Size(window, window), 0, criteria,
                                 0, minEigenvalue);
        benchmark::DoNotOptimize(next.data());
    });
    state.counters["found"] = static_cast<double>(std::count(status.begin(), status.end(), 1));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(points.size()));
}
BENCHMARK(BM_OpenCv_Klt)->ArgsProduct({{8, 12}, {0, 1}})->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Klt");
#endif

}  // namespace
