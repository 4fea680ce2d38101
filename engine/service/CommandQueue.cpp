/*
 * Each call holds the mutex for its whole body, so pushes from any thread never interleave with
 * the processing step's takes; takeFront moves the oldest command out.
 */
#include "engine/service/CommandQueue.h"

#include <utility>

namespace keldra {

void CommandQueue::push(std::unique_ptr<PvBaseCommand> command) {
    std::lock_guard<std::mutex> lock(mutex);
    commands.push_back(std::move(command));
}

std::unique_ptr<PvBaseCommand> CommandQueue::takeFront() {
    std::lock_guard<std::mutex> lock(mutex);
    if (commands.empty()) {
        return nullptr;
    }
    std::unique_ptr<PvBaseCommand> front = std::move(commands.front());
    commands.pop_front();
    return front;
}

bool CommandQueue::empty() {
    std::lock_guard<std::mutex> lock(mutex);
    return commands.empty();
}

}  // namespace keldra
