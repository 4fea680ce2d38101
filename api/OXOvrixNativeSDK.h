#pragma once

// The object an app builds first and keeps while it uses augmented reality: built with a
// rendering configuration and a delegate, started and stopped, and the way to the tracker manager
// and the capture device manager. The work is done by the manager behind it (made only when a
// rendering configuration is given); this object adds the public API's checks, the cloud
// recognition base URL of the app's Info.plist, and class methods that need no instance: version
// and build information, the device feature check, capture-settings resolution and the choice of
// a rendering configuration.
//
// Releasing the SDK object releases the whole system: the tracker manager is told first, so
// trackers the app still holds outlive the SDK harmlessly.
//
// Threads: every member runs synchronously on the caller's thread, the app's main thread (the
// manager reads the application's orientation and the main screen); a start's completion runs
// before start returns. The object goes on the main thread: when its last reference is let go on
// another thread (the render queue, while the app's delegate answers it), it goes once the main
// queue has its turn.

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/camera/textures/frames/FeatureFlags.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class OXCaptureDeviceManager;
class OXExternalMetalRenderingProtocol;
class OXExternalOpenGLESRenderingProtocol;
class OXInternalMetalRenderingProtocol;
class OXInternalOpenGLESRenderingProtocol;
class OXNativeSDKManager;
class OXNativeSDKStartupConfiguration;
class OXOvrixNativeSDKDelegate;
class OXRenderingConfiguration;
class OXSDKBuildInformation;
class OXTrackerManager;
class UIViewControllerTransitionCoordinator;
namespace ovrix::sdk {
class Plugin;
}

class OXOvrixNativeSDK : public virtual NSObject, public std::enable_shared_from_this<OXOvrixNativeSDK> {
public:
    // The app fills in the startup configuration it is handed.
    using StartupConfigurationBlock = std::function<void(OXNativeSDKStartupConfiguration& configuration)>;
    using Completion = std::function<void(bool success, std::optional<NSError> error)>;
    using RenderingConfigurations = std::vector<std::shared_ptr<OXRenderingConfiguration>>;

    // Error codes of the domain "com.ovrix.vistrel.PublicAPIUsage" that a start reports.
    static constexpr NSInteger kCameraAccessNotAuthorized = 113;
    static constexpr NSInteger kStartFailed = 995;
    static constexpr NSInteger kNoRenderingConfiguration = 1094;

    // Raises NSInternalInconsistencyException (reason ""): build the object with
    // initWithRenderingConfiguration.
    [[noreturn]] static std::shared_ptr<OXOvrixNativeSDK> init();
    // With a configuration: the manager (platform component, the configuration's rendering
    // system, the SDK core, the capture device manager) and the tracker manager, then the
    // configuration's finishInitialization. Without one (nil): an object that starts with error
    // 1094 and does nothing else. The delegate is held weakly.
    static std::shared_ptr<OXOvrixNativeSDK> initWithRenderingConfiguration(
        std::shared_ptr<OXRenderingConfiguration> configuration, std::weak_ptr<OXOvrixNativeSDKDelegate> delegate);
    // Invalidates the tracker manager's way to the SDK before the SDK goes.
    ~OXOvrixNativeSDK() override;

    // `configure` (may be empty) fills a startup configuration with its defaults; then the
    // rendering configuration's check, camera access, the configuration applied, the SDK started.
    // `completion` (may be empty) hears the outcome before start returns: YES with nil, or NO
    // with an error in "com.ovrix.vistrel.PublicAPIUsage" (1094, 1092, 113, 995). A start while
    // running applies the new configuration and completes YES.
    void start(const StartupConfigurationBlock& configure, const Completion& completion);
    void stop();
    bool isRunning() const;

    // Nil without a rendering configuration.
    std::shared_ptr<OXTrackerManager> trackerManager() const;
    // Nil until the camera module has an active camera (and without a rendering configuration).
    std::shared_ptr<OXCaptureDeviceManager> captureDeviceManager() const;
    // Accepted; there is nothing the SDK caches that it could clear.
    void clearCache();
    // The app's view takes `size` (points); `coordinator` (may be nil) animates the change.
    void shouldTransitionToSize(CGSize size, std::shared_ptr<UIViewControllerTransitionCoordinator> coordinator);
    // The last size given to shouldTransitionToSize; zero until then.
    CGSize size() const;

    std::shared_ptr<OXRenderingConfiguration> renderingConfiguration() const { return _renderingConfiguration; }
    std::shared_ptr<OXOvrixNativeSDKDelegate> delegate() const;
    void setDelegate(std::weak_ptr<OXOvrixNativeSDKDelegate> delegate);
    // The manager behind the object (internal); nil without a rendering configuration.
    std::shared_ptr<OXNativeSDKManager> nativeSDKManager() const { return _nativeSDKManager; }

    // Plug-ins (category Plugins). NO without a rendering configuration (the error untouched);
    // on a refusal the error, when given, carries the SDK's code and message.
    bool registerPlugin(std::shared_ptr<ovrix::sdk::Plugin> plugin, NSError* error = nullptr);
    // By the plug-in's identifier; NO for nil.
    bool removePlugin(const std::shared_ptr<ovrix::sdk::Plugin>& plugin);
    bool removeNamedPlugin(const std::string& identifier);

    // The SDK core's version number as text.
    static std::string sdkVersion();
    static std::shared_ptr<OXSDKBuildInformation> SDKBuildInformation();
    // Whether the device supports every feature of `features` (image tracking 1, instant
    // tracking 4, object tracking 8, geo 64; other bits ignored). NO, with the device's reason in
    // the error when one is given, also for no feature at all.
    static bool isDeviceSupportingFeatures(NSUInteger features, NSError* error = nullptr);
    // The SDK's feature flags of those bits.
    static ovrix::sdk::FeatureFlags convertToFeatureFlags(NSUInteger features);
    // The capture size and frame duration a start with the configuration `configure` fills in
    // would use for its camera; written only through the pointers given.
    static void resolveCaptureDeviceSettings(const StartupConfigurationBlock& configure, CGSize* size,
                                             CMTime* frameRate);

    // The first configuration available on this device, in order; nil when none is.
    static std::shared_ptr<OXRenderingConfiguration> selectRenderingConfiguration(
        const RenderingConfigurations& configurations);
    // OpenGL ES 3, else 2.
    static std::shared_ptr<OXRenderingConfiguration> createInternalOpenGLESRenderingConfiguration(
        std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate);
    static std::shared_ptr<OXRenderingConfiguration> createExternalOpenGLESRenderingConfiguration(
        std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate);
    static std::shared_ptr<OXRenderingConfiguration> createInternalMetalRenderingConfiguration(
        std::weak_ptr<OXInternalMetalRenderingProtocol> delegate);
    static std::shared_ptr<OXRenderingConfiguration> createExternalMetalRenderingConfiguration(
        std::weak_ptr<OXExternalMetalRenderingProtocol> delegate);
    // Metal, else OpenGL ES 3, else 2.
    static std::shared_ptr<OXRenderingConfiguration> createInternalRenderingConfiguration(
        std::weak_ptr<OXInternalMetalRenderingProtocol> metalDelegate,
        std::weak_ptr<OXInternalOpenGLESRenderingProtocol> openGLESDelegate);
    static std::shared_ptr<OXRenderingConfiguration> createExternalRenderingConfiguration(
        std::weak_ptr<OXExternalMetalRenderingProtocol> metalDelegate,
        std::weak_ptr<OXExternalOpenGLESRenderingProtocol> openGLESDelegate);

private:
    OXOvrixNativeSDK(std::shared_ptr<OXRenderingConfiguration> configuration,
                     std::weak_ptr<OXOvrixNativeSDKDelegate> delegate);

    // The app's Info.plist cloud recognition base URL, when it names an https server.
    void applyCloudRecognitionBaseURLOfInfoPlist();

    const std::shared_ptr<OXRenderingConfiguration> _renderingConfiguration;
    std::weak_ptr<OXOvrixNativeSDKDelegate> _delegate;
    std::shared_ptr<OXNativeSDKManager> _nativeSDKManager;
    std::shared_ptr<OXTrackerManager> _trackerManager;
    CGSize _size{};
};
