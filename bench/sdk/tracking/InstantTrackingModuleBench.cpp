// The instant tracking module's share of each frame: the engine's state copied into the
// module's instant state and read back by the tick (one tracked instant map with 5 planes of 12
// hull points), and a device rotation turned into an orientation command. The commands are
// made by the engine's own factory and dropped unexecuted by a stand-in engine, so the figures
// are the module's. The copy the tick reads, the orientation array and the command are the
// allocations a frame needs. Reports time and heap allocations per frame as "allocs/iter".
// OpenCV has no counterpart.
#include "bench/support/AllocationCounter.h"
#include "bench/support/EnginePlanes.h"
#include "bench/support/SmokeRun.h"
#include "common/math/Matrix4.h"
#include "engine/foundation/EngineConstants.h"
#include "engine/image_tracking/State.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/modules/PaviskIrInstantTrackingPluginModule.h"
#include "sdk/tracking/state/InstantState.h"
#include "tests/sdk/tracking/modules/PaviskIrInstantTrackingPluginModuleMaker.h"
#include "tests/sdk/tracking/support/EnginePluginParameters.h"
#include "tests/sdk/tracking/support/RecordingEngineService.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>

namespace {

using ovrix::sdk::Matrix4;
using ovrix::universal_sdk::PaviskIrInstantTrackingPluginModule;
using ovrix::universal_sdk::PaviskIrPlugin;
namespace test = ovrix::universal_sdk::test;

// Makes commands with a real engine's factory and drops what it is sent.
class CommandDroppingEngine : public test::RecordingEngineService {
public:
    CommandDroppingEngine()
        : RecordingEngineService(nullptr), _factorySource(keldra::PaviskIr3dInterface::createPaviskIr3dService(false)) {}
    keldra::PvBaseCommandFactory* getCommandFactory() override { return _factorySource->getCommandFactory(); }
    void sendCommand(std::unique_ptr<keldra::PvBaseCommand> command) override { benchmark::DoNotOptimize(command); }

private:
    std::unique_ptr<keldra::PaviskIr3dInterface> _factorySource;
};

void fillInstantFrame(keldra::State& engineState) {
    engineState.id = 1;
    keldra::TargetState& target = engineState.targets[1][keldra::INSTANT_TARGET_NAME];
    const Matrix4 pose = Matrix4().rotateY(10.0f).translate(0.0f, 0.2f, -1.5f);
    std::copy(pose.get(), pose.get() + 16, target.poseMatrix.begin());
    const Matrix4 identity;
    std::copy(identity.get(), identity.get() + 16, target.externalPoseMatrix.begin());
    target.isTracked = true;
    target.isValid = true;
    target.targetProperties.name = keldra::INSTANT_TARGET_NAME;
    ovrix::bench::addHorizontalPlanes(engineState, 5, 12);
}

void BM_InstantModuleFrame(benchmark::State& state) {
    test::EnginePluginParameters parameters;
    PaviskIrInstantTrackingPluginModule* instant = nullptr;
    PaviskIrPlugin plugin(test::instantModuleMakers(instant), std::make_unique<CommandDroppingEngine>());
    plugin.initialize("", parameters.collection);

    keldra::State engineState;
    fillInstantFrame(engineState);
    ovrix::sdk::DeviceMotionData rotation(new float[16]);
    const Matrix4 turned = Matrix4().rotateZ(20.0f).rotateX(5.0f);
    std::copy(turned.get(), turned.get() + 16, rotation.get());
    const ovrix::sdk::DeviceRotationEvent event(rotation);

    std::size_t planes = 0;
    auto frame = [&] {
        instant->PaviskIr_onUpdate(engineState);
        const ovrix::universal_sdk::InstantState read = instant->getTrackingState();
        planes = read.planeStates.size();
        instant->deviceRotationEventAvailable(event);
    };
    for (int i = 0; i < ovrix::bench::warmUpCalls(); ++i) {
        frame();
    }
    {
        const ovrix::bench::AllocationsPerIteration allocations(state);
        for (auto _ : state) {
            ++engineState.id;
            frame();
        }
    }
    state.counters["planes"] = static_cast<double>(planes);
}
BENCHMARK(BM_InstantModuleFrame);

}  // namespace
