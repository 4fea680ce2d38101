/*
 * These tests cover a pooled buffer whose byte count is rounded to a size class: the smallest
 * power of two strictly above it, at least 1024, with 64-byte-aligned data. A destroyed buffer
 * returns its block to that class's list in bufferPool, guarded by bufferMutex, and later requests
 * of any element type take blocks from it first-in first-out. The fixture empties the pool before
 * and after each test, so block counts start from nothing. The helpers read the pool under the
 * same mutex the buffers use.
 */
#include "engine/compute/pool/Buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <random>
#include <set>
#include <thread>
#include <vector>

namespace cmp {
namespace {

class BufferTest : public testing::Test {
protected:
    void SetUp() override { releaseBufferPool(); }
    void TearDown() override { releaseBufferPool(); }

    // Free blocks in one size class; an absent class counts as 0.
    static std::size_t freeBlocks(uint64_t size) {
        std::lock_guard<std::mutex> lock(bufferMutex);
        const auto entry = bufferPool.find(size);
        return entry == bufferPool.end() ? 0 : entry->second->size();
    }
    // Tells an absent size class from one whose list is empty.
    static bool hasEntry(uint64_t size) {
        std::lock_guard<std::mutex> lock(bufferMutex);
        return bufferPool.count(size) != 0;
    }
};

TEST_F(BufferTest, RequestsGetThePowerOfTwoAboveTheirByteCount) {
    struct Case {
        unsigned long bytes;
        uint64_t block;
    };
    // 640 * 480 = 307200 bytes lies above 2^18 = 262144, so the class is 2^19 = 524288.
    const Case cases[] = {{0, 1024},    {1023, 1024}, {1024, 2048},      {1025, 2048},
                          {2047, 2048}, {2048, 4096}, {640 * 480, 524288}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Buffer<unsigned char> buffer(c.bytes);
        EXPECT_EQ(buffer.size, c.block);
        EXPECT_NE(buffer.data, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.data) % 64, 0u);
    }
    // The byte count follows the element size.
    EXPECT_EQ(Buffer<short>(512).size, 2048u);
    EXPECT_EQ(Buffer<unsigned int>(256).size, 2048u);
    EXPECT_EQ(Buffer<float>(300).size, 2048u);
}

TEST_F(BufferTest, ByteCountsAre64Bit) {
    EXPECT_EQ(blockSizeFor(uint64_t{1} << 32), uint64_t{1} << 33);
    EXPECT_EQ(blockSizeFor((uint64_t{1} << 32) - 1), uint64_t{1} << 32);
    // No power of two above UINT64_MAX fits in 64 bits, so the request throws std::bad_alloc.
    EXPECT_THROW(blockSizeFor(UINT64_MAX), std::bad_alloc);
    // A count whose byte count does not fit 64 bits is refused before anything is allocated.
    EXPECT_THROW(Buffer<float>(UINT64_MAX / 2), std::bad_alloc);
}

TEST_F(BufferTest, ElementTypesShareASizeClass) {
    void* block = nullptr;
    {
        // 300 floats are 1200 bytes, class 2048; the 2000 bytes requested below fall in the same
        // class and take this block.
        Buffer<float> floats(300);
        block = floats.data;
    }
    EXPECT_EQ(freeBlocks(2048), 1u);
    Buffer<unsigned char> bytes(2000);
    EXPECT_EQ(static_cast<void*>(bytes.data), block);
    EXPECT_EQ(freeBlocks(2048), 0u);
}

// A is freed before b, so the first new request gets a's block and the second gets b's.
TEST_F(BufferTest, BlocksAreReusedFirstInFirstOut) {
    auto a = std::make_shared<Buffer<unsigned char>>(3000);
    auto b = std::make_shared<Buffer<unsigned char>>(3000);
    void* blockA = a->data;
    void* blockB = b->data;
    a.reset();
    b.reset();
    EXPECT_EQ(freeBlocks(4096), 2u);
    Buffer<unsigned char> first(3000);
    Buffer<unsigned char> second(3000);
    EXPECT_EQ(static_cast<void*>(first.data), blockA);
    EXPECT_EQ(static_cast<void*>(second.data), blockB);
}

TEST_F(BufferTest, AnEmptiedSizeClassKeepsItsEntry) {
    void* pooled = nullptr;
    {
        Buffer<unsigned char> once(100);
        pooled = once.data;
    }
    Buffer<unsigned char> reuse(100);
    EXPECT_EQ(static_cast<void*>(reuse.data), pooled);
    EXPECT_TRUE(hasEntry(1024));
    EXPECT_EQ(freeBlocks(1024), 0u);
    // The class's list is empty, so this block is a new one rather than the pooled one.
    Buffer<unsigned char> fresh(100);  // from the system
    EXPECT_NE(static_cast<void*>(fresh.data), pooled);
    EXPECT_EQ(freeBlocks(1024), 0u);
}

TEST_F(BufferTest, WrappedMemoryIsNeverPooled) {
    std::vector<unsigned char> memory(5000, 0xAB);
    {
        // Wrapped memory has size 0, and its release neither adds a pool entry nor changes the
        // bytes.
        auto wrapped = Buffer<unsigned char>::wrap(memory.data());
        EXPECT_EQ(wrapped->data, memory.data());
        EXPECT_EQ(wrapped->size, 0u);
    }
    {
        std::lock_guard<std::mutex> lock(bufferMutex);
        EXPECT_TRUE(bufferPool.empty());
    }
    EXPECT_EQ(memory.front(), 0xAB);
    EXPECT_EQ(memory.back(), 0xAB);
}

TEST_F(BufferTest, ReleasingThePoolEmptiesIt) {
    { Buffer<unsigned char> a(10), b(5000), c(70000); }
    {
        std::lock_guard<std::mutex> lock(bufferMutex);
        EXPECT_EQ(bufferPool.size(), 3u);
    }
    releaseBufferPool();
    std::lock_guard<std::mutex> lock(bufferMutex);
    EXPECT_TRUE(bufferPool.empty());
}

// Several threads make and drop buffers at once (as the kernels on the pool's workers and the
// update tick do); afterwards every block is in exactly one list.
TEST_F(BufferTest, ConcurrentUseKeepsEachBlockInOneList) {
    std::vector<std::thread> threads;
    // Four threads run 500 rounds each, making a short buffer and a byte buffer of up to 20000
    // elements (up to 40000 bytes, class 65536).
    for (unsigned seed = 1; seed <= 4; ++seed) {
        threads.emplace_back([seed] {
            std::mt19937 random(seed);
            std::uniform_int_distribution<unsigned long> size(1, 20000);
            for (int i = 0; i < 500; ++i) {
                Buffer<short> a(size(random));
                Buffer<unsigned char> b(size(random));
                a.data[0] = 1;
                b.data[0] = 2;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::lock_guard<std::mutex> lock(bufferMutex);
    std::set<void*> seen;
    std::size_t total = 0;
    for (const auto& entry : bufferPool) {
        // No more blocks of a size than were alive at once: two per thread.
        EXPECT_LE(entry.second->size(), 8u);
        for (void* block : *entry.second) {
            seen.insert(block);
            ++total;
        }
    }
    // Equal counts mean no block appears twice, whether within one list or across lists.
    EXPECT_EQ(seen.size(), total);
}

}  // namespace
}  // namespace cmp
