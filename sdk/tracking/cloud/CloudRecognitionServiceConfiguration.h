#pragma once

#include "sdk/tracking/cloud/TargetInformations.h"

#include <functional>
#include <memory>
#include <string>

namespace ovrix::sdk {

// How the tracker manager sets up a cloud recognition service: which server it talks to and
// how a newly recognized target is weighed against the one being tracked.
class CloudRecognitionServiceConfiguration {
public:
    // Gets the two targets and a function to call with the one to keep.
    using TargetConflictSolver =
        std::function<void(std::shared_ptr<TargetInformations> current, std::shared_ptr<TargetInformations> recognized,
                           std::function<void(std::shared_ptr<TargetInformations>)> solve)>;

    // Server URLs that select a region's server.
    static const std::string CloudRecognitionServerURL_Europe;    // "CloudRecognitionServerURL_Europe"
    static const std::string CloudRecognitionServerURL_Americas;  // "CloudRecognitionServerURL_Americas"

    virtual ~CloudRecognitionServiceConfiguration() = default;

    // A region key above or the base URL of a server of one's own.
    virtual void setCloudRecognitionServerURL(const std::string& url) = 0;
    virtual void setTargetConflictSolver(TargetConflictSolver solver) = 0;
};

}  // namespace ovrix::sdk
