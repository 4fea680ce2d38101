#pragma once

// Dispatch queues, shaped like the calls the platform layer makes on the device.
//
// A serial queue is a thread of its own that runs the queue's blocks one at a time, in the
// order they were submitted, with the queue's quality of service recorded for that thread
// (pthread/qos.h). A queue is held by shared handles (dispatch_queue_t); its thread starts with
// the first block and ends once the last handle has gone and the blocks submitted until then
// have run. Releasing the last handle outside every queue's blocks waits for those blocks, so a
// test or an app thread that lets a queue go knows its work is done; inside a block (of any
// queue, its own included) it returns at once, as on the device, and the thread finishes them by
// itself. A block submitted with dispatch_after holds its queue until it has been submitted.
//
// dispatch_sync waits for its block to run on the queue. Submitting it onto a queue the calling
// code runs on (directly, or from a block whose submitter waits in dispatch_sync for it) can
// never finish: as on the device, that is a fault that ends the process with a message.
//
// The main queue is a process-wide serial queue whose blocks run on the process's first thread
// when that thread calls ovrix::compat::drainMainQueue() (a host's or a test's run loop). The
// global queues run blocks side by side on a pool of threads that grows when all are busy.
//
// Misuse that the device answers with a crash (a nil queue or block) throws
// std::invalid_argument here.
//
// A block handed over as a dispatch_block_t is the queue's own copy, which needs the heap when its
// captures are larger than std::function keeps inline. A block made once and posted again and again
// (a render loop's frame block, say) is instead handed over as an ovrix::compat::SharedBlock: the
// queue holds that very block until it has run, as the device only retains a block that is on the
// heap already, so a warm queue allocates nothing per post (see group.h).

#include "platform/compat/dispatch/time.h"
#include "platform/compat/pthread/qos.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

using dispatch_block_t = std::function<void()>;

struct dispatch_queue_s;
using dispatch_queue_t = std::shared_ptr<dispatch_queue_s>;

// Queue attributes: null (DISPATCH_QUEUE_SERIAL) or a serial queue's quality of service.
struct dispatch_queue_attr_s;
using dispatch_queue_attr_t = const dispatch_queue_attr_s*;
constexpr dispatch_queue_attr_t DISPATCH_QUEUE_SERIAL = nullptr;

// dispatch_queue_get_label's argument for the queue the calling code runs on.
constexpr std::nullptr_t DISPATCH_CURRENT_QUEUE_LABEL = nullptr;

// Identifiers of the global queues.
constexpr long DISPATCH_QUEUE_PRIORITY_HIGH = 2;
constexpr long DISPATCH_QUEUE_PRIORITY_DEFAULT = 0;
constexpr long DISPATCH_QUEUE_PRIORITY_LOW = -2;
constexpr long DISPATCH_QUEUE_PRIORITY_BACKGROUND = INT16_MIN;

// Serial-queue attributes with a quality-of-service class and a relative priority
// (QOS_MIN_RELATIVE_PRIORITY..0). An unknown class or a priority out of range gives null, which
// makes queues without a class, as on the device.
dispatch_queue_attr_t dispatch_queue_attr_make_with_qos_class(dispatch_queue_attr_t attr, qos_class_t qos,
                                                              int relativePriority);

// A new serial queue; a null label reads as "".
dispatch_queue_t dispatch_queue_create(const char* label, dispatch_queue_attr_t attr);

// The queue's label; for DISPATCH_CURRENT_QUEUE_LABEL, the label of the queue whose block runs
// on this thread ("" on a thread that runs none).
const char* dispatch_queue_get_label(const dispatch_queue_t& queue);
// The queue's quality-of-service class, and its relative priority when asked for.
qos_class_t dispatch_queue_get_qos_class(const dispatch_queue_t& queue, int* relativePriority);

void dispatch_async(const dispatch_queue_t& queue, dispatch_block_t block);
void dispatch_sync(const dispatch_queue_t& queue, const dispatch_block_t& block);
// Submits `block` at `when` (DISPATCH_TIME_NOW: at once); at DISPATCH_TIME_FOREVER it never runs.
void dispatch_after(dispatch_time_t when, const dispatch_queue_t& queue, dispatch_block_t block);

dispatch_queue_t dispatch_get_main_queue();
// The global queue of a DISPATCH_QUEUE_PRIORITY_* or QOS_CLASS_* identifier; null for another
// identifier or non-zero flags.
dispatch_queue_t dispatch_get_global_queue(long identifier, unsigned long flags);

namespace ovrix::compat {

// A block made once and posted any number of times; the queue shares it while the post waits.
using SharedBlock = std::shared_ptr<const dispatch_block_t>;

// Runs the main queue's blocks on the calling thread, which must be the process's first thread
// (std::logic_error otherwise), until the queue is empty; blocks submitted meanwhile run too.
// With `waitForFirst`, waits that long for a block when none is queued. Returns how many ran.
std::size_t drainMainQueue();
std::size_t drainMainQueue(std::chrono::milliseconds waitForFirst);

// Whether the calling code runs on `queue`: in one of its blocks, or in a block whose submitter
// waits in dispatch_sync from one. dispatch_sync onto such a queue would never return. On the
// first thread outside every block, that is the main queue.
bool isCurrentQueue(const dispatch_queue_t& queue);

// Serial-queue threads running now, for tests that watch queues end.
std::size_t dispatchThreadCount();

}  // namespace ovrix::compat
