#pragma once

// The app's handle on an instant tracker, made by the tracker manager: markerless tracking that
// starts from the device's pose over a virtual ground plane (state 0, Initializing) and then
// tracks the scene (state 1, Tracking), reporting to the OXInstantTrackerDelegate. It forwards
// the app's calls to the SDK's tracker and keeps alive its configuration and the connector that
// carries its reports. Letting the last reference go ends the tracking.
//
// Point clouds are answered by the SDK only while it tracks; asked while initializing,
// the delegate hears the error (instantTracker:didFailWithError:) and the provider is not called.
// A conversion is always answered, once: one the SDK refuses (while initializing, say) gets no
// point (NO, or the error 1009) at once, and the delegate hears why; one the tracking module lets
// go of before it answers (the SDK going, say) gets no point then. Blocks and providers run on
// the thread the tracking module answers on. Nil blocks, providers and queues are skipped.

#include "api/tracking/OXPoint3D.h"
#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <functional>
#include <memory>
#include <string>

class NSOperationQueue;
class NSURL;
class OXInstantTargetRestorationConfiguration;
class OXInstantTrackerConfiguration;
class OXInstantTrackingPointCloudDataProvider;
class OXTargetCollectionResource;

namespace ovrix::ios {
class InstantTrackerObserverConnector;
}

namespace ovrix::sdk {
class InstantTracker;
}

// Degrees of the tracking plane's tilt.
inline constexpr float OXInstantTrackingPlaneOrientationHorizontal = 0.0f;
inline constexpr float OXInstantTrackingPlaneOrientationVertical = 90.0f;
// An exception name offered to apps; the tracker raises none under it.
inline constexpr char OXInstantTrackerStateException[] = "OXInstantTrackerStateException";

class OXInstantTracker : public virtual NSObject {
public:
    // found, and the point (valid during the call only).
    using ConversionCompletion = std::function<void(bool found, const OXPoint3D* point)>;
    using ConversionSuccess = std::function<void(OXPoint3D point)>;
    using ErrorHandler = std::function<void(const NSError& error)>;
    using StringHandler = std::function<void(const std::string& text)>;
    using RestorationBlock = std::function<void(OXInstantTargetRestorationConfiguration& configuration)>;

    // initWithUnderlyingInstantTracker:delegateConnector:configuration: (category Internal).
    OXInstantTracker(std::shared_ptr<ovrix::sdk::InstantTracker> underlyingInstantTracker,
                     std::shared_ptr<ovrix::ios::InstantTrackerObserverConnector> delegateConnector,
                     std::shared_ptr<OXInstantTrackerConfiguration> configuration);
    // Runs the deallocation handler, then lets the SDK's tracker go.
    ~OXInstantTracker() override;

    // 0 asks for Initializing, any other value for Tracking; the delegate hears the outcome.
    void setActiveInstantTrackingState(NSInteger state);
    // Metres.
    void setDeviceHeightAboveGround(float height);
    // Degrees in [-360, 360]; any other value (NaN too) raises NSRangeException and changes
    // nothing.
    void setTrackingPlaneOrientation(float degrees);
    // The value when it lies in [-360, 360]; otherwise raises NSRangeException.
    static float validateTrackingPlaneOrientation(float degrees);
    bool canStartTracking() const;

    // The point of the point cloud under a screen point (in points).
    void convertScreenCoordinatetoPointCloudCoordinate(CGPoint point, ConversionCompletion completion);
    // The same, called on `queue`.
    void convertScreenCoordinate(CGPoint point, const std::shared_ptr<NSOperationQueue>& queue,
                                 ConversionCompletion completion);
    // `success` with the point, or `error` with code 1009 of "com.ovrix.instant_tracker.ios"
    // when there is none.
    void convertScreenCoordinatetoPointCloudCoordinate(CGPoint point, ConversionSuccess success, ErrorHandler error);

    // Hands the provider the cloud's points.
    void requestCurrentPointCloudRepresentedThroughDataProvider(
        const std::shared_ptr<OXInstantTrackingPointCloudDataProvider>& provider);
    // The same, called on `queue`.
    void requestCurrentPointCloudOnQueue(const std::shared_ptr<NSOperationQueue>& queue,
                                         const std::shared_ptr<OXInstantTrackingPointCloudDataProvider>& provider);

    // Saves the tracked map at the file URL `sceneName` (nil: no path); `success` hears what the
    // SDK answers, `error` the SDK's error with its description.
    void saveCurrentInstantTargetWithSceneName(const std::shared_ptr<NSURL>& sceneName, StringHandler success,
                                               ErrorHandler error);
    // Restores a saved map; `restoration` sets up how (nil keeps the map as saved).
    void loadExistingInstantTargetWithTargetCollectionResource(
        const std::shared_ptr<OXTargetCollectionResource>& resource, RestorationBlock restoration,
        StringHandler success, ErrorHandler error);

    // YES: nothing in this API disables the tracker.
    bool enabled() const { return true; }

    // Category Internal.
    const std::shared_ptr<ovrix::sdk::InstantTracker>& underlyingInstantTracker() const {
        return _underlyingInstantTracker;
    }
    const std::shared_ptr<OXInstantTrackerConfiguration>& internalConfiguration() const {
        return _internalConfiguration;
    }
    const std::shared_ptr<ovrix::ios::InstantTrackerObserverConnector>& observerConnector() const {
        return _observerConnector;
    }
    // Replaces the handler run when the object goes.
    void setDeallocHandlerForDeprecatedAPIs(std::function<void()> handler);

private:
    const std::shared_ptr<OXInstantTrackerConfiguration> _internalConfiguration;
    std::function<void()> _deallocNotificationHandler;
    const std::shared_ptr<ovrix::sdk::InstantTracker> _underlyingInstantTracker;
    const std::shared_ptr<ovrix::ios::InstantTrackerObserverConnector> _observerConnector;
};
