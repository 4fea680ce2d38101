#pragma once

#include "common/core/Error.h"
#include "sdk/runtime/resources/InternetConnectivityInformation.h"
#include "sdk/runtime/resources/Request.h"
#include "sdk/runtime/resources/ResourceManagerCallbackInterface.h"
#include "sdk/runtime/resources/ResourceManagerOptions.h"
#include "sdk/runtime/resources/ResourceManagerWorker.h"

#include <atomic>
#include <bitset>
#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace ovrix::universal_sdk {

class ResourceCache;
class ResourceLoader;

// Fetches resources named by URL for any number of requestors and answers each through its
// callback, with the bytes or with the path of a local file (see RequestFlag). It validates the
// URL, answers from its caches when it can, and otherwise queues the request for its one
// loader thread, first in, first out; a request for a URL that is already queued or in work
// joins it, so the URL is read or transferred once. Results are stored in the caches on their
// way back. A URL that failed, or was refused as malformed, is refused for the next 5 seconds.
//
// Errors: 3002 the read or transfer failed (its cause carries libcurl's result code or the
// errno, and their text); 3003 the URL has no ':'; 3004 the scheme is not "file", "http",
// "https" or "www" (case counts); 3005 the URL is blocked after a failure; 3006 the result could
// not be saved for a requestor that asked for a file. A URL inside a message is shown without
// its user information.
//
// Threads and answers, every one given without the manager's lock, so a callback may call the
// manager (ask again, cancel, read the cache):
//   cache hit (responseData/responseFile), 3003, 3004, 3005: on the thread calling newRequest,
//     before it returns;
//   3002, and responseData/responseFile/3006 after a read or transfer: on the loader thread.
//
// Cancelling removes the asking requestor's own entries (same key and callback); a request is
// dropped when its last entry leaves. Once cancelRequest has returned, that requestor is not
// answered for that URL: an answer to it already under way on another thread is waited for,
// unless the cancel comes from inside that very answer. Destroying the manager answers nobody.
class ResourceManagerImpl {
public:
    static constexpr const char* kErrorDomain = "com.ovrix.resource_manager";
    // Spelled so by the error codes' users.
    static constexpr const char* kCacheErrorDomain = "com.ovrix.resouce_manager";
    static constexpr const char* kUnderlyingErrorDomain = "com.ovrix.network_implementation";
    // Seconds a URL is refused after it failed or was refused.
    static constexpr long kBlockSeconds = 5;

    // Makes the cache directory when it is missing (owner-only), the cache over it and the
    // loader, which starts its thread at once.
    explicit ResourceManagerImpl(ResourceManagerWorker& worker, ResourceManagerOptions options = {});
    // Cancels everything, tells the worker, joins the loader (a transfer in progress is
    // aborted at its next progress report) and destroys what is left, answering nobody.
    virtual ~ResourceManagerImpl();
    ResourceManagerImpl(const ResourceManagerImpl&) = delete;
    ResourceManagerImpl& operator=(const ResourceManagerImpl&) = delete;

    // `callback` must outlive the request or be cancelled before it goes.
    void newRequest(std::string url, void const* requestor, ResourceManagerCallbackInterface& callback,
                    std::bitset<4> flags);
    void cancelRequest(void const* requestor, ResourceManagerCallbackInterface const& callback,
                       std::string const& url);

    // The loader's side. nextRequest waits for a queued request, oldest first, and gives null
    // once the manager shuts down. Every request handed out comes back through exactly one of
    // requestFinished (read or transferred, successfully or not) and removeRequest (dropped
    // because it was cancelled).
    Request* nextRequest();
    void requestFinished(Request* request);
    void removeRequest(Request* request);

    InternetConnectivityInformation getInternetConnectivityInformation();
    void setInternetConnectivityInformation(InternetConnectivityInformation const& information);

    // The cache's operations; the resets run under the manager's lock, clearCache without it.
    void resetMemoryCache();
    void resetFileCache();
    int clearCache();
    size_t fileCacheSize() const;
    size_t memoryCacheSize() const;
    long fileCacheSizeInBytes() const;
    long memoryCacheSizeInBytes() const;
    void setMaxCacheTime(int seconds);
    void setMaxMemoryCacheSize(long bytes);
    void setMaxFileCacheSize(long bytes);

    // The worker's cache directory, made (with its parents, owner-only) when nothing is there.
    std::string makeCacheDir();

private:
    // An answer decided under the lock and given after it was released: its requestor, and
    // whether a cancel took it back before it started.
    struct Answering {
        std::string url;
        void const* requestor = nullptr;
        ResourceManagerCallbackInterface* callback = nullptr;
        std::function<void()> give;
        std::thread::id thread;
        bool started = false;
        bool withdrawn = false;
    };
    using Answers = std::list<Answering>;

    // Lock held by the callers of everything below; answers found on the way are appended to
    // `answers`, to be given once the lock is released.
    void routeRequest(const std::string& url, void const* requestor, ResourceManagerCallbackInterface& callback,
                      std::bitset<4> flags, Answers& answers);
    void memoryCacheRequest(const std::string& url, void const* requestor, ResourceManagerCallbackInterface& callback,
                            std::bitset<4> flags, Answers& answers);
    void fileCacheRequest(const std::string& url, void const* requestor, ResourceManagerCallbackInterface& callback,
                          std::bitset<4> flags, Answers& answers);
    void queueRequest(const std::string& url, void const* requestor, ResourceManagerCallbackInterface& callback,
                      std::bitset<4> flags);
    // The 3002 error of a failed request.
    sdk::Error failureOf(const Request& request);
    // Takes the request out of the tables; the result owns it.
    std::unique_ptr<Request> takeRequest(Request* request);
    bool isBeingAnswered(const std::string& url, void const* requestor,
                         ResourceManagerCallbackInterface const& callback) const;

    // Gives `answers` in order, each with the lock released; a cancel meanwhile withdraws the
    // ones of its requestor that have not started. Returns with the lock held.
    void give(std::unique_lock<std::mutex>& lock, Answers answers);
    // Answers the requestors of the finished request `_delivering` one by one, in the order they
    // joined, until none is left or the manager shuts down: with `failure` when it is set,
    // otherwise with what the request received.
    void answerRequestors(std::unique_lock<std::mutex>& lock, bool storingToFileFailed, const sdk::Error* failure);

    const std::string _cacheFailureMessage = "Caching to file failed.";
    ResourceManagerWorker& _worker;
    const ResourceManagerOptions _options;
    std::atomic<bool> _shuttingDown{false};

    mutable std::mutex _lock;
    std::condition_variable _queueSignal;
    std::condition_variable _answerDone;
    // Guarded by _lock.
    InternetConnectivityInformation _connectivity{false, NotReachable};
    // The request of each URL that is queued or in work and can still be joined.
    std::unordered_map<std::string, std::unique_ptr<Request>> _activeRequests;
    // Waiting requests, oldest first; owned by _activeRequests.
    std::list<Request*> _queue;
    // Requests whose last requestor left while the loader had them; destroyed when it hands
    // them back.
    std::vector<std::unique_ptr<Request>> _cancelledInWork;
    // The finished request whose requestors are being answered (by the one loader thread).
    std::unique_ptr<Request> _delivering;
    std::thread::id _deliveringThread;
    // The answers decided and not yet given, on any thread.
    Answers _answering;
    // When each URL last failed or was refused.
    std::unordered_map<std::string, long> _failureTimes;
    std::unique_ptr<ResourceCache> _cache;
    std::list<std::unique_ptr<ResourceLoader>> _loaders;
};

}  // namespace ovrix::universal_sdk
