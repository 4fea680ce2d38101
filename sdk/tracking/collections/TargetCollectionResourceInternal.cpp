#include "sdk/tracking/collections/TargetCollectionResourceInternal.h"

#include "common/network/UrlUserInfo.h"
#include "sdk/runtime/resources/Request.h"
#include "sdk/runtime/resources/ResourceManager.h"
#include "sdk/runtime/support/CallGate.h"
#include "sdk/runtime/support/DeferredRelease.h"

#include <utility>

namespace ovrix::universal_sdk {

namespace {

constexpr char kResourceManagerGone[] = "The SDK that made this resource has gone: it loads nothing any more.";

}  // namespace

TargetCollectionResourceInternal::TargetCollectionResourceInternal(ResourceManager& resourceManager, std::string url)
    : _resourceManager(resourceManager), _resourceManagerGate(resourceManager.callGate()), _url(std::move(url)) {}

TargetCollectionResourceInternal::~TargetCollectionResourceInternal() {
    // No load or cancellation can run meanwhile (their callers own the resource), but a
    // response can: cancelRequest waits for one under way, and one that has already ended the
    // fetch holds the observer lock while it touches the resource.
    int32_t loading = Loading;
    if (_loadState.compare_exchange_strong(loading, Cancelled)) {
        // A manager that has gone answers nobody any more.
        const CallGate::Pass pass(*_resourceManagerGate);
        if (pass) {
            _resourceManager.cancelRequest(_url, nullptr, *this);
        }
    }
    iterateObservers([](TargetCollectionResourceInternalObservable* observer) {
        observer->targetCollectionResourceDestroyed();
    });
}

void TargetCollectionResourceInternal::load(LoadCompletion completion) {
    // A fetch the manager still had when it went with its SDK is answered by nobody: it fails
    // now, with the completions waiting for it.
    if (_loadState.load() == Loading && !CallGate::Pass(*_resourceManagerGate)) {
        responseError(nullptr, ovrix::sdk::Error(kErrorCode, kErrorDomain, kResourceManagerGone));
    }
    for (;;) {
        int32_t state = _loadState.load();
        if (state == NotLoaded || state == Cancelled) {
            LoadCompletion replaced;  // Released without a lock: the app's code may run.
            std::unique_lock<std::mutex> requestLock(_requestMutex);
            {
                std::lock_guard<std::mutex> guard(_completionMutex);
                if (!_loadState.compare_exchange_strong(state, Loading)) {
                    continue;  // Another load started the fetch first.
                }
                replaced = std::exchange(_completion, std::move(completion));
                _requestingThread = std::this_thread::get_id();
            }
            // The resource manager may answer before it returns, on this thread and under its
            // own lock; the completions of such an answer wait for it to return. One that has gone
            // with its SDK fetches nothing: the load fails.
            if (const CallGate::Pass pass(*_resourceManagerGate); pass) {
                _resourceManager.newRequest(_url, nullptr, *this, std::bitset<4>(RequestFlagFile));
            } else {
                responseError(nullptr, ovrix::sdk::Error(kErrorCode, kErrorDomain, kResourceManagerGone));
            }
            LoadAnswers answers;
            {
                std::lock_guard<std::mutex> guard(_completionMutex);
                _requestingThread = std::thread::id();
                answers = std::move(_heldAnswers);
                _heldAnswers = LoadAnswers();
            }
            requestLock.unlock();
            answers.deliver();
            return;
        }
        std::unique_lock<std::mutex> guard(_completionMutex);
        if (_loadState.load() != state) {
            continue;
        }
        if (state == Loading) {
            // Answered after the completion that started the fetch.
            if (completion) {
                _waitingCompletions.push_back(std::move(completion));
            }
            return;
        }
        guard.unlock();
        if (!completion) {
            return;
        }
        if (state == Loaded) {
            completion(true, nullptr);
        } else {
            completion(false, std::make_unique<ovrix::sdk::Error>(kErrorCode, kErrorDomain, notAccessibleMessage()));
        }
        return;
    }
}

void TargetCollectionResourceInternal::cancelLoading() {
    if (_loadState.load() != Loading) {
        return;
    }
    std::vector<LoadCompletion> dropped;
    std::lock_guard<std::mutex> requestGuard(_requestMutex);
    int32_t loading = Loading;
    if (!_loadState.compare_exchange_strong(loading, Cancelled)) {
        return;
    }
    {
        // A cancelled fetch answers none of its completions.
        std::lock_guard<std::mutex> guard(_completionMutex);
        dropped.swap(_waitingCompletions);
    }
    if (const CallGate::Pass pass(*_resourceManagerGate); pass) {
        _resourceManager.cancelRequest(_url, nullptr, *this);
    }
}

void TargetCollectionResourceInternal::responseData(void const* /*requestor*/,
                                                    std::shared_ptr<std::vector<unsigned char>> /*data*/,
                                                    long /*time*/) {
    // Only files are asked for.
}

void TargetCollectionResourceInternal::responseFile(void const* /*requestor*/, std::string const& path,
                                                    long /*time*/) {
    // Its observers and completions may release what holds this resource: that waits until the
    // answer is over.
    const DeferredRelease::Scope scope;
    LoadAnswers answers;
    answers.success = true;
    {
        std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
        _localFilePath = path;
        // The state changes before the observers hear of it, so that an observer added from
        // inside their calls is told by didAddObserver. A file that arrives after a
        // cancellation still reaches the observers but leaves the state alone.
        int32_t loading = Loading;
        const bool loaded = _loadState.compare_exchange_strong(loading, Loaded);
        iterateObservers([this](TargetCollectionResourceInternalObservable* observer) {
            observer->targetCollectionResourceInitialized(*this);
        });
        if (loaded) {
            takeCompletions(answers);
        }
    }
    answers.deliver();
}

void TargetCollectionResourceInternal::responseError(void const* /*requestor*/, ovrix::sdk::Error const& error) {
    // Its observers and completions may release what holds this resource: that waits until the
    // answer is over.
    const DeferredRelease::Scope scope;
    LoadAnswers answers;
    {
        std::lock_guard<std::recursive_mutex> guard(getObserverMutex());
        int32_t loading = Loading;
        const bool failed = _loadState.compare_exchange_strong(loading, Failed);
        if (failed) {
            _lastErrorMessage = error.getMessage();
        }
        iterateObservers([this, &error](TargetCollectionResourceInternalObservable* observer) {
            observer->targetCollectionResourceFailed(*this, error);
        });
        if (failed) {
            answers.message = notAccessibleMessage();
            answers.cause = std::make_unique<ovrix::sdk::Error>(error);
            takeCompletions(answers);
        }
    }
    answers.deliver();
}

void TargetCollectionResourceInternal::didAddObserver(TargetCollectionResourceInternalObservable& observer) {
    switch (_loadState.load()) {
        case Loaded:
            observer.targetCollectionResourceInitialized(*this);
            break;
        case Failed:
            // The resource manager's own message; the completions get the URL's.
            observer.targetCollectionResourceFailed(
                *this, ovrix::sdk::Error(kErrorCode, kErrorDomain, _lastErrorMessage));
            break;
        default:
            break;
    }
}

void TargetCollectionResourceInternal::takeCompletions(LoadAnswers& answers) {
    std::lock_guard<std::mutex> guard(_completionMutex);
    answers.completions.reserve(1 + _waitingCompletions.size());
    answers.completions.push_back(_completion);
    for (LoadCompletion& waiting : _waitingCompletions) {
        answers.completions.push_back(std::move(waiting));
    }
    _waitingCompletions.clear();
    if (_requestingThread == std::this_thread::get_id()) {
        _heldAnswers = std::move(answers);
        answers = LoadAnswers();
    }
}

std::string TargetCollectionResourceInternal::notAccessibleMessage() const {
    return common_code::redactUrlUserInfo(
        "The target collection resouce is not accessible from the given URL '" + _url + "'", _url);
}

void TargetCollectionResourceInternal::LoadAnswers::deliver() const {
    for (const LoadCompletion& completion : completions) {
        if (!completion) {
            continue;
        }
        if (success) {
            completion(true, nullptr);
        } else {
            completion(false, std::make_unique<ovrix::sdk::Error>(
                                  kErrorCode, kErrorDomain, message,
                                  cause ? std::make_unique<ovrix::sdk::Error>(*cause) : nullptr));
        }
    }
}

}  // namespace ovrix::universal_sdk
