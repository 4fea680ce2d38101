// One evaluation of the template optimiser's photometric system per frame, at the patch
// tracker's template levels (160 x 120 and 80 x 60, from a 640 x 480 target) against a
// 320 x 240 frame level, under global and per-pixel normalisation; and its warp beside OpenCV's
// perspective warp. One frame's whole alignment (optimizeWithModel) of a 256 x 192 target's
// template levels 0 and 1 against level 1 of a 640 x 480 keyframe, beside OpenCV's
// enhanced-correlation alignment of a homography; and both alignments from seeded starts 4, 8
// and 15 pixels off, on the smooth target and on a crop of a photograph.
#include "bench/support/Comparison.h"
#include "engine/image_tracking/SBImage.h"
#include "engine/image_tracking/TemplateOptimizer.h"
#include "tests/engine/image_tracking/support/KeyFrameScene.h"
#include "tests/engine/image_tracking/support/Photograph.h"
#include "tests/engine/image_tracking/support/SeededAlignment.h"
#include "tests/engine/image_tracking/support/TemplateScene.h"

#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include "bench/support/OpenCvThreads.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <opencv2/video/tracking.hpp>
#endif

#include <algorithm>
#include <string>
#include <vector>

namespace {

using keldra::Image;
using keldra::TemplateOptimizer;
using ovrix::bench::runSideBySide;
using ovrix::bench::runTimed;
using ovrix::bench::Side;

constexpr int kFrameWidth = 320;
constexpr int kFrameHeight = 240;

// A 640 x 480 target seen tilted by the frame; the optimiser sits a little off the true pose,
// as it does at the start of a frame.
struct Scene {
    Scene() {
        const Image<unsigned char> target = keldra::test::patternImage(
            640, 480, [](float x, float y) { return keldra::test::smoothPattern(x / 4.0f, y / 4.0f); });
        optimizer.templateImage = keldra::SBImage(target, Image<unsigned char>(), 3);
        camera.setupCameraWithParams(kFrameWidth, kFrameHeight, {300.0f, 300.0f, 160.0f, 120.0f},
                                     keldra::DistortionMode::None);
        const TooN::SO3<float> rotation(TooN::makeVector(0.35f, -0.25f, 0.1f));
        const TooN::SE3<float> truth(rotation, TooN::makeVector(0.05f, -0.03f, 1.6f) -
                                                   rotation * TooN::makeVector(0.0f, 0.0f, 1.0f));
        optimizer.setUpPlaneGeometry(160, 120, camera);
        frame = keldra::test::renderFrame(kFrameWidth, kFrameHeight,
                                          keldra::test::templateToFrame(camera, truth, optimizer.planeFromTemplate),
                                          160, 120, keldra::test::smoothPattern, 90);
        optimizer.pose = truth * TooN::SE3<float>(TooN::makeVector(0.01f, -0.01f, 0.02f, 0.01f, 0.02f, -0.01f));
        optimizer.config.estimatorType = keldra::EstimatorType::Tukey;
        optimizer.config.sigmaFactor = 1.0f;
    }

    // Level `level` of the target, with photometric maps of its size or without any.
    void useLevel(int level, bool maps) {
        const Image<unsigned char>& templ =
            optimizer.templateImage.imagePyramid.levels[static_cast<std::size_t>(level)];
        optimizer.setUpPlaneGeometry(templ.width, templ.height, camera);
        optimizer.reset();
        if (maps) {
            const auto map = [&](float value) {
                Image<float> image(templ.width, templ.height, nullptr, keldra::FrameColorSpace::Grey);
                std::fill_n(image.data, static_cast<std::size_t>(templ.width) * templ.height, value);
                return image;
            };
            optimizer.imageMeanMap = map(128.0f);
            optimizer.templateMeanMap = map(128.0f);
            optimizer.imageScaleMap = map(1.0f / 40.0f);
            optimizer.templateScaleMap = map(1.0f / 40.0f);
        }
    }

    keldra::CameraModel_<float> camera;
    TemplateOptimizer optimizer;
    Image<unsigned char> frame;
};

std::string labelOf(const benchmark::State& state) {
    return std::to_string(state.range(0)) + "/" + std::to_string(state.range(1));
}

// Arguments: template level (0: 160 x 120, 1: 80 x 60), 1 for per-pixel photometric maps.
void BM_GetSystem(benchmark::State& state) {
    Scene scene;
    const int level = static_cast<int>(state.range(0));
    scene.useLevel(level, state.range(1) != 0);
    const keldra::SBImage& target = scene.optimizer.templateImage;
    const std::size_t index = static_cast<std::size_t>(level);
    keldra::test::RunBuffers buffers(target.imagePyramid.levels[index].width, target.imagePyramid.levels[index].height);
    float cost = 0.0f;
    TemplateOptimizer::Vector6 b;
    TemplateOptimizer::Matrix6 H;
    bool made = true;
    runTimed(state, "system " + labelOf(state), Side::Ours, [&] {
        made = scene.optimizer.getSystem(scene.camera, scene.frame, target.imagePyramid.levels[index],
                                         target.gradients[index], target.maskPyramid.levels[index],
                                         target.inverseVariances[index], buffers.residuals, buffers.jacobians,
                                         buffers.weighted, cost, b, H) &&
               made;
        benchmark::DoNotOptimize(cost);
    });
    if (!made) {
        state.SkipWithError("the scene made no system");
    }
    state.counters["residuals"] = buffers.validCount();
}
BENCHMARK(BM_GetSystem)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// The warp alone, as OpenCV's counterpart does it, with the global normalisation's median and
// quartiles (0) or without (1). Arguments: template level, maps.
void BM_WarpOpt(benchmark::State& state) {
    Scene scene;
    const std::size_t level = static_cast<std::size_t>(state.range(0));
    scene.useLevel(static_cast<int>(level), state.range(1) != 0);
    const keldra::SBImage& target = scene.optimizer.templateImage;
    const Image<unsigned char>& templ = target.imagePyramid.levels[level];
    Image<float> warped(templ.width, templ.height, nullptr, keldra::FrameColorSpace::Grey);
    const keldra::PlanarMatrix homography =
        keldra::test::templateToFrame(scene.camera, scene.optimizer.pose, scene.optimizer.planeFromTemplate);
    runTimed(state, "warp " + labelOf(state), Side::Ours, [&] {
        scene.optimizer.warpOpt(warped, scene.frame, templ, target.maskPyramid.levels[level], homography,
                                target.sourceWidth);
        benchmark::DoNotOptimize(warped.data);
    });
}
BENCHMARK(BM_WarpOpt)->Args({0, 0})->Args({0, 1})->Args({1, 0})->Args({1, 1})->Unit(benchmark::kMicrosecond);

// The tilted target in level 1 of the keyframe, and the optimiser with the patch tracker's
// settings and its own template of the target. Every frame starts 12 pixels off at the corners
// and finds the maps the previous frame's verification left, as a tracker's frames do.
struct AlignmentScene {
    AlignmentScene()
        : scene(keldra::test::tiltedTargetPose()), start(keldra::test::twelvePixelsOff(scene.truth)),
          camera(keldra::test::levelCamera(scene.keyFrame->cameraModel, 1)) {
        optimizer.initialize(scene.model, start, false);
        optimizer.config = keldra::test::trackerConfig();
    }

    bool alignFrame(int level) {
        pose = start;
        return optimizer.optimizeWithModel(scene.keyFrame, optimizer.templateImage, pose, level, 1);
    }

    // How far the corners of template level `level` lie from their true place through `toFrame`.
    float cornerError(const keldra::PlanarMatrix& toFrame, int level) const {
        const Image<unsigned char>& templ =
            optimizer.templateImage.imagePyramid.levels[static_cast<std::size_t>(level)];
        return keldra::test::farthestApart(
            keldra::test::cornersThrough(toFrame, templ.width, templ.height),
            keldra::test::cornersAt(camera, scene.truth, templ.width, templ.height));
    }

    keldra::PlanarMatrix toFrame(const TooN::SE3<float>& at, int level) const {
        const Image<unsigned char>& templ =
            optimizer.templateImage.imagePyramid.levels[static_cast<std::size_t>(level)];
        return keldra::test::templateToFrame(camera, at, keldra::test::planeFromTemplateOf(templ.width, templ.height));
    }

    keldra::test::TargetScene scene;
    TooN::SE3<float> start;
    keldra::CameraModel_<float> camera;
    TemplateOptimizer optimizer;
    TooN::SE3<float> pose;
};

// Argument: template level (0: 256 x 192, 1: 128 x 96). Counter "px": the farthest corner from
// its true place after the frame.
void BM_OptimizeWithModel(benchmark::State& state) {
    AlignmentScene scene;
    const int level = static_cast<int>(state.range(0));
    bool verified = true;
    runTimed(state, "alignment " + std::to_string(level), Side::Ours,
             [&] { verified = scene.alignFrame(level) && verified; });
    if (!verified) {
        state.SkipWithError("a frame failed its verification");
    }
    state.counters["px"] = scene.cornerError(scene.toFrame(scene.pose, level), level);
}
BENCHMARK(BM_OptimizeWithModel)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

#ifdef OVRIX_HAVE_OPENCV

// OpenCV's bilinear perspective warp of the frame (as floats) onto the template grid.
void BM_OpenCv_WarpPerspective(benchmark::State& state) {
    Scene scene;
    const std::size_t level = static_cast<std::size_t>(state.range(0));
    scene.useLevel(static_cast<int>(level), false);
    const Image<unsigned char>& templ = scene.optimizer.templateImage.imagePyramid.levels[level];
    const keldra::PlanarMatrix homography =
        keldra::test::templateToFrame(scene.camera, scene.optimizer.pose, scene.optimizer.planeFromTemplate);
    cv::Mat frame;
    cv::Mat(kFrameHeight, kFrameWidth, CV_8U, scene.frame.data).convertTo(frame, CV_32F);
    cv::Matx33d map;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            map(i, j) = homography(i, j);
        }
    }
    cv::Mat warped(templ.height, templ.width, CV_32F);
    runTimed(state, "warp " + labelOf(state), Side::OpenCv, [&] {
        cv::warpPerspective(frame, warped, cv::Mat(map), warped.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                            cv::BORDER_CONSTANT, cv::Scalar(-1.0));
        benchmark::DoNotOptimize(warped.data);
    });
}
BENCHMARK(BM_OpenCv_WarpPerspective)->Args({0, 0})->Args({1, 0})->Unit(benchmark::kMicrosecond);

// Ours and OpenCV's alignment of the same template level with the same frame from the same start
// (up to the half-pixel shift at which ours samples a reduced level), in turns. OpenCV may take
// as many iterations as ours (10) and stops at an update below 1e-4, as ours stops at a step
// below 1e-4; neither blurs the images first. Counters "px" and "OpenCV px": each side's
// farthest corner from its true place.
void BM_OptimizeWithModelBesideOpenCvEcc(benchmark::State& state) {
    AlignmentScene scene;
    const int level = static_cast<int>(state.range(0));
    const Image<unsigned char>& templ = scene.optimizer.templateImage.imagePyramid.levels[static_cast<std::size_t>(level)];
    const Image<unsigned char>& frame = scene.scene.keyFrame.getLevel(1).image;
    const cv::Mat templateMat(templ.height, templ.width, CV_8U, templ.data, static_cast<std::size_t>(templ.stride));
    const cv::Mat frameMat(frame.height, frame.width, CV_8U, frame.data, static_cast<std::size_t>(frame.stride));
    const keldra::PlanarMatrix start = scene.toFrame(scene.start, level);
    cv::Mat startWarp(3, 3, CV_32F);
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            startWarp.at<float>(i, j) = start(i, j) / start(2, 2);
        }
    }
    cv::Mat warp;
    bool aligned = true;
    runSideBySide(
        state, "OpenCV", [&] { scene.alignFrame(level); },
        [&] {
            startWarp.copyTo(warp);
            try {
                cv::findTransformECC(templateMat, frameMat, warp, cv::MOTION_HOMOGRAPHY,
                                     cv::TermCriteria(cv::TermCriteria::COUNT | cv::TermCriteria::EPS, 10, 1e-4),
                                     cv::noArray(), 1);
            } catch (const cv::Exception&) {
                aligned = false;
            }
        });
    if (!aligned) {
        state.SkipWithError("OpenCV gave up");
        return;
    }
    keldra::PlanarMatrix found;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            found(i, j) = warp.at<float>(i, j);
        }
    }
    state.counters["px"] = scene.cornerError(scene.toFrame(scene.pose, level), level);
    state.counters["OpenCV px"] = scene.cornerError(found, level);
}
BENCHMARK(BM_OptimizeWithModelBesideOpenCvEcc)->Arg(0)->Arg(1)->UseManualTime()->Unit(benchmark::kMicrosecond);

// The median of `values`; 0 without any.
float medianOf(std::vector<float> values) {
    if (values.empty()) {
        return 0.0f;
    }
    const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
    std::nth_element(values.begin(), middle, values.end());
    return *middle;
}

// Arguments: the target (0: the smooth pattern, 1: the graffiti photograph's crop that the
// seeded-start test aligns), and how many level pixels off the truth its 24 seeded starts lie.
// The outcome counters come from a fresh optimiser per start, as in the test: "converged" and
// "OpenCV converged" (the share of starts ending within half a pixel of the truth at every
// corner), "px median" and "OpenCV px median" (the median farthest-corner error over the starts
// where both converged), "verified off" (starts ours verified while more than a pixel off). The
// times and allocations are those of one warm optimiser aligning the starts in turn, as a
// tracker's does frame after frame, beside OpenCV from the same starts with the settings whose
// outcome is counted (up to 100 iterations, stop below 1e-6).
void BM_AlignFromSeededStartsBesideOpenCvEcc(benchmark::State& state) {
    constexpr int kStarts = 24;
    constexpr float kConverged = 0.5f;
    const bool photograph = state.range(0) != 0;
    const float pixels = static_cast<float>(state.range(1));
    const Image<unsigned char> crop = photograph ? keldra::test::graffitiTarget() : Image<unsigned char>();
    if (photograph && crop.data == nullptr) {
        state.SkipWithError("graf1.png: not found; install opencv-doc for the photographs");
        return;
    }
    keldra::test::TargetScene scene = photograph ? keldra::test::TargetScene(keldra::test::tiltedTargetPose(), crop)
                                                 : keldra::test::TargetScene(keldra::test::tiltedTargetPose());
    state.SetLabel(std::string(photograph ? "photograph " : "smooth ") + std::to_string(state.range(1)) + " px");
    const std::vector<TooN::SE3<float>> starts = keldra::test::seededStarts(scene, pixels, kStarts);

    int oursConverged = 0;
    int theirsConverged = 0;
    int verifiedOff = 0;
    std::vector<float> oursErrors;
    std::vector<float> theirsErrors;
    for (const keldra::test::SeededRun& run : keldra::test::alignFromStarts(scene, starts)) {
        oursConverged += run.ours < kConverged ? 1 : 0;
        theirsConverged += run.theirs < kConverged ? 1 : 0;
        verifiedOff += run.verified && run.ours > 1.0f ? 1 : 0;
        if (run.ours < kConverged && run.theirs < kConverged) {
            oursErrors.push_back(run.ours);
            theirsErrors.push_back(run.theirs);
        }
    }

    const keldra::CameraModel_<float> camera = keldra::test::levelCamera(scene.keyFrame->cameraModel, scene.level);
    const keldra::PlanarMatrix planeFromTemplate =
        keldra::test::planeFromTemplateOf(keldra::test::kTargetWidth, keldra::test::kTargetHeight);
    TemplateOptimizer optimizer;
    optimizer.initialize(scene.model, starts.front(), false);
    optimizer.config = keldra::test::trackerConfig();
    const Image<unsigned char>& templ = optimizer.templateImage.imagePyramid.levels[0];
    const Image<unsigned char>& frame = scene.keyFrame.getLevel(scene.level).image;
    std::size_t oursNext = 0;
    std::size_t theirsNext = 0;
    TooN::SE3<float> pose;
    const ovrix::bench::OpenCvThreads oneThread(1);
    runSideBySide(
        state, "OpenCV",
        [&] {
            pose = starts[oursNext++ % starts.size()];
            benchmark::DoNotOptimize(optimizer.optimize(scene.keyFrame, pose, 0.0f, 0));
        },
        [&] {
            const TooN::SE3<float>& start = starts[theirsNext++ % starts.size()];
            benchmark::DoNotOptimize(keldra::test::alignWithEcc(
                templ, frame, keldra::test::templateToFrame(camera, start, planeFromTemplate), cv::Mat()));
        });
    state.counters["converged"] = static_cast<double>(oursConverged) / kStarts;
    state.counters["OpenCV converged"] = static_cast<double>(theirsConverged) / kStarts;
    state.counters["px median"] = medianOf(oursErrors);
    state.counters["OpenCV px median"] = medianOf(theirsErrors);
    state.counters["verified off"] = verifiedOff;
}
BENCHMARK(BM_AlignFromSeededStartsBesideOpenCvEcc)
    ->ArgsProduct({{0, 1}, {4, 8, 15}})
    ->Iterations(48)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond);

#else

BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OpenCv_WarpPerspective");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_OptimizeWithModelBesideOpenCvEcc");
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_AlignFromSeededStartsBesideOpenCvEcc");

#endif

}  // namespace
