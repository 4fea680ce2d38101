#pragma once

#include "common/core/Error.h"
#include "sdk/tracking/cloud/CloudRecognitionServiceResponse.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace ovrix::sdk {

// Recognizes camera frames against a target collection held by a cloud recognition server.
// Answers arrive on threads of the SDK's HTTP client.
class CloudRecognitionService {
public:
    using LoadCompletion = std::function<void(bool, std::unique_ptr<Error>)>;
    using ResponseHandler =
        std::function<void(std::unique_ptr<CloudRecognitionServiceResponse>, std::unique_ptr<Error>)>;
    using InterruptionHandler = std::function<void(std::chrono::milliseconds)>;

    virtual ~CloudRecognitionService() = default;

    virtual const std::string& getToken() const = 0;
    virtual const std::string& getGroupId() const = 0;
    virtual const std::string& getTargetCollectionId() const = 0;
    virtual bool isLoaded() const = 0;
    virtual bool isInitialized() const = 0;

    // Initializes the target collection on the server; the completion hears how it went.
    virtual void load(LoadCompletion completion) = 0;
    // Sends the next camera frame for recognition.
    virtual void recognize(ResponseHandler responseHandler) = 0;
    // Sends a camera frame every interval. When every connection is busy, the interruption
    // handler hears how long to wait before the next request has a chance.
    virtual void startContinuousRecognitionWithInterval(std::chrono::milliseconds interval,
                                                        InterruptionHandler interruptionHandler,
                                                        ResponseHandler responseHandler) = 0;
    virtual bool isContinuousRecognitionRunning() const = 0;
    virtual void stopContinuousRecognition() = 0;
};

}  // namespace ovrix::sdk
