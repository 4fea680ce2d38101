#include "engine/service/PaviskIr3dService.h"

namespace keldra {

void PaviskIr3dService::newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    std::lock_guard<std::mutex> lock(frameLock);
    trackerManager.multiFrame.resetFrames();
    trackerManager.multiFrame.addManagedFrames(frames);
    initInternal();
}

void PaviskIr3dService::initInternal() {
    trackerManager.multiFrame.prepareAllCameraModelsForKeyframes(status);
    if (status.sizeChanged) {
        status.initialized.store(true);
    }
}

void PaviskIr3dService::processSync() {
    processFrame();
}

void PaviskIr3dService::processFrame() {
    timingManager.startFrame();
    if (status.initialized.load()) {
        drainCommandQueue();
    }
    timingManager.endFrame();
}

}  // namespace keldra
