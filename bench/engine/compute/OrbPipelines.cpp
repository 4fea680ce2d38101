// The ORB, ORB-HE and hybrid pipelines on one grey frame, as the recogniser, the dataset builder
// and the keyframes run them, and OpenCV's ORB with the same budget and levels. Time per
// iteration is time per frame; "keypoints" is the number found per frame and "kp/ms" keypoints
// per millisecond.
//
// OpenCV's ORB runs in turns with ours on the same frame. The two find different numbers of
// keypoints on a frame (OpenCV's fixed FAST threshold against our adapted ones), so their times
// alone compare different work: "kp/ms ours/OpenCV" compares keypoints per millisecond instead.
//
// Frames: frame 0 is generated, 640x480 (a scene of shaded shapes with the corner statistics of
// a photograph, or with --noise a textured noise image that has corners everywhere), or decoded
// from an image file given as --image=PATH (JPEG or PNG, converted to grey). Frames 1 to 3 are
// photographs of OpenCV's samples (graf1, box, box_in_scene) at their own sizes, when the
// opencv-doc package has installed them.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "common/core/FreeImageLifetime.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/orb/OrbCorners.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/Level.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"
#include <opencv2/core.hpp>
#include <opencv2/features2d.hpp>
#endif

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

using ovrix::bench::kFrameHeight;
using ovrix::bench::kFrameWidth;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

std::string imagePath;
bool noiseImage = false;

constexpr const char* kSampleDirectory = "/usr/share/doc/opencv-doc/examples/data/";
constexpr const char* kFrameNames[] = {"generated", "graf1", "box", "box_in_scene"};

struct Frame {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> pixels;  // grey; empty when the frame could not be made

    keldra::Layer<unsigned char> layer() const {
        return keldra::Layer<unsigned char>(width, height, pixels.data(), keldra::FrameColorSpace::Grey);
    }
};

// The image at `path` in grey; empty when it cannot be read.
Frame decodeFrame(const std::string& path) {
    using keldra::Image;
    ovrix::common_code::InitializeFreeImageIfNeeded();
    Image<unsigned char> loaded;
    Image<unsigned char>::loadFromFile(path, loaded);
    Frame frame;
    if (loaded.width > 0 && loaded.height > 0) {
        Image<unsigned char> grey;
        Image<unsigned char>::convertToGreyscale(loaded, grey);
        frame.width = grey.width;
        frame.height = grey.height;
        for (int y = 0; y < grey.height; ++y) {
            const unsigned char* row = grey.ptr(0, y);
            frame.pixels.insert(frame.pixels.end(), row, row + grey.width);
        }
    }
    ovrix::common_code::DeInitialiseFreeImageIfNeeded();
    return frame;
}

Frame generatedFrame() {
    if (!imagePath.empty()) {
        Frame decoded = decodeFrame(imagePath);
        if (!decoded.pixels.empty()) {
            return decoded;
        }
        std::fprintf(stderr, "cannot read %s; using a generated frame\n", imagePath.c_str());
    }
    return Frame{kFrameWidth, kFrameHeight,
                 noiseImage ? ovrix::bench::texturedImage(kFrameWidth, kFrameHeight)
                            : ovrix::bench::sceneImage(kFrameWidth, kFrameHeight)};
}

// Frame `index` (see above), made once.
const Frame& frame(int index = 0) {
    static std::map<int, Frame> frames;
    const auto found = frames.find(index);
    if (found != frames.end()) {
        return found->second;
    }
    Frame made =
        index == 0 ? generatedFrame() : decodeFrame(std::string(kSampleDirectory) + kFrameNames[index] + ".png");
    return frames.emplace(index, std::move(made)).first->second;
}

// The frame of the benchmark's argument `argument`, or null after skipping the benchmark.
const Frame* frameOrSkip(benchmark::State& state, int argument) {
    const int index = static_cast<int>(state.range(argument));
    const Frame& chosen = frame(index);
    if (chosen.pixels.empty()) {
        state.SkipWithError(
            (std::string(kFrameNames[index]) + ": not found; install opencv-doc for the photographs").c_str());
        return nullptr;
    }
    state.SetLabel(kFrameNames[index]);
    return &chosen;
}

std::vector<keldra::Level> octaveLevels(int count) {
    std::vector<keldra::Level> levels(count);
    for (int i = 1; i < count; ++i) {
        levels[i].subSampling = keldra::SubSampling::Half;
    }
    return levels;
}

void reportKeypoints(benchmark::State& state, std::size_t keypoints) {
    state.counters["keypoints"] = static_cast<double>(keypoints);
    state.counters["frames"] = benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

double keypointsPerMillisecond(std::size_t keypoints, double secondsPerFrame) {
    return secondsPerFrame > 0.0 ? static_cast<double>(keypoints) / (secondsPerFrame * 1000.0) : 0.0;
}

// The recogniser's call on one frame: four octaves, budget `budget`, radii 4, 4, 2, 2, adapted
// thresholds kept from frame to frame. Each threshold moves one step a frame from 6, so the
// calls before the timing bring them to where a recogniser's settle on a view it keeps seeing:
// 64 steps reach any threshold of the range (one call in the smoke run).
struct OurOrb {
    OurOrb(const Frame& frame, int budget) : image(frame.layer()), budget(budget) {
        const int settling = ovrix::bench::isSmokeRun() ? 1 : 64;
        for (int i = 0; i < settling; ++i) {
            (*this)();
        }
    }

    void operator()() {
        cmp::ComputeEngine::get_instance().orb_recognition(false, image, levels, points, descriptors, radii,
                                                           thresholds, budget, nullptr, nullptr,
                                                           cmp::ComputeEngine::FunctionType::ANY, true, false);
        benchmark::DoNotOptimize(descriptors.data);
    }

    keldra::Layer<unsigned char> image;
    int budget;
    std::vector<keldra::Level> levels = octaveLevels(4);
    std::vector<keldra::InterestPoint> points;
    keldra::Layer<unsigned char> descriptors;
    const std::vector<int> radii = {4, 4, 2, 2};
    std::vector<int> thresholds = {6, 6, 6, 6};
};

// Arguments: budget, frame.
void BM_OrbRecognition(benchmark::State& state) {
    const Frame* chosen = frameOrSkip(state, 1);
    if (chosen == nullptr) {
        return;
    }
    OurOrb ours(*chosen, static_cast<int>(state.range(0)));
    runTimed(state, "orb", Side::Ours, ours);
    reportKeypoints(state, ours.points.size());
    state.counters["threshold 0"] = ours.thresholds[0];
    state.counters["kp/ms"] =
        keypointsPerMillisecond(ours.points.size(), ovrix::bench::timesPerIteration()[{"orb", Side::Ours}]);
}
BENCHMARK(BM_OrbRecognition)
    ->ArgsProduct({{512, 1024}, {0, 1, 2, 3}})
    ->ArgNames({"budget", "frame"})
    ->Unit(benchmark::kMillisecond);

// The dataset builder's call: seven three-quarter levels, radius 4, budget 1024; with and without
// the six vertical strips.
void BM_OrbRecognitionHE(benchmark::State& state) {
    cmp::ComputeEngine& engine = cmp::ComputeEngine::get_instance();
    keldra::Layer<unsigned char> image = frame().layer();
    std::vector<keldra::Level> levels(7);
    std::vector<keldra::InterestPoint> points;
    keldra::Layer<unsigned char> descriptors;
    const std::vector<int> radii(7, 4);
    const bool strips = state.range(0) != 0;
    runTimed(state, strips ? "he strips" : "he", Side::Ours, [&] {
        engine.orb_recognition_HE(strips, image, levels, points, descriptors, radii, 1024, nullptr, nullptr,
                                  cmp::ComputeEngine::FunctionType::ANY);
        benchmark::DoNotOptimize(descriptors.data);
    });
    reportKeypoints(state, points.size());
}
BENCHMARK(BM_OrbRecognitionHE)->ArgName("strips")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// A keyframe's hybrid computation: four octaves, radii 4, 4, 2, 2, budget 1024, gradients.
void BM_Hybrid(benchmark::State& state) {
    cmp::ComputeEngine& engine = cmp::ComputeEngine::get_instance();
    keldra::Layer<unsigned char> image = frame().layer();
    std::vector<keldra::Level> levels = octaveLevels(4);
    std::vector<keldra::InterestPoint> points;
    keldra::Layer<unsigned char> descriptors;
    cmp::ComputeEngine::GradientPairs gradients;
    const std::vector<int> radii = {4, 4, 2, 2};
    runTimed(state, "hybrid", Side::Ours, [&] {
        engine.hybrid(image, levels, points, descriptors, radii, 1024, gradients, nullptr, nullptr, true, false);
        benchmark::DoNotOptimize(descriptors.data);
    });
    reportKeypoints(state, points.size());
}
BENCHMARK(BM_Hybrid)->Unit(benchmark::kMillisecond);

// FAST alone on the raw frame at threshold 20, into kept storage.
struct OurFast {
    void operator()() {
        found = cmp::orb_fast(image.pixels.data(), corners.data(), 20, image.width, image.height, 0, 0, 0, 0, nullptr,
                              false, corners.size() / 2);
        benchmark::DoNotOptimize(corners.data());
    }

    const Frame& image = frame();
    std::vector<unsigned short> corners = std::vector<unsigned short>(image.pixels.size());
    int found = 0;
};

void BM_OrbFast(benchmark::State& state) {
    OurFast ours;
    runTimed(state, "fast", Side::Ours, ours);
    state.counters["corners"] = ours.found;
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ours.image.pixels.size()));
}
BENCHMARK(BM_OrbFast);

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's ORB with the recogniser's budget and levels: four octaves (scale factor 2), FAST at
// its default threshold 20 with Harris scoring, on one thread as ours. Arguments: budget, frame.
void BM_OpenCv_Orb(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    const Frame* chosen = frameOrSkip(state, 1);
    if (chosen == nullptr) {
        return;
    }
    const int budget = static_cast<int>(state.range(0));
    OurOrb ours(*chosen, budget);
    const cv::Mat image(chosen->height, chosen->width, CV_8UC1, const_cast<unsigned char*>(chosen->pixels.data()));
    cv::Ptr<cv::ORB> orb = cv::ORB::create(budget, 2.0f, 4);
    std::vector<cv::KeyPoint> keypoints;
    cv::Mat descriptors;
    const ovrix::bench::SideBySideTimes times = ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
        orb->detectAndCompute(image, cv::noArray(), keypoints, descriptors);
        benchmark::DoNotOptimize(descriptors.data);
    });
    // Different keypoint counts: the ratio of the times alone would compare different work.
    state.counters.erase("ours/OpenCV");
    reportKeypoints(state, ours.points.size());
    state.counters["OpenCV keypoints"] = static_cast<double>(keypoints.size());
    const double oursRate = keypointsPerMillisecond(ours.points.size(), times.ours);
    const double theirRate = keypointsPerMillisecond(keypoints.size(), times.theirs);
    state.counters["kp/ms"] = oursRate;
    state.counters["OpenCV kp/ms"] = theirRate;
    if (theirRate > 0.0) {
        state.counters["kp/ms ours/OpenCV"] = oursRate / theirRate;
    }
}
BENCHMARK(BM_OpenCv_Orb)
    ->ArgsProduct({{512, 1024}, {0, 1, 2, 3}})
    ->ArgNames({"budget", "frame"})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// OpenCV's FAST alone on the raw frame at threshold 20, without suppression, as BM_OrbFast.
void BM_OpenCv_Fast(benchmark::State& state) {
    const ovrix::bench::OpenCvThreads oneThread(1);
    OurFast ours;
    const cv::Mat image(ours.image.height, ours.image.width, CV_8UC1,
                        const_cast<unsigned char*>(ours.image.pixels.data()));
    std::vector<cv::KeyPoint> keypoints;
    ovrix::bench::runSideBySide(state, "OpenCV", ours, [&] {
        cv::FAST(image, keypoints, 20, false, cv::FastFeatureDetector::TYPE_9_16);
        benchmark::DoNotOptimize(keypoints.data());
    });
    state.counters["corners"] = ours.found;
    state.counters["OpenCV corners"] = static_cast<double>(keypoints.size());
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(ours.image.pixels.size()));
}
BENCHMARK(BM_OpenCv_Fast)->UseManualTime();

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_Orb");

#endif

}  // namespace

// The main of the whole folder's program (bench_engine_compute): the other benchmarks ignore
// the two options.
int main(int argc, char** argv) {
    // Takes --image=PATH and --noise out of the arguments before the benchmark library reads them.
    std::vector<char*> rest;
    const std::string option = "--image=";
    for (int i = 0; i < argc; ++i) {
        if (i > 0 && std::strncmp(argv[i], option.c_str(), option.size()) == 0) {
            imagePath = argv[i] + option.size();
        } else if (i > 0 && std::strcmp(argv[i], "--noise") == 0) {
            noiseImage = true;
        } else {
            rest.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(rest.size());
    benchmark::Initialize(&count, rest.data());
    if (benchmark::ReportUnrecognizedArguments(count, rest.data())) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
