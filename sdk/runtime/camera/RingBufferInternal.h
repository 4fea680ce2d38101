#pragma once

#include "sdk/runtime/support/Handle.h"
#include "sdk/runtime/support/WrappedHandle.h"

#include <functional>
#include <memory>
#include <vector>

namespace ovrix::universal_sdk {

// A fixed-capacity ring of platform-defined handles tagged with ids, for a platform layer
// that keeps copies of recent camera frames in its own storage (textures, pixel buffers).
// The ring never looks inside a handle: the platform supplies how to create an empty one,
// copy one into another and release one. Writes move through the entries in order, each
// overwriting the oldest copy.
//
// No lock: the platform uses a ring from one thread at a time.
class RingBufferInternal {
public:
    using CreateFunction = std::function<std::unique_ptr<ovrix::sdk::Handle>()>;
    // Copies the second handle's content into the first.
    using CopyFunction = std::function<void(ovrix::sdk::Handle&, ovrix::sdk::Handle&)>;
    using ReleaseFunction = std::function<void(ovrix::sdk::Handle&)>;

    // Unconfigured: writes are ignored and lookups answer null until configure().
    explicit RingBufferInternal(unsigned int capacity);
    // Releases every entry when configured.
    virtual ~RingBufferInternal();
    RingBufferInternal(const RingBufferInternal&) = delete;
    RingBufferInternal& operator=(const RingBufferInternal&) = delete;

    // Stores the three functions and creates `capacity` empty entries. Nothing happens when
    // any function is empty, or when `create` yields no handle (the entries made so far are
    // released again).
    void configure(CreateFunction create, CopyFunction copy, ReleaseFunction release);
    // Copies `source` into the next entry and tags it with `id`.
    void addHandle(unsigned long id, ovrix::sdk::Handle& source);
    // The entry holding `id` (the lowest entry when several do), or null. Owned by the ring.
    ovrix::sdk::Handle* getHandle(unsigned long id);
    // The entry written last, or null.
    ovrix::sdk::Handle* getLatestHandle();

    bool isConfigured() const { return _configured; }
    unsigned int getCapacity() const { return _capacity; }

private:
    bool _configured = false;
    const unsigned int _capacity;
    unsigned int _currentIndex = 0;
    CreateFunction _create;
    CopyFunction _copy;
    ReleaseFunction _release;
    std::vector<WrappedHandle> _entries;
};

}  // namespace ovrix::universal_sdk
