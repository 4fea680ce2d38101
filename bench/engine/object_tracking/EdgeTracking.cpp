// Per-frame work of the object tracker's edge side, each reporting heap allocations per frame
// ("allocs/iter"):
// - edge extraction of a 640 x 480 keyframe (a textured test image's Scharr gradients), beside
//   OpenCV's nearest counterpart, Canny from the same gradients (magnitude, non-maximum
//   suppression and hysteresis; no pooling level);
// - refresh and selection of an edge model of 2,000 points on a box, with a look-up table and
//   with projection alone, the predicted pose moving far enough every frame;
// - the projection of 2,000 edge tracking points.
#include "bench/support/Comparison.h"
#include "bench/support/SyntheticImage.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/KeyFrame.h"
#include "engine/object_tracking/EdgeExtractor.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"
#include "tests/engine/support/DrawnVector.h"

#include <TooN/so3.h>
#include <benchmark/benchmark.h>

#ifdef OVRIX_HAVE_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

using SE3f = TooN::SE3<float>;

constexpr int kModelPoints = 2000;

keldra::KeyFrame texturedKeyFrame() {
    keldra::KeyFrame keyFrame;
    const std::vector<unsigned char> pixels =
        ovrix::bench::texturedImage(ovrix::bench::kFrameWidth, ovrix::bench::kFrameHeight);
    keyFrame.getLevel(0).image = keldra::Image<unsigned char>(ovrix::bench::kFrameWidth, ovrix::bench::kFrameHeight,
                                                              pixels.data(), keldra::FrameColorSpace::Grey);
    keyFrame.preparePyramid(keldra::SubSampling::Half);
    keyFrame.computeGradientImage();
    return keyFrame;
}

void BM_EdgeExtraction(benchmark::State& state) {
    const keldra::KeyFrame keyFrame = texturedKeyFrame();
    keldra::EdgeExtractor extractor(100.0f);
    std::size_t edges = 0;
    const auto ours = [&] {
        const keldra::GradientMatchImage image = extractor.prepareFromKeyFrame(keyFrame);
        benchmark::DoNotOptimize(image.levels.data());
    };
#ifdef OVRIX_HAVE_OPENCV
    const std::pair<keldra::Layer<short>, keldra::Layer<short>>& gradients = keyFrame.getGradientLevel(0);
    const cv::Mat dx(gradients.first.height, gradients.first.width, CV_16SC1, gradients.first.data);
    const cv::Mat dy(gradients.second.height, gradients.second.width, CV_16SC1, gradients.second.data);
    cv::Mat cannyEdges;
    // Our threshold on the magnitude, and the same as Canny's upper one; the lower one at half.
    const auto theirs = [&] { cv::Canny(dx, dy, cannyEdges, 50.0, 100.0, true); };
    ovrix::bench::runSideBySide(state, "OpenCV", ours, theirs);
    state.counters["OpenCV edges"] = static_cast<double>(cv::countNonZero(cannyEdges));
#else
    ovrix::bench::runTimed(state, "extraction", ovrix::bench::Side::Ours, ours);
#endif
    const keldra::GradientMatchImage image = extractor.prepareFromKeyFrame(keyFrame);
    const keldra::Layer<float>& strength = image.levels[0].strength;
    for (int i = 0; i < strength.width * strength.height; ++i) {
        edges += strength.data[i] != 0.0f ? 1u : 0u;
    }
    state.counters["edges"] = static_cast<double>(edges);
}
#ifdef OVRIX_HAVE_OPENCV
BENCHMARK(BM_EdgeExtraction)->UseManualTime()->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(BM_EdgeExtraction)->Unit(benchmark::kMicrosecond);
#endif

// 2,000 points on the faces of a 0.8 x 0.6 x 0.4 box about the model origin, their lines along
// the faces, with seeded scores.
std::shared_ptr<keldra::EdgeModel> boxModel() {
    std::mt19937 random(17);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::uniform_int_distribution<int> face(0, 5);
    const TooN::Vector<3, float> half = TooN::makeVector(0.4f, 0.3f, 0.2f);
    auto model = std::make_shared<keldra::EdgeModel>();
    for (int i = 0; i < kModelPoints; ++i) {
        const int f = face(random);
        const int axis = f / 2;
        TooN::Vector<3, float> position = keldra::test::drawnVector({unit(random) * half[0], unit(random) * half[1],
                                                           unit(random) * half[2]});
        position[axis] = (f % 2 == 0 ? 1.0f : -1.0f) * half[axis];
        TooN::Vector<3, float> direction = TooN::Zeros;
        direction[(axis + 1) % 3] = 0.05f;
        model->lineModel.push_back(keldra::test::edgePoint(position, direction, unit(random)));
    }
    return model;
}

// Two predicted poses far enough apart that every frame needs new visibility.
const SE3f kPoses[2] = {SE3f(TooN::SO3<float>::exp(TooN::makeVector(0.2f, 0.3f, 0.0f)), TooN::makeVector(0.0f, 0.0f, 2.0f)),
                        SE3f(TooN::SO3<float>::exp(TooN::makeVector(-0.1f, 0.5f, 0.1f)), TooN::makeVector(0.1f, 0.0f, 2.2f))};

void refreshAndSelect(benchmark::State& state, keldra::EdgeModel& model) {
    model.init(640, 480, keldra::test::edgeCamera());
    int frame = 0;
    const auto step = [&] {
        const SE3f& pose = kPoses[frame++ % 2];
        model.prepareProjectedLineModel(pose);
        model.refreshProjectedLineModel(pose);
        model.selectEdgeTrackingPoints();
        benchmark::DoNotOptimize(model.selectedEdgeTrackingPoints.size());
    };
    ovrix::bench::runTimed(state, "refresh/" + std::to_string(state.range(0)), ovrix::bench::Side::Ours, step);
    state.counters["selected"] = static_cast<double>(model.selectedEdgeTrackingPoints.size());
}

void BM_EdgeRefreshAndSelection(benchmark::State& state) {
    const std::shared_ptr<keldra::EdgeModel> model = boxModel();
    if (state.range(0) == 1) {
        // A table whose two keys are the two poses, each hiding a seeded third of the points.
        std::mt19937 random(23);
        std::vector<std::pair<SE3f, std::vector<int>>> entries;
        for (const SE3f& pose : kPoses) {
            std::vector<int> flags(kModelPoints);
            for (int& flag : flags) {
                flag = random() % 3 != 0 ? 1 : 0;
            }
            entries.emplace_back(pose, flags);
        }
        model->edgeVisibilityLut = keldra::test::visibilityTable(entries);
    }
    refreshAndSelect(state, *model);
}
// 0: projection alone, 1: look-up table.
BENCHMARK(BM_EdgeRefreshAndSelection)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_EdgePointProjection(benchmark::State& state) {
    const std::shared_ptr<keldra::EdgeModel> model = boxModel();
    const keldra::CameraModel_<float> camera = keldra::test::edgeCamera();
    int visible = 0;
    ovrix::bench::runTimed(state, "edge projection", ovrix::bench::Side::Ours, [&] {
        visible = 0;
        for (const auto& point : model->lineModel) {
            visible += point->projectPoint(kPoses[0], camera) && point->isVisible ? 1 : 0;
        }
        benchmark::DoNotOptimize(visible);
    });
    state.counters["visible"] = visible;
    state.SetItemsProcessed(state.iterations() * kModelPoints);
}
BENCHMARK(BM_EdgePointProjection)->Unit(benchmark::kMicrosecond);

}  // namespace
