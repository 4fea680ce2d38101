/*
 * Tests ResourceCache, which keeps the bytes of finished Requests in memory, in files under one
 * directory, or both, keyed by the full URL and timed by an injected clock. Flag bit 2 selects
 * memory and bit 4 selects a file. cacheItem returns whether a file was saved and sets the
 * request's filePath. Each store first cleans up: expired entries go, then the oldest entries
 * until the total is within the size limit. Lookups treat an entry at or over the maximum age as
 * expired and remove it together with its file.
 */
#include "sdk/runtime/resources/ResourceCache.h"

#include "sdk/runtime/resources/Request.h"
#include "tests/sdk/runtime/resources/support/ResourceAnswers.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace ovrix::universal_sdk::test {
namespace {

using ovrix::test::readFile;
using ovrix::test::TempDir;
using ovrix::test::writeFile;

// Each test gets a fresh temporary directory, a fake clock it sets explicitly, and one requestor
// used as the callback of every request.
class ResourceCacheTest : public testing::Test {
protected:
    // A finished request for `url` that received `bytes`.
    std::unique_ptr<Request> finished(const std::string& url, unsigned long flags, const std::string& bytes) {
        // The key is null and the fixture's requestor is the callback; the request is never sent,
        // only filled.
        auto request = std::make_unique<Request>(url, nullptr, _requestor, flags);
        // Fills the shared data buffer directly, as a download would.
        request->data->assign(bytes.begin(), bytes.end());
        return request;
    }

    bool store(ResourceCache& cache, const std::string& url, unsigned long flags, const std::string& bytes) {
        // The request is destroyed after the call, so what the cache keeps must not depend on it.
        return cache.cacheItem(finished(url, flags, bytes).get());
    }

    // A path inside the temporary directory; the cache creates it only when it saves its first
    // file.
    std::string cacheDir() const { return _dir.file("cache"); }

    static mode_t modeOf(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
        // Uses lstat so a link is reported as itself, and keeps only the permission bits.
        return st.st_mode & 07777;
    }

    static std::set<std::string> filesIn(const std::string& dir) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    TempDir _dir;
    FakeClock _clock;
    AnswerLog _log;
    RecordingRequestor _requestor{_log, "cache"};
};

TEST_F(ResourceCacheTest, DefaultsAreFiveAndFiftyMebibytesAndNoExpiry) {
    // _clock.function() is the cache's only time source, so advancing the fake clock ages every
    // entry.
    ResourceCache cache(cacheDir(), _clock.function());
    EXPECT_EQ(ResourceCache::kDefaultMaxMemoryCacheSize, 5L * 1024 * 1024);
    EXPECT_EQ(ResourceCache::kDefaultMaxFileCacheSize, 50L * 1024 * 1024);
    // Flag 2 is memory only, so no file is saved and cacheItem returns false.
    ASSERT_FALSE(store(cache, "https://a.test/old", 2, "x"));
    // A hundred years later the entry is still found because there is no maximum age by default.
    _clock.advance(100L * 365 * 24 * 3600);
    EXPECT_TRUE(cache.getMemoryCachedItem("https://a.test/old"));
    // Nothing is touched before the first file is saved.
    EXPECT_FALSE(std::filesystem::exists(cacheDir()));
}

// An entry larger than the limit is stored; the clean-up before the next store removes it
// before that store adds its own entry.
TEST_F(ResourceCacheTest, AnOversizedMemoryEntryGoesAtTheNextStore) {
    ResourceCache cache(cacheDir(), _clock.function());
    // 8 MiB, over the 5 MiB default memory limit.
    const std::string big(8 * 1024 * 1024, 'b');
    store(cache, "https://a.test/big", 2, big);
    EXPECT_EQ(cache.getMemoryCacheSize(), 1u);
    EXPECT_EQ(cache.getMemoryCacheSizeInBytes(), static_cast<long>(big.size()));
    _clock.advance(1);
    store(cache, "https://a.test/small", 2, "small");
    EXPECT_FALSE(cache.getMemoryCachedItem("https://a.test/big"));
    EXPECT_TRUE(cache.getMemoryCachedItem("https://a.test/small"));
    // Only the 5 bytes of "small" remain.
    EXPECT_EQ(cache.getMemoryCacheSizeInBytes(), 5);
}

// Entries stored at 100, 200 and 300 s, over the limit together: the clean-up before the next
// store removes them oldest first, stopping as soon as the count is within the limit. The same
// holds for both caches; file entries go with their files.
TEST_F(ResourceCacheTest, EvictionRemovesTheOldestEntriesUntilWithinTheLimit) {
    // For example, in "two go" the sizes 100, 100 and 200 total 400 against 250: removing entry 0
    // leaves 300, still over; removing entry 1 leaves 200, so only entry 2 survives.
    struct Case {
        const char* name;
        size_t sizes[3];
        long limit;
        std::vector<int> survivors;
    };
    const Case cases[] = {
        {"one goes", {100, 100, 100}, 250, {1, 2}},
        {"two go", {100, 100, 200}, 250, {2}},
        {"within the limit", {100, 100, 50}, 250, {0, 1, 2}},
    };
    // Runs every case once with flag 2 (memory) and once with flag 4 (files).
    for (const unsigned long flag : {2ul, 4ul}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (flag == 2 ? " in memory" : " in files"));
            TempDir dir;
            ResourceCache cache(dir.file("cache"), _clock.function());
            cache.setMaxMemoryCacheSize(c.limit);
            cache.setMaxFileCacheSize(c.limit);
            std::vector<std::string> paths;
            for (int i = 0; i < 3; ++i) {
                // Distinct stored times at 100, 200 and 300 s decide which entry is oldest.
                _clock.set(100 * (i + 1));
                auto request = finished("https://a.test/" + std::to_string(i), flag, std::string(c.sizes[i], 'x'));
                cache.cacheItem(request.get());
                // Stays empty for memory-only stores; file cases use it to check each file on
                // disk.
                paths.push_back(request->filePath);
            }
            _clock.set(400);
            store(cache, "https://a.test/next", flag, "n");
            for (int i = 0; i < 3; ++i) {
                const bool survives =
                    std::find(c.survivors.begin(), c.survivors.end(), i) != c.survivors.end();
                const std::string url = "https://a.test/" + std::to_string(i);
                if (flag == 2) {
                    EXPECT_EQ(cache.getMemoryCachedItem(url).has_value(), survives) << i;
                } else {
                    EXPECT_EQ(cache.getPathToFileCachedItem(url).has_value(), survives) << i;
                    EXPECT_EQ(std::filesystem::exists(paths[i]), survives) << i;
                }
            }
            // Starts at 1 for the one-byte "next" entry stored after the clean-up.
            long expected = 1;
            for (int i : c.survivors) {
                expected += static_cast<long>(c.sizes[i]);
            }
            EXPECT_EQ(flag == 2 ? cache.getMemoryCacheSizeInBytes() : cache.getFileCacheSizeInBytes(), expected);
            EXPECT_EQ(flag == 2 ? cache.getMemoryCacheSize() : cache.getFileCacheSize(), c.survivors.size() + 1);
        }
    }
}

// For example, a maximum of 10 finds an entry aged 9 but not one aged 10. A maximum of -1 never
// expires, while 0 and -2 expire even at age 0.
TEST_F(ResourceCacheTest, LookupsExpireEntriesOfTheMaximumAgeOrOlder) {
    struct Case {
        int maxCacheTime;
        long age;
        bool found;
    };
    const Case cases[] = {
        {10, 9, true}, {10, 10, false}, {10, 11, false}, {-1, 1000000, true},
        {0, 0, false}, {-2, 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("max " + std::to_string(c.maxCacheTime) + " age " + std::to_string(c.age));
        TempDir dir;
        ResourceCache cache(dir.file("cache"), _clock.function());
        cache.setMaxCacheTime(c.maxCacheTime);
        _clock.set(1000);
        // Flags 6 store in both memory and a file, so both lookups can be checked.
        auto request = finished("https://a.test/x", 6, "bytes");
        cache.cacheItem(request.get());
        _clock.set(1000 + c.age);
        EXPECT_EQ(cache.getMemoryCachedItem("https://a.test/x").has_value(), c.found);
        EXPECT_EQ(cache.getPathToFileCachedItem("https://a.test/x").has_value(), c.found);
        // An expired file entry goes with its file.
        EXPECT_EQ(std::filesystem::exists(request->filePath), c.found);
        // "bytes" is 5 bytes; an expired lookup leaves no file bytes counted.
        EXPECT_EQ(cache.getFileCacheSizeInBytes(), c.found ? 5 : 0);
    }
}

// A clean-up removes entries older than the maximum (an entry of exactly that age stays,
// although a lookup would treat it as expired); other negative maxima remove by size only.
TEST_F(ResourceCacheTest, CleanUpRemovesEntriesOlderThanTheMaximum) {
    struct Case {
        int maxCacheTime;
        bool exactAgeSurvives;
        long bytesAfter;
    };
    // Only the entry of age 11 has to go for the size.
    const Case cases[] = {{10, true, 21}, {0, false, 11}, {-2, true, 21}, {-1, true, 21}};
    for (const Case& c : cases) {
        SCOPED_TRACE("max " + std::to_string(c.maxCacheTime));
        ResourceCache cache(cacheDir(), _clock.function());
        cache.setMaxMemoryCacheSize(25);
        cache.setMaxCacheTime(c.maxCacheTime);
        _clock.set(989);
        store(cache, "https://a.test/age11", 2, std::string(10, 'a'));
        _clock.set(990);
        store(cache, "https://a.test/age10", 2, std::string(10, 'b'));
        _clock.set(1000);
        store(cache, "https://a.test/new", 2, std::string(10, 'c'));
        // 30 bytes over a limit of 25: the next store cleans up first.
        store(cache, "https://a.test/next", 2, "d");
        // No maximum age from here, so the lookups below cannot expire anything themselves.
        cache.setMaxCacheTime(-1);
        EXPECT_FALSE(cache.getMemoryCachedItem("https://a.test/age11"));
        EXPECT_EQ(cache.getMemoryCachedItem("https://a.test/age10").has_value(), c.exactAgeSurvives);
        EXPECT_TRUE(cache.getMemoryCachedItem("https://a.test/new"));
        EXPECT_EQ(cache.getMemoryCacheSizeInBytes(), c.bytesAfter);
    }
}

TEST_F(ResourceCacheTest, StoringAUrlAgainReplacesItsEntry) {
    ResourceCache cache(cacheDir(), _clock.function());
    auto first = finished("https://a.test/x", 6, "first");
    ASSERT_TRUE(cache.cacheItem(first.get()));
    // Advanced so the replacing entry's stored time differs from the first one's.
    _clock.advance(7);
    auto second = finished("https://a.test/x", 6, "second!");
    ASSERT_TRUE(cache.cacheItem(second.get()));

    EXPECT_EQ(cache.getMemoryCacheSize(), 1u);
    // 7 bytes of "second!"; the replaced entry's bytes no longer count.
    EXPECT_EQ(cache.getMemoryCacheSizeInBytes(), 7);
    auto memory = cache.getMemoryCachedItem("https://a.test/x");
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->data, second->data);  // shared, not copied
    EXPECT_EQ(memory->storedTime, _clock.now());

    EXPECT_EQ(cache.getFileCacheSize(), 1u);
    EXPECT_EQ(cache.getFileCacheSizeInBytes(), 7);
    // The same URL maps to the same file name, which the second store overwrites.
    EXPECT_EQ(second->filePath, first->filePath);
    EXPECT_EQ(readFile(second->filePath), "second!");
    EXPECT_EQ(filesIn(cacheDir()).size(), 1u);
}

TEST_F(ResourceCacheTest, UrlsThatDifferOnlyInTheirQueryAreTwoEntries) {
    ResourceCache cache(cacheDir(), _clock.function());
    auto a = finished("https://a.test/x?v=1", 4, "one");
    auto b = finished("https://a.test/x?v=2", 4, "two");
    ASSERT_TRUE(cache.cacheItem(a.get()));
    ASSERT_TRUE(cache.cacheItem(b.get()));
    // The file name depends on the whole URL, query included.
    EXPECT_NE(a->filePath, b->filePath);
    EXPECT_EQ(readFile(a->filePath), "one");
    EXPECT_EQ(readFile(b->filePath), "two");
    EXPECT_EQ(cache.getFileCacheSize(), 2u);
}

TEST_F(ResourceCacheTest, OnlyFlagsWithFileSaveAFileAndFlagsWithMemoryKeepTheBytes) {
    struct Case {
        unsigned long flags;
        bool inMemory;
        bool inFile;
    };
    // Flag 8 has neither the memory bit nor the file bit, so nothing is kept.
    for (const Case& c : {Case{0, false, false}, Case{2, true, false}, Case{4, false, true}, Case{6, true, true},
                          Case{8, false, false}}) {
        SCOPED_TRACE(c.flags);
        TempDir dir;
        ResourceCache cache(dir.file("cache"), _clock.function());
        auto request = finished("https://a.test/x", c.flags, "abc");
        EXPECT_EQ(cache.cacheItem(request.get()), c.inFile);
        EXPECT_EQ(cache.getMemoryCacheSize(), c.inMemory ? 1u : 0u);
        EXPECT_EQ(cache.getFileCacheSize(), c.inFile ? 1u : 0u);
        // filePath is set only when a file was saved.
        EXPECT_EQ(request->filePath.empty(), !c.inFile);
    }
}

TEST_F(ResourceCacheTest, CacheFilesAreOwnerOnly) {
    ResourceCache cache(cacheDir(), _clock.function());
    auto request = finished("https://a.test/x", 4, "secret-ish");
    ASSERT_TRUE(cache.cacheItem(request.get()));
    // The directory is created with mode 0700 and each file with mode 0600.
    EXPECT_EQ(modeOf(cacheDir()), 0700u);
    EXPECT_EQ(modeOf(request->filePath), 0600u);
    EXPECT_EQ(std::filesystem::path(request->filePath).parent_path(), cacheDir());
}

// A new cache over the same directory does not know the files of an earlier one; a store that
// needs such a name replaces what is there, and a link planted there is replaced, not followed.
TEST_F(ResourceCacheTest, AFileOrLinkAlreadyAtTheNameIsReplacedNotFollowed) {
    std::string path;
    {
        ResourceCache earlier(cacheDir(), _clock.function());
        auto request = finished("https://a.test/x", 4, "earlier");
        ASSERT_TRUE(earlier.cacheItem(request.get()));
        path = request->filePath;
    }
    ASSERT_EQ(readFile(path), "earlier");
    {
        ResourceCache later(cacheDir(), _clock.function());
        // A new cache starts with no index of files already in the directory.
        EXPECT_FALSE(later.getPathToFileCachedItem("https://a.test/x"));
        ASSERT_TRUE(store(later, "https://a.test/x", 4, "later"));
        EXPECT_EQ(readFile(path), "later");
    }

    const std::string victim = _dir.file("victim");
    writeFile(victim, "untouched");
    ASSERT_EQ(unlink(path.c_str()), 0);
    // Replaces the cached file with a link to a file outside the cache directory.
    ASSERT_EQ(symlink(victim.c_str(), path.c_str()), 0);
    ResourceCache third(cacheDir(), _clock.function());
    ASSERT_TRUE(store(third, "https://a.test/x", 4, "third"));
    EXPECT_EQ(readFile(victim), "untouched");
    // symlink_status inspects the path itself, so a link that was followed would fail this check.
    EXPECT_TRUE(std::filesystem::is_regular_file(std::filesystem::symlink_status(path)));
    EXPECT_EQ(readFile(path), "third");
}

TEST_F(ResourceCacheTest, ADirectoryThatCannotBeMadeFailsTheFileButKeepsTheMemoryEntry) {
    writeFile(_dir.file("plain-file"), "x");
    // The parent is a regular file, so the cache directory cannot be created.
    ResourceCache cache(_dir.file("plain-file") + "/cache", _clock.function());
    auto request = finished("https://a.test/x", 6, "abc");
    EXPECT_FALSE(cache.cacheItem(request.get()));
    EXPECT_TRUE(request->filePath.empty());
    EXPECT_EQ(cache.getFileCacheSize(), 0u);
    EXPECT_EQ(cache.getFileCacheSizeInBytes(), 0);
    EXPECT_EQ(cache.getMemoryCacheSize(), 1u);
}

// A file that cannot be written in full would later be answered as the resource: it is removed
// and the store fails.
TEST_F(ResourceCacheTest, AShortWriteFailsTheStoreAndLeavesNoFile) {
    ResourceCache cache(cacheDir(), _clock.function());
    // This store creates the directory, so the failure below comes from the write alone.
    ASSERT_TRUE(store(cache, "https://a.test/warm-up", 4, "x"));  // the directory exists

    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Ignoring SIGXFSZ makes a write past the size limit come back short instead of ending the
    // process.
    auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = saved;
    // 1024 bytes, far below the 64 KiB body written next.
    limited.rlim_cur = 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto request = finished("https://a.test/big", 6, std::string(64 * 1024, 'b'));
    const bool stored = cache.cacheItem(request.get());
    // Restored straight after the call, before any assertion can return from the test.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);

    EXPECT_FALSE(stored);
    EXPECT_TRUE(request->filePath.empty());
    EXPECT_FALSE(cache.getPathToFileCachedItem("https://a.test/big"));
    // Only the warm-up's single byte is still counted, and only its file remains.
    EXPECT_EQ(cache.getFileCacheSizeInBytes(), 1);
    EXPECT_EQ(filesIn(cacheDir()).size(), 1u);
    EXPECT_TRUE(cache.getMemoryCachedItem("https://a.test/big"));
}

TEST_F(ResourceCacheTest, AFileEntryCanBeLoadedIntoMemory) {
    ResourceCache cache(cacheDir(), _clock.function());
    _clock.set(5000);
    auto request = finished("https://a.test/x", 6, "old bytes");
    ASSERT_TRUE(cache.cacheItem(request.get()));
    // Changes the file outside the cache to show that loading reads the disk, not the memory
    // entry.
    writeFile(request->filePath, "bytes on disk");
    _clock.set(6000);

    auto data = cache.loadFileCachedItem("https://a.test/x");
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(data->begin(), data->end()), "bytes on disk");
    auto memory = cache.getMemoryCachedItem("https://a.test/x");
    ASSERT_TRUE(memory);
    EXPECT_EQ(memory->data, data);
    // The memory entry takes the file entry's stored time of 5000, not the load time of 6000.
    EXPECT_EQ(memory->storedTime, 5000);
    // 13 bytes of "bytes on disk" replace the 9 of "old bytes".
    EXPECT_EQ(cache.getMemoryCacheSizeInBytes(), 13);

    EXPECT_FALSE(cache.loadFileCachedItem("https://a.test/unknown"));
    ASSERT_EQ(unlink(request->filePath.c_str()), 0);
    // A missing file yields nothing and leaves the memory entry and its 13 bytes in place.
    EXPECT_FALSE(cache.loadFileCachedItem("https://a.test/x"));
    EXPECT_EQ(cache.getMemoryCacheSizeInBytes(), 13);
}

TEST_F(ResourceCacheTest, ResetsAndClearEmptyTheCaches) {
    ResourceCache cache(cacheDir(), _clock.function());
    auto request = finished("https://a.test/x", 6, "abc");
    ASSERT_TRUE(cache.cacheItem(request.get()));
    // Empties only the memory side; file entries stay until resetFileCache.
    cache.resetMemoryCache();
    EXPECT_EQ(cache.getMemoryCacheSize(), 0u);
    EXPECT_EQ(cache.getMemoryCacheSizeInBytes(), 0);
    EXPECT_EQ(cache.getFileCacheSize(), 1u);
    cache.resetFileCache();
    EXPECT_EQ(cache.getFileCacheSize(), 0u);
    EXPECT_FALSE(std::filesystem::exists(request->filePath));

    ASSERT_TRUE(store(cache, "https://a.test/y", 6, "def"));
    writeFile(cacheDir() + "/stray", "left by somebody");
    std::filesystem::create_directory(cacheDir() + "/sub");
    writeFile(cacheDir() + "/sub/file", "x");
    // Removes every entry plus all other files and subdirectories in the cache directory, but
    // keeps the directory.
    cache.clearCache();
    EXPECT_EQ(cache.getMemoryCacheSize() + cache.getFileCacheSize(), 0u);
    EXPECT_EQ(cache.getMemoryCacheSizeInBytes() + cache.getFileCacheSizeInBytes(), 0);
    EXPECT_TRUE(std::filesystem::is_directory(cacheDir()));
    EXPECT_TRUE(filesIn(cacheDir()).empty());
}

TEST_F(ResourceCacheTest, DestroyingTheCacheLeavesItsFiles) {
    std::string path;
    {
        ResourceCache cache(cacheDir(), _clock.function());
        auto request = finished("https://a.test/x", 4, "abc");
        ASSERT_TRUE(cache.cacheItem(request.get()));
        path = request->filePath;
    }
    // The destructor leaves saved files on disk.
    EXPECT_EQ(readFile(path), "abc");
}

}  // namespace
}  // namespace ovrix::universal_sdk::test
