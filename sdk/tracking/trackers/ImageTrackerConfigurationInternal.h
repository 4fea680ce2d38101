/*
 * Holds an image tracker's settings until the tracker is built. The constructor fixes the base
 * part and whether the tracker only recognizes, the app's setters overwrite single fields, and the
 * tracker's constructor copies them out through the getters. Each app setting starts at the
 * default given where its field is declared, so a field the app never sets reads as that default.
 */
#pragma once

#include "common/core/Unit.h"
#include "sdk/tracking/ImageRecognitionRangeExtension.h"
#include "sdk/tracking/ImageTrackerConfiguration.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"
#include "sdk/tracking/TrackerOptions.h"
#include "sdk/tracking/state/BaseTrackerConfiguration.h"

#include <set>
#include <string>
#include <unordered_map>

namespace ovrix::universal_sdk {

// An image tracker's configuration: the base part the tracker manager fixes (whether the
// tracker starts enabled, the three report switches, the recognition range the base tracker
// uses) and what the app sets. The app's own range extension is kept apart from the base part's.
//
// Filled on the creating thread before the tracker is made; no lock.
class ImageTrackerConfigurationInternal : public ovrix::sdk::ImageTrackerConfiguration, public BaseTrackerConfiguration {
public:
    using PhysicalHeights = std::unordered_map<std::string, ovrix::sdk::Unit<int>::Millimeter>;

    // The range extension passed here goes only to the base part; the app-facing one starts at its
    // own default and changes only through setImageRecognitionRangeExtension.
    ImageTrackerConfigurationInternal(ovrix::sdk::Enabled enabled, ovrix::sdk::OnLoadedTriggerState onLoaded,
                                      ovrix::sdk::OnErrorTriggerState onError,
                                      ovrix::sdk::OnDisabledTriggerState onDisabled,
                                      ovrix::sdk::ImageRecognitionRangeExtension rangeExtension,
                                      bool performRecognitionOnly)
        : BaseTrackerConfiguration(enabled, onLoaded, onError, onDisabled, rangeExtension),
          _performsRecognitionOnly(performRecognitionOnly) {}

    void setMaximumNumberOfConcurrentlyTrackableTargets(int maximum) override {
        _maximumNumberOfConcurrentlyTrackableTargets = maximum;
    }
    // Replaces the whole set with a copy of `targets`; earlier calls do not accumulate.
    void setExtendedTargets(const std::set<std::string>& targets) override { _extendedTargets = targets; }
    // Replaces the whole map; a target name absent from it has no configured height.
    void setPhysicalTargetImageHeights(const PhysicalHeights& heights) override {
        _physicalTargetImageHeights = heights;
    }
    void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode mode) override { _trackerEfficiencyMode = mode; }
    void setImageRecognitionRangeExtension(ovrix::sdk::ImageRecognitionRangeExtension extension) override {
        _imageRecognitionRangeExtension = extension;
    }
    // Units follow the parameter names; the tracker hands these three thresholds to its parameters
    // when it is built.
    void setDistanceChangedThreshold(unsigned int millimetres) override { _distanceChangedThreshold = millimetres; }
    void setRotationChangedThreshold(float degrees) override { _rotationChangedThreshold = degrees; }
    void setTranslationChangedThreshold(float threshold) override { _translationChangedThreshold = threshold; }

    int getMaximumNumberOfConcurrentlyTrackableTargets() const { return _maximumNumberOfConcurrentlyTrackableTargets; }
    const std::set<std::string>& getExtendedTargets() const { return _extendedTargets; }
    const PhysicalHeights& getPhysicalTargetImageHeights() const { return _physicalTargetImageHeights; }
    ovrix::sdk::TrackerEfficiencyMode getTrackerEfficiencyMode() const { return _trackerEfficiencyMode; }
    ovrix::sdk::ImageRecognitionRangeExtension getImageRecognitionRangeExtension() const {
        return _imageRecognitionRangeExtension;
    }
    unsigned int getDistanceChangedThreshold() const { return _distanceChangedThreshold; }
    float getRotationChangedThreshold() const { return _rotationChangedThreshold; }
    float getTranslationChangedThreshold() const { return _translationChangedThreshold; }
    // Set only at construction; the tracker's default configuration passes false.
    bool getPerformsRecognitionOnly() const { return _performsRecognitionOnly; }

private:
    // Fixed by the constructor; there is no setter.
    bool _performsRecognitionOnly;
    // Defaults when the app calls no setter: high-accuracy mode, range extension on, one
    // concurrently trackable target, 10 mm, 1 degree and 0.01.
    ovrix::sdk::TrackerEfficiencyMode _trackerEfficiencyMode = ovrix::sdk::TrackerEfficiencyMode::HighAccuracy;
    std::set<std::string> _extendedTargets;
    ovrix::sdk::ImageRecognitionRangeExtension _imageRecognitionRangeExtension =
        ovrix::sdk::ImageRecognitionRangeExtension::On;
    PhysicalHeights _physicalTargetImageHeights;
    int _maximumNumberOfConcurrentlyTrackableTargets = 1;
    unsigned int _distanceChangedThreshold = 10;
    float _rotationChangedThreshold = 1.0f;
    float _translationChangedThreshold = 0.01f;
};

}  // namespace ovrix::universal_sdk
