/*
 * Forwards each public call of the resource manager to the implementation object, which it creates
 * from the worker and the options. Only two things happen here rather than in the implementation.
 * The dummy URL is dropped before it reaches the implementation. The destructor closes the call
 * gate before the implementation is torn down.
 */
#include "sdk/runtime/resources/ResourceManager.h"

#include "sdk/runtime/resources/ResourceManagerImpl.h"

#include <utility>

namespace ovrix::universal_sdk {

namespace {

// Stands for "no resource" where a URL is required.
constexpr const char* kDummyUrl = "test://dummy";

}  // namespace

ResourceManager::ResourceManager(ResourceManagerWorker& worker, ResourceManagerOptions options)
    : _impl(std::make_unique<ResourceManagerImpl>(worker, std::move(options))) {}

ResourceManager::~ResourceManager() {
    // The destructor body runs before any member is destroyed, and _impl is destroyed before
    // _callGate because it is declared after it, so the gate is already closed when the
    // implementation joins its loader.
    _callGate->close();
}

void ResourceManager::newRequest(std::string url, void const* requestor, ResourceManagerCallbackInterface& callback,
                                 std::bitset<4> flags) {
    // The comparison is exact: nothing is queued and no callback ever runs, so this requestor
    // receives no answer of any kind.
    if (url == kDummyUrl) {
        return;
    }
    _impl->newRequest(std::move(url), requestor, callback, flags);
}

void ResourceManager::cancelRequest(std::string url, void const* requestor,
                                    ResourceManagerCallbackInterface const& callback) {
    // The implementation takes the URL last, so the arguments are reordered here.
    _impl->cancelRequest(requestor, callback, url);
}

void ResourceManager::resetMemoryCache() {
    _impl->resetMemoryCache();
}

void ResourceManager::resetFileCache() {
    _impl->resetFileCache();
}

int ResourceManager::clearCache() {
    return _impl->clearCache();
}

size_t ResourceManager::fileCacheSize() const {
    return _impl->fileCacheSize();
}

size_t ResourceManager::memoryCacheSize() const {
    return _impl->memoryCacheSize();
}

long ResourceManager::fileCacheSizeInBytes() const {
    return _impl->fileCacheSizeInBytes();
}

long ResourceManager::memoryCacheSizeInBytes() const {
    return _impl->memoryCacheSizeInBytes();
}

void ResourceManager::setMaxCacheTime(int seconds) {
    _impl->setMaxCacheTime(seconds);
}

void ResourceManager::setMaxMemoryCacheSize(long bytes) {
    _impl->setMaxMemoryCacheSize(bytes);
}

void ResourceManager::setMaxFileCacheSize(long bytes) {
    _impl->setMaxFileCacheSize(bytes);
}

void ResourceManager::setInternetConnectivityInformations(InternetConnectivityInformation const& information) {
    _impl->setInternetConnectivityInformation(information);
}

}  // namespace ovrix::universal_sdk
