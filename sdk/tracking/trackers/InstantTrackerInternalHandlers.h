#pragma once

#include "common/core/CallStatus.h"
#include "common/core/Error.h"
#include "common/core/Point.h"
#include "common/core/Point3D.h"
#include "sdk/tracking/InstantTrackingState.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {

class InstantTargetRestorationConfigurationInternal;
class InstantTrackerInternal;

// How an instant tracker reaches its tracking module (the engine's, or a platform-assisted
// one): the module installs these when it takes the tracker, and every platform- or
// engine-facing action of the tracker is a call of one of them. A handler that is not
// installed is not called; the tracker answers the operation with error 1001 instead.
struct InstantTrackerInternalHandlers {
    using StateChangeCompletion = std::function<void(ovrix::sdk::CallStatus, ovrix::sdk::InstantTrackingState)>;

    using CanStartTrackingHandler = std::function<ovrix::sdk::CallStatus()>;
    using ChangeInstantTrackingStateHandler = std::function<ovrix::sdk::CallStatus(
        InstantTrackerInternal&, ovrix::sdk::InstantTrackingState, StateChangeCompletion)>;
    using SaveCurrentInstantTargetHandler =
        std::function<void(InstantTrackerInternal&, const std::string&, std::function<void(const std::string&)>,
                           std::function<void(ovrix::sdk::Error&)>)>;
    using LoadExistingInstantTargetHandler = std::function<void(
        InstantTrackerInternal&, const std::string&, InstantTargetRestorationConfigurationInternal&,
        std::function<void(const std::string&)>, std::function<void(const ovrix::sdk::Error&)>)>;
    using ConvertScreenCoordinateHandler =
        std::function<void(ovrix::sdk::Point<float>, std::function<void(bool, ovrix::sdk::Point3D<float>)>)>;
    using RequestCurrentPointCloudHandler =
        std::function<void(std::function<void(const std::vector<ovrix::sdk::Point3D<float>>&)>)>;

    InstantTrackerInternalHandlers() = default;
    InstantTrackerInternalHandlers(CanStartTrackingHandler canStartTracking,
                                   ChangeInstantTrackingStateHandler changeInstantTrackingState,
                                   SaveCurrentInstantTargetHandler saveCurrentInstantTarget,
                                   LoadExistingInstantTargetHandler loadExistingInstantTarget,
                                   ConvertScreenCoordinateHandler convertScreenCoordinate,
                                   RequestCurrentPointCloudHandler requestCurrentPointCloud)
        : canStartTrackingHandler(std::move(canStartTracking)),
          changeInstantTrackingStateHandler(std::move(changeInstantTrackingState)),
          saveCurrentInstantTargetHandler(std::move(saveCurrentInstantTarget)),
          loadExistingInstantTargetHandler(std::move(loadExistingInstantTarget)),
          convertScreenCoordinateHandler(std::move(convertScreenCoordinate)),
          requestCurrentPointCloudHandler(std::move(requestCurrentPointCloud)) {}

    // Whether the module could switch to Tracking now.
    CanStartTrackingHandler canStartTrackingHandler;
    // A state is requested (and the current one again when the handlers are installed). The
    // completion tells, possibly later and on another thread, whether the change succeeded and
    // which state to announce; the returned status is not used.
    ChangeInstantTrackingStateHandler changeInstantTrackingStateHandler;
    // Saves the tracked map to the path; one of the two callbacks answers.
    SaveCurrentInstantTargetHandler saveCurrentInstantTargetHandler;
    // Restores the map of the local file with the restoration configuration; the success
    // callback hears the path once the map is loaded, the error callback why it is not.
    LoadExistingInstantTargetHandler loadExistingInstantTargetHandler;
    ConvertScreenCoordinateHandler convertScreenCoordinateHandler;
    RequestCurrentPointCloudHandler requestCurrentPointCloudHandler;
};

}  // namespace ovrix::universal_sdk
