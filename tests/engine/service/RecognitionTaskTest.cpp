// Recognition passes on the compute engine's pool: one pass waits at most and a newer request
// replaces it, a synchronous engine runs the pass inline, stopping drops the waiting pass and
// waits for the running one, and a task keeps its service only until its pass has ended.
#include "engine/service/RecognitionTask.h"

#include "engine/compute/pool/ThreadPool.h"
#include "engine/loader/MapManager.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/service/support/ServiceScene.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::Gate;
using ovrix::test::runOnOwnThread;

bool isRecognition(const PoolTask& task) {
    return task.data->type == RecognitionTask::kType;
}

class RecognitionTaskScheduling : public ::testing::Test {
protected:
    RecognitionTaskScheduling() {
        // A map collection found at once, so that every pass delivers one result.
        test::activate(*manager, 1, test::oneMapCollection("object", true));
        test::setProperties(*manager, 1, "*", 0);
        ovrix::sdk::ManagedCameraFrame frame =
            test::greyFrame(Image<unsigned char>(64, 48, nullptr, FrameColorSpace::Grey), 64);
        service->newCameraFrameAvailable(frame);
        deliveries.record(*service);
    }
    ~RecognitionTaskScheduling() override { release.open(); }

    // Keeps the priority-2 worker busy until `release` opens.
    void occupyTheWorker() {
        pool.enqueue(TaskPriority::Low, 0, -1, [this] {
            busy.open();
            release.wait();
        });
        busy.wait();
    }

    std::vector<PoolTask> waiting() {
        BlockingPriorityQueue<PoolTask>& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Low)];
        std::lock_guard<std::mutex> lock(queue.mutex);
        return std::vector<PoolTask>(queue.queue.begin(), queue.queue.end());
    }

    void waitUntilNoPassIsScheduled() {
        runOnOwnThread([this] {
            while (pool.isScheduledOrActive(isRecognition, TaskPriority::Low)) {
                std::this_thread::yield();
            }
        });
    }

    test::Deliveries deliveries;
    Gate busy;
    Gate release;
    std::shared_ptr<MapManager> manager = std::make_shared<MapManager>();
    std::shared_ptr<CollectionManager> collections = manager;
    std::shared_ptr<RecognizerService> service = std::make_shared<RecognizerService>(collections);
    ThreadPool pool{3};
};

TEST_F(RecognitionTaskScheduling, ANewerRequestReplacesTheWaitingPass) {
    occupyTheWorker();
    pool.enqueue(TaskPriority::Low, 3, -1, [] {});
    RecognitionTask::queueRecognition(pool, service, false);
    RecognitionTask::queueRecognition(pool, service, false);

    int passes = 0;
    for (const PoolTask& task : waiting()) {
        if (!isRecognition(task)) {
            continue;
        }
        ++passes;
        EXPECT_EQ(task.data->name, "Recognize Task");
        EXPECT_EQ(task.data->ownerId, 1);
        EXPECT_EQ(task.data->state, PoolTaskData::Scheduled);
    }
    EXPECT_EQ(passes, 1);
    // Other work at that priority stays.
    EXPECT_EQ(waiting().size(), 2u);

    release.open();
    waitUntilNoPassIsScheduled();
    const std::vector<test::Deliveries::MapResult> found = deliveries.mapsSoFar();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].thread, std::this_thread::get_id());
}

TEST_F(RecognitionTaskScheduling, ASynchronousEngineRecognisesOnItsOwnThread) {
    occupyTheWorker();
    RecognitionTask::queueRecognition(pool, service, false);
    RecognitionTask::queueRecognition(pool, service, true);
    const std::vector<test::Deliveries::MapResult> found = deliveries.mapsSoFar();
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].thread, std::this_thread::get_id());
    // The pass that waited was replaced by the one that ran.
    EXPECT_TRUE(waiting().empty());
    EXPECT_FALSE(service->recognitionRunning);
}

TEST_F(RecognitionTaskScheduling, StoppingDropsTheWaitingPass) {
    occupyTheWorker();
    RecognitionTask::queueRecognition(pool, service, false);
    RecognitionTask::stopRecognition(pool, *service);
    EXPECT_TRUE(service->recognitionStopped);
    EXPECT_TRUE(waiting().empty());
    EXPECT_FALSE(service->shouldRunRecognition());
    release.open();
    // A request after the stop starts no pass.
    RecognitionTask::queueRecognition(pool, service, false);
    waitUntilNoPassIsScheduled();
    EXPECT_TRUE(deliveries.mapsSoFar().empty());
    EXPECT_TRUE(service->results3d.empty());
}

TEST_F(RecognitionTaskScheduling, StoppingWaitsForTheRunningPassWhichThenDeliversNothing) {
    Gate inPass;
    Gate resume;
    service->alignmentPoseProvider = [&](TooN::SE3<float>&) {
        inPass.open();
        resume.wait();
    };
    RecognitionTask::queueRecognition(pool, service, false);
    inPass.wait();
    std::atomic<bool> stopped{false};
    std::thread stopper([&] {
        RecognitionTask::stopRecognition(pool, *service);
        stopped = true;
    });
    runOnOwnThread([this] {
        while (!service->recognitionStopped) {
            std::this_thread::yield();
        }
    });
    // The stop waits while the pass is held inside it.
    EXPECT_FALSE(stopped);
    resume.open();
    stopper.join();
    EXPECT_TRUE(stopped);
    EXPECT_FALSE(service->recognitionRunning);
    EXPECT_TRUE(deliveries.mapsSoFar().empty());
    std::lock_guard<std::mutex> lock(service->serviceMutex);
    EXPECT_TRUE(service->results3d.at(1).valid);
}

TEST_F(RecognitionTaskScheduling, AServiceGoesWithTheLastTaskThatHoldsIt) {
    const std::weak_ptr<RecognizerService> watched = service;
    RecognizerService& held = *service;

    // A waiting pass that is dropped lets the service go at once.
    occupyTheWorker();
    RecognitionTask::queueRecognition(pool, service, false);
    service.reset();
    EXPECT_FALSE(watched.expired());
    RecognitionTask::stopRecognition(pool, held);
    EXPECT_TRUE(watched.expired());
    release.open();
}

TEST_F(RecognitionTaskScheduling, AServiceLeftToItsWaitingPassGoesWhenThePassEnds) {
    const std::weak_ptr<RecognizerService> watched = service;
    occupyTheWorker();
    RecognitionTask::queueRecognition(pool, service, false);
    service.reset();
    release.open();
    waitUntilNoPassIsScheduled();
    // The pass let the service go as it ended, whoever still holds its task record.
    EXPECT_TRUE(watched.expired());
    EXPECT_EQ(deliveries.mapsSoFar().size(), 1u);
}

}  // namespace
}  // namespace keldra
