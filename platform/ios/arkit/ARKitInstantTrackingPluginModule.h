#pragma once

// The instant-tracking module of the ARKit plug-in: serves the instant tracker of the engine
// "com.ovrix.tessel" from ARKit's world tracking instead of the vision engine.
//
// While the tracker initialises it offers a pose from the device's rotation and height above
// the ground. Switching to Tracking places an anchor on the horizontal plane ARKit found at the
// image centre (turned about y so that the target faces the camera's heading); from then on each
// frame's camera pose is reported relative to that anchor. Screen points and feature points are
// answered in the anchor's coordinates from ARKit's hit tests and raw feature points. Saving and
// loading instant targets are not available.
//
// Threads: frames on the update thread, rotation events on the device-motion queue, height
// changes on the thread that sets the tracker's parameter, the tracker's handlers on its calling
// threads. Locks: rotation, then height; the frame lock guards the frame, the anchor and its
// adjustment; the state lock guards the reported state. Callbacks run after the locks are left.

#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "common/math/Matrix4.h"
#include "sdk/runtime/interfaces/DeviceRotationEvent.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/tracking/InstantTrackingState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/trackers/InstantTrackerInternalHandlers.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class ARAnchor;
class ARFrame;
class OXARKitTracker;

namespace ovrix::ios {

class ARKitInstantTrackingPluginModule : public ovrix::sdk::InstantTrackingPluginModule {
public:
    static constexpr const char* kErrorDomain = "com.ovrix.instant_tracking.ios";

    ARKitInstantTrackingPluginModule(std::shared_ptr<OXARKitTracker> tracker, float cameraToSurfaceAngle);
    ~ARKitInstantTrackingPluginModule() override;

    std::string getIdentifier() const override;
    bool canAddActiveTracker() const override;
    void setActiveTracker(ovrix::universal_sdk::BaseTracker& tracker) override;
    void resetActiveTracker(ovrix::universal_sdk::BaseTracker& tracker) override;
    // Takes an instant tracker (follows its device height, installs the handlers); others are
    // ignored.
    void addTracker(ovrix::universal_sdk::BaseTracker& tracker) override;
    // Stops following the tracker's device height and forgets it when it is the active one.
    void removeTracker(ovrix::universal_sdk::BaseTracker& tracker) override;

    // The frame of this update tick (nil before ARKit has one).
    void updateFrameData(long frameId, const std::shared_ptr<ARFrame>& frame);
    // Degrees; screen conversions turn the point by it.
    void setCameraToSurfaceAngle(float angle);
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event);

    using ovrix::sdk::InstantTrackingPluginModule::getInitializationState;
    ovrix::universal_sdk::InstantState getInitializationState() const override;
    ovrix::universal_sdk::InstantState getTrackingState() const override;
    void getTrackingState(ovrix::universal_sdk::InstantState& state) const override;

    // Whether a switch to Tracking would find a plane now.
    ovrix::sdk::CallStatus canStartTracking() const;
    ovrix::sdk::CallStatus changeInstantTrackingState(
        ovrix::universal_sdk::InstantTrackerInternal& tracker, ovrix::sdk::InstantTrackingState state,
        const ovrix::universal_sdk::InstantTrackerInternalHandlers::StateChangeCompletion& completion);
    void saveCurrentScene(ovrix::universal_sdk::InstantTrackerInternal& tracker, const std::string& name,
                          const std::function<void(const std::string&)>& success,
                          const std::function<void(ovrix::sdk::Error&)>& failure);
    void loadScene(ovrix::universal_sdk::InstantTrackerInternal& tracker, const std::string& name,
                   ovrix::universal_sdk::InstantTargetRestorationConfigurationInternal& configuration,
                   const std::function<void(const std::string&)>& success,
                   const std::function<void(const ovrix::sdk::Error&)>& failure);
    // True and the point in the instant target's coordinates when the screen point (pixels) hits
    // a plane or a feature point; false and the origin before tracking started or without a hit.
    void convertScreenCoordinate(ovrix::sdk::Point<float> screenPoint,
                                 const std::function<void(bool, ovrix::sdk::Point3D<float>)>& completion);
    // The frame's raw feature points in the instant target's coordinates; none before tracking
    // started.
    void requestCurrentPointCloud(const std::function<void(const std::vector<ovrix::sdk::Point3D<float>>&)>& completion);

    ovrix::sdk::InstantTrackingState getActiveInstantTrackingState() const { return _activeState.load(); }

private:
    // Places the tracking anchor; the failure carries the reason (1001 or 1002).
    ovrix::sdk::CallStatus placeTrackingAnchor();
    // inverse(anchor × adjustment), with the frame lock held; false before an anchor exists.
    bool worldToTargetLocked(ovrix::sdk::Matrix4& worldToTarget) const;
    unsigned long handlerId() const { return reinterpret_cast<unsigned long>(this); }

    const std::shared_ptr<OXARKitTracker> _tracker;
    std::atomic<float> _cameraToSurfaceAngle;

    mutable std::mutex _rotationMutex;
    ovrix::sdk::Matrix4 _deviceRotation;
    bool _hasRotation = false;

    mutable std::mutex _heightMutex;
    float _deviceHeightAboveGround = 1.0f;

    mutable std::mutex _frameMutex;
    std::shared_ptr<ARAnchor> _anchor;
    std::shared_ptr<ARFrame> _currentFrame;
    ovrix::sdk::Matrix4 _anchorAdjustment;

    std::atomic<ovrix::universal_sdk::BaseTracker*> _activeTracker{nullptr};

    mutable std::mutex _stateMutex;
    ovrix::universal_sdk::InstantState _instantState;
    std::atomic<ovrix::sdk::InstantTrackingState> _activeState{ovrix::sdk::InstantTrackingState::Initializing};
};

}  // namespace ovrix::ios
