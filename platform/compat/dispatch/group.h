#pragma once

// Dispatch groups: a count of blocks in flight, waited for with a time limit or answered with a
// block submitted once the count is back at zero.

#include "platform/compat/dispatch/queue.h"
#include "platform/compat/dispatch/time.h"

#include <memory>

struct dispatch_group_s;
using dispatch_group_t = std::shared_ptr<dispatch_group_s>;

dispatch_group_t dispatch_group_create();

void dispatch_group_enter(const dispatch_group_t& group);
// A leave without an enter is a fault that ends the process with a message, as on the device.
void dispatch_group_leave(const dispatch_group_t& group);
// Enters the group, runs `block` on `queue`, then leaves.
void dispatch_group_async(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block);
// 0 once the group is empty, non-zero when `timeout` came first.
long dispatch_group_wait(const dispatch_group_t& group, dispatch_time_t timeout);
// Submits `block` to `queue` once the group is empty (at once when it is empty now). The group
// holds the queue until then.
void dispatch_group_notify(const dispatch_group_t& group, const dispatch_queue_t& queue, dispatch_block_t block);

namespace ovrix::compat {

// dispatch_group_async with a block made once: the queue holds `block` itself until it has run
// (no copy, no allocation once the queue has reached its usual depth). Nil group, queue or block
// throw std::invalid_argument.
void dispatchGroupAsyncShared(const dispatch_group_t& group, const dispatch_queue_t& queue, SharedBlock block);

}  // namespace ovrix::compat
