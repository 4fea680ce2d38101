/*
 * Copies the stored settings into an SDK image tracker configuration, converting the app's types
 * on the way. The array of names becomes a string set, and the dictionary becomes a
 * name-to-millimetre map. The efficiency mode goes through OXTypeConverter, and the range
 * extension is clamped before its cast. useExtendedRangeRecognition is not applied.
 */
#include "api/tracking/OXImageTrackerConfiguration.h"

#include "api/tracking/NSArray_CppSetConversion.h"
#include "api/tracking/OXTypeConverter.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/compat/foundation/NSNumber.h"
#include "sdk/tracking/ImageTrackerConfiguration.h"

#include <set>

void OXImageTrackerConfiguration::applyToUnderlyingImageTrackerConfiguration(
    ovrix::sdk::ImageTrackerConfiguration& configuration) const {
    configuration.setMaximumNumberOfConcurrentlyTrackableTargets(_maximumNumberOfConcurrentlyTrackableTargets);
    configuration.setExtendedTargets(_extendedTargets ? NSArray_CppSetConversion::toCppStringSet(*_extendedTargets)
                                                      : std::set<std::string>());
    configuration.setPhysicalTargetImageHeights(convertPhysicalTargetImageHeights());
    configuration.setTrackerEfficiencyMode(OXTypeConverter::convertTrackerEfficiencyMode(_trackerEfficiencyMode));
    configuration.setImageRecognitionRangeExtension(
        static_cast<ovrix::sdk::ImageRecognitionRangeExtension>(convertImageRecognitionRangeExtension()));
    configuration.setDistanceChangedThreshold(_distanceChangedThreshold);
}

std::unordered_map<std::string, ovrix::sdk::Unit<int>::Millimeter>
OXImageTrackerConfiguration::convertPhysicalTargetImageHeights() const {
    std::unordered_map<std::string, ovrix::sdk::Unit<int>::Millimeter> heights;
    if (!_physicalTargetImageHeights) {
        return heights;
    }
    bool skipped = false;
    for (const auto& [name, value] : *_physicalTargetImageHeights) {
        // The pointer form of any_cast returns null instead of throwing when the value is not an
        // NSNumber.
        if (const auto* height = std::any_cast<NSNumber>(&value)) {
            heights.emplace(name, ovrix::sdk::Unit<int>::Millimeter(height->intValue()));
        } else {
            skipped = true;
        }
    }
    // Logs one warning per call, however many entries were skipped.
    if (skipped) {
        NSLog("Physical target image heights: an entry whose value is not a number was skipped.");
    }
    return heights;
}

unsigned int OXImageTrackerConfiguration::convertImageRecognitionRangeExtension() const {
    // Values 0 to 2 pass through unchanged, and any larger value becomes 2; for example, 7 gives
    // 2.
    return _imageRecognitionRangeExtension < 3 ? static_cast<unsigned int>(_imageRecognitionRangeExtension) : 2;
}
