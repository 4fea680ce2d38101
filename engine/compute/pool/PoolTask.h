#pragma once

#include "common/core/SoleHolder.h"
#include "engine/compute/pool/PoolTaskData.h"

#include <memory>
#include <tuple>
#include <utility>

namespace keldra {

// A handle to a unit of pool work; copies share one record. A default-made task is empty
// (state 0, no owner): a worker drops it without running it.
class PoolTask {
public:
    PoolTask() : data(std::make_shared<PoolTaskData>()) {}

    // Binds `callable` to `args` as the task's work and marks it scheduled. The producer sets
    // `type` (and usually `name` and `ownerId`) before enqueuing it.
    template <typename Callable, typename... Args>
    static PoolTask create(Callable&& callable, Args&&... args) {
        PoolTask made;
        made.data->task = std::packaged_task<void()>(
            [work = std::forward<Callable>(callable),
             bound = std::make_tuple(std::forward<Args>(args)...)]() mutable { (void)std::apply(work, bound); });
        made.data->state = PoolTaskData::Scheduled;
        made.data->queuedTimer.start();
        return made;
    }

    // A record whose work runs each time it is readied with `rearm` and queued (or run) again,
    // for a producer that hands the same work over every frame without making a record each
    // time. It starts empty (a worker would drop it): rearm it first.
    template <typename Callable>
    static PoolTask repeatable(Callable&& callable) {
        PoolTask made;
        made.data->repeatedWork = std::forward<Callable>(callable);
        return made;
    }

    // Readies a repeatable record to be queued or run again. Refused (false, nothing changed)
    // for a record made by `create`, and while any other handle holds it: then it is queued,
    // being run, or has only just run and its worker has not yet let it go.
    bool rearm() const {
        if (!data->repeatedWork || !ovrix::common_code::isSoleHolder(data)) {
            return false;
        }
        data->repeatedWorkError = nullptr;
        data->state = PoolTaskData::Scheduled;
        data->queuedTimer.start();
        return true;
    }

    // Runs the work on the calling thread: running, timers, work, done. A producer in
    // synchronous mode calls this in place of enqueuing the task; the workers call it too.
    // What the work throws is kept for the holder of the task's future (of a repeatable record:
    // in the record). Running a task made by `create` twice, or one without work, throws
    // std::future_error.
    void run() const {
        data->state = PoolTaskData::Running;
        data->queuedTimer.stop();
        data->runTimer.start();
        try {
            if (data->repeatedWork) {
                runRepeatedWork();
            } else {
                data->task();
            }
        } catch (...) {
            data->state = PoolTaskData::Done;
            data->runTimer.stop();
            throw;
        }
        data->state = PoolTaskData::Done;
        data->runTimer.stop();
    }

    // Heap order of the queues.
    bool operator<(const PoolTask& other) const { return data->type < other.data->type; }
    // The same record, not an equal one.
    bool operator==(const PoolTask& other) const { return data == other.data; }

    std::shared_ptr<PoolTaskData> data;

private:
    void runRepeatedWork() const {
        try {
            data->repeatedWork();
        } catch (...) {
            data->repeatedWorkError = std::current_exception();
        }
    }
};

}  // namespace keldra
