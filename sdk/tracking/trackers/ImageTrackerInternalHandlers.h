#pragma once

#include "common/core/CallStatus.h"
#include "common/core/CallValue.h"
#include "sdk/tracking/cloud/TargetInformations.h"

#include <functional>
#include <memory>
#include <string>
#include <utility>

namespace ovrix::universal_sdk {

class CloudRecognitionData;
class CloudRecognitionServiceInternal;
class ImageTrackerInternal;

// How an image tracker reaches the engine: the image tracking module installs these when it
// takes the tracker, and every engine-facing action of the tracker is a call of one of them. A
// handler that is not installed is not called.
struct ImageTrackerInternalHandlers {
    // A cloud-recognized target that cannot join the loaded one: the module has made it ready
    // and waits for the choice. `solve` with the chosen target loads the recognized collection
    // in place of the current one when the choice is the recognized target, and changes
    // nothing otherwise; it returns the status of the load it ran (success when none). It works
    // on the notice's data: call it only while the notice runs.
    struct CloudRecognitionTargetConflict {
        std::shared_ptr<ovrix::sdk::TargetInformations> currentTarget;
        std::shared_ptr<ovrix::sdk::TargetInformations> recognizedTarget;
        std::function<ovrix::sdk::CallStatus(std::shared_ptr<ovrix::sdk::TargetInformations>)> solve;
    };

    using CreateDatasetHandler = std::function<void(ImageTrackerInternal&, const std::string& filePath,
                                                    std::function<void(ovrix::sdk::CallStatus)> completion)>;
    using DestroyDatasetHandler = std::function<void(ImageTrackerInternal&)>;
    using ChangeDatasetStateHandler = std::function<void(ImageTrackerInternal&, bool active)>;
    using CloudServiceInitializedHandler = std::function<void()>;
    // A failed dataset build is a failed CallValue; a conflict comes back as its value.
    using CreateDatasetFromStreamHandler =
        std::function<ovrix::sdk::CallValue<std::unique_ptr<CloudRecognitionTargetConflict>>(
            const CloudRecognitionServiceInternal&, const CloudRecognitionData&)>;
    using StopExtendedTrackingHandler = std::function<void()>;

    ImageTrackerInternalHandlers() = default;
    ImageTrackerInternalHandlers(CreateDatasetHandler createDataset, DestroyDatasetHandler destroyDataset,
                                 ChangeDatasetStateHandler changeDatasetState,
                                 CloudServiceInitializedHandler cloudServiceInitialized,
                                 CreateDatasetFromStreamHandler createDatasetFromStream,
                                 StopExtendedTrackingHandler stopExtendedTracking)
        : createDatasetHandler(std::move(createDataset)),
          destroyDatasetHandler(std::move(destroyDataset)),
          changeDatasetStateHandler(std::move(changeDatasetState)),
          cloudServiceInitializedHandler(std::move(cloudServiceInitialized)),
          createDatasetFromStreamHandler(std::move(createDatasetFromStream)),
          stopExtendedTrackingHandler(std::move(stopExtendedTracking)) {}

    // The resource has produced its local collection file; the module answers through the
    // completion, possibly later and on another thread.
    CreateDatasetHandler createDatasetHandler;
    // The resource goes.
    DestroyDatasetHandler destroyDatasetHandler;
    // The tracker was enabled or disabled, and with true once its dataset was created.
    ChangeDatasetStateHandler changeDatasetStateHandler;
    // The cloud service's collection is initialized.
    CloudServiceInitializedHandler cloudServiceInitializedHandler;
    // The cloud service delivers a recognized target.
    CreateDatasetFromStreamHandler createDatasetFromStreamHandler;
    // The app asks to stop extended tracking.
    StopExtendedTrackingHandler stopExtendedTrackingHandler;
};

}  // namespace ovrix::universal_sdk
