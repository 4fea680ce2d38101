#pragma once

// The registry of the platform layer's named serial queues: the camera capture queue, the camera
// lifecycle queue and the render queue are all made here, by identifier, as serial queues of the
// user-interactive class whose label is the identifier. The registry is a directory only: a
// queue lives as long as somebody holds it, and one replaced or removed here goes on running
// the blocks of those who hold it.
//
// Any thread: the video camera removes its queue when it goes, on whatever thread that is.

#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <string>

// The identifiers of the capture queue and the render queue.
inline constexpr char OXASCGCDQueueIdentifier_CameraQueueIdentifier[] = "com.ovrix.sdk.camera_capture";
inline constexpr char OXGCDQueueIdentifier_RenderQueueIdentifier[] = "com.ovrix.sdk.render_queue";

class OXACSGCDQueueManager : public virtual NSObject {
public:
    OXACSGCDQueueManager();

    // Always a new queue, registered under `identifier` in place of any queue registered so far.
    dispatch_queue_t createQueueWithIdentifier(const std::string& identifier);
    // The queue registered under `identifier`, or nil.
    dispatch_queue_t queueWithIdentifier(const std::string& identifier) const;
    void removeQueueWithIdentifier(const std::string& identifier);
    NSUInteger numberOfQueues() const;

private:
    // Identifier to dispatch_queue_t; under @synchronized(self).
    NSMutableDictionary _queues;
};
