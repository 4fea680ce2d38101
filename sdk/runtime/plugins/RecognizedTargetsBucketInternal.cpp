/*
 * Implements the tick's result bucket, where a reset empties the lists and the view matrix, fills
 * append to them, and getters copy them out, all under one mutex. The tracking side resets first,
 * through getTargetUpdateContext or lockForUpdates, then fills, while other threads may read at
 * any time.
 */
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"

namespace ovrix::universal_sdk {

RecognizedTargetsBucketInternal::TargetUpdateContext RecognizedTargetsBucketInternal::getTargetUpdateContext() {
    // The reset finishes before the context exists, so the first fill never appends to the
    // previous tick's lists.
    reset();
    return TargetUpdateContext(*this);
}

void RecognizedTargetsBucketInternal::lockForUpdates() {
    reset();
}

void RecognizedTargetsBucketInternal::reset() {
    std::lock_guard<std::mutex> guard(_mutex);
    _imageTargets.clear();
    _objectTargets.clear();
    _instantTargets.clear();
    _initializationPoses.clear();
    _planes.clear();
    _viewMatrix = ovrix::sdk::Matrix4();
}

void RecognizedTargetsBucketInternal::evaluateViewMatrix(const ovrix::sdk::Matrix4& viewMatrix) {
    std::lock_guard<std::mutex> guard(_mutex);
    _viewMatrix = viewMatrix;
}

std::vector<ovrix::sdk::ImageTarget*> RecognizedTargetsBucketInternal::getImageTargets() const {
    std::lock_guard<std::mutex> guard(_mutex);
    // The vector is copied while the lock is held, so a reset cannot clear it under a reader, but
    // the targets pointed to are not copied.
    return _imageTargets;
}

std::vector<ovrix::sdk::ObjectTarget*> RecognizedTargetsBucketInternal::getObjectTargets() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _objectTargets;
}

std::vector<ovrix::sdk::InstantTarget*> RecognizedTargetsBucketInternal::getInstantTargets() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _instantTargets;
}

std::vector<ovrix::sdk::InitializationPose*> RecognizedTargetsBucketInternal::getInitializationPoses() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _initializationPoses;
}

std::vector<ovrix::sdk::Plane*> RecognizedTargetsBucketInternal::getPlanes() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _planes;
}

ovrix::sdk::Matrix4 RecognizedTargetsBucketInternal::getViewMatrix() const {
    std::lock_guard<std::mutex> guard(_mutex);
    return _viewMatrix;
}

}  // namespace ovrix::universal_sdk
