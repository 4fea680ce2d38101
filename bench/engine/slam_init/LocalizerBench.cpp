// Relocalisation of one camera frame, as the recognition service runs it for every frame while
// tracking is lost: a map of 2,000 points (random 32-byte descriptors) seen by 50 keyframes in a
// row, each observing every point it sees (about 100,000 observations), and a 640 x 480 frame of
// 500 feature points between them: 400 projections with half a pixel of noise and two flipped
// descriptor bits, 100 that match nothing. Argument 0 searches from the forest matches (the
// keyframe-pose cascade), 1 around a prior pose (closest keyframes, no forest). The localizer is
// warm (its working storage from earlier calls).
//
// "allocs/iter" counts a call's heap allocations: a warm search makes none. Its lists (forest
// matches, candidate keyframes, matched map points, the reference table of the matching against
// observations, the refinements with their inlier points, the EPnP candidate keyframe) are the
// localizer's own and keep their storage; a count above 0 is a list still growing past the
// largest it has held (the first timed calls of a short run).
//
// The pose from matches (EPnP in a-contrario RANSAC, then the robust refinement), on the matches
// of the frame against the observations of six keyframes, and where OpenCV is installed its
// cv::solvePnPRansac (EPnP, at most 50 iterations as ours) followed by cv::solvePnPRefineLM over
// its inliers on the same matches ("ours/OpenCV" on the second).
#include "bench/support/Comparison.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/Localizer.h"
#include "tests/engine/slam_init/support/LocalizerScene.h"

#include <benchmark/benchmark.h>

#if defined(OVRIX_HAVE_OPENCV)
#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#endif

#include <optional>
#include <vector>

namespace {

using keldra::test::LocalizerScene;

struct RelocalisationBenchScene {
    RelocalisationBenchScene() : scene(101) {
        OXRandGen::seed(102);
        scene.addPoints(keldra::test::boxPoints(2000, scene.random));
        for (int k = 0; k < 50; ++k) {
            const float along = static_cast<float>(k) / 49.0f;
            scene.addKeyFrame(keldra::test::poseAt(TooN::makeVector(-1.2f + 2.4f * along, 0.0f, 0.0f),
                                                   TooN::makeVector(0.0f, 0.1f * (along - 0.5f), 0.0f)));
        }
        scene.finish();
        keldra::test::Features seen = scene.featuresSeenFrom(truth, 0.5f);
        seen.resize(std::min<std::size_t>(seen.size(), 400));
        frame = keldra::test::frameWith(keldra::test::joined(seen, scene.distractors(100)));
    }

    LocalizerScene scene;
    TooN::SE3<float> truth =
        keldra::test::poseAt(TooN::makeVector(0.13f, 0.05f, 0.1f), TooN::makeVector(0.02f, -0.03f, 0.01f));
    keldra::KeyFrame frame;
};

// Made once per process: building the map takes far longer than a call it serves, and every
// benchmark below (and every run of one as the iteration count grows) reads the same scene.
RelocalisationBenchScene& relocalisationScene() {
    static RelocalisationBenchScene scene;
    return scene;
}

void BM_Localize(benchmark::State& state) {
    const bool withPrior = state.range(0) == 1;
    RelocalisationBenchScene& source = relocalisationScene();
    keldra::Localizer localizer(false);
    const keldra::ScaledSubImage<unsigned char> noMask{};
    std::optional<TooN::SE3<float>> prior;
    if (withPrior) {
        prior = source.scene.keyFrames[27].getCamFromWorld();
    }
    keldra::Result3D result;
    ovrix::bench::runTimed(state, withPrior ? "localize, prior pose" : "localize, forest", ovrix::bench::Side::Ours,
                           [&] {
                               result = localizer.localize(source.frame, source.scene.collection, noMask, false, prior);
                               benchmark::DoNotOptimize(result);
                           });
    state.counters["valid"] = result.valid ? 1 : 0;
    state.counters["matches"] = result.matches;
}
BENCHMARK(BM_Localize)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The matches the search's pose steps work on: the frame against the observations of the
// keyframe-vote winner and its covisible neighbours.
struct PoseInput {
    explicit PoseInput(keldra::Localizer& localizer) {
        OXRandGen::seed(103);
        const std::vector<keldra::KeyFrame> candidates(source.scene.keyFrames.begin() + 22,
                                                       source.scene.keyFrames.begin() + 28);
        matches = localizer.calculateMatchesWithHistogram(candidates, source.frame->featurePoints, mapPoints,
                                                          source.scene.map());
    }

    RelocalisationBenchScene& source = relocalisationScene();
    std::vector<keldra::MapPoint> mapPoints;
    std::vector<keldra::Match> matches;
};

void BM_PoseFromMatches(benchmark::State& state) {
    keldra::Localizer localizer(false);
    PoseInput input(localizer);
    const keldra::test::Features& points = input.source.frame->featurePoints;
    std::vector<keldra::KeyFrame> candidates;
    int inliers = 0;
    ovrix::bench::runTimed(state, "pose from matches", ovrix::bench::Side::Ours, [&] {
        candidates.clear();
        localizer.computePoseEpnp(input.source.frame, points, input.matches, candidates, input.mapPoints);
        if (!candidates.empty()) {
            TooN::SE3<float> pose = candidates.front().getCamFromWorld();
            inliers = localizer
                          .computePoseBasedOnMatchesOstrum(input.source.frame, points, input.matches, pose,
                                                           input.mapPoints)
                          .inlierCount;
            benchmark::DoNotOptimize(pose);
        }
    });
    state.counters["matches"] = static_cast<double>(input.matches.size());
    state.counters["inliers"] = inliers;
}
BENCHMARK(BM_PoseFromMatches)->Unit(benchmark::kMicrosecond);

#if defined(OVRIX_HAVE_OPENCV)
void BM_PoseFromMatchesOpenCv(benchmark::State& state) {
    keldra::Localizer localizer(false);
    PoseInput input(localizer);
    const keldra::test::Features& points = input.source.frame->featurePoints;
    std::vector<cv::Point3f> objectPoints;
    std::vector<cv::Point2f> imagePoints;
    for (const keldra::Match& match : input.matches) {
        const TooN::Vector<3, float> world = input.mapPoints[static_cast<std::size_t>(match.queryIdx)].getWorldPos();
        const TooN::Vector<2, float>& pixel = points[static_cast<std::size_t>(match.trainIdx)]->coordsPixel;
        objectPoints.emplace_back(world[0], world[1], world[2]);
        imagePoints.emplace_back(pixel[0], pixel[1]);
    }
    const cv::Matx33d K(500, 0, 320, 0, 500, 240, 0, 0, 1);
    std::vector<cv::Point3f> inlierObjects;
    std::vector<cv::Point2f> inlierImages;
    std::size_t inliers = 0;
    ovrix::bench::runTimed(state, "pose from matches", ovrix::bench::Side::OpenCv, [&] {
        cv::Mat rvec;
        cv::Mat tvec;
        std::vector<int> indices;
        cv::solvePnPRansac(objectPoints, imagePoints, K, cv::noArray(), rvec, tvec, false, 50, 4.0f, 0.99, indices,
                           cv::SOLVEPNP_EPNP);
        inlierObjects.clear();
        inlierImages.clear();
        for (const int i : indices) {
            inlierObjects.push_back(objectPoints[static_cast<std::size_t>(i)]);
            inlierImages.push_back(imagePoints[static_cast<std::size_t>(i)]);
        }
        cv::solvePnPRefineLM(inlierObjects, inlierImages, K, cv::noArray(), rvec, tvec);
        inliers = indices.size();
        benchmark::DoNotOptimize(tvec);
    });
    state.counters["matches"] = static_cast<double>(input.matches.size());
    state.counters["inliers"] = static_cast<double>(inliers);
}
BENCHMARK(BM_PoseFromMatchesOpenCv)->Unit(benchmark::kMicrosecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_PoseFromMatchesOpenCv");
#endif

}  // namespace
