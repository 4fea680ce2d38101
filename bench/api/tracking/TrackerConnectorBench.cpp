// The public tracking layer's per-frame paths: a tracked frame of 1 or 10 image or object
// targets carried by the connector to the app's delegate (pose conversion, the target object's
// update, one delegate message per target), and a projection change reaching 10 mapped target
// objects. Reports time and heap allocations per frame as "allocs/iter" (goal: none). OpenCV has
// no counterpart.
#include "api/tracking/ImageTrackerObserverConnector.h"
#include "api/tracking/OXImageTarget.h"
#include "api/tracking/OXImageTrackerDelegate.h"
#include "api/tracking/OXObjectTarget.h"
#include "api/tracking/OXObjectTrackerDelegate.h"
#include "api/tracking/ObjectTrackerObserverConnector.h"
#include "bench/support/AllocationCounter.h"
#include "tests/api/tracking/support/TrackingFakes.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using ovrix::api::test::FakeImageTarget;
using ovrix::api::test::FakeObjectTarget;
using ovrix::api::test::translation;

// Reads what an app reads in its track message: the model-view matrix.
class DrawingImageDelegate : public OXImageTrackerDelegate {
public:
    void imageTrackerDidRecognizeImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override {}
    void imageTrackerDidTrackImage(OXImageTracker*, std::shared_ptr<OXImageTarget> target) override {
        sum += target->modelView()[12];
    }
    void imageTrackerDidLoseImage(OXImageTracker*, std::shared_ptr<OXImageTarget>) override {}
    float sum = 0;
};

class DrawingObjectDelegate : public OXObjectTrackerDelegate {
public:
    void objectTrackerDidRecognizeObject(OXObjectTracker*, std::shared_ptr<OXObjectTarget>) override {}
    void objectTrackerDidTrackObject(OXObjectTracker*, std::shared_ptr<OXObjectTarget> target) override {
        sum += target->modelView()[12];
    }
    void objectTrackerDidLoseObject(OXObjectTracker*, std::shared_ptr<OXObjectTarget>) override {}
    float sum = 0;
};

GLKMatrix4 benchProjection(float value) {
    GLKMatrix4 projection{};
    for (int i = 0; i < 16; ++i) {
        projection.m[i] = value + static_cast<float>(i);
    }
    return projection;
}

std::vector<std::unique_ptr<FakeImageTarget>> recognizedImages(ovrix::ios::ImageTrackerObserverConnector& connector,
                                                               int count) {
    std::vector<std::unique_ptr<FakeImageTarget>> targets;
    for (int i = 0; i < count; ++i) {
        targets.push_back(std::make_unique<FakeImageTarget>("target" + std::to_string(i), i));
        targets.back()->pose = translation(static_cast<float>(i), 1, -2);
        connector.recognizedTarget(*targets.back());
    }
    return targets;
}

void BM_ImageConnectorTrackedFrame(benchmark::State& state) {
    auto delegate = std::make_shared<DrawingImageDelegate>();
    auto connector = std::make_shared<ovrix::ios::ImageTrackerObserverConnector>(delegate);
    connector->setProjectionMatrix(benchProjection(1));
    const auto targets = recognizedImages(*connector, static_cast<int>(state.range(0)));
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            for (const auto& target : targets) {
                connector->trackedTarget(*target);
            }
        }
    }
    benchmark::DoNotOptimize(delegate->sum);
}
BENCHMARK(BM_ImageConnectorTrackedFrame)->Arg(1)->Arg(10);

void BM_ObjectConnectorTrackedFrame(benchmark::State& state) {
    auto delegate = std::make_shared<DrawingObjectDelegate>();
    auto connector = std::make_shared<ovrix::ios::ObjectTrackerObserverConnector>(delegate);
    connector->setProjectionMatrix(benchProjection(1));
    std::vector<std::unique_ptr<FakeObjectTarget>> targets;
    for (int i = 0; i < state.range(0); ++i) {
        targets.push_back(std::make_unique<FakeObjectTarget>("object" + std::to_string(i), ovrix::sdk::Scale3D<float>{1, 2, 3}));
        targets.back()->pose = translation(static_cast<float>(i), 1, -2);
        connector->recognizedTarget(*targets.back());
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            for (const auto& target : targets) {
                connector->trackedTarget(*target);
            }
        }
    }
    benchmark::DoNotOptimize(delegate->sum);
}
BENCHMARK(BM_ObjectConnectorTrackedFrame)->Arg(1)->Arg(10);

void BM_ImageConnectorProjectionOverTenTargets(benchmark::State& state) {
    auto delegate = std::make_shared<DrawingImageDelegate>();
    auto connector = std::make_shared<ovrix::ios::ImageTrackerObserverConnector>(delegate);
    const auto targets = recognizedImages(*connector, 10);
    float value = 0;
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            connector->setProjectionMatrix(benchProjection(value));
            value += 1;
        }
    }
}
BENCHMARK(BM_ImageConnectorProjectionOverTenTargets);

}  // namespace
