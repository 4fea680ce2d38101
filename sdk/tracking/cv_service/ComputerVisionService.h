#pragma once

#include "common/core/CallStatus.h"
#include "common/math/Matrix4.h"
#include "sdk/runtime/interfaces/CameraServiceObserver.h"
#include "sdk/runtime/plugins/PluginManagerObserver.h"
#include "sdk/runtime/plugins/RecognizedTargetsBucketInternal.h"
#include "sdk/runtime/services/Service.h"
#include "sdk/runtime/services/ServiceManagerObserver.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/state/TrackerCoordinator.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::sdk {
class CameraParameters;
class ImageTrackingPluginModule;
class InstantTrackingPluginModule;
class ObjectTrackingPluginModule;
class Plugin;
class RuntimeParameters;
class TrackingPluginModule;
}  // namespace ovrix::sdk

namespace ovrix::universal_sdk {

class BaseTracker;
class CameraService;
class ImageTrackerInternal;
class InstantTrackerInternal;
class ObjectTrackerInternal;
class PlatformTrackingInterface;
class PluginManagerInternal;
class SDKInterface;

// Pairs the trackers with the tracking modules that serve them and, once per update tick, lets
// every tracker turn its module's state into targets for the tick's result bucket. It keeps the
// Camera service registered while it lives (and refuses its termination while image or object
// trackers exist), the DeviceMotion service while instant trackers exist, and a default view
// matrix from the device pose of the newest camera frames.
//
// Threads: the tick runs on the update thread, frames arrive on the camera delivery thread,
// trackers are added and removed on the app's thread, plug-ins come and go on theirs. Each
// tracker kind has a lock held around every operation on that kind, taken image, object,
// instant and never two at once; the coordinator has one recursive lock of its own, taken
// after a kind lock, so that an app thread switching a tracker on and another adding one never
// meet inside it. A remove called on the update thread while the tick runs (a tracker released
// from an observer callback) is carried out when the tick ends.
class ComputerVisionService : public Service,
                              public ServiceManagerObserver,
                              public ovrix::sdk::PluginManagerObserver,
                              public CameraServiceObserver {
public:
    static constexpr const char* kErrorDomain = "com.ovrix.tracker";
    enum ErrorCode : int {
        NoImageTrackingModule = 1110,
        NoObjectTrackingModule = 1111,
        NoInstantTrackingModule = 1112,
    };

    // Pairs of a tracker and the module serving it, in order of addition; a tracker added
    // twice keeps its first module.
    template <typename Tracker, typename Module>
    class TrackerContainer {
    public:
        void add(Tracker* tracker, Module* module) {
            const std::lock_guard<std::mutex> lock(mutex);
            if (find(tracker) == pairs.end()) {
                pairs.emplace_back(tracker, module);
            }
        }
        void remove(Tracker* tracker) {
            const std::lock_guard<std::mutex> lock(mutex);
            const auto found = find(tracker);
            if (found != pairs.end()) {
                pairs.erase(found);
            }
        }
        // Null when the tracker is not held. Callers hold `mutex` or the kind lock that
        // serialises every change.
        Module* moduleOf(const Tracker* tracker) const {
            const auto found = find(tracker);
            return found == pairs.end() ? nullptr : found->second;
        }

        std::mutex mutex;
        std::vector<std::pair<Tracker*, Module*>> pairs;

    private:
        auto find(const Tracker* tracker) const { return findIn(pairs, tracker); }
        auto find(const Tracker* tracker) { return findIn(pairs, tracker); }
        template <typename Pairs>
        static auto findIn(Pairs& in, const Tracker* tracker) {
            return std::find_if(in.begin(), in.end(), [tracker](const auto& pair) { return pair.first == tracker; });
        }
    };

    ComputerVisionService(ServiceManager& manager, SDKInterface& sdk);
    ~ComputerVisionService() override;
    ComputerVisionService(const ComputerVisionService&) = delete;
    ComputerVisionService& operator=(const ComputerVisionService&) = delete;

    void update() override;

    // ServiceManagerObserver.
    void serviceIsInitialized(const ServiceIdentifier& identifier, Service& service) override;
    bool proceedServiceTermination(const ServiceIdentifier& identifier) override;
    void serviceIsUninitialized(const ServiceIdentifier& identifier, Service& service) override;

    // PluginManagerObserver.
    void pluginAdded(ovrix::sdk::Plugin& plugin) override;
    void pluginRemoved(ovrix::sdk::Plugin& plugin) override;
    void pluginEnabled(ovrix::sdk::Plugin& /*plugin*/) override {}
    void pluginDisabled(ovrix::sdk::Plugin& /*plugin*/) override {}

    // CameraServiceObserver: the default view matrix from the front frame's device pose; an
    // empty list keeps it.
    void newCameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;

    // The tracker must be the BaseTracker part of the kind's tracker class. A tracker no
    // module of its kind answers for fails and is kept nowhere.
    ovrix::sdk::CallStatus addImageTracker(BaseTracker& tracker);
    ovrix::sdk::CallStatus addObjectTracker(BaseTracker& tracker);
    // Registers the DeviceMotion service and sets up rotation updates also when it fails.
    ovrix::sdk::CallStatus addInstantTracker(BaseTracker& tracker);
    // A tracker that is not registered changes nothing (the instant variant still lets the
    // DeviceMotion service go when no instant tracker is left).
    void removeImageTracker(BaseTracker& tracker);
    void removeObjectTracker(BaseTracker& tracker);
    void removeInstantTracker(BaseTracker& tracker);

    // Runs `work` at once, or, called on the update thread from inside the tick, right after
    // the tick, once every tracker's processState has returned.
    void runAfterTick(std::function<void()> work);
    // Whether the caller runs inside the tick, on the update thread.
    bool onTickThread() const { return _tickThread.load() == std::this_thread::get_id(); }

    ovrix::sdk::Matrix4 getDefaultViewMatrix() const;

protected:
    void doInit() override;
    void doInitialized() override {}
    bool doResume() override { return true; }
    bool doPause() override { return true; }
    void doSuspend() override {}

private:
    using Coordinator = TrackerCoordinator<BaseTracker, ovrix::sdk::TrackingPluginModule, ovrix::sdk::Plugin>;
    using Information = Coordinator::Information;
    using TargetUpdateContext = RecognizedTargetsBucketInternal::TargetUpdateContext;

    template <typename Tracker, typename Module>
    struct Kind {
        std::mutex lock;
        // Module -> its plug-in, in order of addition.
        std::vector<std::pair<Module*, ovrix::sdk::Plugin*>> modules;
        TrackerContainer<Tracker, Module> container;
    };

    template <typename Tracker, typename Module>
    ovrix::sdk::CallStatus addTracker(Kind<Tracker, Module>& kind, BaseTracker& tracker, int code,
                                      const char* domain, const char* message);
    template <typename Tracker, typename Module>
    void removeTracker(Kind<Tracker, Module>& kind, BaseTracker& tracker);
    template <typename Tracker, typename Module>
    static void addModule(Kind<Tracker, Module>& kind, Module* module, ovrix::sdk::Plugin& plugin);
    template <typename Tracker, typename Module>
    void removeModule(Kind<Tracker, Module>& kind, Module* module);
    // Trackers the app still holds outlive their module (and this service): each is taken from
    // its module as at its release and keeps none of the module's handlers.
    template <typename Tracker, typename Module>
    static void detachTrackers(const std::vector<std::pair<Tracker*, Module*>>& pairs);
    template <typename Tracker, typename Module>
    void detachHeldTrackers(Kind<Tracker, Module>& kind);

    void processImageTrackers(TargetUpdateContext& context, ovrix::sdk::CameraRenderingParameters parameters);
    void processObjectTrackers(TargetUpdateContext& context, ovrix::sdk::CameraRenderingParameters parameters);
    void processInstantTrackers(TargetUpdateContext& context, ovrix::sdk::CameraRenderingParameters parameters);
    void recordFrameId(std::int64_t frameId);
    ovrix::sdk::CameraRenderingParameters renderingParameters() const;

    void setUpDeviceMotion();
    void tearDownDeviceMotionWhenUnused();
    bool instantTrackersExist();
    bool imageOrObjectTrackersExist();
    void observeCamera(CameraService* camera);

    PluginManagerInternal& _pluginManager;
    std::shared_ptr<PlatformTrackingInterface> _trackingInterface;
    ovrix::sdk::CameraParameters* _cameraParameters = nullptr;
    ovrix::sdk::RuntimeParameters* _runtimeParameters = nullptr;

    Kind<ImageTrackerInternal, ovrix::sdk::ImageTrackingPluginModule> _image;
    // The image tracker's state the tick reads, one tracker after another, refilled in place;
    // under _image.lock.
    ImageState _imageTickState;
    Kind<ObjectTrackerInternal, ovrix::sdk::ObjectTrackingPluginModule> _object;
    Kind<InstantTrackerInternal, ovrix::sdk::InstantTrackingPluginModule> _instant;
    // The instant tracker's state the tick reads, refilled in place; under _instant.lock.
    InstantState _instantTickState;

    // Shared with the handlers the trackers keep, which may outlive the service.
    std::shared_ptr<std::recursive_mutex> _coordinatorMutex = std::make_shared<std::recursive_mutex>();
    std::unique_ptr<Coordinator> _coordinator = std::make_unique<Coordinator>();

    mutable std::mutex _viewMatrixMutex;
    ovrix::sdk::Matrix4 _defaultViewMatrix;

    std::mutex _cameraMutex;
    // The Camera service this object observes; null once it has gone.
    CameraService* _camera = nullptr;

    // The tick's frame ids; emptied, not released, at every tick.
    std::vector<std::int64_t> _frameIds;
    std::atomic<std::thread::id> _tickThread{};
    // Work deferred to the end of the tick; touched on the update thread only.
    std::vector<std::function<void()>> _afterTick;
};

}  // namespace ovrix::universal_sdk
