/*
 * Exercises a pool of fixed-size byte chunks handed out as shared pointers. A chunk goes back on
 * the pool's free list when its last shared owner drops it. The next request reuses the oldest
 * returned chunk before allocating a new one, and allocation stops at the maximum count. One
 * optional callback hears each new allocation, and another hears the release of a chunk still held
 * after its pool is gone.
 */
#include "common/core/DynamicPoolContainer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace {

using Pool = ovrix::common_code::DynamicPoolContainer<uint8_t>;

TEST(DynamicPoolContainer, MakesAtMostItsMaximumAndTellsEachAllocation) {
    std::vector<uint8_t*> allocated;
    // Makes chunks of 16 bytes, at most 5 of them; the callback records each address as it is
    // allocated.
    Pool pool(16, 5, [&](uint8_t* chunk) { allocated.push_back(chunk); });
    std::vector<std::shared_ptr<uint8_t>> held;
    for (int i = 0; i < 5; ++i) {
        held.push_back(pool.allocateOrRecycleChunk());
        ASSERT_TRUE(held.back()) << i;
        held.back().get()[15] = static_cast<uint8_t>(i);  // the whole chunk is writable
    }
    // With all five held, a sixth request gets an empty pointer instead of a sixth allocation.
    EXPECT_FALSE(pool.allocateOrRecycleChunk());
    EXPECT_EQ(pool.allocatedCount(), 5u);
    ASSERT_EQ(allocated.size(), 5u);
    // There are five distinct addresses, and the loop below shows they were allocated in the order
    // they were handed out.
    EXPECT_EQ(std::set<uint8_t*>(allocated.begin(), allocated.end()).size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(held[i].get(), allocated[i]);
    }

    // One given back is the next handed out, without a new allocation.
    uint8_t* const third = held[2].get();
    held[2].reset();
    EXPECT_EQ(pool.allocateOrRecycleChunk().get(), third);
    EXPECT_EQ(allocated.size(), 5u);
}

TEST(DynamicPoolContainer, HandsOutChunksInTheOrderTheyCameBack) {
    Pool pool(8, 5);
    auto a = pool.allocateOrRecycleChunk();
    auto b = pool.allocateOrRecycleChunk();
    auto c = pool.allocateOrRecycleChunk();
    uint8_t* const pa = a.get();
    uint8_t* const pb = b.get();
    uint8_t* const pc = c.get();
    b.reset();
    a.reset();
    c.reset();
    // The chunks were given back as b, a, c, so the free list hands them out first in, first out.
    EXPECT_EQ(pool.allocateOrRecycleChunk().get(), pb);
    EXPECT_EQ(pool.allocateOrRecycleChunk().get(), pa);  // each temporary goes back at the end
    EXPECT_EQ(pool.allocateOrRecycleChunk().get(), pc);
    EXPECT_EQ(pool.allocatedCount(), 3u);
}

TEST(DynamicPoolContainer, AChunkOutlivingItsPoolIsReleasedByItsLastOwner) {
    std::vector<uint8_t*> released;
    std::shared_ptr<uint8_t> survivor;
    uint8_t* survivorAddress = nullptr;
    {
        // The release callback is the fourth argument; no allocation callback is given here.
        Pool pool(32, 5, {}, [&](uint8_t* chunk) { released.push_back(chunk); });
        survivor = pool.allocateOrRecycleChunk();
        survivorAddress = survivor.get();
        auto freed = pool.allocateOrRecycleChunk();
        freed.reset();  // back in the free list: the pool frees it, without the release callback
    }
    EXPECT_TRUE(released.empty());
    std::shared_ptr<uint8_t> copy = survivor;
    survivor.reset();
    // Dropping one of two owners does not release the chunk.
    EXPECT_TRUE(released.empty());
    copy.get()[31] = 7;  // still the chunk's memory while an owner holds it
    copy.reset();
    EXPECT_EQ(released, std::vector<uint8_t*>{survivorAddress});
}

TEST(DynamicPoolContainer, OneChunkServesAFramePerCall) {
    int allocations = 0;
    Pool pool(4147200, 5, [&](uint8_t*) { ++allocations; });
    uint8_t* first = nullptr;
    for (int frame = 0; frame < 100; ++frame) {
        // Each chunk goes back to the pool when the loop body ends, before the next request, so
        // one allocation serves all 100 frames.
        auto chunk = pool.allocateOrRecycleChunk();
        ASSERT_TRUE(chunk);
        if (first == nullptr) {
            first = chunk.get();
        }
        EXPECT_EQ(chunk.get(), first);
    }
    EXPECT_EQ(pool.allocatedCount(), 1u);
    EXPECT_EQ(allocations, 1);
}

TEST(DynamicPoolContainer, AZeroMaximumNeverHandsOutAChunk) {
    // With a maximum of 0, no request ever allocates.
    Pool pool(8, 0);
    EXPECT_FALSE(pool.allocateOrRecycleChunk());
    EXPECT_EQ(pool.allocatedCount(), 0u);
}

}  // namespace
