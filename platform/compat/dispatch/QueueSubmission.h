#pragma once

// How the dispatch calls hand an asynchronous block to a queue; shared by queues and groups, not
// part of the stand-in's interface.

#include "platform/compat/dispatch/group.h"
#include "platform/compat/dispatch/queue.h"

namespace ovrix::compat::dispatch_detail {

// Submits either `block` or `shared` (the other one empty) to `queue`. With a group, which the
// caller has entered, the queue leaves it right after the block has run, before it lets the
// block's captures go, so code those captures release may wait for the group.
void submitAsync(const dispatch_queue_t& queue, dispatch_block_t&& block, SharedBlock&& shared,
                 const dispatch_group_t& group);

}  // namespace ovrix::compat::dispatch_detail
