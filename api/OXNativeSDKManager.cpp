#include "api/OXNativeSDKManager.h"

#include <utility>

std::shared_ptr<OXOvrixNativeSDK> OXNativeSDKManager::nativeObjCSDK() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _nativeObjCSDK.lock();
}

void OXNativeSDKManager::setNativeObjCSDK(std::weak_ptr<OXOvrixNativeSDK> sdk) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _nativeObjCSDK = std::move(sdk);
}

void OXNativeSDKManager::shouldTransitionToSize(CGSize size, std::shared_ptr<UIViewControllerTransitionCoordinator>) {
    const std::lock_guard<std::mutex> lock(_mutex);
    _size = size;
    _aspectRatio = static_cast<float>(size.width / size.height);
}

CGSize OXNativeSDKManager::size() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _size;
}

float OXNativeSDKManager::aspectRatio() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _aspectRatio;
}
