#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"

#include "common/core/SoleHolder.h"
#include "common/logging/Logger.h"

#include <stdexcept>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::ManagedCameraFrame;

namespace {

// A frame without shared state: a record made a copy of it lets go of the frame it held.
const ManagedCameraFrame& noFrame() {
    static const ManagedCameraFrame none;
    return none;
}

}  // namespace

ManagedCameraFrameRingBuffer::ManagedCameraFrameRingBuffer(unsigned long capacity) : _capacity(capacity) {
    if (capacity == 0) {
        throw std::invalid_argument("A camera frame ring buffer needs at least one slot.");
    }
    _slots.resize(capacity);
}

void ManagedCameraFrameRingBuffer::newCameraFrameAvailable(ManagedCameraFrame& frame) {
    const long id = frame.getId();
    if (id < 0) {
        common_code::Logger::log(common_code::LoggerLevelTag::Warning, common_code::CategoryTag::CameraFrame,
                                 "Camera frame with the negative id %ld is not kept for rendering.", id);
        return;
    }
    frame.addRequestor();

    std::lock_guard<std::mutex> writing(_writeMutex);
    // No reader can reach the spare, so it is filled before the ring's mutex is taken.
    if (_spare) {
        _spare->addOwner(frame);
    } else {
        _spare = std::make_shared<ManagedCameraFrame>(frame);
    }

    // Frames that leave the ring are released after the mutex: dropping the last requestor
    // token frees the frame's pixel copy.
    std::vector<std::shared_ptr<ManagedCameraFrame>> dropped;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        const long expected = _lastId + 1;
        if (id != expected) {
            _lastId = id;
            dropped.swap(_slots);
            _slots.resize(_capacity);
        } else {
            _lastId = expected;
        }
        _slots[static_cast<unsigned long>(id) % _capacity].swap(_spare);
    }

    // The record that left its slot serves the next frame once no reader holds it (no reader can
    // take a new hold of it now). Its frame goes at once, token and state; the record keeps its
    // storage for the refill. A record a reader still holds stays that reader's, unchanged.
    if (common_code::isSoleHolder(_spare)) {
        _spare->addOwner(noFrame());
    } else {
        _spare.reset();
    }
}

std::shared_ptr<ManagedCameraFrame> ManagedCameraFrameRingBuffer::getManagedCameraFrameForId(long id) {
    std::lock_guard<std::mutex> guard(_mutex);
    if (_lastId < 0) {
        return nullptr;
    }
    if (id < 0 || id > _lastId) {
        id = _lastId;
    }
    return _slots[static_cast<unsigned long>(id) % _capacity];
}

void ManagedCameraFrameRingBuffer::clear() {
    std::vector<std::shared_ptr<ManagedCameraFrame>> dropped(_capacity);
    {
        std::lock_guard<std::mutex> guard(_mutex);
        dropped.swap(_slots);
        _lastId = -1;
    }
}

}  // namespace ovrix::universal_sdk
