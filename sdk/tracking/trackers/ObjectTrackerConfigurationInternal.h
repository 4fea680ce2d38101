#pragma once

#include "sdk/tracking/ImageRecognitionRangeExtension.h"
#include "sdk/tracking/ObjectTrackerConfiguration.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"
#include "sdk/tracking/TrackerOptions.h"
#include "sdk/tracking/state/BaseTrackerConfiguration.h"

#include <set>
#include <string>

namespace ovrix::universal_sdk {

// An object tracker's configuration: the base part the tracker manager fixes (whether the
// tracker starts enabled, the three report switches, the recognition range the base tracker
// uses) and what the app sets: no extended targets, high accuracy and one object at a time
// unless set.
//
// Filled on the creating thread before the tracker is made; no lock.
class ObjectTrackerConfigurationInternal : public ovrix::sdk::ObjectTrackerConfiguration,
                                           public BaseTrackerConfiguration {
public:
    ObjectTrackerConfigurationInternal(ovrix::sdk::Enabled enabled, ovrix::sdk::OnLoadedTriggerState onLoaded,
                                       ovrix::sdk::OnErrorTriggerState onError,
                                       ovrix::sdk::OnDisabledTriggerState onDisabled,
                                       ovrix::sdk::ImageRecognitionRangeExtension rangeExtension)
        : BaseTrackerConfiguration(enabled, onLoaded, onError, onDisabled, rangeExtension) {}

    void setExtendedTargets(const std::set<std::string>& targets) override { _extendedTargets = targets; }
    void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode mode) override { _trackerEfficiencyMode = mode; }
    void setMaximumNumberOfConcurrentlyTrackableTargets(int maximum) override {
        _maximumNumberOfConcurrentlyTrackableTargets = maximum;
    }

    const std::set<std::string>& getExtendedTargets() const { return _extendedTargets; }
    ovrix::sdk::TrackerEfficiencyMode getTrackerEfficiencyMode() const { return _trackerEfficiencyMode; }
    int getMaximumNumberOfConcurrentlyTrackableTargets() const { return _maximumNumberOfConcurrentlyTrackableTargets; }

private:
    std::set<std::string> _extendedTargets;
    ovrix::sdk::TrackerEfficiencyMode _trackerEfficiencyMode = ovrix::sdk::TrackerEfficiencyMode::HighAccuracy;
    int _maximumNumberOfConcurrentlyTrackableTargets = 1;
};

}  // namespace ovrix::universal_sdk
