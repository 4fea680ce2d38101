#pragma once

#include "common/core/Error.h"
#include "sdk/runtime/resources/ResourceManagerCallbackInterface.h"
#include "sdk/runtime/support/ObserverManager.h"
#include "sdk/tracking/collections/TargetCollectionResource.h"
#include "sdk/tracking/collections/TargetCollectionResourceInternalObservable.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::universal_sdk {

class CallGate;
class ResourceManager;

// The target collection resource: fetches its URL as a local file through the resource manager
// and tells its observers (the trackers built on it) and the load completions the outcome.
//
// States: NotLoaded, then Loading (load); from Loading to Loaded or Failed (the response) or
// Cancelled (cancelLoading, destruction); from Cancelled, load starts again. Loaded and Failed
// are final.
//
// Threads: load, cancelLoading and destruction on any app thread; the responses on the resource
// manager's loader thread, or inside newRequest on the thread calling load. Locks, outermost
// first: the request lock (held by load and cancelLoading while they call the resource
// manager), the resource manager's own, the observer list's (responses, observer calls, the
// path and the last error message), the completion lock (completions waiting for the fetch;
// never held while calling out). Completions are called without any lock of the resource; those
// of a fetch that the resource manager answers inside newRequest run once it has returned,
// before load returns.
class TargetCollectionResourceInternal
    : public ovrix::sdk::TargetCollectionResource,
      public ResourceManagerCallbackInterface,
      public ovrix::common_code::ObserverManager<TargetCollectionResourceInternalObservable> {
public:
    enum LoadState : int32_t {
        NotLoaded = 0,
        Loading = 1,
        Loaded = 2,
        Cancelled = 3,
        Failed = 4,
    };

    static constexpr int kErrorCode = 1001;
    static constexpr const char* kErrorDomain = "com.ovrix.target_collection_resource";

    // The resource may outlive `resourceManager` (an app keeps it after its SDK went): from then
    // on a load fails at once and a cancellation has nothing left to cancel.
    TargetCollectionResourceInternal(ResourceManager& resourceManager, std::string url);
    // Cancels a fetch under way (the resource manager then calls no more), then tells every
    // observer still registered that the resource goes.
    ~TargetCollectionResourceInternal() override;
    TargetCollectionResourceInternal(const TargetCollectionResourceInternal&) = delete;
    TargetCollectionResourceInternal& operator=(const TargetCollectionResourceInternal&) = delete;

    const std::string& getURL() const override { return _url; }
    // A load while loading is answered after the completion that started the fetch; one on a
    // loaded or failed resource is answered at once, without a request.
    void load(LoadCompletion completion) override;
    bool isLoading() const override { return _loadState.load() == Loading; }
    void cancelLoading() override;

    void responseData(void const* requestor, std::shared_ptr<std::vector<unsigned char>> data, long time) override;
    void responseFile(void const* requestor, std::string const& path, long time) override;
    void responseError(void const* requestor, ovrix::sdk::Error const& error) override;

    // The local copy of the collection: empty until a file arrived. Read it once the resource
    // reported itself initialised (inside that call or later); it changes only when a fetch
    // that follows a cancellation delivers another file.
    const std::string& getLocalFilePath() const { return _localFilePath; }
    LoadState getLoadState() const { return static_cast<LoadState>(_loadState.load()); }

protected:
    // Tells a late observer the outcome it missed.
    void didAddObserver(TargetCollectionResourceInternalObservable& observer) override;

private:
    // The completions of one fetch with its outcome, answered without any lock of the
    // resource and without touching it: the resource may be gone once they run.
    struct LoadAnswers {
        std::vector<LoadCompletion> completions;
        bool success = false;
        // Failures: the completions' message, and the resource manager's error as their cause.
        std::string message;
        std::unique_ptr<ovrix::sdk::Error> cause;

        void deliver() const;
    };

    // The completion lock held: the completions of the fetch that just ended. A fetch answered
    // inside newRequest leaves them to the load that asked, so that they run after the resource
    // manager has returned.
    void takeCompletions(LoadAnswers& answers);
    std::string notAccessibleMessage() const;

    ResourceManager& _resourceManager;
    // Passed for every call to the resource manager; closed when it goes.
    const std::shared_ptr<CallGate> _resourceManagerGate;
    const std::string _url;
    std::atomic<int32_t> _loadState{NotLoaded};

    // Serialises the starts and cancellations of fetches with their calls to the manager, so
    // that a cancellation never removes the request of a load that has just begun.
    std::mutex _requestMutex;

    // Guarded by the observer list's lock.
    std::string _localFilePath;
    std::string _lastErrorMessage;

    // Guarded by _completionMutex: the completion of the load that started the fetch, and those
    // of loads made while it runs, in call order.
    std::mutex _completionMutex;
    LoadCompletion _completion;
    std::vector<LoadCompletion> _waitingCompletions;
    // The thread inside load's newRequest, and the answers of a fetch that ended meanwhile.
    std::thread::id _requestingThread;
    LoadAnswers _heldAnswers;
};

}  // namespace ovrix::universal_sdk
