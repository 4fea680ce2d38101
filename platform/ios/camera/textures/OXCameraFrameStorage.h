#pragma once

#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/camera/textures/OXCameraFrame.h"
#include "platform/ios/camera/textures/OXCameraFrameStorageDelegate.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

// A ring of camera frames between the camera and the renderer: the copy renderer writes each
// camera image into the drawable frame on the camera queue, advances the ring and registers the
// image's frame id against the frame that holds it; the rendering thread looks frames up by id.
// The ring, the id map and both indices sit under the storage's lock, so the two threads may use
// it at the same time. The map keeps the ids of the last numberOfCameraFrames images; an id that
// was never registered or has left it falls back to the oldest one kept.
class OXCameraFrameStorage : public virtual NSObject {
public:
    OXCameraFrameStorage() = default;

    std::weak_ptr<OXCameraFrameStorageDelegate> delegate() const;
    void setDelegate(std::weak_ptr<OXCameraFrameStorageDelegate> delegate);

    // The frame holding the image of `frameId`; -1 asks for the frame last completed. Nil before
    // the frames exist, or when no id is registered. Tells the delegate whenever frames exist.
    std::shared_ptr<OXCameraFrame> cameraFrameForId(std::int64_t frameId);
    // Moves the drawable index on, wrapping at numberOfCameraFrames.
    void advanceTextureIndex();
    // Maps `frameId` to the presentable frame and drops every id numberOfCameraFrames or more
    // older; does nothing without frames.
    void registerPresentableTextureForFrameId(std::int64_t frameId);
    // What a copy renderer does once an image is copied into the drawable frame: the ring moves
    // on once if the rendering side looked a frame up since the last copy and once more for the
    // first copy of a run, then `frameId` is registered.
    void completeCopyForFrameId(std::int64_t frameId, bool lookedUpSinceLastCopy, bool firstCopyOfRun);
    // The frame before the drawable one (computed from the drawable index and stored).
    NSUInteger currentlyPresentableTextureIndex();
    NSUInteger currentlyDrawableTextureIndex() const;
    NSUInteger numberOfCameraFrames() const;
    // The oldest id in the map (0 while it is empty).
    std::int64_t lastValidFrameId() const;
    std::vector<std::shared_ptr<OXCameraFrame>> cameraFrames() const;
    // The ids in the map with their frames, oldest first.
    std::vector<std::pair<std::int64_t, std::shared_ptr<OXCameraFrame>>> presentableTextureIdToFrameId() const;
    virtual bool hasCameraFrames() { return false; }

protected:
    // A new ring: `frames` in ring order, numberOfCameraFrames their count, both indices 0. Ids
    // of an earlier ring leave the map: their frames are gone.
    void setCameraFrames(std::vector<std::shared_ptr<OXCameraFrame>> frames);
    // Empties the ring and the map; both indices and lastValidFrameId return to 0.
    void removeCameraFrames();
    // The frame at the drawable index, or nil when it is out of range.
    std::shared_ptr<OXCameraFrame> drawableCameraFrame() const;

private:
    NSUInteger presentableIndexLocked();

    mutable std::mutex _mutex;
    std::weak_ptr<OXCameraFrameStorageDelegate> _delegate;
    std::vector<std::shared_ptr<OXCameraFrame>> _cameraFrames;
    NSUInteger _numberOfCameraFrames = 0;
    // Sorted by id; at most numberOfCameraFrames + 1 entries, reserved so that steady copies
    // allocate nothing.
    std::vector<std::pair<std::int64_t, std::shared_ptr<OXCameraFrame>>> _frameIdToFrame;
    std::int64_t _lastValidFrameId = 0;
    NSUInteger _presentableIndex = 0;
    NSUInteger _drawableIndex = 0;
};
