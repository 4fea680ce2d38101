#pragma once

// The manager behind the SDK object: it builds and owns the iOS platform component (with the
// rendering system the app's rendering configuration installs), the SDK core over it and the
// capture device manager; it runs the start road from the public API down to the core, keeps
// the core's camera-to-surface angle and surface size in step with the app's view and interface
// orientation, and the tracker manager's projection with the camera's field of view.
//
// Destruction releases the SDK core before the platform component: the core's destruction
// disconnects the component.
//
// Threads: construction, start, stop, size changes and plug-in calls on the app's thread (the
// main thread: the application's orientation and the main screen are read). The projection
// handler runs on the thread that changes the camera's field of view (the camera's lifecycle
// queue); the aspect ratio it reads is atomic. It reaches the manager through a call gate that the
// destructor closes first, and the SDK object's tracker manager through a weak reference: it never
// keeps the manager or the SDK object alive, whose destruction waits for that queue.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/glkit/GLKMatrix4.h"
#include "platform/ios/OXOvrixSDK.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class OXCaptureDeviceManager;
class OXNativeSDKStartupConfiguration;
class OXOvrixNativeSDK;
class OXOvrixNativeSDKDelegate;
class OXRenderingConfiguration;
class OXTrackerManager;
class UIViewControllerTransitionCoordinator;
namespace ovrix::sdk {
class iOSComponent;
class OvrixUniversalSDK;
class Plugin;
class TrackerManager;
}  // namespace ovrix::sdk
namespace ovrix::universal_sdk {
class CallGate;
}

class OXNativeSDKManager : public OXOvrixSDK, public std::enable_shared_from_this<OXNativeSDKManager> {
public:
    using Completion = std::function<void(bool success, std::optional<NSError> error)>;

    // The near and far planes of the projection handed to the tracker manager.
    static constexpr float kNearPlane = 0.05f;
    static constexpr float kFarPlane = 5000.0f;

    // Raises NSInternalInconsistencyException (reason ""): the SDK object builds its manager with
    // initWithNativeSDK.
    [[noreturn]] static std::shared_ptr<OXNativeSDKManager> init();
    // Keeps the SDK object and its delegate weakly, the configuration strongly; records the
    // interface orientation, makes the SDK's folders and the startup configuration. With a
    // configuration also the platform component (whose rendering system the configuration
    // installs), the SDK core (framework "IOS_NATIVE", edition 0), the capture device manager and
    // the projection handler on the camera's field of view.
    static std::shared_ptr<OXNativeSDKManager> initWithNativeSDK(
        std::weak_ptr<OXOvrixNativeSDK> sdk, std::weak_ptr<OXOvrixNativeSDKDelegate> delegate,
        std::shared_ptr<OXRenderingConfiguration> configuration);
    ~OXNativeSDKManager() override;

    // The app's settings are copied into the internal startup configuration; without camera
    // access the completion hears NO with 113; else the configuration is applied to the capture
    // device manager and the rendering configuration and the core started with its camera on:
    // YES with nil, or NO with 995 (the core's error under NSUnderlyingErrorKey). While running
    // only the configuration is applied, then YES. An empty completion is skipped.
    void startWithConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration,
                                const Completion& completion);
    bool isRunning() const;
    // Stops the core when it runs.
    void stop();

    // The view's new size in points: size and aspect ratio kept, then (with `coordinator` along
    // its animation, else at once) the orientation and surface update at the main screen's
    // scale. A size that is not positive, or not finite or beyond int in pixels, is kept but
    // changes nothing else.
    void shouldTransitionToSize(CGSize size, std::shared_ptr<UIViewControllerTransitionCoordinator> coordinator);
    // The application's orientation becomes the interface orientation; the core hears the
    // camera-to-surface angle, then the surface in pixels (each side times `scale`, truncated;
    // none for a size that is not positive, or not finite or beyond int in pixels).
    void queryInterfaceOrientationAndUpdateSurfaceWithSize(CGSize size, CGFloat scale);

    std::shared_ptr<OXNativeSDKStartupConfiguration> startupConfiguration() const {
        return _internalStartupConfiguration;
    }
    // The core's tracker manager; null without a core.
    ovrix::sdk::TrackerManager* underlyingTrackerManager() const;
    // The SDK object's tracker manager, held weakly: the projection goes there.
    void setTrackerManager(std::weak_ptr<OXTrackerManager> trackerManager);
    // Nil while the camera module has no active camera.
    std::shared_ptr<OXCaptureDeviceManager> captureDeviceManager() const;
    std::shared_ptr<OXOvrixNativeSDK> nativeObjCSDK() const { return _nativeObjCSDK.lock(); }
    std::shared_ptr<OXOvrixNativeSDKDelegate> nativeObjCSDKDelegate() const { return _nativeObjCSDKDelegate.lock(); }
    std::shared_ptr<OXRenderingConfiguration> renderingConfiguration() const { return _renderingConfiguration; }
    const std::shared_ptr<ovrix::sdk::iOSComponent>& iOSComponent() const { return _iOSComponent; }
    const std::shared_ptr<ovrix::sdk::OvrixUniversalSDK>& ovrixSDK() const { return _ovrixSDK; }

    // NO without a core; a refusal's code and message go into the error when one is given.
    bool registerPlugin(std::shared_ptr<ovrix::sdk::Plugin> plugin, NSError* error = nullptr);
    // By the plug-in's identifier; NO for nil.
    bool removePlugin(const std::shared_ptr<ovrix::sdk::Plugin>& plugin);
    bool removeNamedPlugin(const std::string& identifier);
    // Accepted; nothing is cached that it could clear.
    void clearCache();

    // The last size given to shouldTransitionToSize (zero until then) and its width / height.
    CGSize size() const { return _size; }
    float aspectRatio() const { return _aspectRatio.load(); }
    // The projection for a camera-to-surface corrected field of view (degrees) at `aspectRatio`.
    static GLKMatrix4 projectionMatrix(float fieldOfView, float aspectRatio);
    // The camera's corrected field of view changed: the tracker manager gets its projection once
    // the view has a size.
    void cameraToSurfaceCorrectedFieldOfViewChanged(float fieldOfView);

private:
    OXNativeSDKManager(std::weak_ptr<OXOvrixNativeSDK> sdk, std::weak_ptr<OXOvrixNativeSDKDelegate> delegate,
                       std::shared_ptr<OXRenderingConfiguration> configuration);
    void buildSystem();
    // Called with _projectionMutex held.
    void pushProjection(float fieldOfView, float aspectRatio);

    std::atomic<float> _aspectRatio{0.0f};
    const std::shared_ptr<OXRenderingConfiguration> _renderingConfiguration;
    std::shared_ptr<OXNativeSDKStartupConfiguration> _internalStartupConfiguration;
    std::shared_ptr<OXCaptureDeviceManager> _captureDeviceManager;
    std::weak_ptr<OXOvrixNativeSDK> _nativeObjCSDK;
    std::weak_ptr<OXOvrixNativeSDKDelegate> _nativeObjCSDKDelegate;
    std::shared_ptr<ovrix::sdk::iOSComponent> _iOSComponent;
    std::shared_ptr<ovrix::sdk::OvrixUniversalSDK> _ovrixSDK;
    CGSize _size{};
    // The field of view and the first size may come on two threads at once: each push reads the
    // latest field of view under this lock, so the last projection the tracker manager gets is
    // never an older one.
    std::mutex _projectionMutex;
    // The last field of view heard, NaN before the first; pushed when the first valid size comes.
    float _lastFieldOfView;  // guarded by _projectionMutex
    std::weak_ptr<OXTrackerManager> _trackerManager;  // guarded by _projectionMutex
    // The projection handler passes it; the camera parameters keep the handler beyond the manager.
    std::shared_ptr<ovrix::universal_sdk::CallGate> _handlerGate;
};
