#pragma once

#include "common/camera/CameraFrame.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace ovrix::sdk {

// A camera frame that consumers may keep beyond its delivery call. All copies of one managed
// frame share one lock and one lazily made deep copy of the pixel, depth and confidence data.
//
// Delivery protocol (driven by the camera service):
//  1. The frame is wrapped (this creates the shared state) and handed to every consumer.
//  2. A consumer that reads the data later calls addRequestor() on the frame it was handed,
//     then stores a copy of it; the copy shares the state and the requestor token.
//  3. Once all consumers have returned, and before the producer's buffers go, the deliverer
//     calls lockForCopy(), copyIfNeeded(), unlockAfterCopy(). With a token, the copy is made.
//  4. Later, on any thread, a token holder reads the copy through getRequested...().
//  5. When the last token holder goes away, the copy is released: it reads as empty from then
//     on. Its buffers stay with the shared state, and a frame rewrapped in that state (see
//     rewrap) copies into them again; they are freed with the state.
//
// Thread safety: one ManagedCameraFrame object is used by one thread at a time, like a
// shared_ptr; distinct copies of the same frame may be used from any threads at once. The
// deep copy, the reads of the copied data and the release of the copy are serialised by the
// shared lock. The copied data stays valid while the reader holds a requestor token.
class ManagedCameraFrame {
public:
    // Id 0, colour space Rgb, no planes and no shared state.
    ManagedCameraFrame();
    // Copies the description; fresh shared state with no copy and no requestor token.
    explicit ManagedCameraFrame(const CameraFrame& cameraFrame);
    // The same, taking the description over instead of copying it.
    explicit ManagedCameraFrame(CameraFrame&& cameraFrame);
    // Joins the other frame's shared state and requestor token.
    ManagedCameraFrame(const ManagedCameraFrame& other);
    ManagedCameraFrame& operator=(const ManagedCameraFrame& other);
    // Takes over the description and the shared state; the source is left with an empty
    // device name, no planes and no shared state.
    ManagedCameraFrame(ManagedCameraFrame&& other) noexcept;
    ManagedCameraFrame& operator=(ManagedCameraFrame&& other) noexcept;
    virtual ~ManagedCameraFrame();

    // Takes the other frame's description, shared state and requestor token, dropping this
    // frame's own. Nothing happens when `other` is this frame.
    void addOwner(const ManagedCameraFrame& other);

    // For a deliverer that wraps one producer frame after another in the same objects, so that a
    // steady stream of frames stops allocating shared state and copy buffers. release() lets go
    // of the requestor token (the copy is released with the last one) and keeps the shared state.
    // Once no other copy holds that state (holdsStateAlone), rewrap() wraps `cameraFrame` in it as
    // ManagedCameraFrame(CameraFrame&&) would in fresh state, its lists and copy buffers keeping
    // their storage; while another copy holds it, rewrap() makes fresh state. rewrap() releases
    // the frame first. Given a frame to copy, rewrap() copies its description into this frame's
    // own (the plane list and device name keep their storage too), so that wrapping a producer's
    // frame costs no allocation once the deliverer is warm.
    void release();
    bool holdsStateAlone() const;
    void rewrap(CameraFrame&& cameraFrame);
    void rewrap(const CameraFrame& cameraFrame);

    long getId() const { return _cameraFrame.getId(); }
    const std::string& getDeviceName() const { return _cameraFrame.getDeviceName(); }
    long getDeviceId() const { return _cameraFrame.getDeviceId(); }
    CameraType getCameraType() const { return _cameraFrame.getCameraType(); }
    long long getColorTimestamp() const { return _cameraFrame.getColorTimestamp(); }
    const ColorCameraFrameMetadata& getColorMetadata() const { return _cameraFrame.getColorMetadata(); }
    long long getDepthTimestamp() const { return _cameraFrame.getDepthTimestamp(); }
    const DepthCameraFrameMetadata& getDepthMetadata() const { return _cameraFrame.getDepthMetadata(); }
    bool hasPose() const { return _cameraFrame.hasPose(); }
    const Matrix4& getPose() const { return _cameraFrame.getPose(); }

    // The producer's data: valid only during the delivery call.
    const std::vector<CameraFramePlane>& get() const { return _cameraFrame.getColorData(); }
    const uint8_t* getDepth() const { return _cameraFrame.getDepthData(); }
    const uint8_t* getConfidenceDepth() const { return _cameraFrame.getConfidenceDepthData(); }

    // Declares that the data will be read after the delivery call. Call it on the frame you
    // were handed, on the delivering thread, before storing your copy.
    void addRequestor();

    // The deliverer's copy step: copyIfNeeded() is called between these two.
    void lockForCopy();
    void unlockAfterCopy();
    // Makes the deep copy once per shared state when this frame holds a requestor token.
    // The caller holds the shared lock.
    void copyIfNeeded();

    // The deep-copied planes, depth and confidence data (making the copy first when it is
    // due); empty or null until a copy exists. The planes point into buffers owned by the
    // shared state, valid while a requestor token lives.
    const std::vector<CameraFramePlane>& getRequestedData();
    const uint8_t* getRequestedDepthData();
    const uint8_t* getRequestedConfidenceDepthData();

    // Whether both frames are copies of one managed frame (one lock, one deep copy).
    bool sharesLockWith(const ManagedCameraFrame& other) const;

protected:
    // Called once, just before the deep copy is made.
    virtual void copyWasNeeded();

private:
    struct SharedState;

    // Gives this frame a token of its state (a copy of a token holder joins its tokens, as a copy
    // of a shared_ptr joins its owners).
    void joinToken();
    // Lets go of one token of `state`; the last one releases the copy.
    static void dropToken(SharedState& state);
    // rewrap's first step: the token goes, and the state stays only when no other copy holds it.
    void releaseForRewrap();

    CameraFrame _cameraFrame;
    std::shared_ptr<SharedState> _state;
    // Whether this frame holds one of its state's requestor tokens.
    bool _holdsToken = false;
};

}  // namespace ovrix::sdk
