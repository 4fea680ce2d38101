/*
 * Implements the request path. newRequest checks the URL under the lock, and routeRequest splits
 * it into memory and file lookups: hits become Answering entries, and misses join or create the
 * Request of that URL. give then runs those answers one at a time with the lock released. The
 * loader thread pulls requests through nextRequest and returns each through requestFinished, which
 * caches the result and answers the joined requestors through the same give path, or through
 * removeRequest. cancelRequest works with give through the shared _answering list: it withdraws
 * answers that have not started and waits on _answerDone for started ones on other threads.
 */
#include "sdk/runtime/resources/ResourceManagerImpl.h"

#include "common/files/FileManager.h"
#include "common/network/UrlUserInfo.h"
#include "sdk/runtime/resources/ResourceCache.h"
#include "sdk/runtime/resources/ResourceLoader.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

namespace {

// The URL is passed alongside the text, which may be only a scheme or an error text rather than
// the URL itself.
std::string withoutUserInfo(const std::string& text, const std::string& url) {
    return common_code::redactUrlUserInfo(text, url);
}

std::string schemeOf(const std::string& url) {
    return url.substr(0, url.find(':'));
}

bool isAcceptedScheme(const std::string& scheme) {
    // Case counts: "HTTP" or "File" is refused with 3004.
    return scheme == "file" || scheme == "http" || scheme == "www" || scheme == "https";
}

// Clears only the given flag's bit and keeps every other bit.
std::bitset<4> without(std::bitset<4> flags, RequestFlag flag) {
    return flags & ~std::bitset<4>(flag);
}

}  // namespace

ResourceManagerImpl::ResourceManagerImpl(ResourceManagerWorker& worker, ResourceManagerOptions options)
    : _worker(worker), _options(std::move(options)) {
    // The cache exists before the loader is made, because the loader starts its thread at once and
    // requestFinished uses _cache.
    _cache = std::make_unique<ResourceCache>(makeCacheDir(), _options.clock);
    // The one loader; _delivering and _deliveringThread rely on a single loader thread.
    _loaders.push_back(std::make_unique<ResourceLoader>(this, _options));
}

ResourceManagerImpl::~ResourceManagerImpl() {
    // Set before the lock is taken, so newRequest returns early, answerRequestors stops between
    // answers and nextRequest gives null when woken.
    _shuttingDown = true;
    {
        std::lock_guard<std::mutex> lock(_lock);
        for (auto& [url, request] : _activeRequests) {
            // A cancelled request is dropped by requestFinished rather than answered.
            request->cancelled = true;
        }
        // Notified under the lock, so a loader waiting in nextRequest wakes, sees _shuttingDown
        // and gets null.
        _queueSignal.notify_all();
    }
    _worker.resourceManagerShutsDown();
    for (auto& loader : _loaders) {
        {
            std::lock_guard<std::mutex> lock(_lock);
            _queueSignal.notify_all();
        }
        // The loader is joined and destroyed before the tables it reads go.
        loader->waitForInternalThreadToExit();
        loader.reset();
    }
    _loaders.clear();
    // The requests still held are destroyed here unanswered; _queue only points into
    // _activeRequests.
    _queue.clear();
    _activeRequests.clear();
    _cancelledInWork.clear();
    _cache.reset();
}

std::string ResourceManagerImpl::makeCacheDir() {
    const std::string directory = _worker.getCacheDirectoryURL();
    // The directory is created only when directoryExists gives 2; for any other result the path is
    // returned as it is.
    if (common_code::FileManager::directoryExists(directory) == 2) {
        common_code::FileManager::createDirectory(directory, 0700);
    }
    return directory;
}

void ResourceManagerImpl::newRequest(std::string url, void const* requestor, ResourceManagerCallbackInterface& callback,
                                     std::bitset<4> flags) {
    // Read without the lock; a request made once shutdown began is answered by nobody.
    if (_shuttingDown) {
        return;
    }
    std::unique_lock<std::mutex> lock(_lock);
    Answers answers;
    // The error is captured by value. The Answering entry copies the URL now, so a later cancel
    // can match it by URL, requestor and callback.
    const auto refuse = [&](sdk::Error error) {
        answers.push_back({url, requestor, &callback,
                           [&callback, requestor, error = std::move(error)] {
                               callback.responseError(requestor, error);
                           },
                           {}, false, false});
    };
    const long now = _options.clock();
    auto failure = _failureTimes.find(url);
    if (failure != _failureTimes.end()) {
        // A clock set back leaves the URL unblocked rather than blocked until it catches up.
        const long elapsed = now - failure->second;
        // Example: failed at 100, asked at 103: elapsed is 3, so the request is refused "for
        // another 2 seconds". At 105, elapsed is 5 and the URL goes on to the checks below.
        if (elapsed >= 0 && elapsed < kBlockSeconds) {
            refuse(sdk::Error(3005, kErrorDomain,
                              "Requested URL (" + withoutUserInfo(url, url) + ") is blocked for another " +
                                  std::to_string(kBlockSeconds - elapsed) +
                                  " seconds because it was previously unreachable. Please check previous "
                                  "errors for more information."));
            // The failure time is not refreshed, so retries during the block do not extend it past
            // 5 seconds from the original failure.
            give(lock, std::move(answers));
            return;
        }
    }
    if (url.find(':') == std::string::npos) {
        refuse(sdk::Error(3003, kErrorDomain,
                          "The given URL ('" + withoutUserInfo(url, url) +
                              "') is missing a protocol definition. The Ovrix SDK only supports URLs that have one of "
                              "the following protocols: 'file', 'http', 'https', 'www'."));
        // Recording the time makes the same malformed URL get 3005 for the next 5 seconds instead
        // of 3003.
        _failureTimes[url] = now;
    } else if (const std::string scheme = schemeOf(url); !isAcceptedScheme(scheme)) {
        refuse(sdk::Error(3004, kErrorDomain, "Protocol '" + withoutUserInfo(scheme, url) + "' is not supported."));
        _failureTimes[url] = now;
    } else {
        routeRequest(url, requestor, callback, flags, answers);
    }
    // Called with the lock held; give releases it around each answer and returns with it held, and
    // unique_lock releases it at the end.
    give(lock, std::move(answers));
}

void ResourceManagerImpl::routeRequest(const std::string& url, void const* requestor,
                                       ResourceManagerCallbackInterface& callback, std::bitset<4> flags,
                                       Answers& answers) {
    const bool memory = hasFlag(flags, RequestFlagMemory);
    const bool file = hasFlag(flags, RequestFlagFile);
    // Both bits: the memory lookup runs without the file bit and the file lookup without the
    // memory bit. If both miss, the request gets two entries for this requestor, one answered with
    // bytes and one with a path. If only one hits, one answer comes now and the other after the
    // load.
    if (memory && file) {
        memoryCacheRequest(url, requestor, callback, without(flags, RequestFlagFile), answers);
        fileCacheRequest(url, requestor, callback, without(flags, RequestFlagMemory), answers);
    } else if (memory) {
        memoryCacheRequest(url, requestor, callback, flags, answers);
    } else if (file) {
        fileCacheRequest(url, requestor, callback, flags, answers);
    } else if (flags.none()) {
        memoryCacheRequest(url, requestor, callback, flags, answers);
    }
    // The failure record is removed only here, once the URL has passed the checks.
    _failureTimes.erase(url);
}

void ResourceManagerImpl::memoryCacheRequest(const std::string& url, void const* requestor,
                                             ResourceManagerCallbackInterface& callback, std::bitset<4> flags,
                                             Answers& answers) {
    // Reload skips the lookup and always queues. A hit shares the cached data pointer and its
    // stored time with the answer.
    if (!hasFlag(flags, RequestFlagReload)) {
        if (auto hit = _cache->getMemoryCachedItem(url)) {
            answers.push_back({url, requestor, &callback,
                               [&callback, requestor, data = hit->data, time = hit->storedTime] {
                                   callback.responseData(requestor, data, time);
                               },
                               {}, false, false});
            return;
        }
    }
    queueRequest(url, requestor, callback, flags);
}

void ResourceManagerImpl::fileCacheRequest(const std::string& url, void const* requestor,
                                           ResourceManagerCallbackInterface& callback, std::bitset<4> flags,
                                           Answers& answers) {
    if (!hasFlag(flags, RequestFlagReload)) {
        // Same as the memory path, but a hit answers with the cached file's path.
        if (auto hit = _cache->getPathToFileCachedItem(url)) {
            answers.push_back({url, requestor, &callback,
                               [&callback, requestor, path = hit->path, time = hit->storedTime] {
                                   callback.responseFile(requestor, path, time);
                               },
                               {}, false, false});
            return;
        }
    }
    queueRequest(url, requestor, callback, flags);
}

void ResourceManagerImpl::queueRequest(const std::string& url, void const* requestor,
                                       ResourceManagerCallbackInterface& callback, std::bitset<4> flags) {
    auto active = _activeRequests.find(url);
    // The URL is already queued or in work, so this requestor joins it and the URL is read or
    // transferred only once.
    if (active != _activeRequests.end()) {
        active->second->addRequestor(requestor, callback, flags);
        return;
    }
    auto request = std::make_unique<Request>(url, requestor, callback, flags);
    // _queue holds a raw pointer and _activeRequests owns the request; notify_one wakes the one
    // loader waiting in nextRequest.
    _queue.push_back(request.get());
    _activeRequests.emplace(url, std::move(request));
    _queueSignal.notify_one();
}

void ResourceManagerImpl::give(std::unique_lock<std::mutex>& lock, Answers answers) {
    // Each answer is tagged with the calling thread, so isBeingAnswered can ignore an answer
    // running on the thread that cancels.
    const std::thread::id thread = std::this_thread::get_id();
    std::vector<Answers::iterator> mine;
    for (auto answer = answers.begin(); answer != answers.end(); ++answer) {
        answer->thread = thread;
        mine.push_back(answer);
    }
    // Listed before the lock is first released, so that a cancel sees every one of them.
    _answering.splice(_answering.end(), answers);
    for (const Answers::iterator answer : mine) {
        // The withdrawn check and setting `started` both happen under the lock. A cancel either
        // withdraws the answer first, or sees it started and waits for it.
        if (!answer->withdrawn) {
            answer->started = true;
            lock.unlock();
            answer->give();
            lock.lock();
        }
        // Erased and notified under the lock, so a cancel waiting on _answerDone checks again.
        _answering.erase(answer);
        _answerDone.notify_all();
    }
}

void ResourceManagerImpl::cancelRequest(void const* requestor, ResourceManagerCallbackInterface const& callback,
                                        std::string const& url) {
    std::unique_lock<std::mutex> lock(_lock);
    auto active = _activeRequests.find(url);
    if (active != _activeRequests.end()) {
        Request* request = active->second.get();
        // The request is dropped only when the requestor's entry was found and no other entry is
        // left.
        if (request->removeRequestor(requestor, callback) && request->requestors.empty()) {
            request->cancelled = true;
            // Still queued: removing it from _queue and erasing the map entry destroys it before
            // the loader ever sees it.
            auto queued = std::find(_queue.begin(), _queue.end(), request);
            if (queued != _queue.end()) {
                _queue.erase(queued);
            } else {
                // The loader has it: it aborts and hands it back.
                _cancelledInWork.push_back(std::move(active->second));
            }
            // The URL leaves _activeRequests even when the request is in work, so a new request
            // for it creates a fresh Request instead of joining the cancelled one.
            _activeRequests.erase(active);
        }
    }
    // A request being delivered is no longer in _activeRequests, so the requestor's remaining
    // entries are removed here. The entry already popped is covered by the loop below.
    if (_delivering && _delivering->url == url) {
        _delivering->removeRequestor(requestor, callback);
    }
    for (Answering& answer : _answering) {
        if (!answer.started && answer.url == url && answer.requestor == requestor && answer.callback == &callback) {
            answer.withdrawn = true;
        }
    }
    // Waits only for started answers on other threads; waiting for one on this thread could never
    // end, since that answer is what called cancel.
    _answerDone.wait(lock, [&] { return !isBeingAnswered(url, requestor, callback); });
}

bool ResourceManagerImpl::isBeingAnswered(const std::string& url, void const* requestor,
                                          ResourceManagerCallbackInterface const& callback) const {
    // An answer running on this thread is the one this cancel comes from.
    const std::thread::id thread = std::this_thread::get_id();
    return std::any_of(_answering.begin(), _answering.end(), [&](const Answering& answer) {
        return answer.started && answer.thread != thread && answer.url == url && answer.requestor == requestor &&
               answer.callback == &callback;
    });
}

Request* ResourceManagerImpl::nextRequest() {
    std::unique_lock<std::mutex> lock(_lock);
    // The predicate is checked under the lock, so a notify sent before the wait cannot be missed.
    // Shutdown gives null even when requests are still queued.
    _queueSignal.wait(lock, [this] { return !_queue.empty() || _shuttingDown; });
    if (_shuttingDown) {
        return nullptr;
    }
    Request* request = _queue.front();
    _queue.pop_front();
    // The request stays in _activeRequests while in work, so later requestors still join it.
    return request;
}

std::unique_ptr<Request> ResourceManagerImpl::takeRequest(Request* request) {
    std::unique_ptr<Request> owned;
    auto active = _activeRequests.find(request->url);
    // The pointer is compared, not only the URL. After a cancel and a new request for the same
    // URL, the map entry is the new request and the old one is found in _cancelledInWork.
    if (active != _activeRequests.end() && active->second.get() == request) {
        owned = std::move(active->second);
        _activeRequests.erase(active);
        return owned;
    }
    auto cancelled = std::find_if(_cancelledInWork.begin(), _cancelledInWork.end(),
                                  [&](const auto& candidate) { return candidate.get() == request; });
    if (cancelled != _cancelledInWork.end()) {
        owned = std::move(*cancelled);
        _cancelledInWork.erase(cancelled);
    }
    // Null when the request is in neither table.
    return owned;
}

void ResourceManagerImpl::removeRequest(Request* request) {
    std::lock_guard<std::mutex> lock(_lock);
    // The returned owner is discarded, so the request is destroyed here, under the lock.
    takeRequest(request);
}

void ResourceManagerImpl::requestFinished(Request* request) {
    std::unique_lock<std::mutex> lock(_lock);
    // Taken out of the map first, so from here on a new request for this URL starts a new load
    // rather than joining one that is being answered.
    std::unique_ptr<Request> owned = takeRequest(request);
    if (!owned || owned->cancelled || _shuttingDown) {
        return;
    }
    std::unique_ptr<sdk::Error> failure;
    bool storingToFileFailed = false;
    // The failure time blocks the URL for 5 seconds. The error is built once and shared by every
    // requestor.
    if (owned->failed) {
        _failureTimes[owned->url] = _options.clock();
        failure = std::make_unique<sdk::Error>(failureOf(*owned));
    } else if (owned->flags.any() && !owned->localFile) {
        storingToFileFailed = !_cache->cacheItem(owned.get()) && hasFlag(owned->flags, RequestFlagFile);
    }
    // Kept in _delivering so cancelRequest can reach its remaining requestors while the lock is
    // released for each answer.
    _delivering = std::move(owned);
    _deliveringThread = std::this_thread::get_id();
    answerRequestors(lock, storingToFileFailed, failure.get());
    _delivering.reset();
}

void ResourceManagerImpl::answerRequestors(std::unique_lock<std::mutex>& lock, bool storingToFileFailed,
                                           const sdk::Error* failure) {
    // The reference stays valid across unlocks because only requestFinished on this thread resets
    // _delivering.
    const Request& request = *_delivering;
    while (!_shuttingDown && !_delivering->requestors.empty()) {
        // The entry is popped under the lock before it is given, so a cancel finds it either in
        // _delivering or in _answering.
        const Request::RequestorEntry entry = _delivering->requestors.front();
        _delivering->requestors.pop_front();
        std::function<void()> answer;
        if (failure != nullptr) {
            // The pointer is requestFinished's error, which outlives this loop.
            answer = [entry, failure] { entry.callback->responseError(entry.requestor, *failure); };
        } else if (entry.flags.none() || hasFlag(entry.flags, RequestFlagMemory)) {
            answer = [entry, &request] {
                entry.callback->responseData(entry.requestor, request.data, request.completionTime);
            };
        } else if (hasFlag(entry.flags, RequestFlagFile)) {
            answer = [this, entry, &request, storingToFileFailed] {
                if (storingToFileFailed) {
                    entry.callback->responseError(entry.requestor,
                                                  sdk::Error(3006, kCacheErrorDomain, _cacheFailureMessage));
                } else {
                    entry.callback->responseFile(entry.requestor, request.filePath, request.completionTime);
                }
            };
        } else {
            continue;
        }
        Answers answers;
        answers.push_back({request.url, entry.requestor, entry.callback, std::move(answer), {}, false, false});
        // Each entry is given on its own, so the lock is released between answers and a cancel or
        // shutdown can take effect before the next one.
        give(lock, std::move(answers));
    }
}

sdk::Error ResourceManagerImpl::failureOf(const Request& request) {
    // The offline phrase is added only for URLs whose scheme is not "file" while the stored
    // connectivity says NotReachable; the caller holds the lock.
    const bool offline = schemeOf(request.url) != "file" && _connectivity.getNetworkStatus() == NotReachable;
    const std::string message =
        std::string("Failed to load requested resource") +
        (offline ? " - Your Internet connection appears to be offline." : "");
    // The cause carries the request's error code and its text, without the URL's user information.
    const std::string cause = withoutUserInfo(request.errorText, request.url);
    return sdk::Error(3002, kErrorDomain, message,
                      std::make_unique<sdk::Error>(request.errorCode, kUnderlyingErrorDomain, cause));
}

InternetConnectivityInformation ResourceManagerImpl::getInternetConnectivityInformation() {
    std::lock_guard<std::mutex> lock(_lock);
    return _connectivity;
}

void ResourceManagerImpl::setInternetConnectivityInformation(InternetConnectivityInformation const& information) {
    std::lock_guard<std::mutex> lock(_lock);
    _connectivity = information;
}

// Under the manager's lock, so a reset cannot interleave with a lookup in memoryCacheRequest or
// fileCacheRequest, or with the caching in requestFinished.
void ResourceManagerImpl::resetMemoryCache() {
    std::lock_guard<std::mutex> lock(_lock);
    _cache->resetMemoryCache();
}

void ResourceManagerImpl::resetFileCache() {
    std::lock_guard<std::mutex> lock(_lock);
    _cache->resetFileCache();
}

int ResourceManagerImpl::clearCache() {
    return _cache->clearCache();
}

// The size getters below and the limit setters call the cache without the manager's lock.
size_t ResourceManagerImpl::fileCacheSize() const {
    return _cache->getFileCacheSize();
}

size_t ResourceManagerImpl::memoryCacheSize() const {
    return _cache->getMemoryCacheSize();
}

long ResourceManagerImpl::fileCacheSizeInBytes() const {
    return _cache->getFileCacheSizeInBytes();
}

long ResourceManagerImpl::memoryCacheSizeInBytes() const {
    return _cache->getMemoryCacheSizeInBytes();
}

void ResourceManagerImpl::setMaxCacheTime(int seconds) {
    _cache->setMaxCacheTime(seconds);
}

void ResourceManagerImpl::setMaxMemoryCacheSize(long bytes) {
    _cache->setMaxMemoryCacheSize(bytes);
}

void ResourceManagerImpl::setMaxFileCacheSize(long bytes) {
    _cache->setMaxFileCacheSize(bytes);
}

}  // namespace ovrix::universal_sdk
