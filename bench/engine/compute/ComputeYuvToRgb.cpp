// YUV 4:2:0 to RGB conversion of a camera frame beside OpenCV's conversion of the same frame,
// call for call in one benchmark, at 640 x 480 and 1920 x 1080:
// - two planes against OpenCV's NV12 (the same layout: interleaved chroma, Cb first) and against
//   its NV21 (Cr first; the same work with the bytes of each pair swapped);
// - three planes against OpenCV's I420, whose chroma rows are packed where ours hold a sample
//   every second byte.
// The planes are the same synthetic frame for both; OpenCV runs on one thread, as ours does.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/compute/kernels/YuvToRgb.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <cstring>
#include <vector>

namespace {

using ovrix::bench::runTimed;
using ovrix::bench::Side;

enum class Layout { Nv12, Nv21, I420 };

// A frame's planes in both forms: ours (luma, interleaved chroma or Cb and Cr every second
// byte) and OpenCV's (one image of 1.5 x height rows).
struct YuvFrame {
    YuvFrame(int w, int h, Layout layout) : width(w), height(h) {
        const std::size_t lumaBytes = static_cast<std::size_t>(w) * h;
        luma = ovrix::bench::syntheticImage(w, h);
        // Interleaved chroma rows, Cb first; the three-plane layout takes the same samples.
        chroma = ovrix::bench::syntheticImage(w, h / 2, 1, 11);
        cb.assign(chroma.size(), 0);
        cr.assign(chroma.size(), 0);
        for (std::size_t i = 0; i + 1 < chroma.size(); i += 2) {
            cb[i] = chroma[i];
            cr[i] = chroma[i + 1];
        }
        rgb.assign(3 * lumaBytes, 0);
#ifdef OVRIX_HAVE_OPENCV
        openCvFrame.create(h * 3 / 2, w, CV_8UC1);
        std::memcpy(openCvFrame.data, luma.data(), lumaBytes);
        unsigned char* after = openCvFrame.data + lumaBytes;
        const std::size_t quarter = lumaBytes / 4;
        for (std::size_t i = 0; i < quarter; ++i) {
            const unsigned char u = chroma[2 * i];
            const unsigned char v = chroma[2 * i + 1];
            if (layout == Layout::I420) {
                after[i] = u;
                after[quarter + i] = v;
            } else {
                after[2 * i] = layout == Layout::Nv12 ? u : v;
                after[2 * i + 1] = layout == Layout::Nv12 ? v : u;
            }
        }
        openCvRgb.create(h, w, CV_8UC3);
#else
        static_cast<void>(layout);
#endif
    }

    void convert(Layout layout) {
        if (layout == Layout::I420) {
            cmp::yuv_420_to_rgb(rgb.data(), luma.data(), cb.data(), cr.data(), width, height);
        } else {
            cmp::yuv_nv21_to_rgb(rgb.data(), luma.data(), chroma.data(), width, height);
        }
        benchmark::DoNotOptimize(rgb.data());
        benchmark::ClobberMemory();
    }

    int width;
    int height;
    std::vector<unsigned char> luma;
    std::vector<unsigned char> chroma;
    std::vector<unsigned char> cb;
    std::vector<unsigned char> cr;
    std::vector<unsigned char> rgb;
#ifdef OVRIX_HAVE_OPENCV
    cv::Mat openCvFrame;
    cv::Mat openCvRgb;
#endif
};

constexpr const char* kLayoutNames[] = {"NV12", "NV21", "I420"};

// Arguments: layout (0 NV12, 1 NV21, 2 I420), width, height.
void BM_YuvToRgb(benchmark::State& state) {
    const auto layout = static_cast<Layout>(state.range(0));
    YuvFrame frame(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)), layout);
    state.SetLabel(kLayoutNames[state.range(0)]);
#ifdef OVRIX_HAVE_OPENCV
    const ovrix::bench::OpenCvThreads oneThread(1);
    const int codes[] = {cv::COLOR_YUV2RGB_NV12, cv::COLOR_YUV2RGB_NV21, cv::COLOR_YUV2RGB_I420};
    const int code = codes[state.range(0)];
    ovrix::bench::runSideBySide(state, "OpenCV", [&] { frame.convert(layout); }, [&] {
        cv::cvtColor(frame.openCvFrame, frame.openCvRgb, code);
        benchmark::DoNotOptimize(frame.openCvRgb.data);
        benchmark::ClobberMemory();
    });
#else
    runTimed(state, kLayoutNames[state.range(0)], Side::Ours, [&] { frame.convert(layout); });
#endif
    state.SetItemsProcessed(state.iterations() * state.range(1) * state.range(2));
}
BENCHMARK(BM_YuvToRgb)
    ->ArgNames({"layout", "width", "height"})
    ->ArgsProduct({{0, 1, 2}, {640}, {480}})
    ->ArgsProduct({{0, 1, 2}, {1920}, {1080}})
#ifdef OVRIX_HAVE_OPENCV
    ->UseManualTime()
#endif
    ->Unit(benchmark::kMicrosecond);

}  // namespace
