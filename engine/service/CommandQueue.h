#pragma once

#include "engine/service/PvBaseCommand.h"

#include <deque>
#include <memory>
#include <mutex>

namespace keldra {

// The engine service's queue of commands waiting for the next processing step, first in, first
// out. Any thread may push; the step takes them one at a time. Destroying the queue destroys the
// commands still in it without executing them.
class CommandQueue {
public:
    void push(std::unique_ptr<PvBaseCommand> command);
    // The oldest command, or null when the queue is empty.
    std::unique_ptr<PvBaseCommand> takeFront();
    bool empty();

    std::mutex mutex;  // guards `commands`
    std::deque<std::unique_ptr<PvBaseCommand>> commands;
};

}  // namespace keldra
