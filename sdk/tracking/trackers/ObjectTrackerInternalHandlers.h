#pragma once

#include "common/core/CallStatus.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ObjectTrackerRecognitionType.h"

#include <functional>
#include <string>
#include <utility>

namespace ovrix::universal_sdk {

class ObjectTrackerInternal;

// How an object tracker reaches the engine: the object tracking module installs these when it
// takes the tracker, and every engine-facing action of the tracker is a call of one of them. A
// handler that is not installed is not called.
struct ObjectTrackerInternalHandlers {
    using Completion = std::function<void(ovrix::sdk::CallStatus)>;
    using CreateDatasetHandler =
        std::function<void(ObjectTrackerInternal&, const std::string& filePath, Completion completion)>;
    using DestroyDatasetHandler = std::function<void(ObjectTrackerInternal&)>;
    using ChangeDatasetStateHandler = std::function<void(ObjectTrackerInternal&, bool active)>;
    using StopExtendedTrackingHandler = std::function<void()>;
    using ChangeRecognitionTypeHandler = std::function<void(
        ObjectTrackerInternal&, std::string targetName, ovrix::sdk::ObjectTrackerRecognitionType, Completion)>;
    using UpdateAlignmentPoseHandler = std::function<void(ovrix::sdk::Matrix4)>;

    ObjectTrackerInternalHandlers() = default;
    ObjectTrackerInternalHandlers(CreateDatasetHandler createDataset, DestroyDatasetHandler destroyDataset,
                                  ChangeDatasetStateHandler changeDatasetState,
                                  StopExtendedTrackingHandler stopExtendedTracking,
                                  ChangeRecognitionTypeHandler changeRecognitionType,
                                  UpdateAlignmentPoseHandler updateAlignmentPose)
        : createDatasetHandler(std::move(createDataset)),
          destroyDatasetHandler(std::move(destroyDataset)),
          changeDatasetStateHandler(std::move(changeDatasetState)),
          stopExtendedTrackingHandler(std::move(stopExtendedTracking)),
          changeRecognitionTypeHandler(std::move(changeRecognitionType)),
          updateAlignmentPoseHandler(std::move(updateAlignmentPose)) {}

    // The resource has produced its local collection file; the module answers through the
    // completion, later and on another thread.
    CreateDatasetHandler createDatasetHandler;
    // The resource goes.
    DestroyDatasetHandler destroyDatasetHandler;
    // The tracker was enabled or disabled, and with true once its dataset was created.
    ChangeDatasetStateHandler changeDatasetStateHandler;
    // The app asks to stop extended tracking.
    StopExtendedTrackingHandler stopExtendedTrackingHandler;
    // The app changes how a target is recognized; the module answers through the completion.
    ChangeRecognitionTypeHandler changeRecognitionTypeHandler;
    // The app passes an alignment pose.
    UpdateAlignmentPoseHandler updateAlignmentPoseHandler;
};

}  // namespace ovrix::universal_sdk
