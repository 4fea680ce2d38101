#pragma once

// Runs a block on the main thread: at once when called there; from another thread, mode 1 posts
// it to the main queue, mode 0 runs it there and waits for it, and any other mode drops it.

#include "platform/compat/foundation/NSObject.h"

#include <cstdint>
#include <functional>

class OXThreadCoordinator : public virtual NSObject {
public:
    static void performBlockOnMainThread(std::function<void()> block, int64_t mode);
};
