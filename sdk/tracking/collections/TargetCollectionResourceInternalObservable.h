#pragma once

#include "common/core/Error.h"

namespace ovrix::universal_sdk {

class TargetCollectionResourceInternal;

// What a user of a target collection resource (a tracker) hears of it. Calls come on the
// thread that answered the fetch, or at once when the observer is added to a resource whose
// outcome is known, always under the resource's observer lock, and for a failed fetch possibly
// under the resource manager's lock as well: a call must not start a fetch (load) from inside.
class TargetCollectionResourceInternalObservable {
public:
    virtual ~TargetCollectionResourceInternalObservable() = default;

    // The collection is available at resource.getLocalFilePath().
    virtual void targetCollectionResourceInitialized(const TargetCollectionResourceInternal& resource) = 0;
    virtual void targetCollectionResourceFailed(const TargetCollectionResourceInternal& resource,
                                                const ovrix::sdk::Error& error) = 0;
    // The resource is being destroyed; it calls nothing afterwards.
    virtual void targetCollectionResourceDestroyed() = 0;
};

}  // namespace ovrix::universal_sdk
