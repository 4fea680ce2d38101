#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

namespace cmp {

// Free scratch blocks of the kernels, by block size in bytes. A size gets its entry when the
// first block of that size comes back; the entry stays, its list possibly empty. Blocks stay
// here until releaseBufferPool, which also runs once more at exit. A list is a vector used first
// in, first out: it keeps its room when blocks leave, so once every size has held its largest
// number of free blocks, taking and putting back allocate nothing.
using BlockList = std::vector<void*>;
extern std::unordered_map<uint64_t, std::shared_ptr<BlockList>> bufferPool;
// Guards bufferPool and every list in it; held only while a block is taken or put back.
extern std::mutex bufferMutex;

// Size class of a request of `bytes`: the smallest power of two above it, and at least 1024.
// Throws std::bad_alloc when no such size exists.
uint64_t blockSizeFor(uint64_t bytes);

// The oldest free block of `size` bytes, or a new one from the system (std::bad_alloc when the
// system has none). Blocks are 64-byte aligned.
void* takeBlock(uint64_t size);

// Puts a block taken with takeBlock(size) back at the end of its size's list.
void returnBlock(void* block, uint64_t size);

// Gives every free block back to the system and empties the pool. Blocks in use at that moment
// are not touched; when their buffers go they start a new pool.
void releaseBufferPool();

}  // namespace cmp
