#pragma once

// What the app sets on an image tracker before it is made; the tracker manager hands a new one
// (with the defaults below) to the app's configuration block, and copies it into the SDK's
// configuration while it makes the tracker. Changes made after that reach nothing. A plain
// value object: one thread at a time.

#include "common/core/Unit.h"
#include "platform/compat/foundation/NSArray.h"
#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <optional>
#include <utility>
#include <string>
#include <unordered_map>

namespace ovrix::sdk {
class ImageTrackerConfiguration;
}

class OXImageTrackerConfiguration : public virtual NSObject {
public:
    OXImageTrackerConfiguration() = default;

    // 1.
    int maximumNumberOfConcurrentlyTrackableTargets() const { return _maximumNumberOfConcurrentlyTrackableTargets; }
    void setMaximumNumberOfConcurrentlyTrackableTargets(int maximum) { _maximumNumberOfConcurrentlyTrackableTargets = maximum; }
    // Names of the targets to keep tracking in a map of their surroundings: an empty array;
    // elements that are not strings are skipped, nil is none.
    const std::optional<NSArray>& extendedTargets() const { return _extendedTargets; }
    void setExtendedTargets(std::optional<NSArray> extendedTargets) { _extendedTargets = std::move(extendedTargets); }
    // Target name -> physical height in millimetres (a number), in place of the collection's
    // heights: nil. An entry whose value is not a number is skipped with a warning.
    const std::optional<NSDictionary>& physicalTargetImageHeights() const { return _physicalTargetImageHeights; }
    void setPhysicalTargetImageHeights(std::optional<NSDictionary> heights) { _physicalTargetImageHeights = std::move(heights); }
    // 0 high accuracy (the default), 1 energy saving.
    NSUInteger trackerEfficiencyMode() const { return _trackerEfficiencyMode; }
    void setTrackerEfficiencyMode(NSUInteger mode) { _trackerEfficiencyMode = mode; }
    // 0 automatic, 1 off, 2 on (the default); a larger value counts as 2.
    NSUInteger imageRecognitionRangeExtension() const { return _imageRecognitionRangeExtension; }
    void setImageRecognitionRangeExtension(NSUInteger extension) { _imageRecognitionRangeExtension = extension; }
    // Millimetres: 10.
    unsigned int distanceChangedThreshold() const { return _distanceChangedThreshold; }
    void setDistanceChangedThreshold(unsigned int millimetres) { _distanceChangedThreshold = millimetres; }
    // NO. Kept for the app's code; the range extension above decides.
    bool useExtendedRangeRecognition() const { return _useExtendedRangeRecognition; }
    void setUseExtendedRangeRecognition(bool use) { _useExtendedRangeRecognition = use; }

    // The SDK's side (category CPPConversion). Sets, in this order: the maximum number of
    // targets, the extended targets, the physical heights, the efficiency mode, the range
    // extension and the distance threshold.
    void applyToUnderlyingImageTrackerConfiguration(ovrix::sdk::ImageTrackerConfiguration& configuration) const;
    // The heights by name; empty for nil.
    std::unordered_map<std::string, ovrix::sdk::Unit<int>::Millimeter> convertPhysicalTargetImageHeights() const;
    unsigned int convertImageRecognitionRangeExtension() const;

private:
    int _maximumNumberOfConcurrentlyTrackableTargets = 1;
    std::optional<NSArray> _extendedTargets = NSArray();
    std::optional<NSDictionary> _physicalTargetImageHeights;
    NSUInteger _trackerEfficiencyMode = 0;
    NSUInteger _imageRecognitionRangeExtension = 2;
    unsigned int _distanceChangedThreshold = 10;
    bool _useExtendedRangeRecognition = false;
};
