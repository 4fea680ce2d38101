// A keyframe's share of every processed frame: keypoint detection over its pyramid as the
// tracker manager runs it (budget 700, radius 6, mask mode and the descriptor variant it uses),
// at 640 x 480 on the full frame and, with a region covering the frame, at 640 x 480 and
// 1920 x 1080 on the reduced copy; then the feature points and row table of 700 points, and the
// mask filter over them. Each iteration makes a new keyframe, as each frame does; the figures are
// time and allocations per keyframe, and once warm the allocations do not grow with the pixels or
// the rows. OpenCV's ORB with the same budget and four octaves beside the detection, on the image
// our detection searches (the reduced copy on the reduced path).
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/map/KeyFrame.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace {

using keldra::Image;
using keldra::KeyFrame;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

const Image<unsigned char>& frameOf(int width, int height) {
    static std::map<std::pair<int, int>, Image<unsigned char>> frames;
    auto found = frames.find({width, height});
    if (found == frames.end()) {
        const std::vector<unsigned char> pixels = ovrix::bench::sceneImage(width, height);
        found = frames.emplace(std::make_pair(width, height),
                               Image<unsigned char>(width, height, pixels.data(), keldra::FrameColorSpace::Grey))
                    .first;
    }
    return found->second;
}

std::string label(int width, int height, bool reduced) {
    return std::to_string(width) + "x" + std::to_string(height) + (reduced ? " reduced" : " full");
}

// Arguments: width, height, reduced path (0 or 1).
void BM_Detection(benchmark::State& state) {
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool reduced = state.range(2) != 0;
    const Image<unsigned char>& image = frameOf(width, height);
    const KeyFrame::Region region{0, 0, width, height};
    std::vector<int> thresholds{20, 20, 20, 20};
    std::size_t found = 0;
    runTimed(state, label(width, height, reduced), Side::Ours, [&] {
        KeyFrame frame;
        frame.getLevel(0).image = image;
        frame.calculateDescriptorsWithPyramid(true, 6, 700, true, thresholds, keldra::SubSampling::Half, &region,
                                              nullptr, true, reduced ? 1.0 : -1.0);
        found = frame->featurePoints.size();
        benchmark::DoNotOptimize(frame->lut.data());
    });
    state.counters["keypoints"] = static_cast<double>(found);
}
BENCHMARK(BM_Detection)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);

// A keyframe with 700 interest points spread over a 640 x 480 frame and their descriptors.
KeyFrame keyFrameWithPoints() {
    KeyFrame frame;
    const std::vector<unsigned char> pixels = ovrix::bench::texturedImage(640, 480);
    frame.getLevel(0).image = Image<unsigned char>(640, 480, pixels.data(), keldra::FrameColorSpace::Grey);
    std::vector<int> thresholds{10, 10, 10, 10};
    frame.calculateDescriptorsWithPyramid(true, 4, 700, true, thresholds, keldra::SubSampling::Half, nullptr, nullptr,
                                          true, -1.0);
    return frame;
}

void BM_FillLUT(benchmark::State& state) {
    const KeyFrame frame = keyFrameWithPoints();
    runTimed(state, "fillLUT", Side::Ours, [&] {
        frame.fillLUT(480);
        benchmark::DoNotOptimize(frame->lut.data());
    });
    state.counters["points"] = static_cast<double>(frame->featurePoints.size());
}
BENCHMARK(BM_FillLUT)->Unit(benchmark::kMicrosecond);

void BM_MaskFilter(benchmark::State& state) {
    const KeyFrame frame = keyFrameWithPoints();
    // Bands of mid-range and outer values.
    Image<unsigned char> pixels(640, 480, nullptr, keldra::FrameColorSpace::Grey);
    for (int y = 0; y < 480; ++y) {
        for (int x = 0; x < 640; ++x) {
            *pixels.ptr(x, y) = static_cast<unsigned char>((x / 40 + y / 40) % 2 == 0 ? 128 : 0);
        }
    }
    const KeyFrame::Mask mask(pixels, 1.0f, 0, 0, 640, 480);
    std::size_t kept = 0;
    runTimed(state, "mask filter", Side::Ours, [&] {
        const auto points = frame.getFeaturePointsFiltered(mask, true);
        kept = points.size();
        benchmark::DoNotOptimize(points.data());
    });
    state.counters["kept"] = static_cast<double>(kept);
    state.counters["points"] = static_cast<double>(frame->featurePoints.size());
}
BENCHMARK(BM_MaskFilter)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
void BM_OpenCv_Detection(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const bool reduced = state.range(2) != 0;
    const Image<unsigned char>& image = frameOf(width, height);
    const cv::Mat full(height, width, CV_8UC1, image.data);
    const int factor = !reduced ? 1 : (width >= 1281 && height >= 961 ? 3 : (width >= 641 && height >= 481 ? 2 : 1));
    cv::Ptr<cv::ORB> orb = cv::ORB::create(700, 2.0f, 4);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    cv::Mat small;
    runTimed(state, label(width, height, reduced), Side::OpenCv, [&] {
        if (factor == 1) {
            orb->detectAndCompute(full, cv::noArray(), keypoints, descriptors);
        } else {
            cv::resize(full, small, cv::Size(width / factor, height / factor), 0, 0, cv::INTER_AREA);
            orb->detectAndCompute(small, cv::noArray(), keypoints, descriptors);
        }
        benchmark::DoNotOptimize(descriptors.data);
    });
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_OpenCv_Detection)
    ->Args({640, 480, 0})
    ->Args({640, 480, 1})
    ->Args({1920, 1080, 1})
    ->Unit(benchmark::kMillisecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Detection");
#endif

}  // namespace
