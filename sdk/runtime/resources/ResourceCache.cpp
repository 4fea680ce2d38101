/*
 * Implements the two URL-keyed caches behind one mutex: a memory table of shared byte buffers and
 * a file table of owner-only files named after a stable hash of the URL. Each table has a running
 * byte total that every insert, replacement and delete helper updates; expiry and eviction both go
 * through the delete helpers, so totals and tables stay in step. A store evicts first and then
 * inserts, a lookup drops an expired entry as it finds it, and deleting a file entry also unlinks
 * its file.
 */
#include "sdk/runtime/resources/ResourceCache.h"

#include "common/files/FileManager.h"
#include "sdk/runtime/resources/Request.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>

namespace ovrix::universal_sdk {

namespace {

// 64-bit FNV-1a: stable across runs and builds, which std::hash does not promise.
uint64_t urlHash(const std::string& url) {
    uint64_t hash = 14695981039346656037ull;
    for (const unsigned char byte : url) {
        // Each byte is XORed in before the multiply, the order that makes this FNV-1a rather than
        // FNV-1.
        hash ^= byte;
        hash *= 1099511628211ull;
    }
    return hash;
}

bool directoryOpens(const std::string& path) {
    DIR* dir = common_code::FileManager::openDirectory(path);
    if (dir == nullptr) {
        return false;
    }
    closedir(dir);
    return true;
}

// A new owner-only file that did not exist before and is not reached through a link.
int createExclusively(const std::string& path) {
    // O_EXCL with O_CREAT fails with EEXIST on any existing name, link or not; O_NOFOLLOW adds
    // that a final link is never opened.
    constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(path.c_str(), kFlags, 0600);
    if (fd < 0 && errno == EEXIST) {
        // No entry of this cache uses the name, so whatever is there was left by an earlier
        // cache over the same directory (or put there by somebody else): it goes, a link as a
        // link, never its target.
        struct stat st {};
        // One retry only: a name taken again before the second open answers -1, and a directory
        // under the name is left alone, so the store fails.
        if (lstat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && unlink(path.c_str()) == 0) {
            fd = open(path.c_str(), kFlags, 0600);
        }
    }
    return fd;
}

bool writeAll(int fd, const unsigned char* bytes, size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked; the loop advances by what it took and retries a
        // call interrupted by a signal.
        const ssize_t written = write(fd, bytes, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return true;
}

// Removes entries until the byte count is within the limit, those stored longest ago first.
// `erase` removes one entry and answers the position after it.
template <typename Table, typename Erase>
void evict(Table& table, long& bytes, long limit, int maxCacheTime, long now, Erase erase) {
    // The age pass runs only for a non-negative maximum and removes entries strictly older than
    // it; with a maximum of 10, an entry aged exactly 10 survives clean-up though a lookup already
    // misses it.
    if (maxCacheTime >= 0) {
        for (auto it = table.begin(); it != table.end();) {
            it = now - it->second.storedTime > maxCacheTime ? erase(it) : std::next(it);
        }
    }
    if (bytes <= limit) {
        return;
    }
    std::vector<std::pair<long, std::string>> byAge;
    byAge.reserve(table.size());
    for (const auto& [url, item] : table) {
        byAge.emplace_back(item.storedTime, url);
    }
    // Newest first, so the oldest sits at the back: stored times 300, 100, 200 sort as 300, 200,
    // 100 and the entry stored at 100 is erased first. Entries with equal times leave in no set
    // order.
    std::sort(byAge.begin(), byAge.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    // Stops as soon as the total is at or below the limit, so only as many of the oldest entries
    // go as needed.
    while (bytes > limit && !byAge.empty()) {
        erase(table.find(byAge.back().second));
        byAge.pop_back();
    }
}

}  // namespace

ResourceCache::ResourceCache(std::string cacheDirectory, SecondsClock clock)
    : _cacheDirectory(std::move(cacheDirectory)), _clock(std::move(clock)) {}

ResourceCache::~ResourceCache() = default;

size_t ResourceCache::getMemoryCacheSize() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _memoryTable.size();
}

size_t ResourceCache::getFileCacheSize() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _fileTable.size();
}

long ResourceCache::getMemoryCacheSizeInBytes() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _memoryCacheBytes;
}

long ResourceCache::getFileCacheSizeInBytes() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _fileCacheBytes;
}

void ResourceCache::setMaxMemoryCacheSize(long bytes) {
    std::lock_guard<std::mutex> lock(_lock);
    _maxMemoryCacheSize = bytes;
}

void ResourceCache::setMaxFileCacheSize(long bytes) {
    std::lock_guard<std::mutex> lock(_lock);
    _maxFileCacheSize = bytes;
}

void ResourceCache::setMaxCacheTime(int seconds) {
    std::lock_guard<std::mutex> lock(_lock);
    _maxCacheTime = seconds;
}

bool ResourceCache::expiredForLookup(long storedTime) const {
    if (_maxCacheTime == kNoMaxCacheTime) {
        return false;
    }
    // Found only while the age is below the maximum: stored at 100 with a maximum of 10, the entry
    // is found at 109 (9 < 10) and expired at 110. A maximum of 0 or any negative value other than
    // -1 expires every entry.
    return !(_clock() - storedTime < _maxCacheTime);
}

std::optional<ResourceCache::MemoryCacheItem> ResourceCache::getMemoryCachedItem(const std::string& url) {
    std::lock_guard<std::mutex> lock(_lock);
    auto it = _memoryTable.find(url);
    if (it == _memoryTable.end()) {
        return std::nullopt;
    }
    if (expiredForLookup(it->second.storedTime)) {
        deleteMemoryCachedItem(it);
        return std::nullopt;
    }
    return MemoryCacheItem{it->second.data, it->second.storedTime};
}

std::optional<ResourceCache::FileCacheItem> ResourceCache::getPathToFileCachedItem(const std::string& url) {
    std::lock_guard<std::mutex> lock(_lock);
    auto it = _fileTable.find(url);
    if (it == _fileTable.end()) {
        return std::nullopt;
    }
    if (expiredForLookup(it->second.storedTime)) {
        deleteFileCachedItem(it);
        return std::nullopt;
    }
    // A copy of the entry: its path names a file that is unlinked when the entry is deleted,
    // evicted or replaced.
    return it->second;
}

bool ResourceCache::cacheItem(Request* request) {
    std::lock_guard<std::mutex> lock(_lock);
    if (hasFlag(request->flags, RequestFlagMemory)) {
        // Clean-up precedes the insert, so the entry being stored is never evicted in this same
        // call.
        if (_memoryCacheBytes > _maxMemoryCacheSize) {
            cleanUpMemoryCache();
        }
        const auto size = static_cast<int64_t>(request->data->size());
        StoredMemoryItem stored{request->data, _clock(), size};
        auto it = _memoryTable.find(request->url);
        if (it != _memoryTable.end()) {
            // Replacing adjusts the total by the difference: an entry of 40 bytes replaced by one
            // of 100 adds 60.
            _memoryCacheBytes += size - it->second.size;
            it->second = std::move(stored);
        } else {
            _memoryTable.emplace(request->url, std::move(stored));
            _memoryCacheBytes += size;
        }
    }
    // Without File the answer is false even when the memory cache has just taken the bytes.
    if (!hasFlag(request->flags, RequestFlagFile)) {
        return false;
    }
    if (_fileCacheBytes > _maxFileCacheSize) {
        cleanUpFileCache();
    }
    auto old = _fileTable.find(request->url);
    if (old != _fileTable.end()) {
        // The old entry and its file go before the save, so a failed save leaves the URL with no
        // file entry and the old name is free for unusedFilePath.
        deleteFileCachedItem(old);
    }
    request->filePath = saveToFile(request->url, *request->data);
    // A failed save also leaves the request's file path empty.
    return !request->filePath.empty();
}

std::shared_ptr<std::vector<unsigned char>> ResourceCache::loadFileCachedItem(const std::string& url) {
    std::lock_guard<std::mutex> lock(_lock);
    auto file = _fileTable.find(url);
    if (file == _fileTable.end()) {
        return nullptr;
    }
    // The file is read while the lock is held, so every other cache call waits for the whole read.
    std::shared_ptr<std::vector<unsigned char>> data = loadFile(file->second.path);
    if (!data) {
        return nullptr;
    }
    const auto size = static_cast<int64_t>(data->size());
    // The file entry's stored time carries over and its age is not checked here; nothing is
    // evicted either, so this can push the memory total past its limit.
    StoredMemoryItem stored{data, file->second.storedTime, size};
    auto it = _memoryTable.find(url);
    if (it != _memoryTable.end()) {
        _memoryCacheBytes -= it->second.size;
        it->second = std::move(stored);
    } else {
        _memoryTable.emplace(url, std::move(stored));
    }
    _memoryCacheBytes += size;
    return data;
}

void ResourceCache::resetMemoryCache() {
    std::lock_guard<std::mutex> lock(_lock);
    for (auto it = _memoryTable.begin(); it != _memoryTable.end();) {
        it = deleteMemoryCachedItem(it);
    }
}

void ResourceCache::resetFileCache() {
    std::lock_guard<std::mutex> lock(_lock);
    for (auto it = _fileTable.begin(); it != _fileTable.end();) {
        it = deleteFileCachedItem(it);
    }
}

int ResourceCache::clearCache() {
    // Each reset takes the lock on its own; it is not held across the resets and the directory
    // removal.
    resetFileCache();
    resetMemoryCache();
    return common_code::FileManager::removeDirectory(_cacheDirectory, common_code::FileManager::RemoveContentsOnly);
}

ResourceCache::MemoryTable::iterator ResourceCache::deleteMemoryCachedItem(MemoryTable::iterator item) {
    // The total must drop before erase, which invalidates the iterator and its entry.
    _memoryCacheBytes -= item->second.size;
    return _memoryTable.erase(item);
}

ResourceCache::FileTable::iterator ResourceCache::deleteFileCachedItem(FileTable::iterator item) {
    _fileCacheBytes -= item->second.size;
    // The entry goes even when its file cannot be deleted.
    unlink(item->second.path.c_str());
    return _fileTable.erase(item);
}

void ResourceCache::cleanUpMemoryCache() {
    evict(_memoryTable, _memoryCacheBytes, _maxMemoryCacheSize, _maxCacheTime, _clock(),
          [this](MemoryTable::iterator it) { return deleteMemoryCachedItem(it); });
}

void ResourceCache::cleanUpFileCache() {
    evict(_fileTable, _fileCacheBytes, _maxFileCacheSize, _maxCacheTime, _clock(),
          [this](FileTable::iterator it) { return deleteFileCachedItem(it); });
}

std::string ResourceCache::saveToFile(const std::string& url, const std::vector<unsigned char>& data) {
    if (!directoryOpens(_cacheDirectory)) {
        // mkdir's result is not checked; the second open decides whether the directory is usable.
        mkdir(_cacheDirectory.c_str(), 0700);
        if (!directoryOpens(_cacheDirectory)) {
            return {};
        }
    }
    // The name is chosen from the table before the file exists, so no live entry owns it; a stale
    // file under it is handled by createExclusively.
    const std::string path = unusedFilePath(url);
    const int fd = createExclusively(path);
    if (fd < 0) {
        return {};
    }
    const bool written = writeAll(fd, data.data(), data.size());
    // close can report a deferred write error, so its failure counts like a short write.
    if (close(fd) != 0 || !written) {
        // A short file would later be answered as the resource.
        unlink(path.c_str());
        return {};
    }
    const auto size = static_cast<int64_t>(data.size());
    _fileTable[url] = FileCacheItem{path, _clock(), size};
    _fileCacheBytes += size;
    return path;
}

std::string ResourceCache::unusedFilePath(const std::string& url) const {
    // The name is the cache directory, a slash and the URL's hash in decimal.
    const std::string base = _cacheDirectory + "/" + std::to_string(urlHash(url));
    const auto used = [this](const std::string& path) {
        return std::any_of(_fileTable.begin(), _fileTable.end(),
                           [&](const auto& entry) { return entry.second.path == path; });
    };
    // Two URLs whose hashes collide get names of their own.
    std::string path = base;
    // Each candidate is checked against every file entry's path: with base and base-1 in use,
    // base-2 is answered.
    for (int suffix = 1; used(path); ++suffix) {
        path = base + "-" + std::to_string(suffix);
    }
    return path;
}

std::shared_ptr<std::vector<unsigned char>> ResourceCache::loadFile(const std::string& path) {
    // O_NOFOLLOW refuses a link put in place of the cache file.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        return nullptr;
    }
    std::shared_ptr<std::vector<unsigned char>> data;
    try {
        data = std::make_shared<std::vector<unsigned char>>();
        unsigned char buffer[65536];
        while (true) {
            const ssize_t count = read(fd, buffer, sizeof(buffer));
            if (count < 0 && errno == EINTR) {
                continue;
            }
            if (count < 0) {
                // A read error drops the partial bytes, so the caller sees null just as for a
                // missing file.
                data = nullptr;
                break;
            }
            if (count == 0) {
                break;
            }
            data->insert(data->end(), buffer, buffer + count);
        }
    } catch (const std::bad_alloc&) {
        data = nullptr;
    }
    // Closing after the try covers every exit, allocation failure included.
    close(fd);
    return data;
}

}  // namespace ovrix::universal_sdk
