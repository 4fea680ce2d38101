// The cloud recognition request's JPEG of a 640x480 camera frame, downscaled to 320x240 and at
// full size: grey from the luma of a two-plane YUV frame, colour from a three-plane YUV frame
// and from a packed red-green-blue frame. OpenCV's resize + imencode of the same grey or colour
// image (JPEG quality 75, the image library's default that the converter uses; OpenCV's own
// default would be 95), after its own YUV conversion for the YUV frame, runs in turns with ours
// ("ours/OpenCV").
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "common/camera/CameraFrameConverter.h"
#include "common/core/FreeImageLifetime.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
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
            const int rowStride = (i == 0 ? kFrameWidth : kFrameWidth / 2) * pixelStrides[i];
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

std::vector<uint8_t> rgb() {
    return ovrix::bench::syntheticImage(kFrameWidth, kFrameHeight, 3);
}

enum class Source { Grey, Yuv, Rgb };

const char* nameOf(Source source) {
    return source == Source::Grey ? "grey" : source == Source::Yuv ? "colour" : "rgb";
}

Frame frameOf(Source source) {
    switch (source) {
        case Source::Grey:
            return Frame(ColorSpace::YuvNv21, {luma(), chroma(11)}, {1, 2});
        case Source::Yuv:
            return Frame(ColorSpace::Yuv420, {luma(), chroma(11), chroma(13)}, {1, 2, 2});
        default:
            return Frame(ColorSpace::Rgb, {rgb()}, {3});
    }
}

// Our conversion of one source frame to a JPEG of width x height.
struct OurJpeg {
    OurJpeg(Source source, int width, int height)
        : source(source), frame(frameOf(source)), width(width), height(height) {}

    void operator()() {
        benchmark::DoNotOptimize(source == Source::Yuv
                                     ? converter.convertYUVToRGBJPEGData(frame.frame, size, height, width)
                                     : converter.convertToJPEGData(frame.frame, size, height, width));
    }

    Source source;
    Frame frame;
    int width;
    int height;
    ovrix::common_code::CameraFrameConverter converter;
    long size = 0;
};

// The requested JPEG sizes (benchmark arguments: width, height).
void outputSizes(benchmark::internal::Benchmark* registered) {
    registered->Args({320, 240})->Args({640, 480})->Unit(benchmark::kMicrosecond);
}

template <Source source>
void BM_Jpeg(benchmark::State& state) {
    ovrix::common_code::InitializeFreeImageIfNeeded();
    {
        OurJpeg ours(source, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        runTimed(state, std::string(nameOf(source)) + " " + std::to_string(ours.width), Side::Ours, ours);
        state.counters["bytes"] = static_cast<double>(ours.size);
    }
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}
BENCHMARK_TEMPLATE(BM_Jpeg, Source::Grey)->Name("BM_JpegGrey")->Apply(outputSizes);
BENCHMARK_TEMPLATE(BM_Jpeg, Source::Yuv)->Name("BM_JpegColour")->Apply(outputSizes);
BENCHMARK_TEMPLATE(BM_Jpeg, Source::Rgb)->Name("BM_JpegRgb")->Apply(outputSizes);

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's image of the same frame: the grey luma, the three-plane frame as its I420 (chroma
// rows packed), which it converts to colour on every call as ours does, or the packed colour
// pixels.
cv::Mat openCvFrame(Source source) {
    if (source == Source::Grey) {
        const std::vector<uint8_t> y = luma();
        return cv::Mat(kFrameHeight, kFrameWidth, CV_8UC1, const_cast<uint8_t*>(y.data())).clone();
    }
    if (source == Source::Rgb) {
        const std::vector<uint8_t> pixels = rgb();
        return cv::Mat(kFrameHeight, kFrameWidth, CV_8UC3, const_cast<uint8_t*>(pixels.data())).clone();
    }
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
    return frame;
}

template <Source source>
void BM_OpenCv_Jpeg(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    ovrix::common_code::InitializeFreeImageIfNeeded();
    {
        OurJpeg ours(source, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
        const cv::Mat frame = openCvFrame(source);
        const std::vector<int> quality = {cv::IMWRITE_JPEG_QUALITY, 75};
        cv::Mat converted;
        cv::Mat scaled;
        std::vector<uchar> bytes;
        ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
            const cv::Mat* image = &frame;
            if (source == Source::Yuv) {
                cv::cvtColor(frame, converted, cv::COLOR_YUV2BGR_I420);
                image = &converted;
            }
            if (ours.width != image->cols || ours.height != image->rows) {
                cv::resize(*image, scaled, cv::Size(ours.width, ours.height), 0, 0, cv::INTER_AREA);
                image = &scaled;
            }
            cv::imencode(".jpg", *image, bytes, quality);
            benchmark::DoNotOptimize(bytes.data());
        });
        state.counters["bytes"] = static_cast<double>(ours.size);
        state.counters["OpenCV bytes"] = static_cast<double>(bytes.size());
    }
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
}
BENCHMARK_TEMPLATE(BM_OpenCv_Jpeg, Source::Grey)->Name("BM_OpenCv_JpegGrey")->Apply(outputSizes)->UseManualTime();
BENCHMARK_TEMPLATE(BM_OpenCv_Jpeg, Source::Yuv)->Name("BM_OpenCv_JpegColour")->Apply(outputSizes)->UseManualTime();
BENCHMARK_TEMPLATE(BM_OpenCv_Jpeg, Source::Rgb)->Name("BM_OpenCv_JpegRgb")->Apply(outputSizes)->UseManualTime();

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Jpeg");

#endif

}  // namespace
