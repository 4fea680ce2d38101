// BRISK descriptors of 500 keypoints of one 640x480 grey frame, with OpenCV's BRISK descriptor
// beside ours where OpenCV is installed. The keypoints are the frame's strongest BRISK keypoints
// (threshold 40, 3 octaves) that lie inside the descriptor's border. Time per iteration is time
// per frame; "allocs/iter" is heap allocations per warm frame (the descriptor layer is reused, so
// a warm frame makes none), and on OpenCV's row "ours/OpenCV" compares the times of the two run
// in turns.
//
// OpenCV's compute orients the keypoints it is given (it computes every angle, whatever the
// keypoint held), and cannot be told not to: it is paired with our rotation-invariant extractor,
// which orients every keypoint as well.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/SubImage.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/recognition/BriskDescriptorExtractor.h"
#include "engine/recognition/BriskFeatureDetector.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <algorithm>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr std::size_t kKeypoints = 500;

const std::vector<unsigned char>& frame() {
    static const std::vector<unsigned char> pixels = ovrix::bench::texturedImage(kFrameWidth, kFrameHeight);
    return pixels;
}

keldra::WrappedLayer<unsigned char> frameView() {
    return keldra::WrappedLayer<unsigned char>(kFrameWidth, kFrameHeight, const_cast<unsigned char*>(frame().data()),
                                               keldra::FrameColorSpace::Grey);
}

const rororiRodorazi::BriskDescriptorExtractor& extractor(bool rotationInvariant) {
    static const rororiRodorazi::BriskDescriptorExtractor oriented(true, true, 1.0f);
    static const rororiRodorazi::BriskDescriptorExtractor unoriented(false, true, 1.0f);
    return rotationInvariant ? oriented : unoriented;
}

// The recogniser's selection: detect, drop border keypoints, keep the strongest.
const std::vector<keldra::InterestPoint>& frameKeypoints() {
    static const std::vector<keldra::InterestPoint> keypoints = [] {
        std::vector<keldra::InterestPoint> found;
        rororiRodorazi::BriskFeatureDetector(40, 3, 1.0f).detect(frameView(), found, keldra::SubImage<unsigned char>());
        std::vector<int> scales;
        extractor(true).removeBorderKeypoints(frameView(), found, scales);
        std::stable_sort(found.begin(), found.end(), [](const keldra::InterestPoint& a, const keldra::InterestPoint& b) {
            return a.response > b.response;
        });
        found.resize(std::min(found.size(), kKeypoints));
        return found;
    }();
    return keypoints;
}

// One frame's description by our extractor into kept storage.
struct OurDescription {
    explicit OurDescription(bool rotationInvariant) : rotationInvariant(rotationInvariant) {
        keypoints.reserve(frameKeypoints().size());
    }
    void operator()() {
        keypoints = frameKeypoints();
        extractor(rotationInvariant).compute(image, keypoints, descriptors);
    }

    bool rotationInvariant;
    keldra::WrappedLayer<unsigned char> image = frameView();
    std::vector<keldra::InterestPoint> keypoints;
    keldra::Layer<unsigned char> descriptors;
};

void BM_BriskCompute(benchmark::State& state) {
    const bool rotationInvariant = state.range(0) != 0;
    OurDescription ours(rotationInvariant);
    runTimed(state, rotationInvariant ? "oriented" : "unoriented", Side::Ours, ours);
    state.counters["keypoints"] = static_cast<double>(ours.descriptors.height);
}
BENCHMARK(BM_BriskCompute)->ArgName("rotationInvariant")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's pattern is made for sizes 12 x the scale, ours for 10 x: its keypoints get 1.2 x our
// sizes.
void BM_OpenCv_BriskCompute(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const cv::Mat image(kFrameHeight, kFrameWidth, CV_8UC1, const_cast<unsigned char*>(frame().data()));
    std::vector<cv::KeyPoint> given;
    for (const keldra::InterestPoint& k : frameKeypoints()) {
        given.emplace_back(k.coordsPixel[0], k.coordsPixel[1], static_cast<float>(1.2 * k.size), -1.0f,
                           static_cast<float>(k.response), k.level);
    }
    const cv::Ptr<cv::BRISK> brisk = cv::BRISK::create(40, 3);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    OurDescription ours(true);
    ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
        keypoints = given;
        brisk->compute(image, keypoints, descriptors);
    });
    state.counters["keypoints"] = static_cast<double>(descriptors.rows);
}
BENCHMARK(BM_OpenCv_BriskCompute)->UseManualTime()->Unit(benchmark::kMillisecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_BriskCompute");

#endif

}  // namespace
