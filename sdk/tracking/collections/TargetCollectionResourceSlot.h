#pragma once

#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternalObservable.h"

#include <memory>
#include <mutex>

namespace ovrix::universal_sdk {

// The target collection resource a tracker is built on, as the image and object trackers hold
// it: read and replaced under a lock of its own, and observed by its tracker while the tracker
// holds it. The lock is never held while the resource is called, so its notices, which may read
// the slot, do not meet it.
class TargetCollectionResourceSlot {
public:
    explicit TargetCollectionResourceSlot(std::shared_ptr<TargetCollectionResourceInternal> resource);
    TargetCollectionResourceSlot(const TargetCollectionResourceSlot&) = delete;
    TargetCollectionResourceSlot& operator=(const TargetCollectionResourceSlot&) = delete;

    std::shared_ptr<TargetCollectionResourceInternal> get() const;
    // The tracker observes the resource, which answers from inside when its outcome is known, and
    // the resource starts loading when it has not started. Nothing without a resource.
    void observe(TargetCollectionResourceInternalObservable& tracker);
    // The tracker leaves the old resource's observers before it lets the resource go (the old
    // one's destruction notice would release the new one), and observes the new one.
    void replace(std::shared_ptr<TargetCollectionResourceInternal> resource,
                 TargetCollectionResourceInternalObservable& tracker);
    // The resource is going (its destruction notice): the slot lets it go and the tracker leaves
    // its observers.
    void release(TargetCollectionResourceInternalObservable& tracker);
    // The tracker is going: a resource still loading is cancelled and the tracker leaves its
    // observers, waiting for a notice in flight on another thread.
    void leave(TargetCollectionResourceInternalObservable& tracker);

private:
    mutable std::mutex _mutex;
    // Guarded by _mutex.
    std::shared_ptr<TargetCollectionResourceInternal> _resource;
};

}  // namespace ovrix::universal_sdk
