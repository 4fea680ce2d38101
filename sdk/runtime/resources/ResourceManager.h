#pragma once

#include "sdk/runtime/resources/InternetConnectivityInformation.h"
#include "sdk/runtime/resources/ResourceManagerCallbackInterface.h"
#include "sdk/runtime/resources/ResourceManagerOptions.h"
#include "sdk/runtime/resources/ResourceManagerWorker.h"
#include "sdk/runtime/support/CallGate.h"

#include <bitset>
#include <cstddef>
#include <memory>
#include <string>

namespace ovrix::universal_sdk {

class ResourceManagerImpl;

// What the rest of the SDK holds of the resource manager: fetches a resource named by URL
// ("file", "http", "https" or "www") and answers with its bytes or a local file path, from a
// cache when it can. Behaviour, errors and threads are described with ResourceManagerImpl.
class ResourceManager {
public:
    explicit ResourceManager(ResourceManagerWorker& worker, ResourceManagerOptions options = {});
    virtual ~ResourceManager();
    ResourceManager(const ResourceManager&) = delete;
    ResourceManager& operator=(const ResourceManager&) = delete;

    // `flags` are RequestFlag bits. The URL "test://dummy" is ignored: nothing is read and
    // nobody answered.
    void newRequest(std::string url, void const* requestor, ResourceManagerCallbackInterface& callback,
                    std::bitset<4> flags);
    // The requestor (the same key and callback it asked with) is answered no more for the URL.
    void cancelRequest(std::string url, void const* requestor, ResourceManagerCallbackInterface const& callback);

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
    void setInternetConnectivityInformations(InternetConnectivityInformation const& information);

    // What an object that may outlive the manager (a target collection resource an app keeps
    // after its SDK went) passes for each call: the manager closes it first when it goes.
    const std::shared_ptr<CallGate>& callGate() const { return _callGate; }

private:
    const std::shared_ptr<CallGate> _callGate = std::make_shared<CallGate>();
    std::unique_ptr<ResourceManagerImpl> _impl;
};

}  // namespace ovrix::universal_sdk
