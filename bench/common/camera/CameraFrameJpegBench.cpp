// The cloud recognition request's JPEG of a 640x480 camera frame: grey from the luma of a
// two-plane YUV frame and colour from a three-plane one, downscaled to 320x240 and at full size,
// beside OpenCV's resize + imencode of the same grey or colour image (JPEG quality 75, the image
// library's default that the converter uses; OpenCV's own default would be 95).
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "common/camera/CameraFrameConverter.h"
#include "common/core/FreeImageLifetime.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cstring>
#include <string>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;
using ovrix::sdk::CameraFrame;
using ovrix::sdk::CameraFramePlane;
using ovrix::sdk::ColorSpace;
using ovrix::sdk::ManagedCameraFrame;

// A delivered camera frame over generated planes, carrying its requested (copied) data as the
// cloud recognition client's frame does.
struct Frame {
    std::vector<std::vector<uint8_t>> planes;
    ManagedCameraFrame frame;

    Frame(ColorSpace colorSpace, std::vector<std::vector<uint8_t>> bytes, std::vector<int> pixelStrides)
        : planes(std::move(bytes)) {
        std::vector<CameraFramePlane> described;
        for (std::size_t i = 0; i < planes.size(); ++i) {
            const int rowStride = i == 0 ? kFrameWidth : kFrameWidth / 2 * pixelStrides[i];
            described.emplace_back(planes[i].data(), static_cast<unsigned>(planes[i].size()), pixelStrides[i],
                                   rowStride);
        }
        frame = ManagedCameraFrame(CameraFrame(1, 0,
                                               ovrix::sdk::ColorCameraFrameMetadata(
                                                   60.0f, ovrix::sdk::Size<int>{kFrameWidth, kFrameHeight},
                                                   ovrix::sdk::CameraPosition::Back, colorSpace, 0),
                                               described));
        frame.addRequestor();
        frame.lockForCopy();
        frame.copyIfNeeded();
        frame.unlockAfterCopy();
    }
};

std::vector<uint8_t> luma() {
    return ovrix::bench::sceneImage(kFrameWidth, kFrameHeight);
}

std::vector<uint8_t> chroma(uint32_t seed) {
    return ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight / 2, 1, seed);
}

// Args: output width, output height.
void BM_JpegGrey(benchmark::State& state) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    Frame frame(ColorSpace::YuvNv21, {luma(), chroma(11)}, {1, 2});
    ovrix::common_code::CameraFrameConverter converter;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    long size = 0;
    runTimed(state, "grey " + std::to_string(width), Side::Ours, [&] {
        benchmark::DoNotOptimize(converter.convertToJPEGData(frame.frame, size, height, width));
    });
    state.counters["bytes"] = static_cast<double>(size);
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}
BENCHMARK(BM_JpegGrey)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

void BM_JpegColour(benchmark::State& state) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    Frame frame(ColorSpace::Yuv420, {luma(), chroma(11), chroma(13)}, {1, 2, 2});
    ovrix::common_code::CameraFrameConverter converter;
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    long size = 0;
    runTimed(state, "colour " + std::to_string(width), Side::Ours, [&] {
        benchmark::DoNotOptimize(converter.convertYUVToRGBJPEGData(frame.frame, size, height, width));
    });
    state.counters["bytes"] = static_cast<double>(size);
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}
BENCHMARK(BM_JpegColour)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

void runOpenCv(benchmark::State& state, const std::string& label, const cv::Mat& image) {
    cv::setNumThreads(1);
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 75};
    cv::Mat scaled;
    std::vector<uchar> bytes;
    runTimed(state, label + " " + std::to_string(width), Side::OpenCv, [&] {
        if (width != image.cols || height != image.rows) {
            cv::resize(image, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
            cv::imencode(".jpg", scaled, bytes, quality);
        } else {
            cv::imencode(".jpg", image, bytes, quality);
        }
        benchmark::DoNotOptimize(bytes.data());
    });
    state.counters["bytes"] = static_cast<double>(bytes.size());
}

void BM_OpenCv_JpegGrey(benchmark::State& state) {
    const std::vector<uint8_t> pixels = luma();
    const cv::Mat image(kFrameHeight, kFrameWidth, CV_8UC1, const_cast<uint8_t*>(pixels.data()));
    runOpenCv(state, "grey", image);
}
BENCHMARK(BM_OpenCv_JpegGrey)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

// The same three-plane frame (as OpenCV's I420, chroma rows packed) converted to colour first.
void BM_OpenCv_JpegColour(benchmark::State& state) {
    cv::setNumThreads(1);
    const std::vector<uint8_t> y = luma();
    cv::Mat frame(kFrameHeight * 3 / 2, kFrameWidth, CV_8UC1);
    std::memcpy(frame.data, y.data(), y.size());
    const std::vector<uint8_t> cb = chroma(11);
    const std::vector<uint8_t> cr = chroma(13);
    uint8_t* planes = frame.data + y.size();
    for (std::size_t i = 0; i < y.size() / 4; ++i) {
        planes[i] = cb[2 * i];
        planes[y.size() / 4 + i] = cr[2 * i];
    }
    const int width = static_cast<int>(state.range(0));
    const int height = static_cast<int>(state.range(1));
    const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 75};
    cv::Mat bgr;
    cv::Mat scaled;
    std::vector<uchar> bytes;
    runTimed(state, "colour " + std::to_string(width), Side::OpenCv, [&] {
        cv::cvtColor(frame, bgr, cv::COLOR_YUV2BGR_I420);
        if (width != bgr.cols || height != bgr.rows) {
            cv::resize(bgr, scaled, cv::Size(width, height), 0, 0, cv::INTER_AREA);
            cv::imencode(".jpg", scaled, bytes, quality);
        } else {
            cv::imencode(".jpg", bgr, bytes, quality);
        }
        benchmark::DoNotOptimize(bytes.data());
    });
    state.counters["bytes"] = static_cast<double>(bytes.size());
}
BENCHMARK(BM_OpenCv_JpegColour)->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Jpeg");

#endif

}  // namespace
