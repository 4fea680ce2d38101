#pragma once

// The app's handle on a cloud recognition service: sends camera frames to the recognition
// server, once (recognize) or on an interval (continuous recognition), and hands the app each
// answer as an OXCloudRecognitionServiceResponse. The tracker manager makes it, and its
// initialisation with the server starts then; image trackers made on it track the targets it
// recognizes.
//
// Blocks run on the thread where the SDK reports (an HTTP session's thread or the update
// thread); a nil block is not called. A failure reaches a block as an NSError whose underlying
// errors (NSUnderlyingErrorKey) are the SDK error's causes. The initialisation holds the object
// weakly: an object the app lets go before the server answered is gone (and the block still
// hears the outcome).

#include "platform/compat/foundation/NSDate.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObject.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class OXCloudRecognitionServiceResponse;

namespace ovrix::sdk {
class CloudRecognitionService;
}

class OXCloudRecognitionService : public virtual NSObject {
public:
    using Completion = std::function<void(bool success, std::optional<NSError> error)>;
    // Either a response or an error.
    using ResponseHandler =
        std::function<void(std::shared_ptr<OXCloudRecognitionServiceResponse> response, std::optional<NSError> error)>;
    // Seconds until a request has a chance again (whole seconds).
    using InterruptionHandler = std::function<void(NSTimeInterval suggestedInterval)>;

    // initWithUnderlyingCloudRecognitionService:completion: (category Internal): reads token, group
    // and collection id and starts the initialisation, reported to `completion`. Nil without a
    // service (then `completion` hears 1000 of "com.ovrix.vistrel.PublicAPIUsage").
    static std::shared_ptr<OXCloudRecognitionService> initWithUnderlyingCloudRecognitionService(
        std::shared_ptr<ovrix::sdk::CloudRecognitionService> service, Completion completion);

    const std::string& clientToken() const { return _clientToken; }
    const std::string& groupId() const { return _groupId; }
    const std::string& targetCollectionId() const { return _targetCollectionId; }
    // YES from the successful initialisation on.
    bool initialized() const { return _initializedInternal.load(); }

    // Sends the next camera frame.
    void recognize(ResponseHandler responseHandler);
    // Sends a camera frame every `interval` seconds (truncated to whole milliseconds). An
    // interval that is not a number, infinite or negative starts nothing: the response block
    // hears 1000 of "com.ovrix.vistrel.PublicAPIUsage".
    void startContinuousRecognitionWithInterval(NSTimeInterval interval, InterruptionHandler interruptionHandler,
                                                ResponseHandler responseHandler);
    void stopContinuousRecognition();

    // The SDK's service (category Internal), for the image trackers made on it.
    const std::shared_ptr<ovrix::sdk::CloudRecognitionService>& underlyingCloudRecognitionService() const {
        return _underlyingCloudRecognitionService;
    }

private:
    explicit OXCloudRecognitionService(std::shared_ptr<ovrix::sdk::CloudRecognitionService> service);

    const std::shared_ptr<ovrix::sdk::CloudRecognitionService> _underlyingCloudRecognitionService;
    const std::string _clientToken;
    const std::string _groupId;
    const std::string _targetCollectionId;
    std::atomic<bool> _initializedInternal{false};
};
