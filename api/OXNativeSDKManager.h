#pragma once

// The manager behind an SDK object: it knows the SDK object that owns it (weakly) and takes the
// size of the view the SDK renders into.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>
#include <mutex>

class OXOvrixNativeSDK;
class UIViewControllerTransitionCoordinator;

class OXNativeSDKManager : public virtual NSObject {
public:
    OXNativeSDKManager() = default;

    // The SDK object that owns the manager; nil before it is set and once it is gone.
    std::shared_ptr<OXOvrixNativeSDK> nativeObjCSDK() const;
    void setNativeObjCSDK(std::weak_ptr<OXOvrixNativeSDK> sdk);

    // The view's new size in points; a coordinator animates the change (nil: at once).
    void shouldTransitionToSize(CGSize size, std::shared_ptr<UIViewControllerTransitionCoordinator> coordinator);

    // The last size given to shouldTransitionToSize (zero until then) and its width / height.
    CGSize size() const;
    float aspectRatio() const;

private:
    mutable std::mutex _mutex;
    std::weak_ptr<OXOvrixNativeSDK> _nativeObjCSDK;
    CGSize _size{};
    float _aspectRatio = 0.0f;
};
