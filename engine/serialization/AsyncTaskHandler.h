#pragma once

#include <functional>
#include <vector>

// An in-order list of deferred work, run later on the thread that asks for it.
class AsyncTaskHandler {
public:
    void enqueue(std::function<void()> task);
    // Runs every task in the order enqueued, then leaves the list empty. Tasks must not
    // enqueue further tasks.
    void executeAsyncTasks();
    bool empty() const { return _tasks.empty(); }

private:
    std::vector<std::function<void()>> _tasks;
};
