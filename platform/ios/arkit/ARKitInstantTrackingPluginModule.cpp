/*
 * Drives the core's instant tracker from the shared ARKit session. Each frame is kept as the
 * current frame, and while the requested state is Tracking it becomes a model pose from the placed
 * anchor and a view pose from the camera, stored for getTrackingState. Switching to Tracking
 * hit-tests the image centre against existing planes, places an anchor there and turns it toward
 * the camera's heading. Screen-point conversion and point-cloud requests express ARKit results
 * relative to that anchor. Before tracking, getInitializationState builds a pose from the latest
 * device rotation and the height supplied by the tracker's parameters. Frame, anchor and
 * adjustment share _frameMutex, the stored state uses _stateMutex, and rotation and height each
 * have their own mutex.
 */
#include "platform/ios/arkit/ARKitInstantTrackingPluginModule.h"

#include "common/core/Timestamp.h"
#include "common/math/Vector3.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "platform/compat/arkit/ARAnchor.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARHitTestResult.h"
#include "platform/compat/arkit/ARPointCloud.h"
#include "platform/ios/arkit/ARKitScreenHitTest.h"
#include "platform/ios/arkit/OXARKitTracker.h"
#include "sdk/tracking/trackers/InstantTrackerInternal.h"

#include <chrono>
#include <cmath>
#include <optional>
#include <utility>

namespace ovrix::ios {

using ovrix::sdk::CallStatus;
using ovrix::sdk::Error;
using ovrix::sdk::InstantTrackingState;
using ovrix::sdk::Matrix4;
using ovrix::sdk::Point3D;
using ovrix::universal_sdk::InstantState;

namespace {

// Timestamps here are nanoseconds at this timescale.
constexpr std::int32_t kNanosecondsPerSecond = 1000000000;

// Built once on first use and shared by every later call.
const Matrix4& rotationX90() {
    static const Matrix4 matrix = Matrix4().rotateX(90.0f);
    return matrix;
}

const Matrix4& rotationX180() {
    static const Matrix4 matrix = Matrix4().rotateX(180.0f);
    return matrix;
}

Matrix4 toMatrix(const simd_float4x4& transform) {
    Matrix4 matrix;
    OXARKitTracker::matrix_float4x4(&transform, matrix.get());
    return matrix;
}

// Used as the model when no anchor is placed, so the model pose handed on has every entry zero.
Matrix4 zeroMatrix() {
    Matrix4 matrix;
    for (int i = 0; i < 16; ++i) {
        matrix[i] = 0.0f;
    }
    return matrix;
}

Error sessionError(int code, const char* message) {
    return Error(code, OXARKitTracker::kErrorDomain, message);
}

// When an underlying error is given, it is copied and attached as the cause of an error in this
// module's domain.
Error moduleError(int code, const char* message, const Error* underlying) {
    return Error(code, ARKitInstantTrackingPluginModule::kErrorDomain, message,
                 underlying != nullptr ? std::make_unique<Error>(*underlying) : nullptr);
}

Error notSupportedError() {
    return moduleError(1008, "This functionality is not supported by ARKit", nullptr);
}

}  // namespace

ARKitInstantTrackingPluginModule::ARKitInstantTrackingPluginModule(std::shared_ptr<OXARKitTracker> tracker,
                                                                   float cameraToSurfaceAngle)
    : _tracker(std::move(tracker)), _cameraToSurfaceAngle(cameraToSurfaceAngle) {}

ARKitInstantTrackingPluginModule::~ARKitInstantTrackingPluginModule() = default;

std::string ARKitInstantTrackingPluginModule::getIdentifier() const {
    return "com.ovrix.tessel";
}

// Only one tracker may be active at a time.
bool ARKitInstantTrackingPluginModule::canAddActiveTracker() const {
    return _activeTracker.load() == nullptr;
}

void ARKitInstantTrackingPluginModule::setActiveTracker(ovrix::universal_sdk::BaseTracker& tracker) {
    _activeTracker.store(&tracker);
}

// Clears the active tracker whichever tracker is passed, unlike removeTracker, which clears it
// only when it matches.
void ARKitInstantTrackingPluginModule::resetActiveTracker(ovrix::universal_sdk::BaseTracker& /*tracker*/) {
    _activeTracker.store(nullptr);
}

void ARKitInstantTrackingPluginModule::addTracker(ovrix::universal_sdk::BaseTracker& base) {
    // Trackers of other kinds are ignored here and in removeTracker.
    auto* tracker = dynamic_cast<ovrix::universal_sdk::InstantTrackerInternal*>(&base);
    if (tracker == nullptr) {
        return;
    }
    // Registered under handlerId() so removeTracker can take the same handler off;
    // getInitializationState reads the height under the same mutex.
    tracker->getParameters().addDeviceHeightAboveGroundHandler(handlerId(), [this](float height) {
        const std::lock_guard<std::mutex> lock(_heightMutex);
        _deviceHeightAboveGround = height;
    });
    using Handlers = ovrix::universal_sdk::InstantTrackerInternalHandlers;
    // Asks for the tracker's current state at once.
    tracker->setHandlers(Handlers(
        [this] { return canStartTracking(); },
        [this](ovrix::universal_sdk::InstantTrackerInternal& instantTracker, InstantTrackingState state,
               Handlers::StateChangeCompletion completion) {
            return changeInstantTrackingState(instantTracker, state, completion);
        },
        [this](ovrix::universal_sdk::InstantTrackerInternal& instantTracker, const std::string& name,
               std::function<void(const std::string&)> success, std::function<void(Error&)> failure) {
            saveCurrentScene(instantTracker, name, success, failure);
        },
        [this](ovrix::universal_sdk::InstantTrackerInternal& instantTracker, const std::string& name,
               ovrix::universal_sdk::InstantTargetRestorationConfigurationInternal& configuration,
               std::function<void(const std::string&)> success, std::function<void(const Error&)> failure) {
            loadScene(instantTracker, name, configuration, success, failure);
        },
        [this](ovrix::sdk::Point<float> point, std::function<void(bool, Point3D<float>)> completion) {
            convertScreenCoordinate(point, completion);
        },
        [this](std::function<void(const std::vector<Point3D<float>>&)> completion) {
            requestCurrentPointCloud(completion);
        }));
}

void ARKitInstantTrackingPluginModule::removeTracker(ovrix::universal_sdk::BaseTracker& base) {
    auto* tracker = dynamic_cast<ovrix::universal_sdk::InstantTrackerInternal*>(&base);
    if (tracker == nullptr) {
        return;
    }
    tracker->getParameters().removeDeviceHeightAboveGroundHandler(handlerId());
    ovrix::universal_sdk::BaseTracker* expected = &base;
    // Clears the active slot only if this tracker holds it.
    _activeTracker.compare_exchange_strong(expected, nullptr);
}

void ARKitInstantTrackingPluginModule::updateFrameData(long frameId, const std::shared_ptr<ARFrame>& frame) {
    Matrix4 model;
    {
        const std::lock_guard<std::mutex> lock(_frameMutex);
        // The frame is kept even while tracking is off, because canStartTracking,
        // placeTrackingAnchor and the conversions read it; a null frame clears it.
        _currentFrame = frame;
        if (!frame || _activeState.load() != InstantTrackingState::Tracking) {
            return;
        }
        // Read under the lock because placeTrackingAnchor replaces the anchor and its adjustment
        // together.
        model = _anchor ? toMatrix(_anchor->transform()) : zeroMatrix();
        model *= _anchorAdjustment;
    }
    // A frame without a camera counts as one whose tracking is not available.
    const std::shared_ptr<ARCamera>& camera = frame->camera();
    if (!camera || (camera->trackingState() != ARTrackingStateNormal &&
                    camera->trackingState() != ARTrackingStateLimited)) {
        return;
    }
    Matrix4 view = toMatrix(camera->transform());
    // The view pose is the inverse of the camera-to-world transform.
    view.invert();
    // Seconds become nanoseconds: 1.5 s gives 1500000000 at timescale 1000000000.
    const ovrix::sdk::Timestamp timestamp{
        static_cast<std::int64_t>(frame->timestamp() * static_cast<double>(kNanosecondsPerSecond)),
        kNanosecondsPerSecond};
    // _frameMutex was released above, so the two mutexes are never held together here.
    const std::lock_guard<std::mutex> lock(_stateMutex);
    _instantState.update(frameId, timestamp, model, view, true);
}

void ARKitInstantTrackingPluginModule::setCameraToSurfaceAngle(float angle) {
    _cameraToSurfaceAngle.store(angle);
}

void ARKitInstantTrackingPluginModule::deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) {
    const ovrix::sdk::DeviceMotionData& data = event.getDeviceMotionData();
    // Empty motion data leaves the last rotation and the flag unchanged.
    if (!data) {
        return;
    }
    const std::lock_guard<std::mutex> lock(_rotationMutex);
    _deviceRotation.set(data.get());
    _hasRotation = true;
}

InstantState ARKitInstantTrackingPluginModule::getInitializationState() const {
    Matrix4 pose;
    {
        const std::lock_guard<std::mutex> rotationLock(_rotationMutex);
        // Until a rotation event has arrived, the pose stays a default Matrix4.
        if (_hasRotation) {
            float height = 0.0f;
            {
                // Taken inside the rotation lock; the height handler takes only the height mutex,
                // so the lock order cannot invert.
                const std::lock_guard<std::mutex> heightLock(_heightMutex);
                height = _deviceHeightAboveGround;
            }
            pose.translate(0.0f, 0.0f, height);
            pose *= _deviceRotation;
            // The sensor pose is passed to calculateInstantTrackingPlaneFromSensors through its
            // storage and then transposed.
            keldra::calculateInstantTrackingPlaneFromSensors(pose.get(), 0.0);
            pose.transpose();
        }
    }
    const auto now = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    // System time in microseconds times 1000 gives nanoseconds on the same timescale as frame
    // timestamps.
    const ovrix::sdk::Timestamp timestamp{static_cast<std::int64_t>(now.count()) * 1000, kNanosecondsPerSecond};
    // Frame id -1 and false, where updateFrameData passes the frame's id and true; the model is a
    // fixed 90° X rotation and the view is Rx(180) times the sensor pose.
    return InstantState(-1, timestamp, rotationX90(), rotationX180() * pose, false);
}

InstantState ARKitInstantTrackingPluginModule::getTrackingState() const {
    // Returns a copy taken under the state mutex, so a concurrent update is never seen
    // half-written.
    const std::lock_guard<std::mutex> lock(_stateMutex);
    return _instantState;
}

void ARKitInstantTrackingPluginModule::getTrackingState(InstantState& state) const {
    const std::lock_guard<std::mutex> lock(_stateMutex);
    state = _instantState;
}

CallStatus ARKitInstantTrackingPluginModule::canStartTracking() const {
    std::optional<Error> reason;
    {
        const std::lock_guard<std::mutex> lock(_frameMutex);
        if (!_currentFrame) {
            reason = sessionError(1001, "ARKit did not start yet.");
        } else if (_currentFrame->hitTest(CGPointMake(0.5, 0.5), ARHitTestResultTypeExistingPlaneUsingExtent).empty()) {
            reason = sessionError(1002, "Could not find a plane.");
        }
    }
    if (!reason) {
        return CallStatus::Success();
    }
    // The inner session error (1001 or 1002) becomes the cause of a 1007 module error.
    return CallStatus::Failure(moduleError(1007, "ARKit tracking can not be started.", &*reason));
}

CallStatus ARKitInstantTrackingPluginModule::changeInstantTrackingState(
    ovrix::universal_sdk::InstantTrackerInternal& /*tracker*/, InstantTrackingState state,
    const ovrix::universal_sdk::InstantTrackerInternalHandlers::StateChangeCompletion& completion) {
    // Only Tracking needs an anchor; other states are stored and leave any existing anchor in
    // place.
    if (state == InstantTrackingState::Tracking) {
        const CallStatus placed = placeTrackingAnchor();
        if (!placed.success) {
            CallStatus failed = CallStatus::Failure(moduleError(
                1006,
                "The ARKit instant tracking state could not be changed to 'Tracking' because an anchor could not be "
                "added. This usually happens when the scene contains too few features. Try looking around to "
                "capture more of your surrounding.",
                &placed.error));
            // On failure the completion still runs with the requested state, and the active state
            // keeps its old value.
            if (completion) {
                completion(failed, InstantTrackingState::Tracking);
            }
            return failed;
        }
    }
    _activeState.store(state);
    if (completion) {
        completion(CallStatus::Success(), state);
    }
    return CallStatus::Success();
}

CallStatus ARKitInstantTrackingPluginModule::placeTrackingAnchor() {
    std::shared_ptr<ARAnchor> anchor;
    {
        const std::lock_guard<std::mutex> lock(_frameMutex);
        if (!_currentFrame) {
            return CallStatus::Failure(sessionError(1001, "ARKit did not start yet."));
        }
        const ARHitTestResults hits =
            _currentFrame->hitTest(CGPointMake(0.5, 0.5), ARHitTestResultTypeExistingPlaneUsingExtent);
        const std::shared_ptr<ARCamera>& camera = _currentFrame->camera();
        // Without a camera the yaw counts as 0.
        const float cameraYaw = camera ? camera->eulerAngles().y : 0.0f;
        if (hits.empty() || !hits.front()) {
            return CallStatus::Failure(sessionError(1002, "Could not find a plane."));
        }
        const ARHitTestResult& hit = *hits.front();
        // Replaced under _frameMutex together with the adjustment, so updateFrameData never pairs
        // a new anchor with an old adjustment.
        anchor = std::make_shared<ARAnchor>(hit.worldTransform());
        _anchor = anchor;
        // Zero-initialised, so a hit without an anchor gives planeYaw atan2(-0, 0) = 0 and the
        // turn is the camera yaw alone.
        simd_float4x4 plane{};
        if (hit.anchor()) {
            plane = hit.anchor()->transform();
        }
        const float c0z = plane.columns[0].z;
        const float c1z = plane.columns[1].z;
        const float c2z = plane.columns[2].z;
        // The plane's yaw comes from the z components of its first three columns. Example: camera
        // yaw 0.5 rad and plane yaw 0 give 0.5 / 3.1415927 * 180 ≈ 28.6 degrees about Y.
        const float planeYaw = std::atan2(-c0z, std::sqrt(c1z * c1z + c2z * c2z));
        // Turns the target to face the camera's heading rather than the plane's own axes.
        _anchorAdjustment = Matrix4().rotateY((cameraYaw - planeYaw) / 3.1415927f * 180.0f);
    }
    // What the session makes of the anchor does not matter: the pose is read from the anchor's
    // own transform.
    _tracker->addTrackingAnchor(anchor);
    return CallStatus::Success();
}

void ARKitInstantTrackingPluginModule::saveCurrentScene(ovrix::universal_sdk::InstantTrackerInternal& /*tracker*/,
                                                        const std::string& /*name*/,
                                                        const std::function<void(const std::string&)>& /*success*/,
                                                        const std::function<void(Error&)>& failure) {
    // Scenes are never saved or loaded: failure receives 1008 and success is never called.
    if (failure) {
        // A named Error is needed because failure takes a non-const reference.
        Error error = notSupportedError();
        failure(error);
    }
}

void ARKitInstantTrackingPluginModule::loadScene(
    ovrix::universal_sdk::InstantTrackerInternal& /*tracker*/, const std::string& /*name*/,
    ovrix::universal_sdk::InstantTargetRestorationConfigurationInternal& /*configuration*/,
    const std::function<void(const std::string&)>& /*success*/, const std::function<void(const Error&)>& failure) {
    if (failure) {
        failure(notSupportedError());
    }
}

// Expects the caller to hold _frameMutex, as both callers do.
bool ARKitInstantTrackingPluginModule::worldToTargetLocked(Matrix4& worldToTarget) const {
    if (!_anchor) {
        return false;
    }
    worldToTarget = toMatrix(_anchor->transform());
    worldToTarget *= _anchorAdjustment;
    // The inverse of anchor times adjustment, so it maps world coordinates into the anchor-aligned
    // target frame.
    worldToTarget.invert();
    return true;
}

void ARKitInstantTrackingPluginModule::convertScreenCoordinate(
    ovrix::sdk::Point<float> screenPoint, const std::function<void(bool, Point3D<float>)>& completion) {
    // A miss reports false with the origin.
    bool hit = false;
    Point3D<float> point{0.0f, 0.0f, 0.0f};
    {
        const std::lock_guard<std::mutex> lock(_frameMutex);
        Matrix4 worldToTarget;
        if (_currentFrame && worldToTargetLocked(worldToTarget)) {
            const std::optional<CGPoint> imagePoint =
                normalizedImagePoint(screenPoint, _cameraToSurfaceAngle.load());
            const std::shared_ptr<ARHitTestResult> result =
                imagePoint ? hitPlaneOrFeaturePoint(*_currentFrame, *imagePoint) : nullptr;
            if (result) {
                // Moves the hit's world transform into target space; elements 12 to 14 are then
                // read as its position.
                const Matrix4 inTarget = worldToTarget * toMatrix(result->worldTransform());
                point = Point3D<float>{inTarget[12], inTarget[13], inTarget[14]};
                hit = true;
            }
        }
    }
    // Called after the lock is released, so a completion that calls back into this module does not
    // block on the non-recursive mutex.
    if (completion) {
        completion(hit, point);
    }
}

void ARKitInstantTrackingPluginModule::requestCurrentPointCloud(
    const std::function<void(const std::vector<Point3D<float>>&)>& completion) {
    std::vector<Point3D<float>> points;
    {
        const std::lock_guard<std::mutex> lock(_frameMutex);
        Matrix4 worldToTarget;
        const std::shared_ptr<ARPointCloud> cloud = _currentFrame ? _currentFrame->rawFeaturePoints() : nullptr;
        // Without a cloud or an anchor the completion gets an empty list.
        if (cloud && worldToTargetLocked(worldToTarget)) {
            points.reserve(cloud->count());
            for (std::size_t i = 0; i < cloud->count(); ++i) {
                const simd_float3& feature = cloud->points()[i];
                ovrix::sdk::Vector3 vector(feature.x, feature.y, feature.z);
                // Each feature point is moved from world space into target space.
                vector.apply(worldToTarget);
                points.push_back(Point3D<float>{vector.x, vector.y, vector.z});
            }
        }
    }
    // Also called outside the lock, for the same reason as in convertScreenCoordinate.
    if (completion) {
        completion(points);
    }
}

}  // namespace ovrix::ios
