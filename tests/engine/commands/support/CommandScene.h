#pragma once

// What the commands' tests run them on: a synchronous engine service with its command factory,
// and helpers that execute a command and hand back its one result.

#include "engine/commands/TrackerManagerEdits.h"
#include "engine/map/CollectionManager.h"
#include "engine/service/PaviskIr3dService.h"
#include "engine/service/PvBaseCommandFactory.h"
#include "tests/engine/commands/support/CommandDoubles.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// A synchronous engine service with its command factory installed.
class CommandScene {
public:
    // The factory takes the service's plane reconstruction as it is then: give one here.
    explicit CommandScene(std::shared_ptr<ScriptedReconstruction> planes = nullptr)
        : reconstruction(std::move(planes)), service(true) {
        service.reconstructionService = reconstruction;
        installCommandFactory(service);
    }

    PvBaseCommandFactory& factory() { return *service.getCommandFactory(); }
    CollectionManager& datasets() { return *service.collectionManager; }
    TrackerManager& trackerManager() { return service.trackerManager; }

    void run(std::unique_ptr<PvBaseCommand> command) { service.executeCommandSync(std::move(command)); }

    // Executes the command `make` builds around a completion and returns the status that
    // completion received; a completion not called exactly once fails the test.
    ReturnStatus status(
        const std::function<std::unique_ptr<PvBaseCommand>(PvBaseCommandFactory::StatusCompletion)>& make) {
        std::vector<ReturnStatus> received;
        run(make([&received](ReturnStatus status) { received.push_back(std::move(status)); }));
        EXPECT_EQ(received.size(), 1u) << "completion calls";
        return received.empty() ? ReturnStatus{false, "no completion"} : received.front();
    }

    // A registered (and, when asked, active) image-target dataset.
    std::shared_ptr<DatasetBase> imageDataset(long id, bool activate = true) {
        auto dataset = posterDataset();
        EXPECT_TRUE(status([&](auto done) { return factory().createSetDatasetCommand(id, dataset, done); }).success);
        if (activate) {
            EXPECT_TRUE(status([&](auto done) { return factory().createActivateDatasetCommand(id, done); }).success);
        }
        return dataset;
    }

    // A tracker appended to the run list, as a processing step adopts one.
    std::shared_ptr<CommandTracker> addTracker(const std::string& name, std::int64_t datasetId,
                                                bool extended = false) {
        auto tracker = std::make_shared<CommandTracker>(name, datasetId, extended, journal);
        service.trackerManager.trackers.push_back(tracker);
        return tracker;
    }

    std::vector<std::string> trackerNames() {
        std::vector<std::string> names;
        for (const std::shared_ptr<TrackerBase>& tracker : service.trackerManager.trackers) {
            names.push_back(tracker->trackerName);
        }
        return names;
    }

    // As a processing step takes over what recognition left pending: the trackers of active
    // datasets join the run list, the others are dropped, and recognition is shown the new list.
    void adoptPendingTrackers() {
        const std::map<long, std::shared_ptr<DatasetBase>> active = datasets().getActiveDatasets();
        TrackerManager& manager = service.trackerManager;
        std::vector<std::pair<std::int64_t, std::shared_ptr<TrackerBase>>> pending;
        {
            std::lock_guard<std::mutex> lock(manager.mutex);
            pending.swap(manager.newlyRecognizedTargets);
        }
        for (auto& [id, tracker] : pending) {
            if (active.count(id) != 0) {
                manager.trackers.push_back(std::move(tracker));
            }
        }
        manager.publishTrackerRecords();
    }

    std::optional<TrackMode> trackMode(long id) { return findTrackMode(service.trackerManager, id); }

    Journal journal;
    std::shared_ptr<ScriptedReconstruction> reconstruction;
    PaviskIr3dService service;
};

}  // namespace keldra::test
