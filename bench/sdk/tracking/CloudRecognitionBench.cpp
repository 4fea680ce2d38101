// The cloud recognition service's share of the camera thread. Every delivery reaches it: with
// no recognition asked for, it looks at the frames and leaves (the steady state of an app that
// recognizes now and then). A delivery that serves a request encodes the frame as the request's
// JPEG and builds the request around it; that work is timed here on its own, without the
// network. Reports time and heap allocations per delivery or request as "allocs/iter". OpenCV's
// JPEG encoding of the same frame runs beside the converter in bench_common_camera.
#include "bench/support/AllocationCounter.h"
#include "bench/support/ScratchSdk.h"
#include "bench/support/SyntheticImage.h"
#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFrameConverter.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/core/FreeImageLifetime.h"
#include "sdk/tracking/cloud/CloudRecognitionProtocol.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceInternal.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using namespace ovrix::sdk;
using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::universal_sdk::CloudRecognitionServiceInternal;

// A delivered grey camera frame over a generated image.
struct CloudBenchFrame {
    std::vector<uint8_t> pixels = ovrix::bench::sceneImage(kFrameWidth, kFrameHeight);
    ManagedCameraFrame frame{CameraFrame(
        1, 0,
        ColorCameraFrameMetadata(60.0f, Size<int>{kFrameWidth, kFrameHeight}, CameraPosition::Back,
                                 ColorSpace::Grayscale, 0),
        {CameraFramePlane(pixels.data(), static_cast<unsigned>(pixels.size()), 1, kFrameWidth)})};
};

void BM_CloudDeliveryWithoutRequest(benchmark::State& state) {
    ovrix::bench::ScratchSdk scratch;
    if (!scratch.isReady()) {
        state.SkipWithError("no temporary directory");
        return;
    }
    // No server: nothing is asked for, so nothing is sent.
    CloudRecognitionServiceInternal service(scratch.sdk(), "token", "group", "collection", "", nullptr);
    CloudBenchFrame delivered;
    std::vector<ManagedCameraFrame> frames{delivered.frame};
    service.newCameraFramesAvailable(frames);
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            service.newCameraFramesAvailable(frames);
        }
    }
}
BENCHMARK(BM_CloudDeliveryWithoutRequest);

void BM_CloudRecognitionRequest(benchmark::State& state) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    {
        CloudBenchFrame delivered;
        delivered.frame.addRequestor();
        ovrix::common_code::CameraFrameConverter converter;
        const int height = ovrix::universal_sdk::cloudRecognitionImageHeight({kFrameWidth, kFrameHeight});
        auto headers = std::make_shared<ovrix::common_code::NetworkRequest::HeaderFields>(
            ovrix::universal_sdk::createRecognitionHeaders("token", "{}"));
        const ovrix::universal_sdk::CloudRequestSettings settings;
        const auto request = [&] {
            long length = 0;
            const uint8_t* jpeg = converter.convertToJPEGData(delivered.frame, length, height,
                                                              ovrix::universal_sdk::kCloudRecognitionImageWidth);
            benchmark::DoNotOptimize(ovrix::universal_sdk::createRecognitionRequest(
                "https://reco.example.com/v4/g/group/i/collection/recognition?response=v2", headers,
                std::vector<unsigned char>(jpeg, jpeg + length), settings));
        };
        request();  // The first call sizes the converter's buffers.
        {
            const ovrix::bench::AllocationsPerIteration allocations(state);
            for (auto _ : state) {
                request();
            }
        }
    }
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}
BENCHMARK(BM_CloudRecognitionRequest)->Unit(benchmark::kMicrosecond);

}  // namespace
