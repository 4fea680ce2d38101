#pragma once

#include "sdk/runtime/resources/SecondsClock.h"

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ovrix::universal_sdk {

class Request;

// The resource manager's two caches, keyed by the URL exactly as requested (case, query and
// fragment all count): a memory cache of received bytes and a file cache of received bytes
// saved in the cache directory. Each is bounded by a byte limit; before a store finds its
// cache over the limit it evicts the entries stored longest ago first, so a cache may exceed
// its limit by its newest entry until the next store. Both are bounded by an optional maximum
// age. The tables live in memory only: a new cache starts empty and leaves files already in
// the directory alone (a store that needs such a file's name replaces it).
//
// The cache directory is made owner-only (0700) when the cache has to create it; cache files
// are created exclusively, owner-only (0600) and never through a link.
//
// Threads: every operation takes the cache's lock. The resource manager calls the cache while
// holding its own lock, so the order is always manager, then cache.
class ResourceCache {
public:
    struct MemoryCacheItem {
        std::shared_ptr<std::vector<unsigned char>> data;
        // Seconds since the epoch.
        long storedTime;
    };
    struct FileCacheItem {
        std::string path;
        long storedTime;
        int64_t size;
    };

    static constexpr long kDefaultMaxMemoryCacheSize = 5242880;  // 5 MiB
    static constexpr long kDefaultMaxFileCacheSize = 52428800;   // 50 MiB
    // Entries never expire.
    static constexpr int kNoMaxCacheTime = -1;

    // The directory is not touched until the first file is saved.
    explicit ResourceCache(std::string cacheDirectory, SecondsClock clock = systemSeconds);
    // Drops every entry but leaves the cache files on disk.
    virtual ~ResourceCache();
    ResourceCache(const ResourceCache&) = delete;
    ResourceCache& operator=(const ResourceCache&) = delete;

    // Numbers of entries, and the sums of their sizes.
    size_t getMemoryCacheSize() const;
    size_t getFileCacheSize() const;
    long getMemoryCacheSizeInBytes() const;
    long getFileCacheSizeInBytes() const;

    // Take effect at the next lookup or store; nothing is evicted at once.
    void setMaxMemoryCacheSize(long bytes);
    void setMaxFileCacheSize(long bytes);
    // -1: entries never expire. Otherwise an entry is found only while its age in seconds is
    // below this value (0 or any other negative value: never), and a clean-up removes entries
    // older than it.
    void setMaxCacheTime(int seconds);

    // The URL's entry, or nothing when there is none or it has expired (an expired entry is
    // removed, a file entry with its file).
    std::optional<MemoryCacheItem> getMemoryCachedItem(const std::string& url);
    std::optional<FileCacheItem> getPathToFileCachedItem(const std::string& url);

    // Stores a finished request's result: its bytes in the memory cache when its flags hold
    // Memory, and in a cache file when they hold File (the file's path becomes the request's
    // file path). True when a cache file now holds the result.
    bool cacheItem(Request* request);

    // Reads the URL's cache file into a new memory entry (keeping the file entry's stored
    // time) and answers its bytes; null when the URL has no file entry or its file cannot be
    // read.
    std::shared_ptr<std::vector<unsigned char>> loadFileCachedItem(const std::string& url);

    // Remove every entry of one table (file entries with their files).
    void resetMemoryCache();
    void resetFileCache();
    // Both resets, then every file and subdirectory in the cache directory goes (the directory
    // stays). Answers FileManager::removeDirectory's result for that.
    int clearCache();

private:
    struct StoredMemoryItem {
        std::shared_ptr<std::vector<unsigned char>> data;
        long storedTime;
        // Counted when stored: the buffer is shared with requestors, who may change it.
        int64_t size;
    };
    using MemoryTable = std::unordered_map<std::string, StoredMemoryItem>;
    using FileTable = std::unordered_map<std::string, FileCacheItem>;

    // Lock held by the callers of everything below.
    bool expiredForLookup(long storedTime) const;
    MemoryTable::iterator deleteMemoryCachedItem(MemoryTable::iterator item);
    FileTable::iterator deleteFileCachedItem(FileTable::iterator item);
    void cleanUpMemoryCache();
    void cleanUpFileCache();
    // The path of the new cache file, or empty when it cannot be written in full.
    std::string saveToFile(const std::string& url, const std::vector<unsigned char>& data);
    // A name for the URL's file that no other entry uses.
    std::string unusedFilePath(const std::string& url) const;
    static std::shared_ptr<std::vector<unsigned char>> loadFile(const std::string& path);

    const std::string _cacheDirectory;
    const SecondsClock _clock;
    mutable std::mutex _lock;
    // Guarded by _lock.
    int _maxCacheTime = kNoMaxCacheTime;
    long _maxMemoryCacheSize = kDefaultMaxMemoryCacheSize;
    long _maxFileCacheSize = kDefaultMaxFileCacheSize;
    long _fileCacheBytes = 0;
    long _memoryCacheBytes = 0;
    MemoryTable _memoryTable;
    FileTable _fileTable;
};

}  // namespace ovrix::universal_sdk
