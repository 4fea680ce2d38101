/*
 * Keeps a fixed number of platform handles in a ring: configure creates every entry through the
 * platform's function, addHandle copies a source into the next slot with its id, and the lookups
 * search the slots by id or return the slot written last.
 */
#include "sdk/runtime/camera/RingBufferInternal.h"

#include <algorithm>
#include <utility>

namespace ovrix::universal_sdk {

RingBufferInternal::RingBufferInternal(unsigned int capacity) : _capacity(capacity) {
    _entries.reserve(capacity);
}

RingBufferInternal::~RingBufferInternal() {
    if (!_configured) {
        return;
    }
    for (WrappedHandle& entry : _entries) {
        _release(*entry.handle);
    }
}

void RingBufferInternal::configure(CreateFunction create, CopyFunction copy, ReleaseFunction release) {
    if (!create || !copy || !release) {
        return;
    }
    std::vector<WrappedHandle> added;
    added.reserve(_capacity);
    for (unsigned int i = 0; i < _capacity; ++i) {
        std::unique_ptr<ovrix::sdk::Handle> handle = create();
        if (!handle) {
            for (WrappedHandle& entry : added) {
                release(*entry.handle);
            }
            return;
        }
        added.emplace_back(std::move(handle), 0, false);
    }
    _create = std::move(create);
    _copy = std::move(copy);
    _release = std::move(release);
    _configured = true;
    for (WrappedHandle& entry : added) {
        _entries.push_back(std::move(entry));
    }
}

void RingBufferInternal::addHandle(unsigned long id, ovrix::sdk::Handle& source) {
    if (!_configured || _capacity == 0) {
        return;
    }
    // The first write lands on slot 0 without advancing, since that slot is not yet valid; after
    // that each write advances first. With capacity 3, ids 7, 8 and 9 fill slots 0, 1 and 2, and
    // id 10 overwrites slot 0.
    if (_entries[_currentIndex].valid) {
        _currentIndex = (_currentIndex + 1) % _capacity;
    }
    WrappedHandle& entry = _entries[_currentIndex];
    _copy(*entry.handle, source);
    entry.id = id;
    entry.valid = true;
}

ovrix::sdk::Handle* RingBufferInternal::getHandle(unsigned long id) {
    if (!_configured) {
        return nullptr;
    }
    // A linear scan over at most capacity entries; a slot never written stays invalid and never
    // matches.
    const auto end = _entries.begin() + std::min<size_t>(_capacity, _entries.size());
    const auto found =
        std::find_if(_entries.begin(), end, [id](const WrappedHandle& entry) { return entry.valid && entry.id == id; });
    return found != end ? found->handle.get() : nullptr;
}

ovrix::sdk::Handle* RingBufferInternal::getLatestHandle() {
    if (!_configured || _capacity == 0) {
        return nullptr;
    }
    // The current index points at the slot written last, or at slot 0 before any write, which is
    // still invalid and so answers null.
    WrappedHandle& entry = _entries[_currentIndex];
    return entry.valid ? entry.handle.get() : nullptr;
}

}  // namespace ovrix::universal_sdk
