/*
 * Holds deferred tasks and runs them in enqueue order.
 */
#include "engine/serialization/AsyncTaskHandler.h"

#include <utility>

void AsyncTaskHandler::enqueue(std::function<void()> task) {
    _tasks.push_back(std::move(task));
}

void AsyncTaskHandler::executeAsyncTasks() {
    std::vector<std::function<void()>> tasks;
    // Swapped out first, so the stored list is empty while the tasks run.
    tasks.swap(_tasks);
    for (auto& task : tasks) {
        task();
    }
}
