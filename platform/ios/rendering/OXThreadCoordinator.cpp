/*
 * Routes a block to the main thread according to the mode.
 */
#include "platform/ios/rendering/OXThreadCoordinator.h"

#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSThread.h"

#include <utility>

void OXThreadCoordinator::performBlockOnMainThread(std::function<void()> block, int64_t mode) {
    if (!block) {
        return;
    }
    // On the main thread the block runs inline whatever the mode, so mode 0 never waits on the
    // queue it is running on.
    if (NSThread::isMainThread()) {
        block();
    } else if (mode == 1) {
        dispatch_async(dispatch_get_main_queue(), std::move(block));
    } else if (mode == 0) {
        dispatch_sync(dispatch_get_main_queue(), block);
    }
}
