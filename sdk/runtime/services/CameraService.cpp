#include "sdk/runtime/services/CameraService.h"

#include "common/core/Error.h"
#include "common/logging/Logger.h"
#include "sdk/runtime/plugins/CameraFrameInputPluginModule.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/runtime/plugins/PluginManager.h"

#include <algorithm>
#include <utility>

namespace ovrix::universal_sdk {

using ovrix::sdk::CameraFrame;
using ovrix::sdk::CameraFrameInputPluginModule;
using ovrix::sdk::ManagedCameraFrame;
using ovrix::sdk::Plugin;
using State = PlatformCameraState;

namespace {

// Front frame first: types outside 0-3, then 0, 3, 2, 1.
int cameraTypeRank(ovrix::sdk::CameraType type) {
    switch (static_cast<int>(type)) {
        case 0:
            return 0;
        case 3:
            return 1;
        case 2:
            return 2;
        case 1:
            return 3;
        default:
            return -1;
    }
}

// Released frames whose state no consumer holds, kept ready for the next frames of a delivery.
// As many states are made in a delivery's first frames, before any is wrapped again: taken in
// turn from then on, each has its copy buffers grown by the first frames, so that a later frame
// finds one free and grown when consumers happen to hold more frames at once than they did at
// first (how long work on the worker pool keeps a frame depends on the pool's timing).
constexpr std::size_t kFreeReleasedFramesKept = 4;
// All released frames a delivery keeps: consumers that hold more frames than this at once keep
// the states beyond it to themselves, and the service makes new ones for them.
constexpr std::size_t kReleasedFramesKept = 64;

// The deliverer's copy step of one frame: the deep copy a consumer asked for, made once.
void copyIfRequested(ManagedCameraFrame& frame) {
    frame.lockForCopy();
    struct Unlock {
        ManagedCameraFrame& frame;
        ~Unlock() { frame.unlockAfterCopy(); }
    } unlock{frame};
    frame.copyIfNeeded();
}

}  // namespace

CameraService::CameraService(ServiceManager& manager, ovrix::sdk::PluginManager& pluginManager,
                             std::shared_ptr<PlatformCameraInterface> platformCamera)
    : Service(manager, ServiceIdentifier::Camera, true, false),
      _pluginManager(pluginManager),
      _platformCamera(std::move(platformCamera)) {
    if (_platformCamera) {
        _platformCamera->enableAsyncHandlers();
    }
}

CameraService::~CameraService() {
    std::map<CameraFrameInputPluginModule*, std::shared_ptr<CallGate>> inputModules;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        inputModules = _inputModules;
    }
    for (const auto& entry : inputModules) {
        callModule(entry.first, [](CameraFrameInputPluginModule& module) {
            module.registerOnPluginCameraReleasedHandler(nullptr);
        });
    }
    _pluginManager.removeObserver(*this);
    _cameraStoppedHandler.set(nullptr);
    if (_platformCamera) {
        _platformCamera->forceAsyncHandlersCancellation();
        _platformCamera->setNotifyNewUnmanagedCameraFrameHandler(nullptr);
        _platformCamera->setNotifyNewUnmanagedCameraFramesHandler(nullptr);
    }
    terminatePlatformCamera();
    // Open until here: the stop above may complete at once.
    _gate->close();
}

void CameraService::setDisabledByUser(bool disabledByUser) {
    std::lock_guard<std::mutex> guard(_mutex);
    _disabledByUser = disabledByUser;
}

void CameraService::newUnmanagedCameraFrameAvailable(const CameraFrame& frame) {
    std::unique_ptr<Delivery> delivery = takeDelivery();
    wrap(*delivery, frame);
    deliver(std::move(delivery));
}

void CameraService::newUnmanagedCameraFramesAvailable(const std::vector<CameraFrame>& frames) {
    // Nothing to hand on; consumers take the first frame as the front frame.
    if (frames.empty()) {
        return;
    }
    std::unique_ptr<Delivery> delivery = takeDelivery();
    for (const CameraFrame& frame : frames) {
        wrap(*delivery, frame);
    }
    deliver(std::move(delivery));
}

void CameraService::wrap(Delivery& delivery, const CameraFrame& frame) {
    FrameList& released = delivery.released;
    auto free = released.end();
    if (delivery.statesMade >= kFreeReleasedFramesKept) {
        free = std::find_if(released.begin(), released.end(),
                            [](const ManagedCameraFrame& kept) { return kept.holdsStateAlone(); });
    }
    if (free == released.end()) {
        delivery.frames.emplace_back(frame);
        ++delivery.statesMade;
        return;
    }
    delivery.frames.push_back(std::move(*free));
    released.erase(free);
    delivery.frames.back().rewrap(frame);
}

void CameraService::trimReleased(FrameList& released) {
    // The newest free states stay: the oldest ones go first, as do the oldest of all beyond the
    // bound (their consumers keep them alive as long as they need them).
    std::size_t free = 0;
    for (auto frame = released.end(); frame != released.begin();) {
        --frame;
        if (frame->holdsStateAlone() && ++free > kFreeReleasedFramesKept) {
            frame = released.erase(frame);
        }
    }
    if (released.size() > kReleasedFramesKept) {
        released.erase(released.begin(), released.end() - static_cast<std::ptrdiff_t>(kReleasedFramesKept));
    }
}

void CameraService::deliver(std::unique_ptr<Delivery> delivery) {
    FrameList& managed = delivery->frames;
    std::sort(managed.begin(), managed.end(), [](const ManagedCameraFrame& a, const ManagedCameraFrame& b) {
        return cameraTypeRank(a.getCameraType()) < cameraTypeRank(b.getCameraType());
    });

    _frameObservers.forEach([&managed](CameraServiceObserver& observer) { observer.newCameraFramesAvailable(managed); });
    if (_platformCamera) {
        _platformCamera->newCameraFramesAvailable(managed);
    }
    // Every consumer has returned and the producer's memory is still valid.
    for (ManagedCameraFrame& frame : managed) {
        copyIfRequested(frame);
    }

    // The service's frames let go of the delivery as their destruction would; the state that no
    // consumer kept serves a later delivery.
    FrameList& released = delivery->released;
    for (ManagedCameraFrame& frame : managed) {
        frame.release();
        released.push_back(std::move(frame));
    }
    managed.clear();
    trimReleased(released);
    returnDelivery(std::move(delivery));
}

std::unique_ptr<CameraService::Delivery> CameraService::takeDelivery() {
    {
        std::lock_guard<std::mutex> guard(_frameListMutex);
        if (!_spareDeliveries.empty()) {
            std::unique_ptr<Delivery> delivery = std::move(_spareDeliveries.back());
            _spareDeliveries.pop_back();
            return delivery;
        }
    }
    return std::make_unique<Delivery>();
}

void CameraService::returnDelivery(std::unique_ptr<Delivery> delivery) {
    std::lock_guard<std::mutex> guard(_frameListMutex);
    _spareDeliveries.push_back(std::move(delivery));
}

void CameraService::update() {
    if (_platformCamera && _platformCameraState.load() == State::Started) {
        _platformCamera->update();
    }
}

bool CameraService::isPlatformServiceInitialized() {
    return _platformCamera != nullptr;
}

void CameraService::doInit() {
    // Announces the enabled plug-ins at once: an input plug-in added earlier takes over here.
    _pluginManager.addObserver(*this);
    if (_platformCamera) {
        _platformCamera->setNotifyNewUnmanagedCameraFrameHandler(
            CallGate::guard(_gate, [this](const CameraFrame& frame) { newUnmanagedCameraFrameAvailable(frame); }));
        _platformCamera->setNotifyNewUnmanagedCameraFramesHandler(CallGate::guard(
            _gate, [this](const std::vector<CameraFrame>& frames) { newUnmanagedCameraFramesAvailable(frames); }));
    }
    didInit();
}

void CameraService::doInitialized() {
    bool inputActive = false;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        inputActive = _activeInputModule != nullptr;
    }
    if (!inputActive && _platformCamera && _platformCameraState.load() == State::NotSetUp) {
        _platformCamera->setup();
        _platformCameraState.store(State::SetUp);
    }
}

bool CameraService::doResume() {
    // Before any step below: a stop completing from here on starts the camera again.
    _resumed.store(true);
    if (_platformCamera && moveState(State::StartPending, State::Starting)) {
        startPlatformCamera();
        return true;
    }

    CameraFrameInputPluginModule* module = nullptr;
    bool inputFramesPaused = false;
    bool disabledByUser = false;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        module = _activeInputModule;
        inputFramesPaused = _inputFramesPaused;
        disabledByUser = _disabledByUser;
    }

    if (_platformCamera && module == nullptr) {
        if (_platformCameraState.load() == State::NotSetUp) {
            _platformCamera->setup();
            _platformCameraState.store(State::SetUp);
        }
        // The start in flight stands and the stop wish goes; or start again once stopped.
        if (!moveState(State::StopPending, State::Starting)) {
            moveState(State::Stopping, State::StartPending);
        }
        if (moveState(State::SetUp, State::Starting)) {
            startPlatformCamera();
        }
        return true;
    }

    if (inputFramesPaused) {
        if (module != nullptr && !disabledByUser) {
            {
                std::lock_guard<std::mutex> guard(_mutex);
                _inputFramesPaused = false;
            }
            callModule(module, [](CameraFrameInputPluginModule& input) { input.resumeCameraFrameUpdates(); });
        }
        // Stays Paused: the next resume completes it.
        _resumed.store(false);
        return false;
    }
    // Tells an input module that took over from a camera that was never running.
    _cameraStoppedHandler.call(true);
    _cameraStoppedHandler.set(nullptr);
    return true;
}

bool CameraService::doPause() {
    _resumed.store(false);
    if (_platformCamera) {
        for (;;) {
            const State state = _platformCameraState.load();
            if (state == State::Started) {
                if (moveState(State::Started, State::Stopping)) {
                    stopPlatformCamera();
                    break;
                }
            } else if (state == State::Starting) {
                // Stopped when the start completes.
                if (moveState(State::Starting, State::StopPending)) {
                    break;
                }
            } else {
                break;
            }
        }
    }

    CameraFrameInputPluginModule* module = nullptr;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        if (_activeInputModule != nullptr && _disabledByUser && !_inputFramesPaused) {
            module = _activeInputModule;
            _inputFramesPaused = true;
        }
    }
    if (module != nullptr) {
        callModule(module, [](CameraFrameInputPluginModule& input) { input.pauseCameraFrameUpdates(); });
    }
    return true;
}

void CameraService::didAddObserver(CameraServiceObserver& observer) {
    _frameObservers.add(observer);
}

void CameraService::didRemoveObserver(CameraServiceObserver& observer) {
    _frameObservers.remove(observer);
}

bool CameraService::moveState(State from, State to) {
    return _platformCameraState.compare_exchange_strong(from, to);
}

void CameraService::startPlatformCamera() {
    _platformCamera->start(CallGate::guard(_gate, [this](bool success) { startCompleted(success); }));
}

void CameraService::stopPlatformCamera() {
    _platformCamera->stop(CallGate::guard(_gate, [this](bool success) { stopCompleted(success); }));
}

void CameraService::startCompleted(bool success) {
    if (success) {
        for (;;) {
            const State state = _platformCameraState.load();
            if (state == State::StopPending) {
                if (moveState(State::StopPending, State::Stopping)) {
                    if (_platformCamera) {
                        stopPlatformCamera();
                    }
                    return;
                }
            } else if (moveState(state, State::Started)) {
                return;
            }
        }
    }

    // A camera that did not start is stopped: it stays so until the next resume tries again,
    // and a stop wished meanwhile is served now.
    common_code::Logger::log(common_code::LoggerLevelTag::Error, common_code::CategoryTag::Services,
                             "The platform camera failed to start.");
    for (;;) {
        const State state = _platformCameraState.load();
        if (state == State::StopPending) {
            if (moveState(State::StopPending, State::SetUp)) {
                finishStop(true);
                return;
            }
        } else if (state == State::Starting) {
            if (moveState(State::Starting, State::SetUp)) {
                return;
            }
        } else {
            return;
        }
    }
}

void CameraService::stopCompleted(bool success) {
    // Stopped: SetUp, unless a resume asked for a start meanwhile (also one still under way),
    // which is made now. Only the states of a stop in flight are the completion's to settle: a
    // resume may have made its own start from StartPending (or a teardown may have come) after
    // the completion looked, and that stands.
    for (;;) {
        const State state = _platformCameraState.load();
        if (state != State::Stopping && state != State::StartPending) {
            break;
        }
        if (success && state == State::StartPending && _resumed.load() && _platformCamera) {
            if (moveState(State::StartPending, State::Starting)) {
                // A pause between the check above and the step found StartPending and left it
                // to this completion: the start goes out and is stopped once it completes.
                if (!_resumed.load()) {
                    moveState(State::Starting, State::StopPending);
                }
                startPlatformCamera();
                return;
            }
        } else if (moveState(state, State::SetUp)) {
            break;
        }
    }
    finishStop(success);
}

void CameraService::finishStop(bool success) {
    if (_platformCamera && _platformCameraState.load() == State::SetUp && _teardownRequested.load()) {
        _platformCamera->teardown();
        _teardownRequested.store(false);
        _platformCameraState.store(State::NotSetUp);
    }
    _cameraStoppedHandler.call(success);
}

void CameraService::terminatePlatformCamera() {
    if (_platformCamera) {
        moveState(State::Starting, State::StopPending);
    }
    _teardownRequested.store(true);
    if (!_platformCamera) {
        return;
    }
    for (;;) {
        const State state = _platformCameraState.load();
        if (state == State::Started) {
            // Torn down when the stop completes.
            if (moveState(State::Started, State::Stopping)) {
                stopPlatformCamera();
                return;
            }
        } else if (state == State::SetUp || state == State::StartPending) {
            _platformCamera->teardown();
            _teardownRequested.store(false);
            _platformCameraState.store(State::NotSetUp);
            return;
        } else {
            // NotSetUp, or a start or stop in flight: the next stop completion serves it.
            return;
        }
    }
}

void CameraService::cameraReleasedByPlugin() {
    if (!_platformCamera) {
        if (!_resumed.load()) {
            _platformCameraState.store(State::StartPending);
        }
        return;
    }
    // A teardown still waiting for a stop would undo the hand-back.
    _teardownRequested.store(false);
    if (_platformCameraState.load() == State::NotSetUp) {
        _platformCamera->setup();
        _platformCameraState.store(State::SetUp);
    }
    if (!_resumed.load()) {
        // Started by the next resume.
        moveState(State::SetUp, State::StartPending);
        return;
    }
    if (moveState(State::SetUp, State::Starting)) {
        startPlatformCamera();
    } else {
        // Started once the stop in flight completes.
        moveState(State::Stopping, State::StartPending);
    }
}

void CameraService::notifyModuleWhenStopped(CameraFrameInputPluginModule* module) {
    _cameraStoppedHandler.set(CallGate::guard(moduleGate(module), [module](bool success) {
        if (success) {
            module->onCameraReleased();
        } else {
            module->onCameraReleaseFailed(ovrix::sdk::Error(-1, "", ""));
        }
    }));
}

std::shared_ptr<CallGate> CameraService::moduleGate(CameraFrameInputPluginModule* module) {
    std::lock_guard<std::mutex> guard(_mutex);
    std::shared_ptr<CallGate>& gate = _inputModules[module];
    if (!gate) {
        gate = std::make_shared<CallGate>();
    }
    return gate;
}

template <typename Call>
void CameraService::callModule(CameraFrameInputPluginModule* module, Call&& call) {
    std::shared_ptr<CallGate> gate;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        const auto found = _inputModules.find(module);
        if (found == _inputModules.end()) {
            return;
        }
        gate = found->second;
    }
    const CallGate::Pass pass(*gate);
    if (pass) {
        call(*module);
    }
}

void CameraService::pluginAdded(Plugin& plugin) {
    CameraFrameInputPluginModule* module = plugin.getCameraFrameInputPluginModule();
    if (module == nullptr) {
        return;
    }
    moduleGate(module);
    if (!plugin.isEnabled()) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _activeInputModule = module;
    }
    notifyModuleWhenStopped(module);
    terminatePlatformCamera();
    module->registerOnPluginCameraReleasedHandler(CallGate::guard(_gate, [this] { cameraReleasedByPlugin(); }));
}

void CameraService::pluginRemoved(Plugin& plugin) {
    CameraFrameInputPluginModule* module = plugin.getCameraFrameInputPluginModule();
    if (module == nullptr) {
        return;
    }
    std::shared_ptr<CallGate> gate;
    bool detach = false;
    {
        std::lock_guard<std::mutex> guard(_mutex);
        const auto found = _inputModules.find(module);
        if (found != _inputModules.end()) {
            gate = std::move(found->second);
            _inputModules.erase(found);
        }
        // Also a disabled plug-in's module, when it is the active one: it goes with its plug-in.
        detach = plugin.isEnabled() || module == _activeInputModule;
        if (module == _activeInputModule) {
            _activeInputModule = nullptr;
        }
    }
    if (detach) {
        _cameraStoppedHandler.set(nullptr);
        module->registerNotifyNewUnmanagedCameraFrameHandler(nullptr);
        module->registerNotifyNewUnmanagedCameraFramesHandler(nullptr);
    }
    // A call already under way on another thread (the camera-released notice of a stop that
    // is completing) ends before the plug-in's removal goes on.
    if (gate) {
        gate->close();
    }
}

void CameraService::pluginEnabled(Plugin& plugin) {
    CameraFrameInputPluginModule* module = plugin.getCameraFrameInputPluginModule();
    if (module == nullptr) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(_mutex);
        _activeInputModule = module;
    }
    notifyModuleWhenStopped(module);
    if (_platformCameraState.load() != State::NotSetUp) {
        terminatePlatformCamera();
    }
}

void CameraService::pluginDisabled(Plugin& plugin) {
    if (plugin.getCameraFrameInputPluginModule() != nullptr) {
        _cameraStoppedHandler.set(nullptr);
    }
}

}  // namespace ovrix::universal_sdk
