#pragma once

// Binds the SDK object and the iOS platform component to a view controller and to the app's
// activity, for apps that use the platform layer's classes directly: the app forwards its view
// controller's appear, disappear and size-transition events, and the interactor starts and
// stops the SDK, keeps the surface size and the camera-to-surface angle up to date, and follows
// the app becoming active, resigning active and turning its status bar.
//
// Threads: the main thread, as the view controller's events and the notifications it observes
// (delivered on the main operation queue). The component and the SDK object must outlive it.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/uikit/UIApplication.h"

#include <functional>
#include <memory>
#include <vector>

class NSObject;

namespace ovrix::sdk {

class Error;
class OvrixUniversalSDK;
class StartupConfiguration;
class iOSComponent;

class LifecycleInteractor {
public:
    using ConfigurationHandler = std::function<void(StartupConfiguration&)>;
    using StartupHandler = std::function<void(bool, std::unique_ptr<Error>)>;

    // Either handler may be empty: the first appearance installs defaults for empty ones.
    LifecycleInteractor(iOSComponent& component, OvrixUniversalSDK& sdk, ConfigurationHandler configurationHandler,
                        StartupHandler startupHandler);
    // Removes every observer it registered; blocks already queued for them do nothing.
    ~LifecycleInteractor();
    LifecycleInteractor(const LifecycleInteractor&) = delete;
    LifecycleInteractor& operator=(const LifecycleInteractor&) = delete;

    void setConfigurationHandler(ConfigurationHandler handler) { _configurationHandler = std::move(handler); }
    void setStartupHandler(StartupHandler handler) { _startupHandler = std::move(handler); }
    void setPreStopHandler(std::function<void()> handler) { _preStopHandler = std::move(handler); }
    void setPostStopHandler(std::function<void()> handler) { _postStopHandler = std::move(handler); }

    // Observes the app's activity and status bar (three observers more for every call), takes
    // the status bar's angle and the view's size, and starts the SDK when it is not running.
    void viewWillAppear(bool animated, CGSize viewSize);
    // Stops a running SDK between the pre-stop and post-stop handlers.
    void viewWillDisapear(bool animated);
    void viewWillTransitionToSize(CGSize size) { updateOvrixSDKLayoutWithViewSize(size); }
    // The aspect ratio and the surface in pixels (points times the main screen's scale, truncated).
    // A size that is not positive, or not finite or beyond int in pixels, changes nothing and
    // writes one line to the system log.
    void updateOvrixSDKLayoutWithViewSize(CGSize size);
    void updateOvrixSDKLayoutWithInterfaceOrientation(UIInterfaceOrientation orientation);
    // Width / height of the last size taken; 0 before any.
    float getCurrentAspectRatio() const { return _currentAspectRatio; }

    // Degrees: portrait upside down 270, landscape right 0, landscape left 180, anything else 90.
    static float convertInterfaceOrientationToCameraOffsetAngle(UIInterfaceOrientation orientation);

private:
    void installDefaultHandlers();
    void startIfStopped();
    void stopIfRunning();
    void cameraToSurfaceAngleChanged(float angle);

    iOSComponent& _component;
    OvrixUniversalSDK& _sdk;
    ConfigurationHandler _configurationHandler;
    StartupHandler _startupHandler;
    std::function<void()> _preStopHandler;
    std::function<void()> _postStopHandler;
    float _currentAspectRatio = 0;
    std::vector<std::shared_ptr<NSObject>> _observers;
    // Queued observer blocks hold it weakly: once it is gone they find no interactor.
    const std::shared_ptr<LifecycleInteractor*> _self;
};

}  // namespace ovrix::sdk
