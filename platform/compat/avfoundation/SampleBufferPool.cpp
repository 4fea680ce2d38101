/*
 * Lends pixel buffers and samples from free lists kept in a shared core. Each one is wrapped in a
 * shared reference whose deleter puts it back on its list, and whose control block comes from the
 * core's fixed-size blocks. Pixel buffers are counted against kMaxPixelBuffers under the core's
 * mutex; samples are not counted. A sample's deleter lets go of its image only after its own list
 * is updated, so the image's deleter can take the same mutex.
 */
#include "platform/compat/avfoundation/SampleBufferPool.h"

#include <mutex>
#include <new>
#include <utility>
#include <vector>

namespace ovrix::compat {

// The free lists. Their capacity is reserved up front, so returning a buffer allocates nothing.
struct SampleBufferPoolCore {
    // Big enough for the reference bookkeeping of one buffer; larger requests go to the heap.
    static constexpr std::size_t kBlockSize = 128;
    static constexpr std::size_t kReservedSamples = 64;

    SampleBufferPoolCore() {
        freePixelBuffers.reserve(SampleBufferPool::kMaxPixelBuffers);
        freeSamples.reserve(kReservedSamples);
        // One block is reserved per lendable pixel buffer and per reserved sample, 16 + 64 = 80,
        // since each lent reference needs one for its control block.
        freeBlocks.reserve(SampleBufferPool::kMaxPixelBuffers + kReservedSamples);
    }

    ~SampleBufferPoolCore() {
        for (void* block : freeBlocks) {
            ::operator delete(block);
        }
    }

    SampleBufferPoolCore(const SampleBufferPoolCore&) = delete;
    SampleBufferPoolCore& operator=(const SampleBufferPoolCore&) = delete;

    void* takeBlock(std::size_t size) {
        // A request over kBlockSize bypasses the free list both ways, so giveBlock must be told
        // the same size to send it back to the heap.
        if (size > kBlockSize) {
            return ::operator new(size);
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!freeBlocks.empty()) {
                void* block = freeBlocks.back();
                freeBlocks.pop_back();
                return block;
            }
        }
        // A fresh block is always kBlockSize long, whatever was asked, so once returned it can
        // serve any later request up to that size.
        return ::operator new(kBlockSize);
    }

    void giveBlock(void* block, std::size_t size) {
        if (size > kBlockSize) {
            ::operator delete(block);
            return;
        }
        std::lock_guard<std::mutex> lock(mutex);
        freeBlocks.push_back(block);
    }

    std::mutex mutex;
    std::vector<std::unique_ptr<opaqueCVPixelBuffer>> freePixelBuffers;
    std::vector<std::unique_ptr<opaqueCMSampleBuffer>> freeSamples;
    std::vector<void*> freeBlocks;
    // Pixel buffers lent and not yet returned, including one still being made; changed only under
    // mutex.
    std::size_t pixelBuffersOut = 0;
};

namespace {

// Places the reference bookkeeping of a lent buffer in the core's blocks. It holds the core, so
// the core outlives every buffer it lent.
template <typename T>
class BlockAllocator {
public:
    using value_type = T;

    explicit BlockAllocator(std::shared_ptr<SampleBufferPoolCore> core) : _core(std::move(core)) {}
    template <typename U>
    BlockAllocator(const BlockAllocator<U>& other) : _core(other.core()) {}

    // Sizes are in bytes: count elements of T, as the shared reference's control block asks for
    // them.
    T* allocate(std::size_t count) { return static_cast<T*>(_core->takeBlock(count * sizeof(T))); }
    void deallocate(T* block, std::size_t count) { _core->giveBlock(block, count * sizeof(T)); }

    const std::shared_ptr<SampleBufferPoolCore>& core() const { return _core; }

private:
    std::shared_ptr<SampleBufferPoolCore> _core;
};

// Allocators sharing one core compare equal, so a block taken through one may be given back
// through another.
template <typename T, typename U>
bool operator==(const BlockAllocator<T>& a, const BlockAllocator<U>& b) {
    return a.core() == b.core();
}

template <typename T, typename U>
bool operator!=(const BlockAllocator<T>& a, const BlockAllocator<U>& b) {
    return !(a == b);
}

}  // namespace

SampleBufferPool::SampleBufferPool() : _core(std::make_shared<SampleBufferPoolCore>()) {}

CVPixelBufferRef SampleBufferPool::takePixelBuffer(OSType format, std::size_t width, std::size_t height,
                                                   const Fill& fill) {
    std::unique_ptr<opaqueCVPixelBuffer> buffer;
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        // With 16 already out, a 17th request returns nil before anything is taken, allocated or
        // filled.
        if (_core->pixelBuffersOut >= kMaxPixelBuffers) {
            return nullptr;
        }
        // Counted before the allocation, which runs with the lock let go, so concurrent callers
        // cannot together pass the cap.
        ++_core->pixelBuffersOut;
        if (!_core->freePixelBuffers.empty()) {
            buffer = std::move(_core->freePixelBuffers.back());
            _core->freePixelBuffers.pop_back();
        }
    }
    // A raw pointer is enough here: the reference's control block holds an allocator, and with it
    // the core, until after the deleter has run.
    SampleBufferPoolCore* const core = _core.get();
    const auto giveBack = [core](opaqueCVPixelBuffer* returned) {
        std::lock_guard<std::mutex> lock(core->mutex);
        --core->pixelBuffersOut;
        core->freePixelBuffers.emplace_back(returned);
    };
    if (!buffer) {
        try {
            buffer.reset(new opaqueCVPixelBuffer);
        } catch (...) {
            std::lock_guard<std::mutex> lock(core->mutex);
            --core->pixelBuffersOut;
            throw;
        }
    }
    opaqueCVPixelBuffer* const raw = buffer.release();
    // From here on the buffer goes back through giveBack, also when something below throws.
    CVPixelBufferRef pixelBuffer(raw, giveBack, BlockAllocator<opaqueCVPixelBuffer>(_core));
    // A reused buffer takes the requested format and size here, whatever it had before.
    raw->shape(format, width, height);
    {
        std::lock_guard<std::mutex> lock(raw->_mutex);
        raw->_locks.held = 1;
    }
    if (fill) {
        fill(pixelBuffer);
    }
    // The consumer's locks count from here; a refusal the filler scripted stays.
    std::lock_guard<std::mutex> lock(raw->_mutex);
    raw->_locks = PixelBufferLocks{};
    return pixelBuffer;
}

CMSampleBufferRef SampleBufferPool::takeSample(CVImageBufferRef image, CMTime presentationTime) {
    std::unique_ptr<opaqueCMSampleBuffer> sample;
    {
        std::lock_guard<std::mutex> lock(_core->mutex);
        if (!_core->freeSamples.empty()) {
            sample = std::move(_core->freeSamples.back());
            _core->freeSamples.pop_back();
        }
    }
    // Samples have no cap: an empty list means a new one from the heap.
    if (!sample) {
        sample.reset(new opaqueCMSampleBuffer);
    }
    // A nil image gives a sample without a pixel buffer, as recorded drops use.
    sample->_imageBuffer = std::move(image);
    sample->_presentationTime = presentationTime;
    SampleBufferPoolCore* const core = _core.get();
    const auto giveBack = [core](opaqueCMSampleBuffer* returned) {
        // The image goes back to its own list after this lock is let go.
        CVImageBufferRef image = std::move(returned->_imageBuffer);
        std::lock_guard<std::mutex> lock(core->mutex);
        core->freeSamples.emplace_back(returned);
    };
    return CMSampleBufferRef(sample.release(), giveBack, BlockAllocator<opaqueCMSampleBuffer>(_core));
}

}  // namespace ovrix::compat
