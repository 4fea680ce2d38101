#pragma once

#include "common/core/Error.h"

#include <functional>
#include <memory>
#include <string>

namespace ovrix::sdk {

// A target collection file named by a URL: a local file ("file://...") or one to download
// ("https://..."). Nothing is fetched until load is called; the trackers made over the
// resource use the local copy once it is there.
class TargetCollectionResource {
public:
    // Receives true and no error when the collection is available, or false and the error.
    using LoadCompletion = std::function<void(bool success, std::unique_ptr<Error> error)>;

    virtual ~TargetCollectionResource() = default;

    virtual const std::string& getURL() const = 0;
    // Starts fetching the collection unless that is already done or under way, and answers
    // `completion` once the outcome is known: at once when it already is (possibly before load
    // returns), otherwise on the thread that fetched it. A failed resource stays failed: a new
    // resource is needed to try the URL again. An empty completion is allowed.
    virtual void load(LoadCompletion completion) = 0;
    virtual bool isLoading() const = 0;
    // Stops a fetch under way; its completions are not answered. A later load starts afresh.
    // Does nothing when no fetch is under way.
    virtual void cancelLoading() = 0;
};

}  // namespace ovrix::sdk
