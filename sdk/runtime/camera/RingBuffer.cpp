/*
 * Forwards each ring operation to the internal ring when one was given. Built over null, configure
 * and addHandle do nothing and both lookups return null, so callers must check every returned
 * handle.
 */
#include "sdk/runtime/camera/RingBuffer.h"

#include "sdk/runtime/camera/RingBufferInternal.h"

#include <utility>

namespace ovrix::sdk {

void RingBuffer::configure(std::function<std::unique_ptr<Handle>()> create, std::function<void(Handle&, Handle&)> copy,
                           std::function<void(Handle&)> release) {
    if (_ring != nullptr) {
        _ring->configure(std::move(create), std::move(copy), std::move(release));
    }
}

void RingBuffer::addHandle(unsigned long id, Handle& handle) {
    if (_ring != nullptr) {
        _ring->addHandle(id, handle);
    }
}

Handle* RingBuffer::getHandle(unsigned long id) {
    return _ring != nullptr ? _ring->getHandle(id) : nullptr;
}

Handle* RingBuffer::getLatestHandle() {
    return _ring != nullptr ? _ring->getLatestHandle() : nullptr;
}

}  // namespace ovrix::sdk
