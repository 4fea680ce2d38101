#include "api/tracking/InitializationPoseFactory.h"

#include "api/tracking/OXInitializationPose.h"

#include <cstddef>
#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ovrix::ios {

// The free blocks. allocate_shared asks for one size only (its block holds the counts and the
// pose); that size is learnt from the first block that comes back.
struct InitializationPoseFactory::Blocks {
    // Enough for a delegate that keeps the last pose or two; beyond it blocks go back to the heap.
    static constexpr std::size_t kKept = 4;

    Blocks() { free.reserve(kKept); }
    ~Blocks() {
        for (void* block : free) {
            ::operator delete(block);
        }
    }
    Blocks(const Blocks&) = delete;
    Blocks& operator=(const Blocks&) = delete;

    void* take(std::size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (bytes == blockBytes && !free.empty()) {
                void* block = free.back();
                free.pop_back();
                return block;
            }
        }
        return ::operator new(bytes);
    }

    void give(void* block, std::size_t bytes) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (blockBytes == 0) {
                blockBytes = bytes;
            }
            if (bytes == blockBytes && free.size() < kKept) {
                free.push_back(block);
                return;
            }
        }
        ::operator delete(block);
    }

    std::mutex mutex;
    // Under the mutex.
    std::vector<void*> free;
    std::size_t blockBytes = 0;
};

// What allocate_shared allocates with; every copy (the pose's block keeps one) holds the blocks.
template <typename T>
class InitializationPoseFactory::Allocator {
public:
    using value_type = T;

    explicit Allocator(std::shared_ptr<Blocks> blocks) : _blocks(std::move(blocks)) {}
    template <typename U>
    Allocator(const Allocator<U>& other) : _blocks(other._blocks) {}

    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__, "blocks come from plain operator new");
        return static_cast<T*>(_blocks->take(n * sizeof(T)));
    }
    void deallocate(T* block, std::size_t n) { _blocks->give(block, n * sizeof(T)); }

    template <typename U>
    bool operator==(const Allocator<U>& other) const {
        return _blocks == other._blocks;
    }
    template <typename U>
    bool operator!=(const Allocator<U>& other) const {
        return _blocks != other._blocks;
    }

private:
    template <typename>
    friend class Allocator;

    std::shared_ptr<Blocks> _blocks;
};

InitializationPoseFactory::InitializationPoseFactory() : _blocks(std::make_shared<Blocks>()) {}

std::shared_ptr<OXInitializationPose> InitializationPoseFactory::makePose(const float* projection,
                                                                          const float* modelView) const {
    return std::allocate_shared<OXInitializationPose>(Allocator<OXInitializationPose>(_blocks), projection, modelView,
                                                      nullptr);
}

}  // namespace ovrix::ios
