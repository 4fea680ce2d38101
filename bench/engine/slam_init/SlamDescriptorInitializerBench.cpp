// The descriptor-trail initializer's per-frame work:
// - following 1,000 trails into a frame of 1,000 points on levels 0 to 3 (motion prediction,
//   spatial candidates, frame-to-frame matching, re-detection against the first frame); the
//   frames alternate, the initializer is warm. "allocs/iter" must be 0.
// - the two-view start over 300 trails of a box (0.5 px noise, 15 % outliers), its hypotheses one
//   after the other and in parallel, beside OpenCV's pipeline for the same trails (fundamental
//   matrix and recoverPose, homography and its decomposition, triangulation of the trails under
//   the pose), OpenCV with one thread as ours in sequence.
#include "bench/support/Comparison.h"
#include "engine/camera/CameraModel.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/slam_init/SlamDescriptorInitializer.h"

#if defined(OVRIX_HAVE_OPENCV)
#include "bench/support/OpenCvThreads.h"

#include <opencv2/calib3d.hpp>
#endif

#include <benchmark/benchmark.h>

#include <TooN/so3.h>

#include <random>
#include <vector>

namespace {

keldra::CameraModel_<float> trailBenchCamera() {
    keldra::CameraModel_<float> camera;
    camera.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, static_cast<keldra::DistortionMode>(0));
    return camera;
}

keldra::KeyFrame trailBenchFrame() {
    keldra::KeyFrame frame;
    frame.setCameraModel(trailBenchCamera());
    frame->levels[0].image = keldra::Image<unsigned char>(640, 480, nullptr, keldra::FrameColorSpace::Grey);
    return frame;
}

// Two frames of 1,000 points each (250 per level, level by level), the second moved by
// (4, -3) pixels and its descriptors a few bits from the first's.
struct TrailFrames {
    keldra::KeyFrame first = trailBenchFrame();
    keldra::KeyFrame second = trailBenchFrame();
};

TrailFrames makeTrailFrames() {
    std::mt19937 random(91);
    std::uniform_real_distribution<float> x(0.0f, 639.0f);
    std::uniform_real_distribution<float> y(0.0f, 479.0f);
    std::uniform_int_distribution<int> byte(0, 255);
    std::uniform_int_distribution<int> bit(0, 255);
    TrailFrames frames;
    std::vector<unsigned char> firstRows;
    std::vector<unsigned char> secondRows;
    for (int i = 0; i < 1000; ++i) {
        keldra::InterestPoint point;
        point.coordsPixel = TooN::makeVector(x(random), y(random));
        point.level = i / 250;
        frames.first->interestPoints.push_back(point);
        point.coordsPixel += TooN::makeVector(4.0f, -3.0f);
        frames.second->interestPoints.push_back(point);
        unsigned char descriptor[32];
        for (unsigned char& b : descriptor) {
            b = static_cast<unsigned char>(byte(random));
        }
        firstRows.insert(firstRows.end(), descriptor, descriptor + 32);
        for (int k = 0; k < 6; ++k) {
            const int flipped = bit(random);
            descriptor[flipped / 8] ^= static_cast<unsigned char>(1u << (flipped % 8));
        }
        secondRows.insert(secondRows.end(), descriptor, descriptor + 32);
    }
    frames.first->descriptors = keldra::Layer<unsigned char>(32, 1000, firstRows.data(), keldra::FrameColorSpace::Grey);
    frames.second->descriptors = keldra::Layer<unsigned char>(32, 1000, secondRows.data(), keldra::FrameColorSpace::Grey);
    return frames;
}

void BM_FollowTrails(benchmark::State& state) {
    TrailFrames frames = makeTrailFrames();
    keldra::SlamDescriptorInitializer initializer(1, "", true);
    initializer.trackFirstFrame(frames.first);
    // Working lists reach their largest sizes within a few frames.
    for (int i = 0; i < 10; ++i) {
        initializer.trackSuccessorFrame(i % 2 == 0 ? frames.second : frames.first);
    }
    bool toSecond = true;
    ovrix::bench::runTimed(state, "follow trails", ovrix::bench::Side::Ours, [&] {
        initializer.trackSuccessorFrame(toSecond ? frames.second : frames.first);
        toSecond = !toSecond;
        benchmark::DoNotOptimize(initializer.result.progress);
    });
    state.counters["trails found"] = initializer.result.progress;
}
BENCHMARK(BM_FollowTrails)->Unit(benchmark::kMicrosecond);

// 300 tracked trails of a box seen from two poses.
std::vector<keldra::SlamTrail> boxTrails() {
    std::mt19937 random(92);
    std::uniform_real_distribution<float> side(-3.0f, 3.0f);
    std::uniform_real_distribution<float> depth(2.0f, 8.0f);
    std::normal_distribution<float> noise(0.0f, 0.5f);
    std::uniform_real_distribution<float> share(0.0f, 1.0f);
    const TooN::SE3<float> pose(TooN::SO3<float>(TooN::makeVector(0.05f, -0.1f, 0.03f)),
                                TooN::makeVector(-0.8f, 0.05f, 0.1f));
    const keldra::CameraModel_<float> camera = trailBenchCamera();
    std::vector<keldra::SlamTrail> trails;
    while (trails.size() < 300) {
        const TooN::Vector<3, float> X = TooN::makeVector(side(random), side(random), depth(random));
        const TooN::Vector<3, float> X2 = pose * X;
        const float u1 = 500.0f * X[0] / X[2] + 320.0f + noise(random);
        const float v1 = 500.0f * X[1] / X[2] + 240.0f + noise(random);
        float u2 = 500.0f * X2[0] / X2[2] + 320.0f + noise(random);
        float v2 = 500.0f * X2[1] / X2[2] + 240.0f + noise(random);
        if (share(random) < 0.15f) {
            u2 = 639.0f * share(random);
            v2 = 479.0f * share(random);
        }
        if (u1 < 0 || u1 >= 640 || v1 < 0 || v1 >= 480 || u2 < 0 || u2 >= 640 || v2 < 0 || v2 >= 480) {
            continue;
        }
        keldra::SlamTrail trail;
        trail.firstPosition = keldra::Point2d_<int>(static_cast<int>(u1), static_cast<int>(v1));
        trail.currentPosition = keldra::Point2d_<int>(static_cast<int>(u2), static_cast<int>(v2));
        TooN::Vector<2, float> u;
        camera.unprojectPt(TooN::makeVector(static_cast<float>(trail.firstPosition.x),
                                            static_cast<float>(trail.firstPosition.y)),
                           u);
        trail.firstNormalized = keldra::Point2d_<float>(u[0], u[1]);
        camera.unprojectPt(TooN::makeVector(static_cast<float>(trail.currentPosition.x),
                                            static_cast<float>(trail.currentPosition.y)),
                           u);
        trail.currentNormalized = keldra::Point2d_<float>(u[0], u[1]);
        trail.matchDistance = static_cast<int>(10.0f + 25.0f * share(random));
        trail.tracked = true;
        trails.push_back(trail);
    }
    return trails;
}

void BM_TwoViewStart(benchmark::State& state) {
    const bool sequential = state.range(0) == 1;
    const std::vector<keldra::SlamTrail> trails = boxTrails();
    OXRandGen::seed(93);
    keldra::SlamDescriptorInitializer initializer(1, "", sequential);
    initializer.result.firstKeyFrame = trailBenchFrame();
    initializer.result.secondKeyFrame = trailBenchFrame();
    int good = 0;
    ovrix::bench::runTimed(state, sequential ? "two-view start" : "two-view start, parallel", ovrix::bench::Side::Ours,
                           [&] {
                               initializer.result.trails = trails;
                               initializer.tryInitStereo();
                               good = initializer.result.goodPointCount;
                           });
    state.SetLabel(sequential ? "sequential" : "parallel");
    state.counters["good points"] = good;
}
BENCHMARK(BM_TwoViewStart)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

#if defined(OVRIX_HAVE_OPENCV)
void BM_TwoViewStartOpenCv(benchmark::State& state) {
    ovrix::bench::OpenCvThreads threads(1);
    cv::setRNGSeed(94);
    const std::vector<keldra::SlamTrail> trails = boxTrails();
    std::vector<cv::Point2f> p1;
    std::vector<cv::Point2f> p2;
    std::vector<cv::Point2f> u1;
    std::vector<cv::Point2f> u2;
    for (const keldra::SlamTrail& trail : trails) {
        p1.emplace_back(static_cast<float>(trail.firstPosition.x), static_cast<float>(trail.firstPosition.y));
        p2.emplace_back(static_cast<float>(trail.currentPosition.x), static_cast<float>(trail.currentPosition.y));
        u1.emplace_back(trail.firstNormalized.x, trail.firstNormalized.y);
        u2.emplace_back(trail.currentNormalized.x, trail.currentNormalized.y);
    }
    const cv::Mat K(cv::Matx33d(500, 0, 320, 0, 500, 240, 0, 0, 1));
    int inliers = 0;
    ovrix::bench::runTimed(state, "two-view start", ovrix::bench::Side::OpenCv, [&] {
        cv::Mat mask;
        const cv::Mat F = cv::findFundamentalMat(p1, p2, cv::FM_RANSAC, 1.96, 0.999, mask);
        const cv::Mat E = K.t() * F * K;
        cv::Mat R;
        cv::Mat t;
        inliers = cv::recoverPose(E, p1, p2, K, R, t, mask);
        std::vector<cv::Mat> rotations;
        std::vector<cv::Mat> translations;
        std::vector<cv::Mat> normals;
        const cv::Mat H = cv::findHomography(p1, p2, cv::RANSAC, 1.96);
        cv::decomposeHomographyMat(H, K, rotations, translations, normals);
        cv::Mat second;
        cv::hconcat(R, t, second);
        cv::Mat points;
        cv::triangulatePoints(cv::Mat::eye(3, 4, CV_64F), second, u1, u2, points);
        benchmark::DoNotOptimize(points.data);
    });
    state.counters["good points"] = inliers;
}
BENCHMARK(BM_TwoViewStartOpenCv)->Unit(benchmark::kMillisecond);
#else
BENCHMARK(ovrix::bench::skipOpenCv)->Name("BM_TwoViewStartOpenCv");
#endif

}  // namespace
