// The engine service's processing step after a 640 x 480 grey delivery (untimed before each
// step), with a receiver of the states registered:
//   - without trackers, what every step pays: the drain, the hand-over of recognised targets,
//     the look at the delivery, the state to the receiver and the trackers to recognition
//     (goal: no allocation once warm);
//   - with one test tracker that only reports its target: the delivery's keyframe prepared, the
//     step's copy of the frames, the run, the gradient images and the target's entry in the state
//     (goal: the state's own entries, and the new delivery's keyframe image).
#include "bench/support/PreparedTiming.h"
#include "bench/support/SmokeRun.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/image_tracking/State.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/service/UpdateCallback.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/engine/service/support/StepScene.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

namespace {

class StepStateCounter : public keldra::UpdateCallback {
public:
    void PaviskIr_onUpdate(keldra::State& state) override { targets += state.targets.size(); }
    std::size_t targets = 0;
};

void BM_StepAfterA640x480Delivery(benchmark::State& state) {
    const bool withTracker = state.range(0) != 0;
    keldra::ConfigurationStore::reset();
    {
        keldra::PaviskIr3dService service(true);
        StepStateCounter counter;
        service.registerCallback(&counter);
        if (withTracker) {
            auto tracker = std::make_shared<keldra::test::StubTracker>(1, true, false);
            tracker->trackerName = "target_1";
            tracker->state.targetProperties.name = "target";
            service.trackerManager.trackers.push_back(tracker);
        }
        std::vector<ovrix::sdk::ManagedCameraFrame> delivery = keldra::test::greyDelivery(640, 480, 42);
        const auto deliver = [&] { service.newCameraFramesAvailable(delivery); };
        const auto step = [&] { service.processSync(); };
        for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
            deliver();
            step();
        }
        counter.targets = 0;
        ovrix::bench::timeEachAfter(state, deliver, step);
        if (withTracker && counter.targets != static_cast<std::size_t>(state.iterations())) {
            state.SkipWithError("the tracker's target is missing from a state");
        }
        service.registerCallback(nullptr);
    }
    keldra::test::forgetProcessWideStepState();
}
BENCHMARK(BM_StepAfterA640x480Delivery)->ArgName("trackers")->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
