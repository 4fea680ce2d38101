/*
 * Builds the app-side plane-detection settings and copies every setting onto the SDK's
 * instant-tracker configuration, using OXTypeConverter for the efficiency mode and the plane
 * filter. Plane detection is passed as a block, which the SDK calls with its own plane-detection
 * configuration.
 */
#include "api/tracking/OXInstantTrackerConfiguration.h"

#include "api/tracking/OXPlaneDetectionConfiguration.h"
#include "api/tracking/OXTypeConverter.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"

void OXInstantTrackerConfiguration::enablePlaneDetection(
    const std::function<void(OXPlaneDetectionConfiguration&)>& configure) {
    auto planeDetection = std::make_shared<OXPlaneDetectionConfiguration>();
    if (configure) {
        configure(*planeDetection);
    }
    // The new configuration is stored only after configure returns, so a block that throws leaves
    // the earlier one in place.
    _planeDetectionConfiguration = std::move(planeDetection);
}

void OXInstantTrackerConfiguration::applyToUnderlyingInstantTrackerConfiguration(
    ovrix::sdk::InstantTrackerConfiguration& configuration) const {
    configuration.setTESSELEnabled(_TESSELEnabled);
    configuration.setDeviceHeightAboveGround(_deviceHeightAboveGround);
    configuration.setTrackingPlaneOrientation(_trackingPlaneOrientation);
    configuration.setTrackerEfficiencyMode(OXTypeConverter::convertTrackerEfficiencyMode(_trackerEfficiencyMode));
    if (!_planeDetectionConfiguration) {
        return;
    }
    // The SDK may call this after the configuration changed or went: it holds its own reference.
    configuration.enablePlaneDetection(
        [planeDetection = _planeDetectionConfiguration](ovrix::sdk::PlaneDetectionConfiguration& core) {
            // The filter and the hull flag are read when the SDK calls this block, not when apply
            // runs, so changes made to the same plane-detection object before then are seen.
            core.setPlaneFilter(OXTypeConverter::convertPlaneFilter(planeDetection->planeFilter()));
            // The hull is only ever turned on here; a false flag makes no call at all.
            if (planeDetection->enableConvexHull()) {
                core.enableConvexHull();
            }
        });
}
