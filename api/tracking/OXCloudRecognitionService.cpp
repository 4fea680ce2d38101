/*
 * Wraps the SDK's cloud recognition service for the app. The factory builds the object, copies its
 * identifiers and starts the service's load, whose callback marks the object initialized.
 * Recognition calls hand the SDK a forwarding handler that turns each SDK response into an
 * OXCloudRecognitionServiceResponse and each SDK error into an NSError. Continuous recognition
 * first checks the interval, converts seconds to milliseconds for the SDK, and converts the
 * suggested interruption interval back to whole seconds.
 */
#include "api/tracking/OXCloudRecognitionService.h"

#include "api/tracking/OXCloudRecognitionServiceResponse.h"
#include "api/tracking/PublicAPIUsageError.h"
#include "platform/ios/TypeConverter.h"
#include "sdk/tracking/cloud/CloudRecognitionService.h"

#include <chrono>
#include <cmath>
#include <utility>

namespace {

using ovrix::sdk::CloudRecognitionService;

// A missing SDK error becomes nullopt, so the app's block sees no error at all rather than an
// empty one.
std::optional<NSError> nativeError(const std::unique_ptr<ovrix::sdk::Error>& error) {
    if (!error) {
        return std::nullopt;
    }
    return ovrix::apple::TypeConverter::convertToNativeError(*error);
}

// What the SDK's service calls with a recognition's outcome.
CloudRecognitionService::ResponseHandler forwardedResponses(OXCloudRecognitionService::ResponseHandler responseHandler) {
    return [responseHandler = std::move(responseHandler)](
               std::unique_ptr<ovrix::sdk::CloudRecognitionServiceResponse> response,
               std::unique_ptr<ovrix::sdk::Error> error) {
        if (!responseHandler) {
            return;
        }
        // A response wins over any error that comes with it. Without a response the handler gets
        // nullptr and the converted error, or nullopt when the SDK sent none.
        if (response) {
            responseHandler(OXCloudRecognitionServiceResponse::fromCppCloudRecognitionServiceResponse(*response),
                            std::nullopt);
        } else {
            responseHandler(nullptr, nativeError(error));
        }
    };
}

// Seconds as whole milliseconds, truncated towards zero; beyond the range, the longest interval.
std::chrono::milliseconds intervalMilliseconds(NSTimeInterval seconds) {
    // Example: 1.2345 s gives 1234.5, truncated to 1234 ms. The caller has already rejected NaN,
    // infinite and negative values.
    const double milliseconds = std::trunc(seconds * 1000.0);
    // The maximum converts to a double at or above it, so with >= every value that reaches the
    // cast below is smaller and fits the representation.
    if (milliseconds >= static_cast<double>(std::chrono::milliseconds::max().count())) {
        return std::chrono::milliseconds::max();
    }
    return std::chrono::milliseconds(static_cast<std::chrono::milliseconds::rep>(milliseconds));
}

}  // namespace

// Dereferences the service, so it is reached only through the factory, which rejects a null
// service first.
OXCloudRecognitionService::OXCloudRecognitionService(std::shared_ptr<CloudRecognitionService> service)
    : _underlyingCloudRecognitionService(std::move(service)),
      _clientToken(_underlyingCloudRecognitionService->getToken()),
      _groupId(_underlyingCloudRecognitionService->getGroupId()),
      _targetCollectionId(_underlyingCloudRecognitionService->getTargetCollectionId()) {}

std::shared_ptr<OXCloudRecognitionService> OXCloudRecognitionService::initWithUnderlyingCloudRecognitionService(
    std::shared_ptr<CloudRecognitionService> service, Completion completion) {
    if (!service) {
        if (completion) {
            completion(false, ovrix::ios::publicAPIUsageError(ovrix::ios::kPublicAPIUsageInvalidArgument,
                                                              "A cloud recognition service needs the SDK's service."));
        }
        return nullptr;
    }
    // std::make_shared cannot call the private constructor, hence the plain new.
    auto object = std::shared_ptr<OXCloudRecognitionService>(new OXCloudRecognitionService(service));
    // The load holds the object weakly, so a pending load does not keep it alive. If the app let
    // it go, only the completion hears the outcome.
    service->load([weakObject = std::weak_ptr<OXCloudRecognitionService>(object),
                   completion = std::move(completion)](bool success, std::unique_ptr<ovrix::sdk::Error> error) {
        if (success) {
            if (const auto initialized = weakObject.lock()) {
                initialized->_initializedInternal = true;
            }
        }
        if (completion) {
            // On success the error is dropped, even if the SDK passed one.
            completion(success, success ? std::nullopt : nativeError(error));
        }
    });
    return object;
}

void OXCloudRecognitionService::recognize(ResponseHandler responseHandler) {
    _underlyingCloudRecognitionService->recognize(forwardedResponses(std::move(responseHandler)));
}

void OXCloudRecognitionService::startContinuousRecognitionWithInterval(NSTimeInterval interval,
                                                                       InterruptionHandler interruptionHandler,
                                                                       ResponseHandler responseHandler) {
    if (!std::isfinite(interval) || interval < 0) {
        if (responseHandler) {
            responseHandler(nullptr,
                            ovrix::ios::publicAPIUsageError(
                                ovrix::ios::kPublicAPIUsageInvalidArgument,
                                "The continuous recognition interval must be a finite number of seconds, not negative."));
        }
        return;
    }
    _underlyingCloudRecognitionService->startContinuousRecognitionWithInterval(
        intervalMilliseconds(interval),
        [interruptionHandler = std::move(interruptionHandler)](std::chrono::milliseconds suggested) {
            if (interruptionHandler) {
                // Integer division truncates to whole seconds: 2500 ms becomes 2.
                interruptionHandler(static_cast<NSTimeInterval>(suggested.count() / 1000));
            }
        },
        forwardedResponses(std::move(responseHandler)));
}

void OXCloudRecognitionService::stopContinuousRecognition() {
    _underlyingCloudRecognitionService->stopContinuousRecognition();
}
