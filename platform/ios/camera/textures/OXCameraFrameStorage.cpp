/*
 * Keeps the frame ring and a sorted id-to-frame map under one mutex, which the camera queue and
 * the rendering thread share. The copy side calls completeCopyForFrameId, which may advance the
 * drawable index and then maps the id to the presentable frame. The rendering side calls
 * cameraFrameForId, which resolves an id and then messages the delegate. The presentable index is
 * recomputed from the drawable index on each read, so reading it can change it.
 */
#include "platform/ios/camera/textures/OXCameraFrameStorage.h"

#include "platform/compat/foundation/message.h"

#include <algorithm>

std::weak_ptr<OXCameraFrameStorageDelegate> OXCameraFrameStorage::delegate() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _delegate;
}

void OXCameraFrameStorage::setDelegate(std::weak_ptr<OXCameraFrameStorageDelegate> delegate) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _delegate = std::move(delegate);
}

std::shared_ptr<OXCameraFrame> OXCameraFrameStorage::cameraFrameForId(std::int64_t frameId) {
    // hasCameraFrames is virtual and answers false in the base class, so a bare storage always
    // returns nil here.
    if (!hasCameraFrames()) {
        return nullptr;
    }
    std::shared_ptr<OXCameraFrame> frame;
    std::weak_ptr<OXCameraFrameStorageDelegate> delegate;
    {
        const std::lock_guard<std::mutex> lock(_mutex);
        // Copied under the lock so that the delegate is messaged only after the lock is released.
        delegate = _delegate;
        if (frameId == -1) {
            const NSUInteger index = presentableIndexLocked();
            if (index < _cameraFrames.size()) {
                frame = _cameraFrames[index];
            }
        } else {
            const auto found = std::find_if(_frameIdToFrame.begin(), _frameIdToFrame.end(),
                                             [frameId](const auto& entry) { return entry.first == frameId; });
            if (found != _frameIdToFrame.end()) {
                frame = found->second;
            } else if (!_frameIdToFrame.empty()) {
                // The oldest kept image, or the one after it when the oldest one's frame is the
                // next to be written.
                frame = _frameIdToFrame.front().second;
                if (_drawableIndex < _cameraFrames.size() && _cameraFrames[_drawableIndex] == frame) {
                    frame = _frameIdToFrame.size() > 1 ? _frameIdToFrame[1].second : nullptr;
                }
            }
        }
    }
    // Sent outside the lock, so a delegate that calls back into the storage does not block on its
    // non-recursive mutex; it is sent even when no frame was found.
    ovrix::compat::message(delegate, [this](OXCameraFrameStorageDelegate& d) {
        d.cameraFrameStorageDidDeliverPresentableCameraFrame(this);
    });
    return frame;
}

void OXCameraFrameStorage::advanceTextureIndex() {
    const std::lock_guard<std::mutex> lock(_mutex);
    // Example with five frames: index 4 becomes 5, which wraps to 0; with a count of 0 the index
    // stays 0.
    ++_drawableIndex;
    if (_drawableIndex >= _numberOfCameraFrames) {
        _drawableIndex = 0;
    }
}

void OXCameraFrameStorage::completeCopyForFrameId(std::int64_t frameId, bool lookedUpSinceLastCopy,
                                                  bool firstCopyOfRun) {
    // Example with five frames: a lookup since the last copy, on the first copy of a run, moves
    // the drawable index two places, from 0 to 2, before the id is registered against frame 1.
    if (lookedUpSinceLastCopy) {
        advanceTextureIndex();
    }
    if (firstCopyOfRun) {
        advanceTextureIndex();
    }
    registerPresentableTextureForFrameId(frameId);
}

void OXCameraFrameStorage::registerPresentableTextureForFrameId(std::int64_t frameId) {
    const std::lock_guard<std::mutex> lock(_mutex);
    NSUInteger index = presentableIndexLocked();
    if (_cameraFrames.empty()) {
        return;
    }
    // Clamped to the last frame so that a stored index beyond the ring cannot read past it.
    index = std::min<NSUInteger>(index, _cameraFrames.size() - 1);
    // lower_bound keeps the map sorted by id; a repeated id replaces its frame instead of adding a
    // second entry.
    const auto position = std::lower_bound(_frameIdToFrame.begin(), _frameIdToFrame.end(), frameId,
                                           [](const auto& entry, std::int64_t id) { return entry.first < id; });
    if (position != _frameIdToFrame.end() && position->first == frameId) {
        position->second = _cameraFrames[index];
    } else {
        _frameIdToFrame.insert(position, {frameId, _cameraFrames[index]});
    }
    // Every id n or more older than the newest leaves, whatever the gaps between ids.
    const std::int64_t newest = _frameIdToFrame.back().first;
    const auto n = static_cast<std::int64_t>(_numberOfCameraFrames);
    // Example with five frames: registering 15 over 10..14 gives newest - n = 10, so 10 leaves and
    // 11..15 stay; with ids 2 and 9, 2 leaves. The newest id always stays, since a non-empty ring
    // means n is at least 1.
    const auto kept = std::find_if(_frameIdToFrame.begin(), _frameIdToFrame.end(),
                                   [&](const auto& entry) { return entry.first > newest - n; });
    _frameIdToFrame.erase(_frameIdToFrame.begin(), kept);
    _lastValidFrameId = _frameIdToFrame.empty() ? 0 : _frameIdToFrame.front().first;
}

NSUInteger OXCameraFrameStorage::currentlyPresentableTextureIndex() {
    const std::lock_guard<std::mutex> lock(_mutex);
    return presentableIndexLocked();
}

NSUInteger OXCameraFrameStorage::presentableIndexLocked() {
    // Example with five frames: drawable 3 gives presentable 2. Once drawable wraps to 0, the
    // stored value steps up one per call until it reaches 4, the frame before 0. From 3 the next
    // call gives 4, and later calls keep 4. While it is 0, as after set-up, it stays 0.
    if (_drawableIndex != 0) {
        _presentableIndex = _drawableIndex - 1;
    } else if (_presentableIndex != 0 && _presentableIndex + 1 != _numberOfCameraFrames) {
        ++_presentableIndex;
    }
    return _presentableIndex;
}

NSUInteger OXCameraFrameStorage::currentlyDrawableTextureIndex() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _drawableIndex;
}

NSUInteger OXCameraFrameStorage::numberOfCameraFrames() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _numberOfCameraFrames;
}

std::int64_t OXCameraFrameStorage::lastValidFrameId() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _lastValidFrameId;
}

std::vector<std::shared_ptr<OXCameraFrame>> OXCameraFrameStorage::cameraFrames() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _cameraFrames;
}

std::vector<std::pair<std::int64_t, std::shared_ptr<OXCameraFrame>>> OXCameraFrameStorage::presentableTextureIdToFrameId()
    const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _frameIdToFrame;
}

void OXCameraFrameStorage::setCameraFrames(std::vector<std::shared_ptr<OXCameraFrame>> frames) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _cameraFrames = std::move(frames);
    _numberOfCameraFrames = _cameraFrames.size();
    _frameIdToFrame.clear();
    // One spare slot, because registerPresentableTextureForFrameId inserts before it erases.
    _frameIdToFrame.reserve(_numberOfCameraFrames + 1);
    _lastValidFrameId = 0;
    _presentableIndex = 0;
    _drawableIndex = 0;
}

void OXCameraFrameStorage::removeCameraFrames() {
    const std::lock_guard<std::mutex> lock(_mutex);
    // The frame count is kept; drawableCameraFrame's range check still answers nil for the empty
    // ring.
    _cameraFrames.clear();
    _frameIdToFrame.clear();
    _lastValidFrameId = 0;
    _presentableIndex = 0;
    _drawableIndex = 0;
}

std::shared_ptr<OXCameraFrame> OXCameraFrameStorage::drawableCameraFrame() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _drawableIndex < _cameraFrames.size() ? _cameraFrames[_drawableIndex] : nullptr;
}
