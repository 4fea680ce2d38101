/*
 * The generic camera's start, stop and frame intake: start and stop report success at once, and
 * each pushed frame goes to the camera bridge, if one is set, with its metadata evaluated first.
 */
#include "sdk/runtime/platform/UniversalCameraModule.h"

#include "sdk/runtime/bridges/UniversalCameraInterface.h"

#include <utility>

namespace ovrix::sdk {

void UniversalCameraModule::doStart(std::function<void(bool)> completion) {
    if (completion) {
        completion(true);
    }
}

void UniversalCameraModule::doStop(std::function<void(bool)> completion) {
    if (completion) {
        completion(true);
    }
}

void UniversalCameraModule::notifyNewCameraFrame(CameraFrame frame) const {
    if (universal_sdk::UniversalCameraInterface* bridge = getCameraInterface()) {
        // The metadata is read before the frame is moved into the bridge; swapping these two lines
        // would read a moved-from frame.
        bridge->evaluateNewFrameMetaData(frame.getColorMetadata());
        bridge->notifyNewCameraFrame(std::move(frame));
    }
}

void UniversalCameraModule::notifyNewCameraFrames(const std::vector<CameraFrame>& frames) const {
    notifyNewUnmanagedCameraFrames(frames);
}

}  // namespace ovrix::sdk
