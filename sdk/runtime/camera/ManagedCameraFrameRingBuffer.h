#pragma once

#include "common/camera/ManagedCameraFrame.h"

#include <memory>
#include <mutex>
#include <vector>

namespace ovrix::universal_sdk {

// Bridges the camera thread, which stores every front camera frame as it arrives, and the
// render thread, which later fetches the frame of the id whose tracking results were just
// delivered. Frame id i sits in slot i modulo capacity; ids are non-negative and consecutive.
//
// Every change of the slots and every fetch happens under the ring's mutex, so a fetch sees a
// slot before or after a write, never during it; fetched frames are shared, so a reader keeps its
// frame while the writer replaces the slot. In steady state a write allocates nothing: the record
// that leaves the ring is refilled with a later frame, unless a reader still holds it, in which
// case it stays with that reader, unchanged, and a new record is made.
class ManagedCameraFrameRingBuffer {
public:
    // A ring has at least one slot: a capacity of 0 raises std::invalid_argument.
    explicit ManagedCameraFrameRingBuffer(unsigned long capacity);
    ManagedCameraFrameRingBuffer(const ManagedCameraFrameRingBuffer&) = delete;
    ManagedCameraFrameRingBuffer& operator=(const ManagedCameraFrameRingBuffer&) = delete;

    // Keeps a copy of the frame, registering the ring as a requestor so that the deliverer
    // makes the deep copy after delivery. Call it during the delivery call. A frame whose id
    // is not the previous id plus one first empties every slot, so the ring never mixes two
    // runs of ids. A negative id is refused (logged, nothing stored). Writers from several
    // threads are served one at a time.
    void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame);
    // The content of the slot of `id`, without comparing ids: for an id older than the ring
    // holds it is the newer frame that took the slot, or empty. A negative id, or one newer
    // than the newest, gives the newest frame. Empty when nothing is stored.
    std::shared_ptr<ovrix::sdk::ManagedCameraFrame> getManagedCameraFrameForId(long id);
    // Empties every slot; the next frame is accepted whatever its id.
    void clear();

    unsigned long getCapacity() const { return _capacity; }

private:
    const unsigned long _capacity;
    // Serialises the writers, which own _spare; taken before _mutex, never inside it.
    std::mutex _writeMutex;
    // Guarded by _writeMutex. A record no reader holds, filled with the next frame outside _mutex
    // and then swapped into its slot; empty when none is free.
    std::shared_ptr<ovrix::sdk::ManagedCameraFrame> _spare;
    std::mutex _mutex;
    // Guarded by _mutex.
    long _lastId = -1;
    std::vector<std::shared_ptr<ovrix::sdk::ManagedCameraFrame>> _slots;
};

}  // namespace ovrix::universal_sdk
