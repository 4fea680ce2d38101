#pragma once

// The iOS half of the platform camera module, over the Apple camera module: camera access, the
// enumeration of the device's built-in wide-angle cameras and their '420f' formats (with the
// '420v' ones that have no '420f' twin), the camera search (exact or scored format matching),
// the active camera and the start path that picks a camera when none was chosen.
//
// Camera records and their formats live as long as this module: those handed to a caller (every
// record an enumeration reports, the record a search finds) are kept; the others a search makes
// go when it ends.
//
// Threads: any. Activations run one at a time; the active camera sits under the module's lock,
// which is never held while a handler or the video camera runs. With camera access still
// undetermined, the start path continues on the queue that answers the access request, through
// the module's call gate: the search, activation and start run inside it, the handlers and the
// completion (the caller's, the app's or the core's) after it, so the module may go from inside
// them, on that thread or another.

#include "common/core/CallStatus.h"
#include "common/core/CallValue.h"
#include "common/core/Error.h"
#include "platform/ios/CameraFrameRate.h"
#include "platform/ios/CameraResolution.h"
#include "platform/ios/camera/AppleCameraModuleInternal.h"
#include "platform/ios/camera/AuthorizationStatus.h"
#include "platform/ios/camera/CameraResolutionMatchMode.h"
#include "platform/ios/camera/capture/CameraFormatInternal.h"
#include "platform/ios/camera/iOSCamera.h"
#include "platform/ios/camera/iOSCameraInternal.h"
#include "platform/ios/camera/iOSCameraParametersInternal.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_set>
#include <vector>

namespace ovrix::ios {

class iOSCameraModuleInternal : public apple::AppleCameraModuleInternal {
public:
    using CamerasHandler = std::function<int(std::unordered_set<iOSCamera*>)>;
    using ErrorHandler = std::function<void(sdk::Error&)>;

    iOSCameraModuleInternal(apple::AppleSystemResourceManager& resourceManager,
                            sdk::RuntimeParameters& runtimeParameters,
                            std::shared_ptr<OXVideoCameraSystem> videoCameraSystem);
    // Waits for an access answer or a sample's settings in progress on another thread; those that
    // arrive from now on find nothing to run.
    ~iOSCameraModuleInternal() override;

    iOSCameraParametersInternal* getInternaliOSCameraParameters() { return &_iOSCameraParameters; }
    // The parameters records receive when they become active; none before the module is connected.
    void setCameraParameters(sdk::CameraParameters& cameraParameters) { _cameraParameters = &cameraParameters; }

    AuthorizationStatus getAuthorizationStatus() const;
    // Authorized: `grantedHandler` at once. Restricted or denied: `deniedHandler`, then 1001 to
    // the external error handler. Not determined: the user is asked, and one of the two follows
    // on the queue that answers.
    void requestAccess(std::function<void()> grantedHandler, std::function<void()> deniedHandler);
    // Enumerates anew: `camerasHandler` once with every camera, in no particular order; 1007 to
    // `errorHandler` while access is not determined; nothing at all while it is refused or when
    // the device has no camera.
    void getAvailableCameras(CamerasHandler camerasHandler, ErrorHandler errorHandler);
    // The first camera at `position` (in the device's order) whose format matches: to
    // `successHandler` with its active format chosen, or an error to `errorHandler` (1004 no
    // camera there, 1005 no exact format, 1006 no scored format, 1007 access not determined);
    // nothing while access is refused or without any camera.
    void findCameraMatchingCharacteristics(sdk::CameraPosition position, sdk::CameraResolution resolution,
                                           sdk::CameraFrameRate frameRate, sdk::CameraResolutionMatchMode matchMode,
                                           std::function<void(iOSCamera*)> successHandler, ErrorHandler errorHandler);
    // Switches the capture device to the camera's position and active format and makes it the
    // active camera: 1002 for null, 1008 for a camera without an active format or not made by
    // this module, 1003 when the device's runtime lock is refused or held elsewhere, the device's
    // error when it refuses the position or format (the device then back at its previous
    // position, unlocked, and the previous camera still active). Capture restarts when the
    // device reports the lock it held.
    sdk::CallStatus setActiveCamera(iOSCamera* camera);
    // Null until a camera was made active.
    iOSCamera* getActiveCamera() const;

    // The camera module's start: the access check, then the active camera started, or a camera
    // searched for (back, automatic resolution and rate, scored) and made active first.
    // `completion` gets true once capture runs, false when access is refused, no camera is found
    // or capture cannot start (each only while completions are allowed).
    void startCamera(std::function<void(bool)> completion);

    // `settings` run once with the controls of the active camera at the camera's next sample of a
    // running capture; a later call replaces settings still waiting.
    void applyAtNextSample(std::function<void(iOSCameraControls&)> settings);

private:
    // A record with the formats made for it.
    struct Record {
        std::unique_ptr<iOSCameraInternal> camera;
        std::vector<std::unique_ptr<apple::CameraFormatInternal>> formats;
    };

    // Every camera and its '420f' formats, in the device's order, then its '420v' formats of a
    // size and whole rate no '420f' one has; false when the enumeration
    // ended (1007 reported to `errorHandler`, or silently).
    bool enumerateCameras(std::vector<Record>& records, const ErrorHandler& errorHandler) const;
    // Kept from now on, as long as the module.
    void keep(Record record);
    sdk::CallValue<iOSCamera*> matchCameraCharacteristics(iOSCamera* camera, sdk::CameraResolution resolution,
                                                         sdk::CameraFrameRate frameRate,
                                                         sdk::CameraResolutionMatchMode matchMode);
    // Given whether access was granted, does the module's part and answers what is to be called
    // back once that part is done (may be empty).
    using AccessDecision = std::function<std::function<void()>(bool granted)>;
    // `decision` once camera access is decided: at once when it is, else with the answer, on the
    // queue that brings it, inside the call gate (nothing while the module is gone); what it
    // answers runs after it, outside the gate.
    void whenAccessDecided(AccessDecision decision);
    // What a refusal calls back: `deniedHandler`, then the 1001 report to the external error
    // handler.
    std::function<void()> refusal(std::function<void()> deniedHandler) const;
    // How a start with access granted went: capture asked to start (the completion follows with
    // the session), failed (no camera matched, or it refused to start at once: the completion is
    // owed false), or a search that ended without an answer (no camera at all), which owes nothing.
    enum class GrantedStart { Requested, Failed, Unanswered };
    // The active camera, or the one a search finds made active, asked to start.
    GrantedStart startGranted(const std::shared_ptr<OnceCompletion>& completion);

    iOSCameraParametersInternal _iOSCameraParameters;
    std::atomic<sdk::CameraParameters*> _cameraParameters{nullptr};
    sdk::RuntimeParameters& _runtimeParameters;

    std::mutex _recordsMutex;
    std::vector<Record> _records;

    // Held for a whole activation, so two activations cannot interleave their device steps.
    std::mutex _activationMutex;
    mutable std::mutex _activeCameraMutex;
    iOSCameraInternal* _activeCamera = nullptr;
};

}  // namespace ovrix::ios
