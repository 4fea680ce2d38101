/*
 * Implements the SDK's public entry object. It wraps a rendering configuration and, when one is
 * given, builds the manager and tracker manager that do the work, then forwards start, stop,
 * plug-in and size calls to them, each guarded for the case without a configuration. Construction
 * goes through initWithRenderingConfiguration, which needs a shared pointer to the object before
 * the manager can be made, and gives that pointer a deleter that frees the object on the main
 * thread. Static helpers turn feature bits into flags, resolve camera settings from a startup
 * configuration, and pick the first available rendering configuration from ordered candidates.
 */
#include "api/OXOvrixNativeSDK.h"

#include "api/OXCaptureDeviceManager.h"
#include "api/OXExternalMetalRenderingMode.h"
#include "api/OXExternalOpenGLESRenderingMode.h"
#include "api/OXInternalMetalRenderingMode.h"
#include "api/OXInternalOpenGLESRenderingMode.h"
#include "api/OXMetalRenderingConfiguration.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOpenGLESRenderingConfiguration.h"
#include "api/OXOvrixNativeSDKDelegate.h"
#include "api/OXRenderingConfiguration.h"
#include "api/tracking/OXTrackerManager.h"
#include "api/tracking/PublicAPIUsageError.h"
#include "platform/compat/avfoundation/AVCaptureSessionPreset.h"
#include "platform/compat/dispatch/queue.h"
#include "platform/compat/foundation/NSBundle.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSThread.h"
#include "platform/compat/foundation/NSURL.h"
#include "platform/ios/OXSDKBuildInformation.h"
#include "platform/ios/camera/capture/OXAVCaptureSessionPresetParser.h"
#include "platform/ios/component/iOSComponent.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"

#include <utility>

namespace {

// Info.plist key, read once at construction, that names a custom cloud recognition server.
constexpr char kCloudRecognitionBaseURLKey[] = "OXSDKCloudRecognitionBaseURL";
constexpr char kNoRenderingConfigurationText[] =
    "The passed rendering configuration is nil. Please make sure to check for nil when calling "
    "selectRenderingConfiguration.";

// The SDK object's destruction stops the render loop and the camera and waits for their queues
// and threads. Let go of last on one of them (an app's delegate answering the render queue, a
// handler on a camera queue), it would wait for itself: there the object goes on the main queue.
void releaseOnMainThread(OXOvrixNativeSDK* sdk) {
    // The block holds only the raw pointer, so nothing keeps the object alive in the meantime; it
    // is deleted exactly once, either here or on the main queue.
    if (NSThread::isMainThread()) {
        delete sdk;
        return;
    }
    dispatch_async(dispatch_get_main_queue(), [sdk] { delete sdk; });
}

// The error of a refused SDK call as the public API reports it.
NSError publicAPIUsageError(const ovrix::sdk::Error& error) {
    return ovrix::ios::publicAPIUsageError(error.getCode(), error.getMessage());
}

}  // namespace

// Only the factory builds the object; this entry exists to refuse a plain init.
std::shared_ptr<OXOvrixNativeSDK> OXOvrixNativeSDK::init() {
    NSException::raise(NSInternalInconsistencyException, "");
}

OXOvrixNativeSDK::OXOvrixNativeSDK(std::shared_ptr<OXRenderingConfiguration> configuration,
                                   std::weak_ptr<OXOvrixNativeSDKDelegate> delegate)
    : _renderingConfiguration(std::move(configuration)), _delegate(std::move(delegate)) {}

std::shared_ptr<OXOvrixNativeSDK> OXOvrixNativeSDK::initWithRenderingConfiguration(
    std::shared_ptr<OXRenderingConfiguration> configuration, std::weak_ptr<OXOvrixNativeSDKDelegate> delegate) {
    // From here the object is owned by a shared pointer with the main-thread deleter. The manager
    // is made after this because it takes that shared pointer, which the private constructor
    // cannot hand out.
    std::shared_ptr<OXOvrixNativeSDK> sdk(new OXOvrixNativeSDK(std::move(configuration), std::move(delegate)),
                                          releaseOnMainThread);
    // Without a configuration nothing else is built, and every member below checks for the nil
    // manager.
    if (sdk->_renderingConfiguration) {
        sdk->_nativeSDKManager =
            OXNativeSDKManager::initWithNativeSDK(sdk, sdk->_delegate, sdk->_renderingConfiguration);
        // The public tracker manager wraps the manager's underlying one and is then handed back to
        // the manager, so both hold the same object.
        sdk->_trackerManager = std::make_shared<OXTrackerManager>(sdk->_nativeSDKManager->underlyingTrackerManager());
        sdk->_nativeSDKManager->setTrackerManager(sdk->_trackerManager);
        // Must come after the tracker manager exists, since the URL is set on it.
        sdk->applyCloudRecognitionBaseURLOfInfoPlist();
        // Runs last, so the configuration sees a manager with its tracker manager and URL already
        // in place.
        sdk->_renderingConfiguration->finishInitialization(sdk->_nativeSDKManager);
    }
    return sdk;
}

OXOvrixNativeSDK::~OXOvrixNativeSDK() {
    // Trackers the app still holds keep the tracker manager's connectors; from now on they reach
    // nothing of the SDK, which goes with the manager.
    if (_trackerManager) {
        _trackerManager->invalidateUnderlyingTrackerManager();
    }
}

void OXOvrixNativeSDK::applyCloudRecognitionBaseURLOfInfoPlist() {
    const id value = NSBundle::mainBundle()->objectForInfoDictionaryKey(kCloudRecognitionBaseURLKey);
    // No key: the default server stays.
    if (!value.has_value()) {
        return;
    }
    // The pointer form of any_cast gives null for any non-string value, such as a number, which
    // then takes the warning path.
    const std::string* text = std::any_cast<std::string>(&value);
    std::shared_ptr<NSURL> url = text ? NSURL::URLWithString(*text) : nullptr;
    if (!url) {
        // Without the value: it may carry credentials.
        NSLog("Warning: the Info.plist value %s is no URL and is ignored.", kCloudRecognitionBaseURLKey);
        return;
    }
    // The tracker manager keeps only a URL the SDK can use, and says so otherwise.
    _trackerManager->setCustomCloudRecognitionServerBaseURL(url);
}

void OXOvrixNativeSDK::start(const StartupConfigurationBlock& configure, const Completion& completion) {
    // A fresh startup configuration for each start, so nothing from an earlier start's
    // configuration carries over.
    const auto startupConfiguration = std::make_shared<OXNativeSDKStartupConfiguration>();
    if (configure) {
        configure(*startupConfiguration);
    }
    std::optional<NSError> error;
    // Without a configuration there is also no manager, so this check keeps the call below from
    // reaching a nil manager.
    if (!_renderingConfiguration) {
        error = ovrix::ios::publicAPIUsageError(kNoRenderingConfiguration, kNoRenderingConfigurationText);
    } else {
        // Only an error refuses the start, not the answer.
        NSError validationError;
        _renderingConfiguration->validate(_nativeSDKManager, &validationError);
        // An empty domain is read as no error set.
        if (!validationError.domain().empty()) {
            error = validationError;
        }
    }
    if (error) {
        // The failure is reported only through the completion; without one, nothing reports it.
        if (completion) {
            completion(false, error);
        }
        return;
    }
    // The manager takes the same completion, so it reports success and the remaining failures.
    _nativeSDKManager->startWithConfiguration(startupConfiguration, completion);
}

void OXOvrixNativeSDK::stop() {
    // Does nothing without a rendering configuration, since then there is no manager.
    if (_nativeSDKManager) {
        _nativeSDKManager->stop();
    }
}

bool OXOvrixNativeSDK::isRunning() const {
    return _nativeSDKManager && _nativeSDKManager->isRunning();
}

std::shared_ptr<OXTrackerManager> OXOvrixNativeSDK::trackerManager() const {
    return _trackerManager;
}

std::shared_ptr<OXCaptureDeviceManager> OXOvrixNativeSDK::captureDeviceManager() const {
    return _nativeSDKManager ? _nativeSDKManager->captureDeviceManager() : nullptr;
}

void OXOvrixNativeSDK::clearCache() {
    if (_nativeSDKManager) {
        _nativeSDKManager->clearCache();
    }
}

void OXOvrixNativeSDK::shouldTransitionToSize(CGSize size,
                                              std::shared_ptr<UIViewControllerTransitionCoordinator> coordinator) {
    // Kept even without a manager, so size() reports the last request in every case.
    _size = size;
    if (_nativeSDKManager) {
        _nativeSDKManager->shouldTransitionToSize(size, std::move(coordinator));
    }
}

CGSize OXOvrixNativeSDK::size() const {
    return _size;
}

std::shared_ptr<OXOvrixNativeSDKDelegate> OXOvrixNativeSDK::delegate() const {
    // Nil once the app has released its delegate.
    return _delegate.lock();
}

void OXOvrixNativeSDK::setDelegate(std::weak_ptr<OXOvrixNativeSDKDelegate> delegate) {
    _delegate = std::move(delegate);
}

bool OXOvrixNativeSDK::registerPlugin(std::shared_ptr<ovrix::sdk::Plugin> plugin, NSError* error) {
    return _nativeSDKManager && _nativeSDKManager->registerPlugin(std::move(plugin), error);
}

bool OXOvrixNativeSDK::removePlugin(const std::shared_ptr<ovrix::sdk::Plugin>& plugin) {
    return _nativeSDKManager && _nativeSDKManager->removePlugin(plugin);
}

bool OXOvrixNativeSDK::removeNamedPlugin(const std::string& identifier) {
    return _nativeSDKManager && _nativeSDKManager->removeNamedPlugin(identifier);
}

std::string OXOvrixNativeSDK::sdkVersion() {
    return ovrix::sdk::OvrixUniversalSDK::getVersionNumber().toString();
}

std::shared_ptr<OXSDKBuildInformation> OXOvrixNativeSDK::SDKBuildInformation() {
    // Wraps the address of the core's build information in a new object on each call.
    return std::make_shared<OXSDKBuildInformation>(&ovrix::sdk::OvrixUniversalSDK::getBuildInformation());
}

ovrix::sdk::FeatureFlags OXOvrixNativeSDK::convertToFeatureFlags(NSUInteger features) {
    using ovrix::sdk::FeatureFlags;
    // Maps a public feature bit to its SDK flag.
    struct Bit {
        NSUInteger bit;
        FeatureFlags flag;
    };
    static constexpr Bit kBits[] = {
        {1, FeatureFlags::ImageTracking},
        {4, FeatureFlags::InstantTracking},
        {8, FeatureFlags::ObjectTracking},
        {64, FeatureFlags::Geo},
    };
    // Value-initialised, so input with none of the listed bits gives no flag.
    FeatureFlags flags{};
    // For features 13 (1|4|8) the result is image, instant and object tracking; for 2 alone the
    // loop adds nothing and the result is the empty flag set.
    for (const Bit& bit : kBits) {
        if ((features & bit.bit) != 0) {
            flags |= bit.flag;
        }
    }
    return flags;
}

bool OXOvrixNativeSDK::isDeviceSupportingFeatures(NSUInteger features, NSError* error) {
    // The platform component makes the check with the converted flags, so unlisted bits never
    // reach it.
    const ovrix::sdk::CallStatus status = ovrix::sdk::iOSComponent::isDeviceSupporting(convertToFeatureFlags(features));
    // `error` is written only on a refusal and only when given; a success leaves it as it was.
    if (!status.success && error != nullptr) {
        *error = publicAPIUsageError(status.error);
    }
    return status.success;
}

void OXOvrixNativeSDK::resolveCaptureDeviceSettings(const StartupConfigurationBlock& configure, CGSize* size,
                                                    CMTime* frameRate) {
    // A local configuration with its defaults, filled by `configure` in the same way a start fills
    // one.
    OXNativeSDKStartupConfiguration configuration;
    if (configure) {
        configure(configuration);
    }
    configuration.resolveCaptureDeviceSettings();
    // Fallbacks for a position that is neither back nor front: the 640x480 preset and a frame
    // duration of 1/30 s, that is, 30 frames per second.
    AVCaptureSessionPreset preset = AVCaptureSessionPreset640x480;
    CMTime rate = CMTimeMake(1, 30);
    switch (configuration.captureDevicePosition()) {
        case AVCaptureDevicePositionBack:
            preset = configuration.maxBackCaptureDevicePreset();
            rate = configuration.maxBackCaptureDeviceTargetFrameRate();
            break;
        case AVCaptureDevicePositionFront:
            preset = configuration.maxFrontCaptureDevicePreset();
            rate = configuration.maxFrontCaptureDeviceTargetFrameRate();
            break;
        default:
            break;
    }
    // Each output is optional: a nil pointer skips it.
    if (size != nullptr) {
        *size = OXAVCaptureSessionPresetParser::presetSizeFromPreset(preset);
    }
    if (frameRate != nullptr) {
        *frameRate = rate;
    }
}

std::shared_ptr<OXRenderingConfiguration> OXOvrixNativeSDK::selectRenderingConfiguration(
    const RenderingConfigurations& configurations) {
    // Candidates are tried in order and nil entries are skipped; an empty list, or one with
    // nothing available, gives nil.
    for (const auto& configuration : configurations) {
        if (configuration && configuration->isAvailableForCurrentDevice()) {
            return configuration;
        }
    }
    return nullptr;
}

namespace {

// Wraps a mode in its matching configuration so the candidates can be compared by availability.
std::shared_ptr<OXRenderingConfiguration> metalCandidate(std::shared_ptr<OXMetalRenderingMode> mode) {
    return std::make_shared<OXMetalRenderingConfiguration>(std::move(mode));
}

std::shared_ptr<OXRenderingConfiguration> openGLESCandidate(std::shared_ptr<OXOpenGLESRenderingMode> mode) {
    return std::make_shared<OXOpenGLESRenderingConfiguration>(std::move(mode));
}

}  // namespace

std::shared_ptr<OXRenderingConfiguration> OXOvrixNativeSDK::createInternalOpenGLESRenderingConfiguration(
    std::weak_ptr<OXInternalOpenGLESRenderingProtocol> delegate) {
    // Both candidates are built before the choice, and the one not chosen is released with the
    // list. A candidate whose mode came back nil reports unavailable and is passed over.
    return selectRenderingConfiguration({
        openGLESCandidate(OXInternalOpenGLESRenderingMode::initWithDelegate(delegate, 3)),
        openGLESCandidate(OXInternalOpenGLESRenderingMode::initWithDelegate(delegate, 2)),
    });
}

std::shared_ptr<OXRenderingConfiguration> OXOvrixNativeSDK::createExternalOpenGLESRenderingConfiguration(
    std::weak_ptr<OXExternalOpenGLESRenderingProtocol> delegate) {
    // Same preference as the internal variant: version 3 first, then 2.
    return selectRenderingConfiguration({
        openGLESCandidate(OXExternalOpenGLESRenderingMode::initWithDelegate(delegate, 3)),
        openGLESCandidate(OXExternalOpenGLESRenderingMode::initWithDelegate(delegate, 2)),
    });
}

std::shared_ptr<OXRenderingConfiguration> OXOvrixNativeSDK::createInternalMetalRenderingConfiguration(
    std::weak_ptr<OXInternalMetalRenderingProtocol> delegate) {
    // A single candidate: nil when Metal is not available on this device.
    return selectRenderingConfiguration({metalCandidate(OXInternalMetalRenderingMode::initWithDelegate(delegate))});
}

std::shared_ptr<OXRenderingConfiguration> OXOvrixNativeSDK::createExternalMetalRenderingConfiguration(
    std::weak_ptr<OXExternalMetalRenderingProtocol> delegate) {
    return selectRenderingConfiguration({metalCandidate(OXExternalMetalRenderingMode::initWithDelegate(delegate))});
}

std::shared_ptr<OXRenderingConfiguration> OXOvrixNativeSDK::createInternalRenderingConfiguration(
    std::weak_ptr<OXInternalMetalRenderingProtocol> metalDelegate,
    std::weak_ptr<OXInternalOpenGLESRenderingProtocol> openGLESDelegate) {
    // Order sets preference: OpenGL ES 3 is tried only when the Metal candidate is not available,
    // and 2 only when 3 is not.
    return selectRenderingConfiguration({
        metalCandidate(OXInternalMetalRenderingMode::initWithDelegate(metalDelegate)),
        openGLESCandidate(OXInternalOpenGLESRenderingMode::initWithDelegate(openGLESDelegate, 3)),
        openGLESCandidate(OXInternalOpenGLESRenderingMode::initWithDelegate(openGLESDelegate, 2)),
    });
}

std::shared_ptr<OXRenderingConfiguration> OXOvrixNativeSDK::createExternalRenderingConfiguration(
    std::weak_ptr<OXExternalMetalRenderingProtocol> metalDelegate,
    std::weak_ptr<OXExternalOpenGLESRenderingProtocol> openGLESDelegate) {
    // Same order as the internal variant, with the external modes and delegates.
    return selectRenderingConfiguration({
        metalCandidate(OXExternalMetalRenderingMode::initWithDelegate(metalDelegate)),
        openGLESCandidate(OXExternalOpenGLESRenderingMode::initWithDelegate(openGLESDelegate, 3)),
        openGLESCandidate(OXExternalOpenGLESRenderingMode::initWithDelegate(openGLESDelegate, 2)),
    });
}
