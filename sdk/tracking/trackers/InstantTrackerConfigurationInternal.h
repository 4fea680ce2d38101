/*
 * An instant tracker's configuration, on top of the base switches and recognition range the
 * constructor takes. The app fills it through the overridden setters of the public configuration
 * interface, and each setter stores its value as given. Plane detection and preloading run an app
 * callback at once rather than keeping it. When the tracker is constructed, it reads the settings
 * back through the getters and copies them into its own parameters. Any setting the app never
 * touches keeps the default below.
 */
#pragma once

#include "common/core/ParameterOption.h"
#include "sdk/tracking/ImageRecognitionRangeExtension.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"
#include "sdk/tracking/TrackerOptions.h"
#include "sdk/tracking/state/BaseTrackerConfiguration.h"
#include "sdk/tracking/targets/PlaneDetectionConfigurationInternal.h"

#include <functional>
#include <memory>

namespace ovrix::universal_sdk {

// An instant tracker's configuration: the base part the tracker manager fixes (whether the
// tracker starts enabled, the report switches, the recognition range), whether state changes
// are reported, and what the app sets.
//
// Filled on the creating thread before the tracker is made; no lock.
class InstantTrackerConfigurationInternal : public ovrix::sdk::InstantTrackerConfiguration,
                                            public BaseTrackerConfiguration {
public:
    // Only a tag: it gives the state-change switch a ParameterOption type of its own, apart from
    // the base switches.
    struct OnStateChangedTriggerStateTag;
    using OnStateChangedTriggerState = common_code::ParameterOption<OnStateChangedTriggerStateTag>;

    InstantTrackerConfigurationInternal(ovrix::sdk::Enabled enabled, ovrix::sdk::OnLoadedTriggerState onLoaded,
                                        ovrix::sdk::OnErrorTriggerState onError,
                                        ovrix::sdk::OnDisabledTriggerState onDisabled,
                                        ovrix::sdk::ImageRecognitionRangeExtension rangeExtension,
                                        OnStateChangedTriggerState onStateChanged)
        : BaseTrackerConfiguration(enabled, onLoaded, onError, onDisabled, rangeExtension),
          _stateChangedTriggerState(onStateChanged) {}

    // These four setters store any value unchecked, including NaN or a height of zero. The range
    // and finiteness checks live in the tracker's own setDeviceHeightAboveGround and
    // setTrackingPlaneOrientation, and the tracker's constructor does not go through them.
    void setTESSELEnabled(bool enabled) override { _tesselEnabled = enabled; }
    void setDeviceHeightAboveGround(float height) override { _deviceHeightAboveGround = height; }
    void setTrackingPlaneOrientation(float angle) override { _trackingPlaneOrientation = angle; }
    void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode mode) override { _trackerEfficiencyMode = mode; }
    // Plane detection is turned on even when `configure` is empty, and then the plane
    // configuration keeps its defaults. Each call runs the callback again on the same kept
    // configuration, so the changes of several calls add up.
    void enablePlaneDetection(std::function<void(ovrix::sdk::PlaneDetectionConfiguration&)> configure) override;
    // A later call replaces the kept resource, and a null resource clears it.
    void preloadExistingInstantTarget(
        std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
        std::function<void(ovrix::sdk::InstantTargetRestorationConfiguration&)> configure) override;

    bool isTESSELEnabled() const { return _tesselEnabled; }
    OnStateChangedTriggerState getStateChangedTriggerState() const { return _stateChangedTriggerState; }
    float getDeviceHeightAboveGround() const { return _deviceHeightAboveGround; }
    float getTrackingPlaneOrientation() const { return _trackingPlaneOrientation; }
    ovrix::sdk::TrackerEfficiencyMode getTrackerEfficiencyMode() const { return _trackerEfficiencyMode; }
    bool isPlaneDetectionEnabled() const { return _planeDetectionEnabled; }
    const PlaneDetectionConfigurationInternal& getPlaneDetectionConfigurationInternal() const {
        return _planeDetectionConfiguration;
    }
    const std::shared_ptr<ovrix::sdk::TargetCollectionResource>& getExistingInstantTargetResource() const {
        return _existingInstantTargetResource;
    }

private:
    bool _tesselEnabled = false;
    OnStateChangedTriggerState _stateChangedTriggerState;
    // One metre unless set, which lies inside the 0.01 to 1000 metres that the tracker's own
    // setter accepts.
    float _deviceHeightAboveGround = 1.0f;
    float _trackingPlaneOrientation = 0.0f;
    ovrix::sdk::TrackerEfficiencyMode _trackerEfficiencyMode = ovrix::sdk::TrackerEfficiencyMode::HighAccuracy;
    bool _planeDetectionEnabled = false;
    // Changed only through enablePlaneDetection's callback, and read by the tracker only when
    // _planeDetectionEnabled is set.
    PlaneDetectionConfigurationInternal _planeDetectionConfiguration;
    // Null until preloadExistingInstantTarget is called; the tracker takes it as the resource to
    // restore once a tracking module serves it.
    std::shared_ptr<ovrix::sdk::TargetCollectionResource> _existingInstantTargetResource;
};

}  // namespace ovrix::universal_sdk
