/*
 * Holds a tracker's shared target collection resource behind a mutex and moves the tracker's
 * observer registration along with it. Each method reads or swaps the shared pointer under the
 * mutex and then works on its own copy, which keeps the resource alive for the rest of the call
 * even if the slot is emptied meanwhile.
 */
#include "sdk/tracking/collections/TargetCollectionResourceSlot.h"

#include <utility>

namespace ovrix::universal_sdk {

TargetCollectionResourceSlot::TargetCollectionResourceSlot(std::shared_ptr<TargetCollectionResourceInternal> resource)
    : _resource(std::move(resource)) {}

std::shared_ptr<TargetCollectionResourceInternal> TargetCollectionResourceSlot::get() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _resource;
}

void TargetCollectionResourceSlot::observe(TargetCollectionResourceInternalObservable& tracker) {
    const std::shared_ptr<TargetCollectionResourceInternal> resource = get();
    if (!resource) {
        return;
    }
    resource->addObserver(tracker);
    const TargetCollectionResourceInternal::LoadState state = resource->getLoadState();
    // Only NotLoaded and Cancelled reach load, and it gets no completion because the tracker hears
    // the outcome as an observer.
    if (state != TargetCollectionResourceInternal::Loading && state != TargetCollectionResourceInternal::Loaded &&
        state != TargetCollectionResourceInternal::Failed) {
        resource->load(nullptr);
    }
}

void TargetCollectionResourceSlot::replace(std::shared_ptr<TargetCollectionResourceInternal> resource,
                                           TargetCollectionResourceInternalObservable& tracker) {
    std::shared_ptr<TargetCollectionResourceInternal> previous;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Passing the resource already held changes nothing, so the tracker is not removed and
        // added again.
        if (resource == _resource) {
            return;
        }
        previous = std::exchange(_resource, resource);
    }
    if (previous) {
        previous->removeObserver(tracker);
    }
    if (resource) {
        resource->addObserver(tracker);
    }
}

void TargetCollectionResourceSlot::release(TargetCollectionResourceInternalObservable& tracker) {
    std::shared_ptr<TargetCollectionResourceInternal> released;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Moving leaves the slot empty, so a later get, observe or leave finds no resource.
        released = std::move(_resource);
    }
    if (released) {
        released->removeObserver(tracker);
    }
}

void TargetCollectionResourceSlot::leave(TargetCollectionResourceInternalObservable& tracker) {
    const std::shared_ptr<TargetCollectionResourceInternal> resource = get();
    if (!resource) {
        return;
    }
    // A fetch still under way is stopped before the tracker goes, and its completions are dropped.
    if (resource->isLoading()) {
        resource->cancelLoading();
    }
    resource->removeObserver(tracker);
}

}  // namespace ovrix::universal_sdk
