// The engine service's own per-frame work:
//   - a 1280 x 720 NV21 delivery through the multi-frame: the frames kept, the camera model and
//     processing size of the device, then the step's keyframe (the luma plane halved to 640 x 360
//     into a new keyframe, as every delivery gets one), beside OpenCV halving the same plane
//     (resize with INTER_AREA);
//   - what every step pays before its trackers: an empty command drain and one question to the
//     tracker time budget under a limit (goal: no allocation once warm).
#include "bench/support/Comparison.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/service/PaviskIr3dService.h"
#include "tests/engine/service/support/ServiceScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <vector>

namespace {

// The two planes of a 1280 x 720 NV21 frame: luma, then interleaved chroma at half size.
std::vector<keldra::test::PlaneBytes> nv21Planes() {
    keldra::test::PlaneBytes luma;
    luma.bytes.resize(1280 * 720);
    for (std::size_t i = 0; i < luma.bytes.size(); ++i) {
        luma.bytes[i] = static_cast<unsigned char>((i * 13 + i / 1280 * 7) % 251);
    }
    keldra::test::PlaneBytes chroma;
    chroma.bytes.assign(1280 * 360, 128);
    return {luma, chroma};
}

void BM_Nv21DeliveryThroughTheMultiFrame(benchmark::State& state) {
#ifdef OVRIX_HAVE_OPENCV
    keldra::ConfigurationStore::reset();
    const std::vector<keldra::test::PlaneBytes> planes = nv21Planes();
    std::vector<ovrix::sdk::ManagedCameraFrame> delivery{keldra::test::deliveredFrame(
        planes, keldra::test::pinholeMetadata(1280, 720, 1000.0f, 640.0f, 360.0f, ovrix::sdk::ColorSpace::YuvNv21))};
    keldra::ServiceStatus status;
    keldra::MultiFrame frames;
    const ovrix::bench::OpenCvThreads oneThread(1);
    const cv::Mat luma(720, 1280, CV_8UC1, const_cast<unsigned char*>(planes[0].bytes.data()));
    cv::Mat halved;
    int width = 0;
    ovrix::bench::runSideBySide(
        state, "OpenCV",
        [&] {
            frames.resetFrames();
            frames.addManagedFrames(delivery);
            frames.prepareAllCameraModelsForKeyframes(status);
            frames.prepareAllKeyFramesFromCameraFrames(status);
            width = frames.keyFrames.front().getLevel(0).image.width;
            benchmark::DoNotOptimize(frames.keyFrames.front().getLevel(0).image.data);
        },
        [&] {
            cv::resize(luma, halved, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
            benchmark::DoNotOptimize(halved.data);
        });
    if (width != 640) {
        state.SkipWithError("the keyframe is not 640 pixels wide");
    }
    keldra::ConfigurationStore::reset();
#else
    ovrix::bench::skipOpenCv(state);
#endif
}
BENCHMARK(BM_Nv21DeliveryThroughTheMultiFrame)->UseManualTime();

void BM_EmptyDrainAndBudgetQuestion(benchmark::State& state) {
    keldra::PaviskIr3dService service(true);
    service.timingManager.budget = 20.0f;
    service.timingManager.startFrame();
    bool allowed = false;
    ovrix::bench::runTimed(state, "empty drain and budget", ovrix::bench::Side::Ours, [&] {
        service.drainCommandQueue();
        allowed = service.timingManager.canRunTracker(keldra::TrackerType::ImageTarget);
        benchmark::DoNotOptimize(allowed);
    });
}
BENCHMARK(BM_EmptyDrainAndBudgetQuestion);

}  // namespace
