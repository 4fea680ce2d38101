/*
 * Forwards the app's instant-tracker calls to the SDK's tracker, converting between the app's
 * types and the SDK's on the way. Screen points become pixels using the main screen's scale, and
 * SDK points come back rotated into the app's space. Both conversion entry points go through
 * convertAnswered, which lets at most one answer reach the app per request. Point-cloud requests
 * copy the SDK's points into a vector local to the callback before handing it to the provider. The
 * queue variants capture the SDK tracker by value so their work can run after this object is gone,
 * and save and load turn the SDK's errors into NSError with the SDK's domain and code.
 */
#include "api/tracking/OXInstantTracker.h"

#include "api/tracking/InstantTrackerObserverConnector.h"
#include "api/tracking/OXInstantTargetRestorationConfiguration.h"
#include "api/tracking/OXInstantTrackerConfiguration.h"
#include "api/tracking/OXInstantTrackingPointCloudDataProvider.h"
#include "api/tracking/OXTargetCollectionResource.h"
#include "common/core/Error.h"
#include "common/math/Matrix4.h"
#include "common/math/Vector3.h"
#include "platform/compat/foundation/NSException.h"
#include "platform/compat/foundation/NSMutableDictionary.h"
#include "platform/compat/foundation/NSOperationQueue.h"
#include "platform/compat/foundation/NSURL.h"
#include "platform/compat/foundation/message.h"
#include "platform/compat/uikit/UIScreen.h"
#include "sdk/tracking/InstantTracker.h"

#include <atomic>
#include <cmath>
#include <utility>
#include <vector>

using ovrix::sdk::InstantTracker;

namespace {

// Domain of the error that the success/error conversion overload reports when no point is found.
constexpr char kConversionErrorDomain[] = "com.ovrix.instant_tracker.ios";
// Code paired with kConversionErrorDomain for that error; no other code is produced in this file.
constexpr NSInteger kNoPointFound = 1009;

// The SDK's model space (y up) to the app's (z up): 90 degrees about x.
OXPoint3D toAppSpace(const ovrix::sdk::Point3D<float>& point) {
    // Built once on first use and shared by every call; the language initializes a function-local
    // static only once, even across threads.
    static const ovrix::sdk::Matrix4 rotation = ovrix::sdk::Matrix4().rotateX(90.0f);
    ovrix::sdk::Vector3 rotated(point.x, point.y, point.z);
    rotated.apply(rotation);
    return OXPoint3D{rotated.x, rotated.y, rotated.z};
}

// Points to pixels of the main screen (scale 1 without one).
ovrix::sdk::Point<float> toPixels(CGPoint point) {
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    // With scale 2, (10, 20) becomes (20, 40); with no main screen the scale is 1, so (10, 20)
    // stays (10, 20).
    const CGFloat scale = screen ? screen->scale() : 1.0;
    return {static_cast<float>(point.x * scale), static_cast<float>(point.y * scale)};
}

// Keeps the SDK error's domain and code and puts only the given text under
// NSLocalizedDescriptionKey; each caller picks which text of the SDK error to use.
NSError errorWithDescription(const ovrix::sdk::Error& error, const std::string& description) {
    NSMutableDictionary userInfo;
    userInfo.setObject(description, NSLocalizedDescriptionKey);
    return NSError(error.getDomain(), error.getCode(), std::move(userInfo));
}

// What a conversion hears: whether a point was found, and the point in the app's space.
using ConversionAnswer = std::function<void(bool found, const OXPoint3D& point)>;

// One conversion the app asked for, answered exactly once: by the tracker's callback, or with no
// point when the tracker lets go of the callback during the call without calling it (it refuses
// a conversion while initializing, or without a module to ask, and tells the delegate why).
void convertAnswered(const std::shared_ptr<InstantTracker>& tracker, CGPoint point, ConversionAnswer answer) {
    // Shared by this function and the tracker's callback, so the flag and the answer outlive
    // whichever side finishes last.
    struct Request {
        ConversionAnswer answer;
        std::atomic<bool> answered{false};
        void reply(bool found, const OXPoint3D& converted) {
            // exchange lets only the first reply through, even when the callback and the check
            // after the call run on different threads; every later reply does nothing.
            if (!answered.exchange(true)) {
                answer(found, converted);
            }
        }
    };
    const auto request = std::make_shared<Request>();
    request->answer = std::move(answer);
    // With no tracker the app is answered at once; found is false, so the zero point is never
    // taken as a hit.
    if (!tracker) {
        request->reply(false, OXPoint3D{});
        return;
    }
    // Alive for as long as the tracker keeps the callback.
    auto kept = std::make_shared<const bool>(true);
    const std::weak_ptr<const bool> keptByTracker = kept;
    tracker->convertScreenCoordinate(
        toPixels(point), [request, kept = std::move(kept)](bool found, ovrix::sdk::Point3D<float> corePoint) {
            // Each answer has its own point: conversions on other trackers or threads do not
            // overwrite it.
            request->reply(found, toAppSpace(corePoint));
        });
    // The weak pointer expires only once every copy of the callback has been destroyed. If the
    // callback already replied, this reply is dropped by the flag; if it never ran, the app gets
    // no point now. While the tracker still holds the callback, no reply is made here and the
    // answer comes later from the callback itself.
    if (keptByTracker.expired()) {
        request->reply(false, OXPoint3D{});
    }
}

void convertOnTracker(const std::shared_ptr<InstantTracker>& tracker, CGPoint point, OXInstantTracker::ConversionCompletion completion) {
    // Without a completion nothing could hear the answer, so no conversion is started at all.
    if (!completion) {
        return;
    }
    convertAnswered(tracker, point, [completion = std::move(completion)](bool found, const OXPoint3D& converted) {
        // The address of the reply's argument is passed, so the pointer is valid only while the
        // completion runs.
        completion(found, &converted);
    });
}

void requestPointCloudOf(const std::shared_ptr<InstantTracker>& tracker,
                       const std::shared_ptr<OXInstantTrackingPointCloudDataProvider>& provider) {
    // Without a provider or a tracker nothing is requested and no callback is made.
    if (!provider || !tracker) {
        return;
    }
    tracker->requestCurrentPointCloud([provider](const std::vector<ovrix::sdk::Point3D<float>>& corePoints) {
        // The rotated points live in a vector local to this callback, so the pointer given to
        // deliverResult is valid only during that call.
        std::vector<OXPoint3D> points;
        points.reserve(corePoints.size());
        for (const ovrix::sdk::Point3D<float>& point : corePoints) {
            points.push_back(toAppSpace(point));
        }
        provider->deliverResult(&points);
    });
}

}  // namespace

OXInstantTracker::OXInstantTracker(std::shared_ptr<InstantTracker> underlyingInstantTracker,
                                   std::shared_ptr<ovrix::ios::InstantTrackerObserverConnector> delegateConnector,
                                   std::shared_ptr<OXInstantTrackerConfiguration> configuration)
    : _internalConfiguration(std::move(configuration)),
      _underlyingInstantTracker(std::move(underlyingInstantTracker)),
      _observerConnector(std::move(delegateConnector)) {}

OXInstantTracker::~OXInstantTracker() {
    // The handler runs in the destructor's body, while every member still exists; afterwards the
    // members are destroyed in reverse declaration order, the connector before the SDK's tracker.
    if (_deallocNotificationHandler) {
        _deallocNotificationHandler();
    }
}

void OXInstantTracker::setActiveInstantTrackingState(NSInteger state) {
    // Only zero maps to Initializing; 1, 2 or -1 all request Tracking.
    const auto requested =
        state != 0 ? ovrix::sdk::InstantTrackingState::Tracking : ovrix::sdk::InstantTrackingState::Initializing;
    ovrix::compat::message(_underlyingInstantTracker,
                           [requested](InstantTracker& tracker) { tracker.setActiveInstantTrackingState(requested); });
}

void OXInstantTracker::setDeviceHeightAboveGround(float height) {
    ovrix::compat::message(_underlyingInstantTracker,
                           [height](InstantTracker& tracker) { tracker.setDeviceHeightAboveGround(height); });
}

void OXInstantTracker::setTrackingPlaneOrientation(float degrees) {
    // Validation comes before the message, so an out-of-range value raises without ever reaching
    // the SDK's tracker.
    const float valid = validateTrackingPlaneOrientation(degrees);
    ovrix::compat::message(_underlyingInstantTracker,
                           [valid](InstantTracker& tracker) { tracker.setTrackingPlaneOrientation(valid); });
}

float OXInstantTracker::validateTrackingPlaneOrientation(float degrees) {
    // Written so that NaN fails too.
    if (!(degrees >= -360.0f && degrees <= 360.0f)) {
        // For 400 or -361 the test fails and this raises; -360 and 360 pass and are returned
        // unchanged.
        NSException::raise(NSRangeException,
                           "The orientation of the instant tracking plane must be a value between 360 and -360.");
    }
    return degrees;
}

bool OXInstantTracker::canStartTracking() const {
    return ovrix::compat::message(_underlyingInstantTracker,
                                  [](const InstantTracker& tracker) { return tracker.canStartTracking(); });
}

void OXInstantTracker::convertScreenCoordinatetoPointCloudCoordinate(CGPoint point, ConversionCompletion completion) {
    convertOnTracker(_underlyingInstantTracker, point, std::move(completion));
}

void OXInstantTracker::convertScreenCoordinate(CGPoint point, const std::shared_ptr<NSOperationQueue>& queue,
                                               ConversionCompletion completion) {
    // A missing queue or completion drops the request without calling anything.
    if (!queue || !completion) {
        return;
    }
    // The operation keeps the SDK's tracker alive until it has run.
    queue->addOperationWithBlock([tracker = _underlyingInstantTracker, point, completion = std::move(completion)]() mutable {
        // The block is mutable so that it can move its own stored completion into the conversion.
        convertOnTracker(tracker, point, std::move(completion));
    });
}

void OXInstantTracker::convertScreenCoordinatetoPointCloudCoordinate(CGPoint point, ConversionSuccess success,
                                                                     ErrorHandler error) {
    convertAnswered(_underlyingInstantTracker, point,
                    [success = std::move(success), error = std::move(error)](bool found, const OXPoint3D& converted) {
                        // A found point goes to success; otherwise error receives an NSError with
                        // kConversionErrorDomain and kNoPointFound and no user info.
                        if (found) {
                            if (success) {
                                success(converted);
                            }
                        } else if (error) {
                            error(NSError(kConversionErrorDomain, kNoPointFound));
                        }
                    });
}

void OXInstantTracker::requestCurrentPointCloudRepresentedThroughDataProvider(
    const std::shared_ptr<OXInstantTrackingPointCloudDataProvider>& provider) {
    requestPointCloudOf(_underlyingInstantTracker, provider);
}

void OXInstantTracker::requestCurrentPointCloudOnQueue(
    const std::shared_ptr<NSOperationQueue>& queue, const std::shared_ptr<OXInstantTrackingPointCloudDataProvider>& provider) {
    // As with conversions, a missing queue or provider drops the request before anything is
    // queued.
    if (!queue || !provider) {
        return;
    }
    queue->addOperationWithBlock(
        [tracker = _underlyingInstantTracker, provider]() { requestPointCloudOf(tracker, provider); });
}

void OXInstantTracker::saveCurrentInstantTargetWithSceneName(const std::shared_ptr<NSURL>& sceneName,
                                                             StringHandler success, ErrorHandler error) {
    // Without an SDK tracker neither handler is ever called.
    if (!_underlyingInstantTracker) {
        return;
    }
    std::string path;
    if (sceneName) {
        // A nil sceneName, or a URL with no file-system representation, leaves the path empty, and
        // the SDK is handed an empty string.
        path = sceneName->fileSystemRepresentation().value_or(std::string());
    }
    // Each handler is wrapped so that a nil block is skipped when the SDK answers.
    _underlyingInstantTracker->saveCurrentInstantTarget(
        path,
        [success = std::move(success)](const std::string& text) {
            if (success) {
                success(text);
            }
        },
        [error = std::move(error)](const ovrix::sdk::Error& coreError) {
            if (error) {
                // Save errors carry getDescription as their localized description, whereas load
                // errors below carry getMessage.
                error(errorWithDescription(coreError, coreError.getDescription()));
            }
        });
}

void OXInstantTracker::loadExistingInstantTargetWithTargetCollectionResource(
    const std::shared_ptr<OXTargetCollectionResource>& resource, RestorationBlock restoration, StringHandler success,
    ErrorHandler error) {
    if (!_underlyingInstantTracker) {
        return;
    }
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> coreResource;
    if (resource) {
        // A nil resource is passed on as a null SDK resource.
        coreResource = resource->underlyingTargetCollectionResource();
    }
    _underlyingInstantTracker->loadExistingInstantTarget(
        std::move(coreResource),
        [restoration = std::move(restoration)](ovrix::sdk::InstantTargetRestorationConfiguration& core) {
            // Each call builds a fresh configuration starting at policy 1, which maps to Disallow,
            // so a nil restoration block stops the map from growing. The app's block can then
            // change the policy before it is copied onto the SDK's configuration.
            OXInstantTargetRestorationConfiguration configuration;
            if (restoration) {
                restoration(configuration);
            }
            configuration.applyToUnderlyingInstantTargetRestorationConfiguration(core);
        },
        [success = std::move(success)](const std::string& text) {
            if (success) {
                success(text);
            }
        },
        [error = std::move(error)](const ovrix::sdk::Error& coreError) {
            if (error) {
                error(errorWithDescription(coreError, coreError.getMessage()));
            }
        });
}

void OXInstantTracker::setDeallocHandlerForDeprecatedAPIs(std::function<void()> handler) {
    // Replacing the handler drops the previous one without running it; only the handler set last
    // runs in the destructor.
    _deallocNotificationHandler = std::move(handler);
}
