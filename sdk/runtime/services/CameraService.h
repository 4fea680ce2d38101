#pragma once

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "sdk/runtime/interfaces/CameraServiceObserver.h"
#include "sdk/runtime/interfaces/PlatformCameraInterface.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/services/PlatformCameraState.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/support/CallGate.h"
#include "sdk/runtime/support/ConcurrentObserverList.h"
#include "sdk/runtime/support/ObserverManager.h"
#include "sdk/runtime/support/SharedHandler.h"

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <map>
#include <vector>

namespace ovrix::sdk {
class CameraFrameInputPluginModule;
class PluginManager;
}  // namespace ovrix::sdk

namespace ovrix::universal_sdk {

// The one road of camera frames into the SDK core, and the owner of the platform camera's
// life. Frames from the platform camera and from a camera-frame input plug-in arrive through
// the camera bridge; each delivery is wrapped into managed frames without copying, ordered by
// camera type (types outside 0-3 first, then 0, 3, 2, 1; the first is the front frame), handed
// to every observer in subscription order and then to the platform side, and finally each
// frame that a consumer asked to keep is deep-copied once, before the call returns to the
// producer.
//
// The platform camera is set up at initialisation, started at resume, stopped at pause, and
// torn down while a plug-in's camera-frame input module replaces it; starts and stops that
// overlap are resolved through the pending states. When the plug-in gives the camera back the
// service sets it up and starts it again. A stop that completes while a resume is under way
// starts the camera again: the last request wins.
//
// Threads: frames arrive on the platform camera's delivery thread or on the thread of the
// delivering input module (the update thread, inside the plug-in manager's lock). Observers
// are called without any lock of the service held, so two producers never wait for each other
// inside an observer; an observer removed from another thread is no longer called once
// removeObserver returns. Start and stop completions may come on a platform thread: the
// platform camera state moves by single atomic steps. Lifecycle calls and plug-in notices come
// on the app and update threads. Every call into an input module passes the module's gate,
// which the removal of its plug-in closes: pluginRemoved returns once no call to the module
// runs on another thread, and none comes afterwards. Destruction waits for deliveries and
// completions running on other threads, so it must not run where one of them waits for the
// destroying thread.
class CameraService : public Service,
                      public common_code::ObserverManager<CameraServiceObserver>,
                      public ovrix::sdk::PluginManagerObserver {
public:
    // `platformCamera` may be null (no platform camera: only input plug-ins deliver).
    CameraService(ServiceManager& manager, ovrix::sdk::PluginManager& pluginManager,
                  std::shared_ptr<PlatformCameraInterface> platformCamera);
    ~CameraService() override;

    // Both observer lists answer to these; the overload picks the list by the observer's kind.
    using Service::addObserver;
    using Service::removeObserver;
    using common_code::ObserverManager<CameraServiceObserver>::addObserver;
    using common_code::ObserverManager<CameraServiceObserver>::removeObserver;

    // Set while the user switched the platform camera off: a pause then also pauses an active
    // input module's frames.
    void setDisabledByUser(bool disabledByUser);

    // The frame road; the frames carry the producer's memory only during the call. Each frame is
    // copied into the service's own managed frames, so it is taken by reference.
    void newUnmanagedCameraFrameAvailable(const ovrix::sdk::CameraFrame& frame);
    void newUnmanagedCameraFramesAvailable(const std::vector<ovrix::sdk::CameraFrame>& frames);

    PlatformCameraState getPlatformCameraState() const { return _platformCameraState.load(); }

    // Per tick while Running: the platform camera's update while it runs.
    void update() override;
    // Whether a platform camera is present.
    bool isPlatformServiceInitialized() override;

    void pluginAdded(ovrix::sdk::Plugin& plugin) override;
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override;
    void pluginEnabled(ovrix::sdk::Plugin& plugin) override;
    void pluginDisabled(ovrix::sdk::Plugin& plugin) override;

protected:
    void doInit() override;
    void doInitialized() override;
    bool doResume() override;
    bool doPause() override;
    void doSuspend() override {}

    // The service's own observers (of its state) keep the base's hooks.
    using Service::didAddObserver;
    using Service::didRemoveObserver;
    void didAddObserver(CameraServiceObserver& observer) override;
    void didRemoveObserver(CameraServiceObserver& observer) override;

private:
    using FrameList = std::vector<ovrix::sdk::ManagedCameraFrame>;
    // The wrapped frames of one delivery, and the released frames of earlier ones, kept for
    // their shared state (ManagedCameraFrame::release), oldest first. A released frame whose
    // state a consumer still holds stays until the consumer lets go of it, so that a consumer
    // keeping frames over many deliveries (the rendering ring) does not make every delivery
    // start a new state; of the states no consumer holds, a few are kept for the next frames.
    struct Delivery {
        FrameList frames;
        FrameList released;
        // States this delivery has made.
        std::size_t statesMade = 0;
    };

    // Appends a copy of `frame`, wrapped, to the delivery: in a fresh state while the delivery
    // has made fewer than a few, then in the released frame whose state no consumer holds any
    // more that was released first, when there is one.
    static void wrap(Delivery& delivery, const ovrix::sdk::CameraFrame& frame);
    // Drops the released frames beyond those worth keeping.
    static void trimReleased(FrameList& released);
    // The frame road for the wrapped frames of one delivery.
    void deliver(std::unique_ptr<Delivery> delivery);
    // A delivery without frames, with the storage of an earlier one when one is spare.
    std::unique_ptr<Delivery> takeDelivery();
    void returnDelivery(std::unique_ptr<Delivery> delivery);

    // One atomic step: true when the state was `from` and is now `to`.
    bool moveState(PlatformCameraState from, PlatformCameraState to);
    // The caller has moved the state to Starting or Stopping.
    void startPlatformCamera();
    void stopPlatformCamera();
    void startCompleted(bool success);
    void stopCompleted(bool success);
    // The camera is stopped: SetUp, a requested teardown, then the camera-stopped handler.
    void finishStop(bool success);
    void terminatePlatformCamera();
    // The input module's plug-in gives the camera back.
    void cameraReleasedByPlugin();
    // The camera-stopped handler becomes the notice to `module`.
    void notifyModuleWhenStopped(ovrix::sdk::CameraFrameInputPluginModule* module);
    // The gate of the calls into `module`, made when the service first hears of it.
    std::shared_ptr<CallGate> moduleGate(ovrix::sdk::CameraFrameInputPluginModule* module);
    // Calls `call(module)` through the module's gate: not once its plug-in was removed.
    template <typename Call>
    void callModule(ovrix::sdk::CameraFrameInputPluginModule* module, Call&& call);

    ovrix::sdk::PluginManager& _pluginManager;
    const std::shared_ptr<PlatformCameraInterface> _platformCamera;
    std::atomic<PlatformCameraState> _platformCameraState{PlatformCameraState::NotSetUp};
    std::atomic<bool> _teardownRequested{false};
    // Set by a resume of the service (before its platform camera steps), cleared by a pause:
    // what a completion arriving meanwhile serves.
    std::atomic<bool> _resumed{false};
    // Called when a platform-camera stop completes; empty does nothing.
    SharedHandler<bool> _cameraStoppedHandler;

    mutable std::mutex _mutex;
    // Guarded by _mutex; never held while calling out.
    bool _disabledByUser = false;
    bool _inputFramesPaused = false;
    ovrix::sdk::CameraFrameInputPluginModule* _activeInputModule = nullptr;
    // The input modules of the plug-ins the service knows (announced and not removed), each
    // with the gate of the service's calls into it.
    std::map<ovrix::sdk::CameraFrameInputPluginModule*, std::shared_ptr<CallGate>> _inputModules;

    common_code::ConcurrentObserverList<CameraServiceObserver> _frameObservers;
    std::mutex _frameListMutex;
    // Guarded by _frameListMutex: earlier deliveries, kept for their storage.
    std::vector<std::unique_ptr<Delivery>> _spareDeliveries;

    // Guards the handlers and completions handed out; closed last by the destructor.
    const std::shared_ptr<CallGate> _gate = std::make_shared<CallGate>();
};

}  // namespace ovrix::universal_sdk
