#pragma once

#include "common/core/Unit.h"
#include "sdk/tracking/ImageRecognitionRangeExtension.h"
#include "sdk/tracking/TrackerEfficiencyMode.h"

#include <set>
#include <string>
#include <unordered_map>

namespace ovrix::sdk {

// What the app sets on an image tracker before it is created: the tracker manager hands it to
// the app's configuration callback once, and the tracker copies the values when it is made.
class ImageTrackerConfiguration {
public:
    virtual ~ImageTrackerConfiguration() = default;

    // How many targets the engine tracks at the same time (1 unless set).
    virtual void setMaximumNumberOfConcurrentlyTrackableTargets(int maximum) = 0;
    // The targets to keep tracking in a map of their surroundings once they leave the image.
    virtual void setExtendedTargets(const std::set<std::string>& targets) = 0;
    // Physical heights by target name; they take the place of the heights the collection holds.
    virtual void setPhysicalTargetImageHeights(
        const std::unordered_map<std::string, Unit<int>::Millimeter>& heights) = 0;
    virtual void setTrackerEfficiencyMode(TrackerEfficiencyMode mode) = 0;
    virtual void setImageRecognitionRangeExtension(ImageRecognitionRangeExtension extension) = 0;
    // How far two tracked targets' distance (millimetres), rotation (degrees) or translation
    // must move before their change handlers hear of it again: 10, 1.0 and 0.01 unless set.
    virtual void setDistanceChangedThreshold(unsigned int millimetres) = 0;
    virtual void setRotationChangedThreshold(float degrees) = 0;
    virtual void setTranslationChangedThreshold(float threshold) = 0;
};

}  // namespace ovrix::sdk
