/*
 * Runs the computer vision tick. It pairs each image, object and instant tracker with the plug-in
 * module whose identifier matches the tracker's engine, asks those modules for state on each
 * update, and feeds the trackers' results and view matrices into the recognized-targets bucket.
 * Plug-in notices add and remove modules, and service-manager notices attach and detach the Camera
 * service, whose frames supply the fallback view matrix. Each kind keeps its modules under its own
 * lock and its tracker pairs under a container mutex taken inside that lock, and the coordinator
 * lock comes after both. Removals requested from inside the tick are queued and run once the tick
 * ends.
 */
#include "sdk/tracking/cv_service/ComputerVisionService.h"

#include "sdk/runtime/bridges/PlatformTrackingInterface.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/platform/OvrixPlatformComponent.h"
#include "sdk/runtime/plugin_manager/PluginManagerInternal.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/runtime/plugins/ObjectTrackingPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/sdk_object/SDKInterface.h"
#include "sdk/runtime/services/CameraService.h"
#include "sdk/runtime/services/DeviceMotionService.h"
#include "sdk/runtime/services/ServiceManager.h"
#include "sdk/runtime/support/DeferredRelease.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/state/ObjectState.h"
#include "sdk/tracking/trackers/ImageTrackerInternal.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"
#include "sdk/tracking/trackers/ObjectTrackerInternal.h"

#include <algorithm>
#include <limits>

namespace ovrix::universal_sdk {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::Matrix4;

namespace {

// The rotations that take the device pose into the rendering axes; built once.
struct ViewRotations {
    Matrix4 beforePose;  // Rx(-90) * Rz(-90)
    Matrix4 afterPose;   // Rx(180)
};

const ViewRotations& viewRotations() {
    // A function-local static is initialised once, on first use, and the language makes that
    // initialisation thread-safe.
    static const ViewRotations rotations = [] {
        ViewRotations made;
        Matrix4 rx;
        rx.rotateX(-90.0f);
        Matrix4 rz;
        rz.rotateZ(-90.0f);
        made.beforePose = rx * rz;
        made.afterPose.rotateX(180.0f);
        return made;
    }();
    return rotations;
}

// Maps a module type to the plug-in getter that returns it, so adding and removing stay one
// template for every kind; only the three specialisations below are defined, so any other type
// fails to link.
template <typename Module>
Module* moduleOfKind(ovrix::sdk::Plugin& plugin);
template <>
ovrix::sdk::ImageTrackingPluginModule* moduleOfKind(ovrix::sdk::Plugin& plugin) {
    return plugin.getImageTrackingPluginModule();
}
template <>
ovrix::sdk::ObjectTrackingPluginModule* moduleOfKind(ovrix::sdk::Plugin& plugin) {
    return plugin.getObjectTrackingPluginModule();
}
template <>
ovrix::sdk::InstantTrackingPluginModule* moduleOfKind(ovrix::sdk::Plugin& plugin) {
    return plugin.getInstantTrackingPluginModule();
}

// Frame ids reserved for one tick: one id is recorded per image tracker, per object tracker and
// per instant tracker that is tracking.
constexpr std::size_t kFrameIdCapacity = 16;

}  // namespace

// Without a platform component both parameter pointers stay null, and renderingParameters then
// leaves those fields at their defaults.
ComputerVisionService::ComputerVisionService(ServiceManager& manager, SDKInterface& sdk)
    : Service(manager, ServiceIdentifier::ComputerVision, true, false),
      _pluginManager(sdk.getInternalPluginManager()),
      _trackingInterface(sdk.getTrackingInterface()) {
    if (ovrix::sdk::OvrixPlatformComponent* component = sdk.getPlatformComponent()) {
        _cameraParameters = component->getCameraModuleParameters();
        _runtimeParameters = component->getRuntimeModuleParameters();
    }
    // Reserving up front keeps the tick from allocating while its counts stay within these sizes.
    _frameIds.reserve(kFrameIdCapacity);
    _afterTick.reserve(4);
}

ComputerVisionService::~ComputerVisionService() {
    // The plug-ins, and with them the modules, are still there.
    detachHeldTrackers(_image);
    detachHeldTrackers(_object);
    detachHeldTrackers(_instant);
    ServiceManager& manager = getServiceManager();
    if (manager.isServiceRegistered(ServiceIdentifier::Camera)) {
        manager.unregisterService(ServiceIdentifier::Camera);
    }
    // The Camera service may have stayed (kept alive, or refused by another observer): it
    // must not call this object any more. One that left the registry untold (the manager
    // dropping every service at once) may be gone already and is not touched.
    {
        // The manager's lock is taken before this one when it tells of the Camera service.
        const Service* registered = manager.getServiceForName(ServiceIdentifier::Camera);
        const std::lock_guard<std::mutex> lock(_cameraMutex);
        if (_camera != nullptr && registered == _camera) {
            _camera->removeObserver(static_cast<CameraServiceObserver&>(*this));
        }
        _camera = nullptr;
    }
    _pluginManager.removeObserver(*this);
    manager.removeObserver(*this);
    {
        // The handler installed by addTracker locks this same mutex before calling the
        // coordinator's rule, so resetting under it waits for a handler that is mid-call.
        const std::lock_guard<std::recursive_mutex> lock(*_coordinatorMutex);
        _coordinator.reset();
    }
}

// Observers are added before the Camera is registered, so a notice sent during registration is not
// missed.
void ComputerVisionService::doInit() {
    ServiceManager& manager = getServiceManager();
    manager.addObserver(*this);
    _pluginManager.addObserver(*this);
    if (!manager.isServiceRegistered(ServiceIdentifier::Camera)) {
        manager.registerService(ServiceIdentifier::Camera);
    }
    didInit();
}

void ComputerVisionService::serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) {
    if (identifier == ServiceIdentifier::Camera) {
        // dynamic_cast gives null for a service of another type, and observeCamera ignores null.
        observeCamera(dynamic_cast<CameraService*>(&service));
    }
}

void ComputerVisionService::serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) {
    if (identifier != ServiceIdentifier::Camera) {
        return;
    }
    const std::lock_guard<std::mutex> lock(_cameraMutex);
    // Only the Camera this object observes is let go; a notice about any other instance is
    // ignored.
    if (_camera == &service) {
        _camera->removeObserver(static_cast<CameraServiceObserver&>(*this));
        _camera = nullptr;
    }
}

void ComputerVisionService::observeCamera(CameraService* camera) {
    if (camera == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> lock(_cameraMutex);
    // A new Camera replaces the old one, whose observation ends first; for the same Camera only
    // addObserver runs again.
    if (_camera != nullptr && _camera != camera) {
        _camera->removeObserver(static_cast<CameraServiceObserver&>(*this));
    }
    _camera = camera;
    _camera->addObserver(static_cast<CameraServiceObserver&>(*this));
}

bool ComputerVisionService::proceedServiceTermination(const ServiceIdentifier& identifier) {
    // A failed keep-alive query counts as not kept alive.
    const bool keptAlive = [&] {
        const auto value = getServiceManager().getKeepServiceAlive(identifier);
        return value.status.success && value.value;
    }();
    // The Camera may not end while any image or object tracker exists; otherwise it may end only
    // when there is no instant tracker and no keep-alive. For example, one instant tracker with no
    // keep-alive gives false.
    if (identifier == ServiceIdentifier::Camera) {
        // The Camera service stays observed whatever the answer: frames keep arriving while it
        // lives, and serviceIsUninitialized lets it go.
        if (imageOrObjectTrackersExist()) {
            return false;
        }
        return !instantTrackersExist() && !keptAlive;
    }
    // DeviceMotion is held only for instant trackers, and every other service may end.
    if (identifier == ServiceIdentifier::DeviceMotion) {
        return !instantTrackersExist() && !keptAlive;
    }
    return true;
}

// Each container is checked under its own mutex, one after the other, so the answer can change
// right after it is returned.
bool ComputerVisionService::imageOrObjectTrackersExist() {
    {
        const std::lock_guard<std::mutex> lock(_image.container.mutex);
        if (!_image.container.pairs.empty()) return true;
    }
    const std::lock_guard<std::mutex> lock(_object.container.mutex);
    return !_object.container.pairs.empty();
}

bool ComputerVisionService::instantTrackersExist() {
    const std::lock_guard<std::mutex> lock(_instant.container.mutex);
    return !_instant.container.pairs.empty();
}

// Plug-ins.

template <typename Tracker, typename Module>
void ComputerVisionService::addModule(Kind<Tracker, Module>& kind, Module* module, ovrix::sdk::Plugin& plugin) {
    // A plug-in without a module of this kind gives null, which is skipped.
    if (module == nullptr) {
        return;
    }
    // A module already listed is not added twice, so a repeated pluginAdded keeps one entry.
    const std::lock_guard<std::mutex> lock(kind.lock);
    const bool known = std::any_of(kind.modules.begin(), kind.modules.end(),
                                   [module](const auto& entry) { return entry.first == module; });
    if (!known) {
        kind.modules.emplace_back(module, &plugin);
    }
}

void ComputerVisionService::pluginAdded(ovrix::sdk::Plugin& plugin) {
    // One plug-in may offer modules of several kinds, and each kind takes only its own module.
    addModule(_image, moduleOfKind<ovrix::sdk::ImageTrackingPluginModule>(plugin), plugin);
    addModule(_object, moduleOfKind<ovrix::sdk::ObjectTrackingPluginModule>(plugin), plugin);
    addModule(_instant, moduleOfKind<ovrix::sdk::InstantTrackingPluginModule>(plugin), plugin);
}

namespace {

// The handlers a tracker has before any module takes it.
void clearModuleHandlers(ImageTrackerInternal& tracker) {
    // Default-constructed handlers replace whatever addTracker or a module set on the tracker.
    tracker.setHandlers(ImageTrackerInternalHandlers());
}
void clearModuleHandlers(ObjectTrackerInternal& tracker) {
    tracker.setHandlers(ObjectTrackerInternalHandlers());
}
void clearModuleHandlers(InstantTrackerInternal& tracker) {
    tracker.setHandlers(InstantTrackerInternalHandlers());
}

}  // namespace

template <typename Tracker, typename Module>
void ComputerVisionService::detachTrackers(const std::vector<std::pair<Tracker*, Module*>>& pairs) {
    // Each tracker is taken out of its module before its handlers are cleared.
    for (const auto& [tracker, module] : pairs) {
        module->removeTracker(*tracker);
        clearModuleHandlers(*tracker);
    }
}

template <typename Tracker, typename Module>
void ComputerVisionService::detachHeldTrackers(Kind<Tracker, Module>& kind) {
    std::vector<std::pair<Tracker*, Module*>> held;
    {
        const std::lock_guard<std::mutex> lock(kind.lock);
        const std::lock_guard<std::mutex> containerLock(kind.container.mutex);
        // Swapping empties the container under both locks, and the modules are then called with no
        // lock of this kind held.
        held.swap(kind.container.pairs);
    }
    detachTrackers(held);
}

template <typename Tracker, typename Module>
void ComputerVisionService::removeModule(Kind<Tracker, Module>& kind, Module* module) {
    if (module == nullptr) {
        return;
    }
    const std::lock_guard<std::mutex> lock(kind.lock);
    const auto entry = std::find_if(kind.modules.begin(), kind.modules.end(),
                                    [module](const auto& known) { return known.first == module; });
    if (entry == kind.modules.end()) {
        return;
    }
    // Trackers are matched two ways: by engine identifier, to leave the container and the
    // coordinator, and by module pointer, to be detached from this module.
    const std::string identifier = module->getIdentifier();
    std::vector<Tracker*> dropped;
    std::vector<std::pair<Tracker*, Module*>> served;
    {
        const std::lock_guard<std::mutex> containerLock(kind.container.mutex);
        for (const auto& pair : kind.container.pairs) {
            if (pair.first->getCVEngineIdentifier() == identifier) {
                dropped.push_back(pair.first);
            }
            if (pair.second == module) {
                served.push_back(pair);
            }
        }
    }
    // Removal runs after the scan rather than inside the loop over the pairs.
    for (Tracker* tracker : dropped) {
        kind.container.remove(tracker);
    }
    detachTrackers(served);
    {
        // Their entries name a module and plug-in about to go, which the coordinator's rule
        // would call on the next change of an enabled state.
        const std::lock_guard<std::recursive_mutex> coordinatorLock(*_coordinatorMutex);
        auto& entries = _coordinator->trackerInformations;
        entries.erase(std::remove_if(entries.begin(), entries.end(),
                                     [&dropped](const Information& information) {
                                         return std::find(dropped.begin(), dropped.end(), information.tracker) !=
                                                dropped.end();
                                     }),
                      entries.end());
    }
    // The module is forgotten only after every tracker of its engine has left both the container
    // and the coordinator.
    kind.modules.erase(entry);
}

// Each kind gives up the plug-in's module under that kind's lock, in the order image, object,
// instant.
void ComputerVisionService::pluginRemoved(ovrix::sdk::Plugin& plugin) {
    removeModule(_image, moduleOfKind<ovrix::sdk::ImageTrackingPluginModule>(plugin));
    removeModule(_object, moduleOfKind<ovrix::sdk::ObjectTrackingPluginModule>(plugin));
    removeModule(_instant, moduleOfKind<ovrix::sdk::InstantTrackingPluginModule>(plugin));
}

// Trackers.

template <typename Tracker, typename Module>
CallStatus ComputerVisionService::addTracker(Kind<Tracker, Module>& kind, BaseTracker& tracker, int code,
                                             const char* domain, const char* message) {
    // The kind's lock stays held to the end, so no module removal can come between the container
    // add and the coordinator update.
    const std::lock_guard<std::mutex> lock(kind.lock);
    const std::string& identifier = tracker.getCVEngineIdentifier();
    const auto entry = std::find_if(kind.modules.begin(), kind.modules.end(), [&identifier](const auto& known) {
        return known.first->getIdentifier() == identifier;
    });
    // When no module's identifier matches the tracker's engine, the tracker is not added and the
    // given code, domain and message form the failure.
    if (entry == kind.modules.end()) {
        return CallStatus::Failure(Error(code, domain, message));
    }
    // The reference form of dynamic_cast throws std::bad_cast when the tracker is of another type.
    auto& typed = dynamic_cast<Tracker&>(tracker);
    kind.container.add(&typed, entry->first);

    const std::lock_guard<std::recursive_mutex> coordinatorLock(*_coordinatorMutex);
    Information information{&tracker, entry->first, entry->second};
    _coordinator->addTracker(information);
    // The coordinator's own handler takes no lock; an app thread switching a tracker must
    // wait for an add running on another.
    TrackerInternalHandlers coordinated = tracker.getHandlers();
    // Only a handler the coordinator set is wrapped; the wrapper captures the mutex pointer and
    // the inner handler by value.
    if (coordinated.enabledInternalChanged) {
        TrackerInternalHandlers serialised;
        serialised.enabledInternalChanged = [mutex = _coordinatorMutex,
                                             inner = std::move(coordinated.enabledInternalChanged)](
                                                BaseTracker* changed, bool enabled) {
            const std::lock_guard<std::recursive_mutex> guard(*mutex);
            inner(changed, enabled);
        };
        tracker.setHandlers(std::move(serialised));
    }
    return CallStatus::Success();
}

CallStatus ComputerVisionService::addImageTracker(BaseTracker& tracker) {
    return addTracker(_image, tracker, NoImageTrackingModule, kErrorDomain,
                      "Unable to add image tracker. No known cv engine found for this tracker.");
}

CallStatus ComputerVisionService::addObjectTracker(BaseTracker& tracker) {
    return addTracker(_object, tracker, NoObjectTrackingModule, kErrorDomain,
                      "Unable to add object tracker. No known cv engine found for this tracker");
}

CallStatus ComputerVisionService::addInstantTracker(BaseTracker& tracker) {
    // Rotation updates are requested before the module lookup, whatever the outcome of that
    // lookup.
    setUpDeviceMotion();
    // The failure of this kind carries an empty domain, unlike the image and object kinds.
    return addTracker(_instant, tracker, NoInstantTrackingModule, "",
                      "Unable to add instant tracker. No known cv engine found for this tracker.");
}

template <typename Tracker, typename Module>
void ComputerVisionService::removeTracker(Kind<Tracker, Module>& kind, BaseTracker& tracker) {
    const std::lock_guard<std::mutex> lock(kind.lock);
    // A tracker of another kind gives null here, and the call then does nothing.
    auto* typed = dynamic_cast<Tracker*>(&tracker);
    Module* module = nullptr;
    {
        const std::lock_guard<std::mutex> containerLock(kind.container.mutex);
        module = typed != nullptr ? kind.container.moduleOf(typed) : nullptr;
    }
    if (module == nullptr) {
        return;
    }
    const auto entry = std::find_if(kind.modules.begin(), kind.modules.end(),
                                    [module](const auto& known) { return known.first == module; });
    if (entry == kind.modules.end()) {
        return;
    }
    {
        const std::lock_guard<std::recursive_mutex> coordinatorLock(*_coordinatorMutex);
        const Information wanted{&tracker, module, entry->second};
        auto& entries = _coordinator->trackerInformations;
        // The module's removeTracker runs only when the coordinator still lists this exact
        // tracker, module and plug-in together.
        const auto found = std::find(entries.begin(), entries.end(), wanted);
        if (found != entries.end()) {
            module->removeTracker(tracker);
            entries.erase(found);
        }
    }
    // The container entry goes whether or not the coordinator listed it.
    kind.container.remove(typed);
}

void ComputerVisionService::removeImageTracker(BaseTracker& tracker) {
    // Inside the tick this kind's lock is already held, so removal waits until update ends, and
    // the captured tracker reference must stay valid until then.
    if (onTickThread()) {
        runAfterTick([this, &tracker] { removeImageTracker(tracker); });
        return;
    }
    removeTracker(_image, tracker);
}

void ComputerVisionService::removeObjectTracker(BaseTracker& tracker) {
    if (onTickThread()) {
        runAfterTick([this, &tracker] { removeObjectTracker(tracker); });
        return;
    }
    removeTracker(_object, tracker);
}

void ComputerVisionService::removeInstantTracker(BaseTracker& tracker) {
    if (onTickThread()) {
        runAfterTick([this, &tracker] { removeInstantTracker(tracker); });
        return;
    }
    removeTracker(_instant, tracker);
    // DeviceMotion is released only once the last instant tracker is gone.
    tearDownDeviceMotionWhenUnused();
}

// Off the tick thread the work runs at once; on it the work is queued, and update runs the queue
// in order after every kind lock has been released.
void ComputerVisionService::runAfterTick(std::function<void()> work) {
    if (onTickThread()) {
        _afterTick.push_back(std::move(work));
        return;
    }
    work();
}

void ComputerVisionService::setUpDeviceMotion() {
    ServiceManager& manager = getServiceManager();
    if (!manager.isServiceRegistered(ServiceIdentifier::DeviceMotion)) {
        manager.registerService(ServiceIdentifier::DeviceMotion);
    }
    // Rotation updates are enabled whether the service was just registered or was already there.
    manager.performOnService<DeviceMotionService>(
        ServiceIdentifier::DeviceMotion, [](DeviceMotionService& service) { service.setupRotationEventUpdates(true); });
}

void ComputerVisionService::tearDownDeviceMotionWhenUnused() {
    if (instantTrackersExist()) {
        return;
    }
    ServiceManager& manager = getServiceManager();
    // Updates are torn down before unregistering, while the service can still be reached.
    manager.performOnService<DeviceMotionService>(
        ServiceIdentifier::DeviceMotion, [](DeviceMotionService& service) { service.teardownRotationEventUpdates(); });
    if (manager.isServiceRegistered(ServiceIdentifier::DeviceMotion)) {
        manager.unregisterService(ServiceIdentifier::DeviceMotion);
    }
}

// Camera frames.

void ComputerVisionService::newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    // Only the first frame's pose counts, and an empty batch keeps the previous matrix.
    if (frames.empty()) {
        return;
    }
    const ViewRotations& rotations = viewRotations();
    // The pose is framed by the two fixed rotations and then inverted, turning the device pose
    // into a view matrix.
    Matrix4 view = rotations.beforePose * frames.front().getPose() * rotations.afterPose;
    view.invert();
    const std::lock_guard<std::mutex> lock(_viewMatrixMutex);
    _defaultViewMatrix = view;
}

// The matrix is returned by value under the mutex, so a frame arriving on another thread cannot
// tear it.
Matrix4 ComputerVisionService::getDefaultViewMatrix() const {
    const std::lock_guard<std::mutex> lock(_viewMatrixMutex);
    return _defaultViewMatrix;
}

// The tick.

ovrix::sdk::CameraRenderingParameters ComputerVisionService::renderingParameters() const {
    // Fields without a source keep the defaults of CameraRenderingParameters.
    ovrix::sdk::CameraRenderingParameters parameters;
    if (_runtimeParameters != nullptr) {
        parameters.cameraToSurfaceAngle = _runtimeParameters->getCameraToSurfaceAngle();
    }
    if (_cameraParameters != nullptr) {
        parameters.cameraPosition = _cameraParameters->getCameraPosition();
    }
    return parameters;
}

void ComputerVisionService::recordFrameId(std::int64_t frameId) {
    // A tick with more trackers than the reserve grows the buffer once; it stays grown.
    _frameIds.push_back(frameId);
}

void ComputerVisionService::update() {
    // A tracker, or the SDK object, released from a tracker's report goes once the tick is over.
    const DeferredRelease::Scope scope;
    // The context gathers every tracker's targets and view matrix for this tick.
    RecognizedTargetsBucketInternal::TargetUpdateContext context =
        _trackingInterface->getRecognizedTargetsBucket().getTargetUpdateContext();
    const ovrix::sdk::CameraRenderingParameters parameters = renderingParameters();
    _frameIds.clear();
    // Setting the tick thread makes removals called from tracker reports wait until the end of
    // update.
    _tickThread.store(std::this_thread::get_id());

    // The kinds run in a fixed order (image, object, instant), each under its own locks.
    processImageTrackers(context, parameters);
    processObjectTrackers(context, parameters);
    processInstantTrackers(context, parameters);

    // Picks the smallest non-negative frame id and ignores negative ones. For ids 12, -1 and 9,
    // processed becomes 9; with no valid id it becomes -1.
    std::int64_t processed = std::numeric_limits<std::int64_t>::max();
    for (const std::int64_t id : _frameIds) {
        if (id >= 0 && id < processed) processed = id;
    }
    if (processed == std::numeric_limits<std::int64_t>::max()) processed = -1;
    _trackingInterface->getInternalTrackingParameters().setProcessedFrameId(static_cast<long>(processed));

    // Cleared before the queue runs, so removals made by the queued work run at once instead of
    // being queued again.
    _tickThread.store(std::thread::id());
    // Deferred work may defer nothing further: the tick is over.
    for (std::size_t i = 0; i < _afterTick.size(); ++i) {
        // Each function is moved out before it runs, leaving an empty function in its slot until
        // the clear.
        std::function<void()> work = std::move(_afterTick[i]);
        work();
    }
    _afterTick.clear();
}

void ComputerVisionService::processImageTrackers(TargetUpdateContext& context,
                                                  ovrix::sdk::CameraRenderingParameters parameters) {
    // Both locks are held across every module and tracker call, which is why removal from inside
    // the tick goes through runAfterTick.
    const std::lock_guard<std::mutex> lock(_image.lock);
    const std::lock_guard<std::mutex> containerLock(_image.container.mutex);
    for (const auto& [tracker, module] : _image.container.pairs) {
        // One ImageState member is reused for every tracker and every tick, filled in place by the
        // module.
        ImageState& state = _imageTickState;
        module->getTrackingState(*tracker, state);
        // Disabled trackers still record their frame id, so they count toward the processed frame.
        recordFrameId(state.frameId);
        if (!tracker->isEnabled()) {
            continue;
        }
        // With no target states the Camera-derived default view is used; otherwise the module's
        // own view is used.
        Matrix4 view = state.targetStates.empty() ? getDefaultViewMatrix() : module->getViewMatrix();
        auto& targets = tracker->processState(state, view, parameters);
        context.evaluateImageTargets(targets);
        context.evaluateViewMatrix(view);
    }
}

void ComputerVisionService::processObjectTrackers(TargetUpdateContext& context,
                                                  ovrix::sdk::CameraRenderingParameters parameters) {
    const std::lock_guard<std::mutex> lock(_object.lock);
    const std::lock_guard<std::mutex> containerLock(_object.container.mutex);
    for (const auto& [tracker, module] : _object.container.pairs) {
        const ObjectState state = module->getTrackingState(*tracker);
        recordFrameId(state.frameId);
        if (!tracker->isEnabled()) {
            continue;
        }
        // Object trackers switch to the module's view only when some target is actually tracked,
        // not merely present.
        const bool anyTracked = std::any_of(state.targetStates.begin(), state.targetStates.end(),
                                            [](const ObjectTargetState& target) { return target.tracked; });
        Matrix4 view = anyTracked ? module->getViewMatrix() : getDefaultViewMatrix();
        auto& targets = tracker->processState(state, view, parameters);
        // The view is evaluated before the targets here, the reverse of the order used for image
        // trackers.
        context.evaluateViewMatrix(view);
        context.evaluateObjectTargets(targets);
    }
}

void ComputerVisionService::processInstantTrackers(TargetUpdateContext& context,
                                                  ovrix::sdk::CameraRenderingParameters parameters) {
    const std::lock_guard<std::mutex> lock(_instant.lock);
    const std::lock_guard<std::mutex> containerLock(_instant.container.mutex);
    for (const auto& [tracker, module] : _instant.container.pairs) {
        // Only Initializing and Tracking are processed; any other state skips the tracker.
        switch (tracker->getActiveInstantTrackingState()) {
            case ovrix::sdk::InstantTrackingState::Initializing: {
                InstantState& state = _instantTickState;
                // Initialization records no frame id, so it cannot move the processed frame.
                module->getInitializationState(state);
                // The bucket reads the lists without changing them.
                auto& results = const_cast<InstantTrackerInternal::Results&>(tracker->processState(state, parameters));
                context.evaluateInitializationPoses(std::get<0>(results));
                break;
            }
            case ovrix::sdk::InstantTrackingState::Tracking: {
                InstantState& state = _instantTickState;
                module->getTrackingState(state);
                recordFrameId(state.frameId);
                auto& results = const_cast<InstantTrackerInternal::Results&>(tracker->processState(state, parameters));
                context.evaluateInstantTargets(std::get<1>(results));
                context.evaluatePlanes(std::get<2>(results));
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace ovrix::universal_sdk
