/*
 * The interactor drives the SDK object from view-controller events and UIApplication
 * notifications. viewWillAppear registers three observers on the main queue, sends the status
 * bar's angle and the view's size to the component's runtime module, and starts the SDK.
 * Disappearing and resigning active stop it between the optional pre-stop and post-stop handlers.
 * Observer blocks reach the interactor only through a weak pointer to a shared cell that holds
 * `this`.
 */
#include "platform/ios/component/LifecycleInteractor.h"

#include "common/core/Error.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSNotificationCenter.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/WholePoints.h"
#include "platform/ios/component/iOSComponent.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"

#include <cstdio>
#include <optional>
#include <sstream>
#include <utility>

namespace ovrix::sdk {

// Only weak copies of _self ever leave the object, so when the interactor is destroyed the cell
// goes with it and every block's lock() fails.
LifecycleInteractor::LifecycleInteractor(iOSComponent& component, OvrixUniversalSDK& sdk,
                                         ConfigurationHandler configurationHandler, StartupHandler startupHandler)
    : _component(component),
      _sdk(sdk),
      _configurationHandler(std::move(configurationHandler)),
      _startupHandler(std::move(startupHandler)),
      _self(std::make_shared<LifecycleInteractor*>(this)) {}

LifecycleInteractor::~LifecycleInteractor() {
    // Each observer token from addObserverForName is removed here; the weak _self covers blocks
    // that were already queued.
    const std::shared_ptr<NSNotificationCenter> center = NSNotificationCenter::defaultCenter();
    for (const std::shared_ptr<NSObject>& observer : _observers) {
        center->removeObserver(observer);
    }
}

void LifecycleInteractor::viewWillAppear(bool /*animated*/, CGSize viewSize) {
    const std::shared_ptr<NSNotificationCenter> center = NSNotificationCenter::defaultCenter();
    const std::shared_ptr<UIApplication> application = UIApplication::sharedApplication();
    const std::shared_ptr<NSOperationQueue> mainQueue = NSOperationQueue::mainQueue();
    // The weak copy is captured by value, so a registered block never keeps the interactor alive.
    const std::weak_ptr<LifecycleInteractor*> self = _self;
    // A block queued before the interactor went finds no interactor and does nothing.
    const auto observe = [&](const char* name, std::function<void(LifecycleInteractor&, const NSNotification&)> body) {
        // Tokens only accumulate: a second viewWillAppear registers three more, and then each
        // notification runs its body once per registration. The running checks in startIfStopped
        // and stopIfRunning decide whether the SDK is actually started or stopped again.
        _observers.push_back(center->addObserverForName(
            std::string(name), application, mainQueue, [self, body](const NSNotification& notification) {
                if (const std::shared_ptr<LifecycleInteractor*> interactor = self.lock()) {
                    body(**interactor, notification);
                }
            }));
    };
    // Defaults are installed first, since the setters may have emptied a handler after the last
    // appearance.
    observe(UIApplicationDidBecomeActiveNotification, [](LifecycleInteractor& interactor, const NSNotification&) {
        interactor.installDefaultHandlers();
        interactor.startIfStopped();
    });
    observe(UIApplicationWillChangeStatusBarOrientationNotification,
            [](LifecycleInteractor& interactor, const NSNotification& notification) {
                // Without an NSNumber under the orientation key, the angle is left as it was.
                if (const NSNumber* orientation =
                        notification.userInfo().objectOfTypeForKey<NSNumber>(UIApplicationStatusBarOrientationUserInfoKey)) {
                    interactor.cameraToSurfaceAngleChanged(convertInterfaceOrientationToCameraOffsetAngle(
                        static_cast<UIInterfaceOrientation>(orientation->integerValue())));
                }
            });
    observe(UIApplicationWillResignActiveNotification,
            [](LifecycleInteractor& interactor, const NSNotification&) { interactor.stopIfRunning(); });

    // The angle and the surface reach the runtime module before the SDK is started.
    updateOvrixSDKLayoutWithInterfaceOrientation(application->statusBarOrientation());
    updateOvrixSDKLayoutWithViewSize(viewSize);
    installDefaultHandlers();
    startIfStopped();
}

void LifecycleInteractor::viewWillDisapear(bool /*animated*/) {
    stopIfRunning();
}

void LifecycleInteractor::updateOvrixSDKLayoutWithViewSize(CGSize size) {
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    // Without a main screen the scale is 1, so pixels equal points.
    const CGFloat scale = screen ? screen->scale() : 1;
    const bool positive = size.width > 0 && size.height > 0;
    // For example, 375 x 812 points at scale 3 gives a 1125 x 2436 surface and an aspect ratio of
    // 375 / 812, about 0.462.
    const std::optional<int> width = ovrix::ios::wholePoints(size.width * scale);
    const std::optional<int> height = ovrix::ios::wholePoints(size.height * scale);
    // A zero, negative or unbounded size, or one beyond int in pixels, has no aspect ratio and no
    // surface: keep the last ones.
    if (!positive || !width || !height) {
        NSLog("Ovrix SDK: the view size %g x %g is not positive and finite in pixels; the layout stays as it was.",
              static_cast<double>(size.width), static_cast<double>(size.height));
        return;
    }
    // The ratio comes from points, not from the truncated pixels.
    _currentAspectRatio = static_cast<float>(size.width / size.height);
    if (PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->surfaceChanged(Size<int>{*width, *height});
    }
}

void LifecycleInteractor::updateOvrixSDKLayoutWithInterfaceOrientation(UIInterfaceOrientation orientation) {
    cameraToSurfaceAngleChanged(convertInterfaceOrientationToCameraOffsetAngle(orientation));
}

float LifecycleInteractor::convertInterfaceOrientationToCameraOffsetAngle(UIInterfaceOrientation orientation) {
    switch (orientation) {
    case UIInterfaceOrientationPortraitUpsideDown:
        return 270;
    case UIInterfaceOrientationLandscapeRight:
        return 0;
    case UIInterfaceOrientationLandscapeLeft:
        return 180;
    default:
        return 90;
    }
}

// Only empty handlers are replaced, so handlers given to the constructor or to the setters stay.
void LifecycleInteractor::installDefaultHandlers() {
    if (!_configurationHandler) {
        _configurationHandler = [](StartupConfiguration&) {};
    }
    if (!_startupHandler) {
        // The default startup handler writes to stdout, not to the system log, and prints nothing
        // on success.
        _startupHandler = [](bool success, std::unique_ptr<Error> error) {
            if (success) {
                return;
            }
            std::ostringstream line;
            line << "Unable to start Ovrix SDK. Reason: ";
            if (error) {
                line << *error;
            }
            line << '\n';
            const std::string text = line.str();
            std::fwrite(text.data(), 1, text.size(), stdout);
            std::fflush(stdout);
        };
    }
}

void LifecycleInteractor::startIfStopped() {
    if (!_sdk.isRunning()) {
        _sdk.start(_configurationHandler, _startupHandler);
    }
}

// The pre-stop and post-stop handlers run only when the SDK was running.
void LifecycleInteractor::stopIfRunning() {
    if (!_sdk.isRunning()) {
        return;
    }
    if (_preStopHandler) {
        _preStopHandler();
    }
    _sdk.stop();
    if (_postStopHandler) {
        _postStopHandler();
    }
}

void LifecycleInteractor::cameraToSurfaceAngleChanged(float angle) {
    // A component without a runtime module drops the angle.
    if (PlatformRuntimeModule* runtime = _component.getPlatformRuntimeModule()) {
        runtime->cameraToSurfaceAngleChanged(angle);
    }
}

}  // namespace ovrix::sdk
