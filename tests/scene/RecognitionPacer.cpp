#include "tests/scene/RecognitionPacer.h"

#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/service/RecognitionTask.h"

#include <chrono>
#include <memory>
#include <thread>

namespace ovrix::test {

namespace {

// The pacer's task: of a type of its own, below every engine task's, and of an owner the engine
// never stops.
constexpr int kHoldType = -1;
constexpr long kHoldOwner = -2;

keldra::ThreadPool& pool() { return cmp::ComputeEngine::get_instance().getThreadPool(); }

bool recognitionPending() {
    return pool().isScheduledOrActive(
        [](const keldra::PoolTask& task) {
            return task.data->type == keldra::RecognitionTask::kType || task.data->type == kHoldType;
        },
        keldra::TaskPriority::Low);
}

void waitUntilNoRecognition() {
    // The pass ends within a frame on the device paced here; the host only waits for it.
    while (recognitionPending()) {
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
}

}  // namespace

RecognitionPacer::~RecognitionPacer() { settle(); }

void RecognitionPacer::hold() {
    settle();
    _release = std::promise<void>();
    // Shared with the task, which may still be inside set_value when the wait below returns.
    auto started = std::make_shared<std::promise<void>>();
    std::future<void> running = started->get_future();
    const std::future<void> queued = pool().enqueue(keldra::TaskPriority::Low, kHoldType, kHoldOwner,
                                                    [go = _release.get_future(), started]() mutable {
                                                        started->set_value();
                                                        go.wait();
                                                    });
    // A stopping pool takes nothing, and runs no pass either.
    _held = queued.valid();
    if (_held) {
        running.wait();
    }
}

void RecognitionPacer::settle() {
    if (_held) {
        _release.set_value();
        _held = false;
    }
    waitUntilNoRecognition();
}

}  // namespace ovrix::test
