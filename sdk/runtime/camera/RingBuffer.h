#pragma once

#include "sdk/runtime/support/Handle.h"

#include <functional>
#include <memory>

namespace ovrix::universal_sdk {
class RingBufferInternal;
}

namespace ovrix::sdk {

// The public face of a platform ring of handles tagged with frame ids (the ring keeps copies
// of recent camera frames in the platform's own storage). Each operation forwards to the ring
// it was built over, which must outlive this facade; over no ring, nothing is stored and
// lookups answer null.
class RingBuffer {
public:
    explicit RingBuffer(universal_sdk::RingBufferInternal* ring) : _ring(ring) {}

    // How to create an empty handle, copy the second handle's content into the first, and
    // release one. The ring makes its entries now.
    void configure(std::function<std::unique_ptr<Handle>()> create, std::function<void(Handle&, Handle&)> copy,
                   std::function<void(Handle&)> release);
    // Copies `handle` into the next entry and tags it with `id`.
    void addHandle(unsigned long id, Handle& handle);
    // The entry tagged with `id`, or null; owned by the ring.
    Handle* getHandle(unsigned long id);
    // The entry written last, or null.
    Handle* getLatestHandle();

private:
    universal_sdk::RingBufferInternal* _ring;
};

}  // namespace ovrix::sdk
