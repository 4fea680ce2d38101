#pragma once

// A bounded pool of equally sized chunks of T, for a producer that fills one chunk per frame and
// hands it to consumers for the length of a call (or longer). A chunk comes out as a shared
// pointer whose deleter puts it back at the end of the free list while the pool lives; a chunk
// that outlives its pool is given to the release callback and freed by its last owner. The pool
// never allocates more than its maximum: once that many are out, allocateOrRecycleChunk() answers
// an empty pointer.
//
// Any thread: the free list and the count are under the pool's mutex, which a returning chunk
// locks only while the pool exists.

#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ovrix::common_code {

template <typename T>
using DynamicPoolChunk = std::unique_ptr<T[]>;

template <typename T, template <typename, typename> class List = std::list>
using DynamicPoolFreeList = List<DynamicPoolChunk<T>, std::allocator<DynamicPoolChunk<T>>>;

// Shared by the pool and every chunk it handed out, so a chunk can tell whether its pool has gone
// and, while it has not, lock the pool's mutex without racing the pool's destruction. It also
// keeps what handing a chunk out and back needs (list nodes, the shared pointer's bookkeeping
// blocks), so that a warm pool allocates nothing.
template <typename T, template <typename, typename> class List = std::list>
struct DynamicPoolState {
    static constexpr std::size_t kBlockSize = 128;

    DynamicPoolState() = default;
    DynamicPoolState(const DynamicPoolState&) = delete;
    DynamicPoolState& operator=(const DynamicPoolState&) = delete;
    ~DynamicPoolState() {
        for (void* block : freeBlocks) {
            ::operator delete(block);
        }
    }

    // Under the mutex: the free list's back gets the chunk, in a node kept from an earlier pop
    // where there is one.
    void pushFree(DynamicPoolChunk<T> chunk) {
        if (spareNodes.empty()) {
            freeList.push_back(std::move(chunk));
            return;
        }
        freeList.splice(freeList.end(), spareNodes, spareNodes.begin());
        freeList.back() = std::move(chunk);
    }
    // Under the mutex, with a chunk in the free list: the front one, its node kept for later.
    DynamicPoolChunk<T> popFree() {
        DynamicPoolChunk<T> chunk = std::move(freeList.front());
        spareNodes.splice(spareNodes.end(), freeList, freeList.begin());
        return chunk;
    }

    void* takeBlock(std::size_t size) {
        if (size <= kBlockSize) {
            std::lock_guard<std::mutex> lock(blockMutex);
            if (!freeBlocks.empty()) {
                void* block = freeBlocks.back();
                freeBlocks.pop_back();
                return block;
            }
        }
        return ::operator new(size <= kBlockSize ? kBlockSize : size);
    }
    void giveBlock(void* block, std::size_t size) {
        if (size <= kBlockSize) {
            std::lock_guard<std::mutex> lock(blockMutex);
            if (freeBlocks.size() < freeBlocks.capacity()) {
                freeBlocks.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

    std::mutex mutex;
    DynamicPoolFreeList<T, List> freeList;
    DynamicPoolFreeList<T, List> spareNodes;
    bool poolAlive = true;

    std::mutex blockMutex;
    // Reserved for one block per chunk the pool may make: giving one back never allocates.
    std::vector<void*> freeBlocks;
};

// Places a handed-out chunk's reference bookkeeping in the pool state's blocks; holding the
// state keeps the blocks valid until the last chunk has gone.
template <typename U, typename State>
class DynamicPoolBlockAllocator {
public:
    using value_type = U;

    explicit DynamicPoolBlockAllocator(std::shared_ptr<State> state) : _state(std::move(state)) {}
    template <typename V>
    DynamicPoolBlockAllocator(const DynamicPoolBlockAllocator<V, State>& other) : _state(other.state()) {}

    U* allocate(std::size_t count) { return static_cast<U*>(_state->takeBlock(count * sizeof(U))); }
    void deallocate(U* block, std::size_t count) { _state->giveBlock(block, count * sizeof(U)); }

    const std::shared_ptr<State>& state() const { return _state; }

    template <typename V>
    bool operator==(const DynamicPoolBlockAllocator<V, State>& other) const {
        return _state == other.state();
    }
    template <typename V>
    bool operator!=(const DynamicPoolBlockAllocator<V, State>& other) const {
        return _state != other.state();
    }

private:
    std::shared_ptr<State> _state;
};

template <typename T, template <typename, typename> class List = std::list>
class DynamicPoolDeleter {
public:
    using ReleaseCallback = std::function<void(T*)>;

    DynamicPoolDeleter(std::weak_ptr<DynamicPoolState<T, List>> state, ReleaseCallback release)
        : _state(std::move(state)), _release(std::move(release)) {}

    void operator()(T* chunk) const {
        DynamicPoolChunk<T> owned(chunk);
        if (const auto state = _state.lock()) {
            std::lock_guard<std::mutex> lock(state->mutex);
            if (state->poolAlive) {
                state->pushFree(std::move(owned));
                return;
            }
        }
        if (_release) {
            _release(chunk);
        }
    }

private:
    std::weak_ptr<DynamicPoolState<T, List>> _state;
    ReleaseCallback _release;
};

template <typename T, template <typename, typename> class List = std::list>
class DynamicPoolContainer {
public:
    using Callback = std::function<void(T*)>;

    DynamicPoolContainer(std::size_t chunkSize, std::size_t maximumChunkCount, Callback allocationCallback = {},
                         Callback releaseCallback = {})
        : _chunkSize(chunkSize),
          _maximumChunkCount(maximumChunkCount),
          _allocationCallback(std::move(allocationCallback)),
          _releaseCallback(std::move(releaseCallback)),
          _state(std::make_shared<DynamicPoolState<T, List>>()) {
        _state->freeBlocks.reserve(maximumChunkCount);
    }

    DynamicPoolContainer(const DynamicPoolContainer&) = delete;
    DynamicPoolContainer& operator=(const DynamicPoolContainer&) = delete;

    // Chunks still out are freed by their last owners; the free ones go now.
    ~DynamicPoolContainer() {
        DynamicPoolFreeList<T, List> freeChunks;
        DynamicPoolFreeList<T, List> spareNodes;
        {
            std::lock_guard<std::mutex> lock(_state->mutex);
            _state->poolAlive = false;
            freeChunks.swap(_state->freeList);
            spareNodes.swap(_state->spareNodes);
        }
    }

    // A free chunk (the one given back longest ago), a new one while fewer than the maximum
    // have been made, or an empty pointer.
    std::shared_ptr<T> allocateOrRecycleChunk() {
        std::lock_guard<std::mutex> lock(_state->mutex);
        if (_state->freeList.empty()) {
            if (_allocatedCount == _maximumChunkCount) {
                return {};
            }
            DynamicPoolChunk<T> chunk(new T[_chunkSize]);
            if (_allocationCallback) {
                _allocationCallback(chunk.get());
            }
            _state->pushFree(std::move(chunk));
            ++_allocatedCount;
        }
        T* const chunk = _state->popFree().release();
        return std::shared_ptr<T>(chunk, DynamicPoolDeleter<T, List>(_state, _releaseCallback),
                                  DynamicPoolBlockAllocator<T, DynamicPoolState<T, List>>(_state));
    }

    std::size_t chunkSize() const { return _chunkSize; }
    std::size_t maximumChunkCount() const { return _maximumChunkCount; }
    std::size_t allocatedCount() const {
        std::lock_guard<std::mutex> lock(_state->mutex);
        return _allocatedCount;
    }

private:
    const std::size_t _chunkSize;
    const std::size_t _maximumChunkCount;
    const Callback _allocationCallback;
    const Callback _releaseCallback;
    const std::shared_ptr<DynamicPoolState<T, List>> _state;
    std::size_t _allocatedCount = 0;
};

}  // namespace ovrix::common_code
