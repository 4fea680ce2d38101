/*
 * Carries the SDK's lifecycle from the public API down to the core. initWithNativeSDK makes the
 * shared manager; with a rendering configuration, buildSystem adds the platform component, core,
 * capture device manager and field-of-view handler. startWithConfiguration copies the settings,
 * checks for a core and for camera access, applies the settings and starts the core.
 * shouldTransitionToSize feeds the view's size, orientation and surface to the core. Projections
 * flow from the field-of-view handler and the first valid size into the weakly held tracker
 * manager, serialised by _projectionMutex.
 */
#include "api/OXNativeSDKManager.h"

#include "api/OXCaptureDeviceManager.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "api/OXRenderingConfiguration.h"
#include "api/tracking/OXTrackerManager.h"
#include "api/tracking/PublicAPIUsageError.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/uikit/UIApplication.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/compat/uikit/UIViewControllerTransitionCoordinator.h"
#include "platform/ios/TypeConverter.h"
#include "platform/ios/WholePoints.h"
#include "platform/ios/camera/iOSCameraModule.h"
#include "platform/ios/component/LifecycleInteractor.h"
#include "platform/ios/component/iOSComponent.h"
#include "sdk/runtime/platform/PlatformMetadataModule.h"
#include "sdk/runtime/platform/PlatformRuntimeModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"
#include "sdk/runtime/sdk_object/OvrixUniversalSDK.h"
#include "sdk/runtime/support/CallGate.h"

#include <cmath>
#include <exception>
#include <limits>
#include <optional>
#include <utility>

namespace {

// The text for every start failure, whatever its cause; the actual reason travels only as the
// underlying error.
constexpr char kStartFailedText[] =
    "UIApplicationState is not UIApplicationStateActive. An active application is required for the Ovrix SDK in "
    "order to start rendering updates. Please make sure that the Ovrix SDK is only started if the application is "
    "active and stopped when the application is not active anymore.";
constexpr char kCameraAccessText[] =
    "Camera access not authorized. Please inform the user that access to the camera is required for augmented "
    "reality use cases.";
// Used both as the log message when the component cannot be built and as the cause of each start
// failure that follows.
constexpr char kNoRenderingSystemText[] = "The rendering configuration installed no rendering system.";

// The surface of a view of `size` points at `scale`, in whole pixels; none for a size that is not
// positive, or whose pixels are no number or lie beyond int.
std::optional<ovrix::sdk::Size<int>> surfacePixels(CGSize size, CGFloat scale) {
    // Written as a negated conjunction so that NaN sides, which compare false, also yield no
    // surface.
    if (!(size.width > 0 && size.height > 0)) {
        return std::nullopt;
    }
    // Example: 375 × 812 points at scale 3 give 1125 × 2436 pixels; if either side is rejected,
    // the whole surface is absent.
    const std::optional<int> width = ovrix::ios::wholePoints(size.width * scale);
    const std::optional<int> height = ovrix::ios::wholePoints(size.height * scale);
    if (!width || !height) {
        return std::nullopt;
    }
    return ovrix::sdk::Size<int>{*width, *height};
}

// 995 with its text, the cause (when there is one) beneath it.
NSError startFailure(const std::optional<NSError>& cause) {
    // Without a cause the shared helper builds the error; with one, it is assembled here so the
    // cause can sit under NSUnderlyingErrorKey beside the same text.
    if (!cause) {
        return ovrix::ios::publicAPIUsageError(OXOvrixNativeSDK::kStartFailed, kStartFailedText);
    }
    return NSError(
        ovrix::ios::kPublicAPIUsageErrorDomain, OXOvrixNativeSDK::kStartFailed,
        NSDictionary{{NSLocalizedDescriptionKey, std::string(kStartFailedText)}, {NSUnderlyingErrorKey, *cause}});
}

}  // namespace

std::shared_ptr<OXNativeSDKManager> OXNativeSDKManager::init() {
    // Always raises, so a manager cannot be had without an SDK object.
    NSException::raise(NSInternalInconsistencyException, "");
}

// _lastFieldOfView starts as NaN to mark that no field of view has been heard yet.
OXNativeSDKManager::OXNativeSDKManager(std::weak_ptr<OXOvrixNativeSDK> sdk,
                                       std::weak_ptr<OXOvrixNativeSDKDelegate> delegate,
                                       std::shared_ptr<OXRenderingConfiguration> configuration)
    : _renderingConfiguration(std::move(configuration)),
      _nativeObjCSDK(std::move(sdk)),
      _nativeObjCSDKDelegate(std::move(delegate)),
      _lastFieldOfView(std::numeric_limits<float>::quiet_NaN()),
      _handlerGate(std::make_shared<ovrix::universal_sdk::CallGate>()) {}

std::shared_ptr<OXNativeSDKManager> OXNativeSDKManager::initWithNativeSDK(
    std::weak_ptr<OXOvrixNativeSDK> sdk, std::weak_ptr<OXOvrixNativeSDKDelegate> delegate,
    std::shared_ptr<OXRenderingConfiguration> configuration) {
    // Uses new because the constructor is private. The manager must be owned by a shared_ptr
    // before buildSystem, since weak_from_this is empty for an object that no shared_ptr owns yet.
    std::shared_ptr<OXNativeSDKManager> manager(
        new OXNativeSDKManager(std::move(sdk), std::move(delegate), std::move(configuration)));
    // Recorded now, so the interface orientation is set before any size change arrives.
    manager->setInitialInterfaceOrientation(UIApplication::sharedApplication()->statusBarOrientation());
    // Asked for what they make: the SDK's temporary folder and the documents folder.
    temporaryDirectoryPath();
    documentsDirectoryPath();
    // Exists even without a rendering configuration, so startWithConfiguration can always copy
    // into it.
    manager->_internalStartupConfiguration = std::make_shared<OXNativeSDKStartupConfiguration>();
    // Without a configuration no core is built, and every start then fails with the
    // no-rendering-system cause.
    if (manager->_renderingConfiguration) {
        manager->buildSystem();
    }
    return manager;
}

void OXNativeSDKManager::buildSystem() {
    // The factory holds the manager only weakly, so the component the manager owns does not keep
    // the manager alive; once the manager is gone, the factory installs nothing.
    const std::weak_ptr<OXNativeSDKManager> weakSelf = weak_from_this();
    try {
        _iOSComponent =
            std::make_shared<ovrix::sdk::iOSComponent>([weakSelf](ovrix::ios::iOSComponentConfiguration& c) {
                if (const auto self = weakSelf.lock()) {
                    // The returned pointer is dropped; the call is made for what the mode installs
                    // and keeps.
                    self->_renderingConfiguration->createRenderingSystem(&c);
                }
            });
    } catch (const std::exception& e) {
        // A configuration without a mode installs nothing; the object stays without a core and
        // every start reports why.
        NSLog("%s (%s)", kNoRenderingSystemText, e.what());
        return;
    }
    _iOSComponent->getPlatformMetadataModule()->setDevelopmentFrameworkName("IOS_NATIVE");
    _ovrixSDK = std::make_shared<ovrix::sdk::OvrixUniversalSDK>(_iOSComponent, ovrix::sdk::SDKEdition::Default);
    // The camera module may not be an iOSCameraModule. The cast then gives null, the capture
    // device manager is made without a module, and no field-of-view handler is registered.
    auto* cameraModule = dynamic_cast<ovrix::ios::iOSCameraModule*>(_iOSComponent->getPlatformCameraModule());
    _captureDeviceManager = OXCaptureDeviceManager::initWithCameraModule(cameraModule);
    if (cameraModule != nullptr) {
        // The handler is keyed by the manager's address and wrapped in the call gate. Once the
        // destructor closes the gate, a later field-of-view change reaches nothing, even though
        // the camera parameters still hold the handler.
        cameraModule->getCameraParameters().addCameraToSurfaceCorrectedFieldOfViewChangedHandler(
            reinterpret_cast<unsigned long>(this),
            ovrix::universal_sdk::CallGate::guard(_handlerGate, [this](float fieldOfView) {
                cameraToSurfaceCorrectedFieldOfViewChanged(fieldOfView);
            }));
    }
}

OXNativeSDKManager::~OXNativeSDKManager() {
    // A projection in progress on the camera's queue ends first; later ones reach nothing.
    _handlerGate->close();
    // An app may still hold the capture device manager: it lets go of the camera module while
    // the module and the core's camera parameters (where its position handler sits) still live.
    if (_captureDeviceManager) {
        _captureDeviceManager->invalidateCameraModule();
    }
    // The core first: its destruction disconnects the component.
    _ovrixSDK.reset();
    _iOSComponent.reset();
}

void OXNativeSDKManager::startWithConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration,
                                                const Completion& completion) {
    // Lets each exit path call the completion unconditionally; an empty completion makes every
    // result silent.
    const auto complete = [&completion](bool success, std::optional<NSError> error) {
        if (completion) {
            completion(success, std::move(error));
        }
    };
    // A nil configuration leaves the earlier internal settings in place, and nil is still handed
    // on to the managers below.
    if (configuration) {
        OXStartupConfiguration::transferStartupConfiguration(*configuration, *_internalStartupConfiguration);
        _internalStartupConfiguration->setCameraRenderingTargetTexture(configuration->cameraRenderingTargetTexture());
    }
    // Checked before camera access, so without a core the failure wraps an invalid-argument usage
    // error even when the camera is not authorized.
    if (!_ovrixSDK) {
        complete(false, startFailure(ovrix::ios::publicAPIUsageError(ovrix::ios::kPublicAPIUsageInvalidArgument,
                                                                     kNoRenderingSystemText)));
        return;
    }
    // Unlike the other failures, this one is not wrapped in the start failure.
    if (!OXCaptureDeviceManager::isCameraAccessAuthorized()) {
        complete(false,
                 ovrix::ios::publicAPIUsageError(OXOvrixNativeSDK::kCameraAccessNotAuthorized, kCameraAccessText));
        return;
    }
    // Applied on every start and before the running check, so a second start updates the settings
    // of a running core.
    _captureDeviceManager->applyStartupConfiguration(configuration);
    _renderingConfiguration->applyStartupConfiguration(configuration);
    if (_ovrixSDK->isRunning()) {
        // Every start completes: the running SDK now works with the new configuration.
        complete(true, std::nullopt);
        return;
    }
    // The startup hook always asks for the camera to be running on start; a failure without a core
    // error gives the start failure without a cause.
    _ovrixSDK->start(
        [](ovrix::sdk::StartupConfiguration& startup) { startup.setEnsureRunningCameraOnStartup(true); },
        [&complete](bool success, std::unique_ptr<ovrix::sdk::Error> error) {
            if (success) {
                complete(true, std::nullopt);
            } else {
                complete(
                    false,
                    startFailure(error ? std::make_optional(ovrix::apple::TypeConverter::convertToNativeError(*error))
                                       : std::nullopt));
            }
        });
}

bool OXNativeSDKManager::isRunning() const {
    return _ovrixSDK && _ovrixSDK->isRunning();
}

void OXNativeSDKManager::stop() {
    // Stopping a stopped or coreless manager does nothing.
    if (isRunning()) {
        _ovrixSDK->stop();
    }
}

void OXNativeSDKManager::shouldTransitionToSize(CGSize size,
                                                std::shared_ptr<UIViewControllerTransitionCoordinator> coordinator) {
    // Kept even when the size is rejected below, so size() reports exactly what was last given.
    _size = size;
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    // Without a main screen, a scale of 1 is assumed.
    const CGFloat scale = screen ? screen->scale() : 1.0;
    if (!surfacePixels(size, scale)) {
        return;
    }
    // Example: 375 × 812 gives about 0.462. Both sides were already checked positive, so the
    // division is defined.
    const float aspectRatio = static_cast<float>(size.width / size.height);
    // exchange returns the previous ratio, which is 0 only before the first accepted size, so the
    // pending field of view is pushed here only on that first size.
    if (!(_aspectRatio.exchange(aspectRatio) > 0.0f)) {
        // The first size: the projection of the field of view heard before it.
        const std::lock_guard<std::mutex> lock(_projectionMutex);
        const float fieldOfView = _lastFieldOfView;
        if (!std::isnan(fieldOfView)) {
            pushProjection(fieldOfView, _aspectRatio.load());
        }
    }
    if (coordinator) {
        // A weak capture: an animation that outlives the manager does nothing.
        const std::weak_ptr<OXNativeSDKManager> weakSelf = weak_from_this();
        coordinator->animateAlongsideTransition(
            [weakSelf, size, scale](const std::shared_ptr<UIViewControllerTransitionCoordinatorContext>&) {
                if (const auto self = weakSelf.lock()) {
                    self->queryInterfaceOrientationAndUpdateSurfaceWithSize(size, scale);
                }
            },
            nullptr);
    } else {
        queryInterfaceOrientationAndUpdateSurfaceWithSize(size, scale);
    }
}

void OXNativeSDKManager::queryInterfaceOrientationAndUpdateSurfaceWithSize(CGSize size, CGFloat scale) {
    // The orientation is recorded even when there is no component or runtime module.
    const UIInterfaceOrientation orientation = UIApplication::sharedApplication()->statusBarOrientation();
    setInitialInterfaceOrientation(orientation);
    if (!_iOSComponent) {
        return;
    }
    ovrix::sdk::PlatformRuntimeModule* runtime = _iOSComponent->getPlatformRuntimeModule();
    if (runtime == nullptr) {
        return;
    }
    // The angle is sent even when the size gives no surface; the surface, when there is one,
    // follows it.
    runtime->cameraToSurfaceAngleChanged(
        ovrix::sdk::LifecycleInteractor::convertInterfaceOrientationToCameraOffsetAngle(orientation));
    if (const std::optional<ovrix::sdk::Size<int>> surface = surfacePixels(size, scale)) {
        runtime->surfaceChanged(*surface);
    }
}

ovrix::sdk::TrackerManager* OXNativeSDKManager::underlyingTrackerManager() const {
    // The pointer leads into the core and is valid only while _ovrixSDK lives.
    return _ovrixSDK ? &_ovrixSDK->getTrackerManager() : nullptr;
}

void OXNativeSDKManager::setTrackerManager(std::weak_ptr<OXTrackerManager> trackerManager) {
    // Taken under the projection lock, so a concurrent push sees either the old or the new tracker
    // manager.
    const std::lock_guard<std::mutex> lock(_projectionMutex);
    _trackerManager = std::move(trackerManager);
}

std::shared_ptr<OXCaptureDeviceManager> OXNativeSDKManager::captureDeviceManager() const {
    // A manager whose module is missing, or has no active camera, is hidden from callers but still
    // owned here.
    if (!_captureDeviceManager || _captureDeviceManager->cameraModule() == nullptr ||
        _captureDeviceManager->cameraModule()->getActiveCamera() == nullptr) {
        return nullptr;
    }
    return _captureDeviceManager;
}

bool OXNativeSDKManager::registerPlugin(std::shared_ptr<ovrix::sdk::Plugin> plugin, NSError* error) {
    if (!_ovrixSDK) {
        return false;
    }
    const ovrix::sdk::CallStatus status = _ovrixSDK->getPluginManager().addPlugin(std::move(plugin));
    // The error is written only when the caller supplies a place for it, carrying the core's code
    // and message.
    if (!status.success && error != nullptr) {
        *error = ovrix::ios::publicAPIUsageError(status.error.getCode(), status.error.getMessage());
    }
    return status.success;
}

bool OXNativeSDKManager::removePlugin(const std::shared_ptr<ovrix::sdk::Plugin>& plugin) {
    // A nil plug-in is refused without reaching the core.
    return plugin && removeNamedPlugin(plugin->getIdentifier());
}

bool OXNativeSDKManager::removeNamedPlugin(const std::string& identifier) {
    return _ovrixSDK && _ovrixSDK->getPluginManager().removePlugin(identifier).success;
}

void OXNativeSDKManager::clearCache() {}

GLKMatrix4 OXNativeSDKManager::projectionMatrix(float fieldOfView, float aspectRatio) {
    // Converts degrees to radians and halves the angle. Example: 60° at aspect 0.5 gives t ≈
    // 0.577, f ≈ 1.732, m[0] ≈ 3.464 and m[5] ≈ 1.732.
    const float t = tanf(static_cast<float>(fieldOfView * 0.017453292519943295) * 0.5f);
    const float f = 1.0f / t;
    // GLKMatrix4 is column-major; only the perspective entries are set below, and the rest stay
    // zero.
    GLKMatrix4 matrix{};
    matrix.m[0] = f / aspectRatio;
    matrix.m[5] = f;
    // With near 0.05 and far 5000, m[10] ≈ -1.00002 and m[14] ≈ -0.1. m[11] = -1 puts -z into w
    // for the perspective divide.
    matrix.m[10] = -(kFarPlane + kNearPlane) / (kFarPlane - kNearPlane);
    matrix.m[11] = -1.0f;
    matrix.m[14] = -2.0f * kFarPlane * kNearPlane / (kFarPlane - kNearPlane);
    return matrix;
}

void OXNativeSDKManager::cameraToSurfaceCorrectedFieldOfViewChanged(float fieldOfView) {
    const std::lock_guard<std::mutex> lock(_projectionMutex);
    // Stored even before a size exists, so shouldTransitionToSize can push it when the first valid
    // size arrives.
    _lastFieldOfView = fieldOfView;
    const float aspectRatio = _aspectRatio.load();
    // Without a view size there is no aspect ratio to project with.
    if (aspectRatio > 0.0f) {
        pushProjection(fieldOfView, aspectRatio);
    }
}

void OXNativeSDKManager::pushProjection(float fieldOfView, float aspectRatio) {
    // Not through the SDK object: a reference to it taken here could be its last.
    if (const std::shared_ptr<OXTrackerManager> trackerManager = _trackerManager.lock()) {
        trackerManager->setTargetProjectionMatrix(projectionMatrix(fieldOfView, aspectRatio));
    }
}
