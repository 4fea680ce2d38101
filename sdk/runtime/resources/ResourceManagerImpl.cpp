#include "sdk/runtime/resources/ResourceManagerImpl.h"

#include "common/files/FileManager.h"
#include "common/network/UrlUserInfo.h"
#include "sdk/runtime/resources/ResourceCache.h"
#include "sdk/runtime/resources/ResourceLoader.h"

#include <algorithm>
#include <utility>

namespace ovrix::universal_sdk {

namespace {

std::string withoutUserInfo(const std::string& text, const std::string& url) {
    return common_code::redactUrlUserInfo(text, url);
}

std::string schemeOf(const std::string& url) {
    return url.substr(0, url.find(':'));
}

bool isAcceptedScheme(const std::string& scheme) {
    return scheme == "file" || scheme == "http" || scheme == "www" || scheme == "https";
}

std::bitset<4> without(std::bitset<4> flags, RequestFlag flag) {
    return flags & ~std::bitset<4>(flag);
}

}  // namespace

ResourceManagerImpl::ResourceManagerImpl(ResourceManagerWorker& worker, ResourceManagerOptions options)
    : _worker(worker), _options(std::move(options)) {
    _cache = std::make_unique<ResourceCache>(makeCacheDir(), _options.clock);
    _loaders.push_back(std::make_unique<ResourceLoader>(this, _options));
}

ResourceManagerImpl::~ResourceManagerImpl() {
    _shuttingDown = true;
    {
        std::lock_guard<std::mutex> lock(_lock);
        for (auto& [url, request] : _activeRequests) {
            request->cancelled = true;
        }
        _queueSignal.notify_all();
    }
    _worker.resourceManagerShutsDown();
    for (auto& loader : _loaders) {
        {
            std::lock_guard<std::mutex> lock(_lock);
            _queueSignal.notify_all();
        }
        loader->waitForInternalThreadToExit();
        loader.reset();
    }
    _loaders.clear();
    _queue.clear();
    _activeRequests.clear();
    _cancelledInWork.clear();
    _cache.reset();
}

std::string ResourceManagerImpl::makeCacheDir() {
    const std::string directory = _worker.getCacheDirectoryURL();
    if (common_code::FileManager::directoryExists(directory) == 2) {
        common_code::FileManager::createDirectory(directory, 0700);
    }
    return directory;
}

void ResourceManagerImpl::newRequest(std::string url, void const* requestor, ResourceManagerCallbackInterface& callback,
                                     std::bitset<4> flags) {
    if (_shuttingDown) {
        return;
    }
    std::lock_guard<std::mutex> lock(_lock);
    const long now = _options.clock();
    auto failure = _failureTimes.find(url);
    if (failure != _failureTimes.end()) {
        // A clock set back leaves the URL unblocked rather than blocked until it catches up.
        const long elapsed = now - failure->second;
        if (elapsed >= 0 && elapsed < kBlockSeconds) {
            callback.responseError(
                requestor, sdk::Error(3005, kErrorDomain,
                                      "Requested URL (" + withoutUserInfo(url, url) + ") is blocked for another " +
                                          std::to_string(kBlockSeconds - elapsed) +
                                          " seconds because it was previously unreachable. Please check previous "
                                          "errors for more information."));
            return;
        }
    }
    if (url.find(':') == std::string::npos) {
        callback.responseError(
            requestor,
            sdk::Error(3003, kErrorDomain,
                       "The given URL ('" + withoutUserInfo(url, url) +
                           "') is missing a protocol definition. The Ovrix SDK only supports URLs that have one of "
                           "the following protocols: 'file', 'http', 'https', 'www'."));
        _failureTimes[url] = now;
        return;
    }
    const std::string scheme = schemeOf(url);
    if (!isAcceptedScheme(scheme)) {
        callback.responseError(requestor, sdk::Error(3004, kErrorDomain,
                                                     "Protocol '" + withoutUserInfo(scheme, url) +
                                                         "' is not supported."));
        _failureTimes[url] = now;
        return;
    }
    routeRequest(url, requestor, callback, flags);
}

void ResourceManagerImpl::routeRequest(const std::string& url, void const* requestor,
                                       ResourceManagerCallbackInterface& callback, std::bitset<4> flags) {
    const bool memory = hasFlag(flags, RequestFlagMemory);
    const bool file = hasFlag(flags, RequestFlagFile);
    if (memory && file) {
        memoryCacheRequest(url, requestor, callback, without(flags, RequestFlagFile));
        fileCacheRequest(url, requestor, callback, without(flags, RequestFlagMemory));
    } else if (memory) {
        memoryCacheRequest(url, requestor, callback, flags);
    } else if (file) {
        fileCacheRequest(url, requestor, callback, flags);
    } else if (flags.none()) {
        if (auto hit = _cache->getMemoryCachedItem(url)) {
            callback.responseData(requestor, hit->data, hit->storedTime);
        } else {
            queueRequest(url, requestor, callback, flags);
        }
    }
    _failureTimes.erase(url);
}

void ResourceManagerImpl::memoryCacheRequest(const std::string& url, void const* requestor,
                                             ResourceManagerCallbackInterface& callback, std::bitset<4> flags) {
    if (!hasFlag(flags, RequestFlagReload)) {
        if (auto hit = _cache->getMemoryCachedItem(url)) {
            callback.responseData(requestor, hit->data, hit->storedTime);
            return;
        }
    }
    queueRequest(url, requestor, callback, flags);
}

void ResourceManagerImpl::fileCacheRequest(const std::string& url, void const* requestor,
                                           ResourceManagerCallbackInterface& callback, std::bitset<4> flags) {
    if (!hasFlag(flags, RequestFlagReload)) {
        if (auto hit = _cache->getPathToFileCachedItem(url)) {
            callback.responseFile(requestor, hit->path, hit->storedTime);
            return;
        }
    }
    queueRequest(url, requestor, callback, flags);
}

void ResourceManagerImpl::queueRequest(const std::string& url, void const* requestor,
                                       ResourceManagerCallbackInterface& callback, std::bitset<4> flags) {
    auto active = _activeRequests.find(url);
    if (active != _activeRequests.end()) {
        active->second->addRequestor(requestor, callback, flags);
        return;
    }
    auto request = std::make_unique<Request>(url, requestor, callback, flags);
    _queue.push_back(request.get());
    _activeRequests.emplace(url, std::move(request));
    _queueSignal.notify_one();
}

void ResourceManagerImpl::cancelRequest(void const* requestor, ResourceManagerCallbackInterface const& callback,
                                        std::string const& url) {
    std::unique_lock<std::mutex> lock(_lock);
    auto active = _activeRequests.find(url);
    if (active != _activeRequests.end()) {
        Request* request = active->second.get();
        if (request->removeRequestor(requestor, callback) && request->requestors.empty()) {
            request->cancelled = true;
            auto queued = std::find(_queue.begin(), _queue.end(), request);
            if (queued != _queue.end()) {
                _queue.erase(queued);
            } else {
                // The loader has it: it aborts and hands it back.
                _cancelledInWork.push_back(std::move(active->second));
            }
            _activeRequests.erase(active);
        }
    }
    if (_delivering && _delivering->url == url) {
        _delivering->removeRequestor(requestor, callback);
        _answerDone.wait(lock, [&] {
            return std::this_thread::get_id() == _deliveringThread || !isBeingAnswered(url, requestor, callback);
        });
    }
}

bool ResourceManagerImpl::isBeingAnswered(const std::string& url, void const* requestor,
                                          ResourceManagerCallbackInterface const& callback) const {
    return _answering && _answering->url == url && _answering->requestor == requestor &&
           _answering->callback == &callback;
}

Request* ResourceManagerImpl::nextRequest() {
    std::unique_lock<std::mutex> lock(_lock);
    _queueSignal.wait(lock, [this] { return !_queue.empty() || _shuttingDown; });
    if (_shuttingDown) {
        return nullptr;
    }
    Request* request = _queue.front();
    _queue.pop_front();
    return request;
}

std::unique_ptr<Request> ResourceManagerImpl::takeRequest(Request* request) {
    std::unique_ptr<Request> owned;
    auto active = _activeRequests.find(request->url);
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
    return owned;
}

void ResourceManagerImpl::removeRequest(Request* request) {
    std::lock_guard<std::mutex> lock(_lock);
    takeRequest(request);
}

void ResourceManagerImpl::requestFinished(Request* request) {
    std::unique_lock<std::mutex> lock(_lock);
    std::unique_ptr<Request> owned = takeRequest(request);
    if (!owned || owned->cancelled || _shuttingDown) {
        return;
    }
    if (owned->failed) {
        requestFinishedWithError(*owned);
        return;
    }
    bool storingToFileFailed = false;
    if (owned->flags.any() && !owned->localFile) {
        storingToFileFailed = !_cache->cacheItem(owned.get()) && hasFlag(owned->flags, RequestFlagFile);
    }
    _delivering = std::move(owned);
    _deliveringThread = std::this_thread::get_id();
    answerRequestors(lock, storingToFileFailed);
    _delivering.reset();
}

void ResourceManagerImpl::answerRequestors(std::unique_lock<std::mutex>& lock, bool storingToFileFailed) {
    const Request& request = *_delivering;
    while (!_shuttingDown && !_delivering->requestors.empty()) {
        const Request::RequestorEntry entry = _delivering->requestors.front();
        _delivering->requestors.pop_front();
        _answering = std::make_unique<Answering>(Answering{request.url, entry.requestor, entry.callback});
        lock.unlock();
        if (entry.flags.none() || hasFlag(entry.flags, RequestFlagMemory)) {
            entry.callback->responseData(entry.requestor, request.data, request.completionTime);
        } else if (hasFlag(entry.flags, RequestFlagFile)) {
            if (storingToFileFailed) {
                entry.callback->responseError(entry.requestor, sdk::Error(3006, kCacheErrorDomain, _cacheFailureMessage));
            } else {
                entry.callback->responseFile(entry.requestor, request.filePath, request.completionTime);
            }
        }
        lock.lock();
        _answering.reset();
        _answerDone.notify_all();
    }
}

void ResourceManagerImpl::requestFinishedWithError(Request& request) {
    _failureTimes[request.url] = _options.clock();
    const bool offline = schemeOf(request.url) != "file" && _connectivity.getNetworkStatus() == NotReachable;
    const std::string message =
        std::string("Failed to load requested resource") +
        (offline ? " - Your Internet connection appears to be offline." : "");
    const std::string cause = withoutUserInfo(request.errorText, request.url);
    const std::list<Request::RequestorEntry> requestors = request.requestors;
    for (const Request::RequestorEntry& entry : requestors) {
        entry.callback->responseError(
            entry.requestor,
            sdk::Error(3002, kErrorDomain, message,
                       std::make_unique<sdk::Error>(request.errorCode, kUnderlyingErrorDomain, cause)));
    }
}

InternetConnectivityInformation ResourceManagerImpl::getInternetConnectivityInformation() {
    std::lock_guard<std::mutex> lock(_lock);
    return _connectivity;
}

void ResourceManagerImpl::setInternetConnectivityInformation(InternetConnectivityInformation const& information) {
    std::lock_guard<std::mutex> lock(_lock);
    _connectivity = information;
}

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
