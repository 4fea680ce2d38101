#include "engine/compute/pool/BufferPool.h"

#include <cstdlib>
#include <new>

namespace cmp {

namespace {

std::unordered_map<uint64_t, std::shared_ptr<BlockList>> makeEmptyPool() {
    std::unordered_map<uint64_t, std::shared_ptr<BlockList>> pool;
    pool.max_load_factor(1.0f);
    return pool;
}

constexpr uint64_t kSmallestBlock = 1024;
constexpr uint64_t kBlockAlignment = 64;

}  // namespace

std::unordered_map<uint64_t, std::shared_ptr<BlockList>> bufferPool = makeEmptyPool();
std::mutex bufferMutex;

namespace {

// Static objects go in reverse order of definition: this one, defined after the pool, gives the
// free blocks back just before the pool itself goes at exit, in case the compute engine has
// not done so (programs that use the kernels without it).
struct ReleaseAtExit {
    ~ReleaseAtExit() { releaseBufferPool(); }
} releaseAtExit;

}  // namespace

uint64_t blockSizeFor(uint64_t bytes) {
    uint64_t size = kSmallestBlock;
    while (size <= bytes) {
        if (size > UINT64_MAX / 2) {
            throw std::bad_alloc();
        }
        size *= 2;
    }
    return size;
}

void* takeBlock(uint64_t size) {
    {
        std::lock_guard<std::mutex> lock(bufferMutex);
        const auto entry = bufferPool.find(size);
        if (entry != bufferPool.end() && !entry->second->empty()) {
            // The oldest block; lists are short, so moving the rest down costs little.
            BlockList& list = *entry->second;
            void* block = list.front();
            list.erase(list.begin());
            return block;
        }
    }
    // The system allocator is called outside the lock; sizes are multiples of the alignment.
    void* block = std::aligned_alloc(kBlockAlignment, static_cast<std::size_t>(size));
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

void returnBlock(void* block, uint64_t size) {
    std::lock_guard<std::mutex> lock(bufferMutex);
    std::shared_ptr<BlockList>& list = bufferPool[size];
    if (!list) {
        list = std::make_shared<BlockList>();
    }
    list->push_back(block);
}

void releaseBufferPool() {
    std::lock_guard<std::mutex> lock(bufferMutex);
    for (auto& entry : bufferPool) {
        for (void* block : *entry.second) {
            std::free(block);
        }
    }
    bufferPool.clear();
}

}  // namespace cmp
