#pragma once

#include "common/camera/CloudRecognitionData.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"

#include <string>

namespace ovrix::universal_sdk {

class CloudRecognitionServiceInternal;

// What hears of a cloud recognition service: its initialization, each downloaded target and
// its end. The image trackers built on the service observe it.
class CloudRecognitionServiceInternalObservable {
public:
    virtual ~CloudRecognitionServiceInternalObservable() = default;

    virtual void cloudRecognitionServiceInitialized(const CloudRecognitionServiceInternal& service) = 0;
    // `data` lives only during the call.
    virtual void cloudRecognitionServiceReceivedTrackingData(CloudRecognitionServiceInternal& service,
                                                             CloudRecognitionData& data) = 0;
    virtual void cloudRecognitionServiceFailed(CloudRecognitionServiceInternal& service, const std::string& message) = 0;
    virtual ovrix::sdk::CloudRecognitionServiceConfiguration::TargetConflictSolver
    getCloudRecognitionServiceConflictSolutionHandler() = 0;
    virtual void cloudRecognitionServiceDestroyed() {}
};

}  // namespace ovrix::universal_sdk
