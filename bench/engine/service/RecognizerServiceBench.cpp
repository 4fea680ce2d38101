// The recognizer service's work, per call:
//   - the camera thread's share of every frame: the hand-over of the newest frame and the run
//     rule over two active datasets (the collection manager hands its active datasets out as a
//     copy, which allocates);
//   - the update thread's hand-over of three trackers and a 640 x 480 tracking mask;
//   - the preparation of a pass's recognition image from a 1280 x 720 RGB frame with padded rows
//     (grey, halved to 640 x 360, plus the pass's keyframe and camera), beside OpenCV converting
//     and halving the same plane (cvtColor, resize with INTER_AREA);
//   - whole passes over a 640 x 480 grey frame that shows the first target: against an
//     on-device dataset of 1 and of 20 targets (320 x 240, made from textures) and a target
//     collection of 20 BRISK targets (200 x 100), with the features each needs, classification,
//     verification and the delivery. "allocs/iter" is the heap allocations of a warm pass: the
//     pass keeps its keyframes (their pyramids, keypoints, descriptors and feature points), its
//     lists and the classifier's working storage, so what remains is the pass's own copy of the
//     frame's plane list and the results kept for the statistics (a list that grows until they
//     are read); a collection hands tracking the model it keeps for the recognised target, made
//     (keypoints and decoded image) at the target's first recognition only.
#include "bench/support/Comparison.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/loader/MapManager.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/service/support/ServiceScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Image8 = keldra::Image<unsigned char>;
using ovrix::bench::runSideBySide;

constexpr int kPassTargets = 20;

// A service over a manager of its own, with the codec library held while it lives.
struct ServiceBench {
    ServiceBench() {
        ovrix::common_code::InitializeFreeImageIfNeeded();
        keldra::ConfigurationStore::reset();
        OXRandGen::seed(7);
    }
    ~ServiceBench() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }

    std::shared_ptr<keldra::MapManager> manager = std::make_shared<keldra::MapManager>();
    std::shared_ptr<keldra::CollectionManager> collections = manager;
    keldra::RecognizerService service{collections};
    int delivered = 0;
};

void BM_FrameHandOverAndRunRule(benchmark::State& state) {
    ServiceBench bench;
    keldra::test::activate(*bench.manager, 1, keldra::test::oneMapCollection("object", true));
    keldra::test::activate(*bench.manager, 2, keldra::test::oneMapCollection("room", false), 2);
    ovrix::sdk::ManagedCameraFrame frame =
        keldra::test::greyFrame(Image8(640, 480, nullptr, keldra::FrameColorSpace::Grey), 640);
    bool due = false;
    ovrix::bench::runTimed(state, "frame hand-over", ovrix::bench::Side::Ours, [&] {
        bench.service.newCameraFrameAvailable(frame);
        due = bench.service.shouldRunRecognition();
        benchmark::DoNotOptimize(due);
    });
    if (!due) {
        state.SkipWithError("no pass was due");
    }
}
BENCHMARK(BM_FrameHandOverAndRunRule);

void BM_TrackerAndMaskHandOver(benchmark::State& state) {
    ServiceBench bench;
    std::vector<std::shared_ptr<keldra::TrackerBase>> trackers;
    for (long id = 1; id <= 3; ++id) {
        trackers.push_back(std::make_shared<keldra::test::StubTracker>(id, true, false));
    }
    keldra::SharedTrackingData::get_instance().mask = Image8(640, 480, nullptr, keldra::FrameColorSpace::Grey);
    ovrix::bench::runTimed(state, "tracker hand-over", ovrix::bench::Side::Ours,
                           [&] { bench.service.updateRecognizerService(trackers, true); });
    keldra::SharedTrackingData::get_instance().mask = Image8();
}
BENCHMARK(BM_TrackerAndMaskHandOver);

// A 1280 x 720 RGB plane with rows of 3904 bytes.
keldra::test::PlaneBytes rgbPlane() {
    keldra::test::PlaneBytes plane;
    plane.rowStride = 1280 * 3 + 64;
    plane.bytes.resize(static_cast<std::size_t>(plane.rowStride) * 720);
    for (std::size_t i = 0; i < plane.bytes.size(); ++i) {
        plane.bytes[i] = static_cast<unsigned char>((i * 7 + i / 3901) % 251);
    }
    return plane;
}

void BM_PrepareRecognitionImage(benchmark::State& state) {
#ifdef OVRIX_HAVE_OPENCV
    ServiceBench bench;
    bench.service.hdRecognition = false;
    const keldra::test::PlaneBytes plane = rgbPlane();
    ovrix::sdk::ManagedCameraFrame frame = keldra::test::deliveredFrame(
        {plane}, keldra::test::pinholeMetadata(1280, 720, 1000.0f, 640.0f, 360.0f, ovrix::sdk::ColorSpace::Rgb));
    bench.service.newCameraFrameAvailable(frame);
    const ovrix::bench::OpenCvThreads oneThread(1);
    const cv::Mat rgb(720, 1280, CV_8UC3, const_cast<unsigned char*>(plane.bytes.data()),
                      static_cast<std::size_t>(plane.rowStride));
    cv::Mat grey;
    cv::Mat halved;
    int width = 0;
    runSideBySide(
        state, "OpenCV",
        [&] {
            const keldra::KeyFrame keyFrame = bench.service.createKeyFrameFromCameraFrame();
            width = keyFrame.getLevel(0).image.width;
            benchmark::DoNotOptimize(keyFrame.getLevel(0).image.data);
        },
        [&] {
            cv::cvtColor(rgb, grey, cv::COLOR_RGB2GRAY);
            cv::resize(grey, halved, cv::Size(640, 360), 0, 0, cv::INTER_AREA);
            benchmark::DoNotOptimize(halved.data);
        });
    if (width != 640) {
        state.SkipWithError("the recognition image is not 640 pixels wide");
    }
#else
    ovrix::bench::skipOpenCv(state);
#endif
}
BENCHMARK(BM_PrepareRecognitionImage)->UseManualTime();

// The frame and targets of the passes, made once.
struct PassScene {
    PassScene() {
        keldra::ConfigurationStore::reset();
        OXRandGen::seed(11);
        ovrix::common_code::InitializeFreeImageIfNeeded();
        std::vector<Image8> posters;
        std::vector<std::string> names;
        for (int t = 0; t < kPassTargets; ++t) {
            posters.push_back(keldra::test::blockTexture(320, 240, 200 + static_cast<unsigned>(t)));
            names.push_back("poster" + std::to_string(t));
        }
        posterFrame = keldra::test::frameShowing(posters[0], keldra::test::scenePose());
        onePoster = keldra::test::onDeviceDataset({posters[0]}, {names[0]});
        allPosters = keldra::test::onDeviceDataset(posters, names);

        keldra::test::CollectionContents contents;
        const std::string imageBytes(200, 'j');  // a model's image is decoded only for tracking
        for (int t = 0; t < kPassTargets; ++t) {
            contents.targets.push_back(keldra::test::briskTarget("target" + std::to_string(t), 30,
                                                                 keldra::test::blockTexture(200, 100, 100 + t),
                                                                 {TooN::makeVector(100.0f, 50.0f)}, imageBytes));
        }
        collection = keldra::test::loadedCollection(contents);
        collectionFrame = keldra::test::frameShowing(keldra::test::blockTexture(200, 100, 100), keldra::test::scenePose());
        if (!onePoster || !allPosters || !collection) {
            throw std::runtime_error("the benchmark's datasets were not made");
        }
    }

    Image8 posterFrame;
    Image8 collectionFrame;
    std::shared_ptr<keldra::OXMTClassification> onePoster;
    std::shared_ptr<keldra::OXMTClassification> allPosters;
    std::shared_ptr<keldra::OXC> collection;
};

PassScene& passScene() {
    static PassScene scene;
    return scene;
}

// Argument: 0 one on-device target, 1 twenty on-device targets, 2 a collection of twenty.
void BM_RecognitionPass(benchmark::State& state) {
    PassScene& scene = passScene();
    ServiceBench bench;
    const std::shared_ptr<keldra::DatasetBase> datasets[] = {scene.onePoster, scene.allPosters, scene.collection};
    keldra::test::activate(*bench.manager, 1, datasets[state.range(0)]);
    bench.service.onTargetRecognized = [&bench](const keldra::RecognizerService::DatasetEntry&,
                                                const TooN::SE3<float>&, const keldra::Model2d&) { ++bench.delivered; };
    ovrix::sdk::ManagedCameraFrame frame =
        keldra::test::greyFrame(state.range(0) == 2 ? scene.collectionFrame : scene.posterFrame, 640);
    bench.service.newCameraFrameAvailable(frame);
    ovrix::bench::runTimed(state, "pass " + std::to_string(state.range(0)), ovrix::bench::Side::Ours,
                           [&] { bench.service.recognize(); });
    const int passes = static_cast<int>(state.iterations()) + 3;
    state.counters["found/pass"] = static_cast<double>(bench.delivered) / passes;
    state.SetLabel(state.range(0) == 0 ? "1 on-device target"
                                       : (state.range(0) == 1 ? "20 on-device targets" : "20-target collection"));
}
BENCHMARK(BM_RecognitionPass)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace
