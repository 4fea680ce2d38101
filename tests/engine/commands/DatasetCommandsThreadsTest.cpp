// Dataset commands among the engine's threads: stopping extended tracking leaves the pool alone
// when the dataset has no trackers, and commands sent from app threads and drained by the update
// thread meet recognition threads that hand trackers over.
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/map/DatasetProperties.h"
#include "engine/recognition/BaseClassification.h"
#include "engine/service/RecognitionTask.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/commands/support/CommandScene.h"
#include "tests/engine/recognition/support/CollectionScene.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/support/Gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::Gate;
using test::CommandScene;

bool ownedByRecognition(const PoolTask& task) {
    return task.data->ownerId == RecognitionTask::kOwnerId;
}

TEST(StopExtendedTrackingCommand, WithoutTrackersOfTheDatasetLeavesThePoolAloneAndStillResetsTheMap) {
    CommandScene scene;
    scene.imageDataset(1);
    ASSERT_TRUE(scene.datasets().changeDatasetPropertiesForDataset(1, test::request("*", true)).success);
    scene.addTracker("other", 2, true);
    scene.service.recognizerService->recognitionStopped.store(true);

    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    Gate busy;
    Gate release;
    std::future<void> blocker = pool.enqueue(TaskPriority::Low, 0, -1, [&] {
        busy.open();
        release.wait();
    });
    busy.wait();
    std::future<void> queued =
        pool.enqueue(TaskPriority::Low, RecognitionTask::kType, RecognitionTask::kOwnerId, [] {});

    const ReturnStatus status = scene.status([&](PvBaseCommandFactory::StatusCompletion done) {
        return scene.factory().createStopExtendedTrackingCommand(1, done);
    });
    const bool stillQueued = pool.isScheduledOrActive(ownedByRecognition, TaskPriority::Low);
    release.open();
    blocker.wait();
    queued.wait();

    EXPECT_TRUE(stillQueued);
    // An image-target dataset without an extended map to go back to: the manager's own answer.
    EXPECT_FALSE(status.success);
    EXPECT_EQ(status.message, "");
    EXPECT_FALSE(scene.service.recognizerService->recognitionStopped.load());
    EXPECT_EQ(scene.trackerNames(), std::vector<std::string>{"other"});
}

// Two app threads send dataset commands for datasets 1 and 2 while the update thread steps and a
// recognition thread hands trackers of both over, as the 2-D hand-over does: the track mode and
// the pending tracker under the tracker manager's mutex, the published records read there too.
TEST(DatasetCommandsThreads, SendersTheDrainAndTheHandOverMeetOnlyThroughTheirLocks) {
    CommandScene scene;
    scene.service.status.initialized.store(true);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::atomic<int> completed{0};

    const auto sender = [&](unsigned seed) {
        std::mt19937 random(seed);
        PvBaseCommandFactory& factory = scene.factory();
        const auto done = [&completed](ReturnStatus) { completed.fetch_add(1); };
        while (!stop.load()) {
            const long id = 1 + static_cast<long>(random() % 2);
            const DatasetProperties request = test::request("*", random() % 2 == 0);
            std::unique_ptr<PvBaseCommand> command;
            switch (random() % 7) {
            case 0:
                command = factory.createSetDatasetCommand(id, test::posterDataset(), done);
                break;
            case 1:
                command = factory.createActivateDatasetCommand(id, done);
                break;
            case 2:
                command = factory.createDeactivateDatasetCommand(id, done);
                break;
            case 3:
                command = factory.createDestroyDatasetCommand(id, done);
                break;
            case 4:
                command = factory.createChangeDatasetPropertiesForTargetCommand(id, request, done);
                break;
            case 5:
                command = factory.createSetMaxNumberOfTargetsCommand(id, 2, done);
                break;
            default:
                command = factory.createStopExtendedTrackingCommand(id, done);
                break;
            }
            sent.fetch_add(1);
            scene.service.sendCommand(std::move(command));
            std::this_thread::yield();
        }
    };

    std::thread recognition([&] {
        TrackerManager& manager = scene.trackerManager();
        int number = 0;
        while (!stop.load()) {
            const long id = 1 + number % 2;
            auto tracker = std::make_shared<test::CommandTracker>("poster_" + std::to_string(number), id,
                                                                   number % 3 == 0, scene.journal);
            ++number;
            std::lock_guard<std::mutex> lock(manager.mutex);
            std::size_t running = 0;
            for (const TrackerManager::TrackerRecord& record : manager.trackerRecords) {
                running += record.datasetId == id && record.active ? 1 : 0;
            }
            if (running < 4) {
                manager.trackModes[id] = TrackMode::ImageTargetExtended;
                manager.newlyRecognizedTargets.emplace_back(id, std::move(tracker));
            }
        }
    });
    std::thread update([&] {
        while (!stop.load()) {
            scene.service.processSync();
            scene.adoptPendingTrackers();
        }
    });
    std::thread first(sender, 1u);
    std::thread second(sender, 2u);

    std::this_thread::sleep_for(std::chrono::seconds(2));
    stop.store(true);
    first.join();
    second.join();
    recognition.join();
    update.join();

    scene.service.processSync();
    EXPECT_GT(sent.load(), 0);
    EXPECT_EQ(completed.load(), sent.load());
    EXPECT_FALSE(scene.service.recognizerService->recognitionStopped.load());
}

// One target collection set under a second dataset id, again and again, while classification
// of it under the first id runs on another thread: the settings the engine gives the collection
// and those classification reads meet only under the collection's own lock.
TEST(DatasetCommandsThreads, ACollectionSetUnderASecondIdWhileItIsClassifiedMeetsOnlyThroughItsLock) {
    test::CollectionContents contents;
    const std::string imageBytes(200, 'j');  // never decoded here
    for (int t = 0; t < 2; ++t) {
        contents.targets.push_back(test::briskTarget("target " + std::to_string(t), 30,
                                                     test::blockTexture(200, 100, 300 + static_cast<unsigned>(t)),
                                                     {TooN::makeVector(100.0f, 50.0f)}, imageBytes));
    }
    const std::shared_ptr<OXC> collection = test::loadedCollection(contents);
    ASSERT_TRUE(collection);
    CommandScene scene;
    ASSERT_TRUE(scene.status([&](auto done) { return scene.factory().createSetDatasetCommand(1, collection, done); })
                    .success);

    Image<unsigned char> frame = test::frameShowing(test::blockTexture(200, 100, 300), test::scenePose());
    std::atomic<bool> stop{false};
    std::atomic<int> classified{0};
    std::thread recognition([&] {
        BaseClassification classifier;
        const Layer<unsigned char> noMask;
        std::vector<ClassifyResult> candidates;
        while (!stop.load()) {
            if (classifier.classify(collection, frame, candidates, noMask, 1, test::twoViewCameraMetadata(),
                                    FULL_FRAME)) {
                ++classified;
            }
        }
    });
    // Until a few classifications have run beside the sets. A first classification can take longer
    // than 2,000 sets under the sanitizers, so the bound is in time, for liveness only.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (int sets = 0; sets < 20 || (classified.load() < 3 && std::chrono::steady_clock::now() < giveUp); ++sets) {
        EXPECT_TRUE(
            scene.status([&](auto done) { return scene.factory().createSetDatasetCommand(2, collection, done); })
                .success);
        EXPECT_TRUE(scene.status([&](auto done) { return scene.factory().createDestroyDatasetCommand(2, done); })
                        .success);
    }
    stop.store(true);
    recognition.join();
    EXPECT_GT(classified.load(), 0);
    EXPECT_EQ(collection->classificationCandidates(), 1);
}

}  // namespace
}  // namespace keldra
