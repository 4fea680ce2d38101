// Corner detection, corner scoring and BRISK keypoint detection on one 640x480 grey frame, with
// OpenCV's detectors beside ours where OpenCV is installed. Time per iteration is time per frame;
// "allocs/iter" is heap allocations per warm frame, "corners" / "keypoints" the count per frame,
// and on OpenCV's rows "ours/OpenCV" compares the times.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/SubImage.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/recognition/AgastDetector5_8.h"
#include "engine/recognition/BriskFeatureDetector.h"
#include "engine/recognition/OastDetector9_16.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <string>
#include <type_traits>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kThreshold = 40;

const std::vector<unsigned char>& detectionFrame() {
    static const std::vector<unsigned char> pixels = ovrix::bench::texturedImage(kFrameWidth, kFrameHeight);
    return pixels;
}

template <typename Detector>
const char* maskName() {
    return std::is_same_v<Detector, rororiRodorazi::AgastDetector5_8> ? "5_8" : "9_16";
}

// The whole frame through the segment test at threshold 40, without suppression.
template <typename Detector>
void BM_AstDetect(benchmark::State& state) {
    Detector detector(kFrameWidth, kFrameHeight, kThreshold);
    std::size_t corners = 0;
    runTimed(state, maskName<Detector>(), Side::Ours, [&] { corners = detector.detect(detectionFrame().data()).size(); });
    state.counters["corners"] = static_cast<double>(corners);
}
BENCHMARK_TEMPLATE(BM_AstDetect, rororiRodorazi::AgastDetector5_8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AstDetect, rororiRodorazi::OastDetector9_16)->Unit(benchmark::kMillisecond);

// Detection and the score of every corner.
template <typename Detector>
void BM_AstDetectAndScore(benchmark::State& state) {
    Detector detector(kFrameWidth, kFrameHeight, kThreshold);
    runTimed(state, std::string(maskName<Detector>()) + " scored", Side::Ours, [&] {
        detector.detect(detectionFrame().data());
        detector.score(detectionFrame().data());
    });
    state.counters["corners"] = static_cast<double>(detector.scores().size());
}
BENCHMARK_TEMPLATE(BM_AstDetectAndScore, rororiRodorazi::AgastDetector5_8)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AstDetectAndScore, rororiRodorazi::OastDetector9_16)->Unit(benchmark::kMillisecond);

// The recogniser's call: threshold 40, pyramid selector 1, the given octave count, no mask.
void BM_BriskDetect(benchmark::State& state) {
    const keldra::WrappedLayer<unsigned char> image(kFrameWidth, kFrameHeight,
                                                    const_cast<unsigned char*>(detectionFrame().data()),
                                                    keldra::FrameColorSpace::Grey);
    const keldra::SubImage<unsigned char> noMask;
    const int octaves = static_cast<int>(state.range(0));
    const rororiRodorazi::BriskFeatureDetector detector(kThreshold, octaves, 1.0f);
    std::vector<keldra::InterestPoint> keypoints;
    runTimed(state, "brisk " + std::to_string(octaves), Side::Ours,
             [&] { detector.detect(image, keypoints, noMask); });
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_BriskDetect)->ArgName("octaves")->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

#ifdef OVRIX_HAVE_OPENCV

cv::Mat frameMat() {
    return cv::Mat(kFrameHeight, kFrameWidth, CV_8UC1, const_cast<unsigned char*>(detectionFrame().data()));
}

// OpenCV's segment-test detector without suppression: the same corner sets as ours.
void BM_OpenCv_Agast(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const bool oast = state.range(0) != 0;
    const cv::Mat image = frameMat();
    std::vector<cv::KeyPoint> keypoints;
    runTimed(state, oast ? "9_16" : "5_8", Side::OpenCv, [&] {
        cv::AGAST(image, keypoints, kThreshold, false,
                  oast ? cv::AgastFeatureDetector::OAST_9_16 : cv::AgastFeatureDetector::AGAST_5_8);
    });
    state.counters["corners"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_OpenCv_Agast)->ArgName("oast9_16")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// OpenCV's BRISK detection (sizes 12 x the scale; it also drops keypoints near the border).
void BM_OpenCv_Brisk(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const cv::Mat image = frameMat();
    const int octaves = static_cast<int>(state.range(0));
    const cv::Ptr<cv::BRISK> brisk = cv::BRISK::create(kThreshold, octaves);
    std::vector<cv::KeyPoint> keypoints;
    runTimed(state, "brisk " + std::to_string(octaves), Side::OpenCv, [&] { brisk->detect(image, keypoints); });
    state.counters["keypoints"] = static_cast<double>(keypoints.size());
}
BENCHMARK(BM_OpenCv_Brisk)->ArgName("octaves")->Arg(0)->Arg(3)->Unit(benchmark::kMillisecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Agast");

#endif

}  // namespace
