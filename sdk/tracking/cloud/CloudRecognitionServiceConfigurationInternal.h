#pragma once

#include "sdk/tracking/cloud/CloudRecognitionServiceConfiguration.h"

#include <string>

namespace ovrix::universal_sdk {

// The configuration the app's callback fills while the tracker manager creates a cloud
// recognition service; the server URL is the Europe region key unless set.
class CloudRecognitionServiceConfigurationInternal : public ovrix::sdk::CloudRecognitionServiceConfiguration {
public:
    void setCloudRecognitionServerURL(const std::string& url) override;
    void setTargetConflictSolver(TargetConflictSolver solver) override;

    const std::string& getCloudRecognitionServerURL() const { return _serverURL; }
    const TargetConflictSolver& getTargetConflictSolver() const { return _targetConflictSolver; }

private:
    std::string _serverURL = CloudRecognitionServerURL_Europe;
    TargetConflictSolver _targetConflictSolver;
};

}  // namespace ovrix::universal_sdk
