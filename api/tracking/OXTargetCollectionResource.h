#pragma once

// The app's handle on a target collection file named by a URL (a local file URL or an HTTP(S)
// one). Image and object trackers made on it load their targets from it; the app may load it
// before that with load.
//
// A load answers its completion block once: with (YES, nil) when the file is there, or with
// (NO, error) when it cannot be had: code 1001 of "com.ovrix.target_collection_resource", whose
// underlying error (NSUnderlyingErrorKey) is the transfer's own. A load made while another runs
// is answered after it, in call order; one made after the outcome is known is answered at once
// on the calling thread; other answers come on the SDK's loader thread. A cancelled load
// answers nothing; a later load starts over.

#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/compat/foundation/NSURL.h"

#include <functional>
#include <memory>
#include <optional>

namespace ovrix::sdk {
class TargetCollectionResource;
}

class OXTargetCollectionResource : public virtual NSObject {
public:
    using Completion = std::function<void(bool success, std::optional<NSError> error)>;

    // initWithUnderlyingTargetCollectionResource: (category Internal): nothing is loaded.
    explicit OXTargetCollectionResource(std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource);
    // initWithUnderlyingTargetCollectionResource:completion: loading starts at once, as load does.
    OXTargetCollectionResource(std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource, Completion completion);

    // The resource's URL; nil when the resource has none (it was made without one).
    const std::shared_ptr<NSURL>& URL() const { return _URL; }
    // Whether a load runs now.
    bool loading() const;

    // A nil block loads all the same. Without an SDK resource beneath: (NO, 1000 of
    // "com.ovrix.vistrel.PublicAPIUsage") at once.
    void load(Completion completion);
    // Stops a load that runs; its blocks are not answered.
    void cancel();

    // The SDK's resource (category Internal), for the trackers made on it.
    const std::shared_ptr<ovrix::sdk::TargetCollectionResource>& underlyingTargetCollectionResource() const {
        return _targetCollectionResourceInternal;
    }

private:
    const std::shared_ptr<NSURL> _URL;
    const std::shared_ptr<ovrix::sdk::TargetCollectionResource> _targetCollectionResourceInternal;
};
