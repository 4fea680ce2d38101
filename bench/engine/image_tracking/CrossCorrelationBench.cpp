// Per-frame cost of the correlation searches: the patch search of 150 tracked points (an 8 x 8
// template over an 18 x 18 area each, with and without the border mask) beside OpenCV's
// matchTemplate on the same areas, and the target-offset search of 84 samples over a level-3
// frame (80 x 60) at the search sizes of the image tracker (20) and the SLAM tracker (25).
#include "bench/support/Comparison.h"
#include "engine/image_tracking/CrossCorrelation.h"
#include "tests/engine/support/SmoothTexture.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <random>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kPoints = 150;
constexpr int kSize = 8;
constexpr int kArea = 18;

// Templates cut from one frame, searched around the same places of the next, which shows the
// texture moved by (0.4, -0.3) px.
struct PatchScene {
    PatchScene() {
        const keldra::test::SmoothTexture texture(3);
        previous = texture.image(kWidth, kHeight);
        current = texture.image(kWidth, kHeight, 0.4f, -0.3f);
        std::mt19937 random(1);
        for (int i = 0; i < kPoints; ++i) {
            const int x = 20 + static_cast<int>(random() % (kWidth - 40));
            const int y = 20 + static_cast<int>(random() % (kHeight - 40));
            corners.push_back({x - kArea / 2, y - kArea / 2});
            for (int j = 0; j < kSize; ++j) {
                for (int k = 0; k < kSize; ++k) {
                    templates.push_back(*previous.ptr(x - kSize / 2 + k, y - kSize / 2 + j));
                }
            }
        }
        // A point near the border: the quarter of its patch outside the image is invalid.
        mask.assign(kSize * kSize, 1);
        for (int j = 0; j < kSize / 2; ++j) {
            for (int k = 0; k < kSize / 2; ++k) {
                mask[static_cast<std::size_t>(j) * kSize + k] = 0;
            }
        }
    }

    const unsigned char* templateOf(int i) const { return templates.data() + static_cast<std::size_t>(i) * kSize * kSize; }
    const unsigned char* areaOf(int i) const { return current.ptr(corners[i].first, corners[i].second); }

    keldra::Image<unsigned char> previous;
    keldra::Image<unsigned char> current;
    std::vector<std::pair<int, int>> corners;  // top-left of each search area
    std::vector<unsigned char> templates;
    std::vector<unsigned char> mask;
};

const PatchScene& patchScene() {
    static const PatchScene scene;
    return scene;
}

// Argument: 1 searches with the border mask.
void BM_TemplateSearch(benchmark::State& state) {
    const PatchScene& scene = patchScene();
    const bool useMask = state.range(0) == 1;
    int found = 0;
    runTimed(state, "template search", Side::Ours, [&] {
        found = 0;
        for (int i = 0; i < kPoints; ++i) {
            double score = 0.0;
            const TooN::Vector<2, float> at = keldra::xcorr_cn(scene.templateOf(i), scene.areaOf(i), kWidth, kArea, kArea,
                                                               &score, 0.7, kSize, useMask, scene.mask.data(), false);
            found += at[0] == at[0] ? 1 : 0;
        }
        benchmark::DoNotOptimize(found);
    });
    state.counters["found"] = found;
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_TemplateSearch)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV
// The same areas, unmasked, the result buffer kept.
void BM_OpenCv_TemplateSearch(benchmark::State& state) {
    const PatchScene& scene = patchScene();
    const cv::Mat frame(kHeight, kWidth, CV_8U, scene.current.data);
    cv::Mat result;
    double sum = 0.0;
    runTimed(state, "template search", Side::OpenCv, [&] {
        for (int i = 0; i < kPoints; ++i) {
            const cv::Mat area = frame(cv::Rect(scene.corners[i].first, scene.corners[i].second, kArea, kArea));
            const cv::Mat templ(kSize, kSize, CV_8U, const_cast<unsigned char*>(scene.templateOf(i)));
            cv::matchTemplate(area, templ, result, cv::TM_CCOEFF_NORMED);
            double best = 0.0;
            cv::minMaxLoc(result, nullptr, &best);
            sum += best;
        }
        benchmark::DoNotOptimize(sum);
    });
    state.SetItemsProcessed(state.iterations() * kPoints);
}
BENCHMARK(BM_OpenCv_TemplateSearch)->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_TemplateSearch");
#endif

// 84 samples of a level-3 frame, searched in the next one (moved by (2.4, -1.7) px). Argument:
// the search size.
void BM_SparseSearch(benchmark::State& state) {
    constexpr int kLevelWidth = kWidth / 8;
    constexpr int kLevelHeight = kHeight / 8;
    const keldra::test::SmoothTexture texture(4);
    const keldra::Image<unsigned char> previous = texture.image(kLevelWidth, kLevelHeight);
    const keldra::Image<unsigned char> current = texture.image(kLevelWidth, kLevelHeight, 2.4f, -1.7f);
    std::mt19937 random(2);
    std::vector<keldra::CorrelationSample> samples;
    for (int i = 0; i < 84; ++i) {
        const int x = 10 + static_cast<int>(random() % (kLevelWidth - 20));
        const int y = 10 + static_cast<int>(random() % (kLevelHeight - 20));
        samples.push_back({*previous.ptr(x, y), x, y});
    }
    const int size = static_cast<int>(state.range(0));
    TooN::Vector<2, float> shift;
    runTimed(state, "sparse " + std::to_string(size), Side::Ours, [&] {
        double score = 0.0;
        shift = keldra::xcorr_cnp(samples, current.data, kLevelWidth, kLevelWidth, kLevelHeight, &score, 0.8, size);
        benchmark::DoNotOptimize(shift);
    });
    state.counters["dx"] = shift[0];
    state.counters["dy"] = shift[1];
}
BENCHMARK(BM_SparseSearch)->Arg(20)->Arg(25)->Unit(benchmark::kMicrosecond);

}  // namespace
