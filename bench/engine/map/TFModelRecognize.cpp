// One recognition of the object keypoint model on a 640 x 480 keyframe image around a network
// stand-in that gives fixed keypoints (the network's own time is XnnpackInference's): the
// image centred into the input as floats, then the pose from 9 keypoints by one EPnP sample.
// Inputs of 640 x 480 (the image as it is) and 224 x 224 (cropped), and a 1280 x 960 image
// that is first scaled to the camera's size. OpenCV's padding, float conversion and EPnP for
// the same work beside ours. Once warm a recognition on an image of the camera's size
// allocates nothing; the scaled case counts the image scaler's allocations.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/map/TFModel.h"
#include "tests/engine/map/support/FakeInferenceRunner.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using keldra::test::FakeInferenceRunner;
using keldra::test::floatTensor;
using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr float kFocal = 520.0f;
constexpr float kCx = 331.5f;
constexpr float kCy = 236.25f;

struct KeypointScene {
    std::vector<TooN::Vector<3, float>> object;
    std::vector<TooN::Vector<2, float>> pixels;
};

// Nine keypoints in a box 6 units in front of the camera, and their pixels.
KeypointScene makeScene() {
    std::mt19937 random(5);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.2f, -0.3f, 0.1f)),
                                TooN::makeVector(0.1f, -0.2f, 6.0f));
    KeypointScene scene;
    for (int i = 0; i < 9; ++i) {
        const TooN::Vector<3, float> point = keldra::test::drawnVector({unit(random), unit(random), unit(random)});
        const TooN::Vector<3, float> c = pose * point;
        scene.object.push_back(point);
        scene.pixels.push_back(TooN::makeVector(kFocal * c[0] / c[2] + kCx, kFocal * c[1] / c[2] + kCy));
    }
    return scene;
}

std::string label(int inputWidth, int inputHeight, int imageWidth) {
    return std::to_string(inputWidth) + "x" + std::to_string(inputHeight) + "/" + std::to_string(imageWidth);
}

// Arguments: input width, input height, colour image width (its height is three quarters).
void BM_Recognize(benchmark::State& state) {
    const int inputWidth = static_cast<int>(state.range(0));
    const int inputHeight = static_cast<int>(state.range(1));
    const int imageWidth = static_cast<int>(state.range(2));
    const KeypointScene scene = makeScene();
    auto runner = std::make_unique<FakeInferenceRunner>(
        std::vector<keldra::TensorDesc>{floatTensor({1, inputHeight, inputWidth, 3})},
        std::vector<keldra::TensorDesc>{floatTensor({1, 1, 9, 2}), floatTensor({1, 1, 9, 4})});
    runner->keepLastInput = false;
    for (int i = 0; i < 9; ++i) {
        runner->output(0)[2 * i] = scene.pixels[i][0] + static_cast<float>((inputWidth - kFrameWidth) / 2);
        runner->output(0)[2 * i + 1] = scene.pixels[i][1] + static_cast<float>((inputHeight - kFrameHeight) / 2);
    }
    keldra::TFModel model;
    model.objectInfo.keyPoints3d = scene.object;
    if (!model.setupModel(std::move(runner))) {
        state.SkipWithError("set-up refused");
        return;
    }
    keldra::CameraModel_<float> camera;
    camera.setupCameraWithParams(kFrameWidth, kFrameHeight, {kFocal, kFocal, kCx, kCy}, keldra::DistortionMode(0));
    const int imageHeight = imageWidth * 3 / 4;
    const std::vector<unsigned char> pixels = ovrix::bench::syntheticImage(imageWidth, imageHeight, 3);
    const keldra::Image<unsigned char> image(imageWidth, imageHeight, pixels.data(), keldra::FrameColorSpace::RGB);
    bool found = false;
    runTimed(state, label(inputWidth, inputHeight, imageWidth), Side::Ours, [&] {
        keldra::MLResult result;
        model.recognize(image, camera, result);
        found = result.found;
    });
    state.counters["found"] = found ? 1.0 : 0.0;
}
BENCHMARK(BM_Recognize)
    ->Args({640, 480, 640})
    ->Args({224, 224, 640})
    ->Args({640, 480, 1280})
    ->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

// The same steps: the image scaled to the camera's size when it has another, centred into the
// input (padded with zeros or cropped), converted to floats / 255, and EPnP on the 9 keypoints.
void BM_OpenCv_Recognize(benchmark::State& state) {
    const int inputWidth = static_cast<int>(state.range(0));
    const int inputHeight = static_cast<int>(state.range(1));
    const int imageWidth = static_cast<int>(state.range(2));
    const KeypointScene scene = makeScene();
    std::vector<cv::Point3f> object;
    std::vector<cv::Point2f> pixels;
    for (int i = 0; i < 9; ++i) {
        object.emplace_back(scene.object[i][0], scene.object[i][1], scene.object[i][2]);
        pixels.emplace_back(scene.pixels[i][0], scene.pixels[i][1]);
    }
    const cv::Matx33d K{kFocal, 0, kCx, 0, kFocal, kCy, 0, 0, 1};
    const int imageHeight = imageWidth * 3 / 4;
    std::vector<unsigned char> bytes = ovrix::bench::syntheticImage(imageWidth, imageHeight, 3);
    const cv::Mat image(imageHeight, imageWidth, CV_8UC3, bytes.data());
    cv::Mat scaled;
    cv::Mat centred;
    cv::Mat input;
    runTimed(state, label(inputWidth, inputHeight, imageWidth), Side::OpenCv, [&] {
        const cv::Mat* source = &image;
        if (imageWidth != kFrameWidth) {
            cv::resize(image, scaled, cv::Size(kFrameWidth, kFrameHeight), 0, 0, cv::INTER_LINEAR);
            source = &scaled;
        }
        const int padX = (inputWidth - kFrameWidth) / 2;
        const int padY = (inputHeight - kFrameHeight) / 2;
        const cv::Rect kept(std::max(-padX, 0), std::max(-padY, 0), std::min(kFrameWidth, inputWidth),
                            std::min(kFrameHeight, inputHeight));
        cv::copyMakeBorder((*source)(kept), centred, std::max(padY, 0), inputHeight - kept.height - std::max(padY, 0),
                           std::max(padX, 0), inputWidth - kept.width - std::max(padX, 0), cv::BORDER_CONSTANT,
                           cv::Scalar::all(0));
        centred.convertTo(input, CV_32FC3, 1.0 / 255.0);
        cv::Mat rvec;
        cv::Mat tvec;
        cv::solvePnP(object, pixels, K, cv::noArray(), rvec, tvec, false, cv::SOLVEPNP_EPNP);
        benchmark::DoNotOptimize(tvec.data);
        benchmark::DoNotOptimize(input.data);
    });
}
BENCHMARK(BM_OpenCv_Recognize)
    ->Args({640, 480, 640})
    ->Args({224, 224, 640})
    ->Args({640, 480, 1280})
    ->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Recognize");

#endif

}  // namespace
