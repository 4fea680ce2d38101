// Commands as the SDK's modules use them: made by the factory, queued by an app thread's call
// and executed by the next processing step's drain. Per batch of 100 commands (set maximum on a
// registered image-target dataset, with a completion that counts): time and heap allocations per
// command. What a command has to allocate is itself and, past the function's small buffer, its
// completion; the queue's blocks come and go with the deque.
#include "bench/support/AllocationCounter.h"
#include "engine/commands/TrackerManagerEdits.h"
#include "engine/map/CollectionManager.h"
#include "engine/service/PaviskIr3dService.h"
#include "tests/engine/commands/support/CommandDoubles.h"

#include <benchmark/benchmark.h>

#include <memory>

namespace {

constexpr int kCommandsPerBatch = 100;

void BM_CreateSendDrainDatasetCommands(benchmark::State& state) {
    keldra::PaviskIr3dService service(true);
    keldra::installCommandFactory(service);
    service.status.initialized.store(true);
    if (!service.collectionManager->setCollection(1, keldra::test::posterDataset()).success) {
        state.SkipWithError("the dataset was not registered");
        return;
    }
    keldra::setTrackMode(service.trackerManager, 1, keldra::TrackMode::ImageTargetExtended);
    keldra::PvBaseCommandFactory& factory = *service.getCommandFactory();
    int completed = 0;
    const auto batch = [&] {
        for (int i = 0; i < kCommandsPerBatch; ++i) {
            service.sendCommand(factory.createSetMaxNumberOfTargetsCommand(
                1, 1 + i % 4, [&completed](keldra::ReturnStatus status) { completed += status.success ? 1 : 0; }));
        }
        service.drainCommandQueue();
    };
    batch();
    const std::int64_t allocationsBefore = ovrix::bench::allocationCount.load();
    for (auto _ : state) {
        batch();
    }
    const double commands = static_cast<double>(state.iterations()) * kCommandsPerBatch;
    state.counters["allocs/command"] =
        static_cast<double>(ovrix::bench::allocationCount.load() - allocationsBefore) / commands;
    state.counters["commands/s"] = benchmark::Counter(commands, benchmark::Counter::kIsRate);
    if (completed != (static_cast<int>(state.iterations()) + 1) * kCommandsPerBatch) {
        state.SkipWithError("a command did not complete with success");
    }
}
BENCHMARK(BM_CreateSendDrainDatasetCommands);

}  // namespace
