#pragma once

#include <set>
#include <string>

namespace ovrix::sdk {

// An image tracker as the app holds it: recognizes and tracks the image targets of one target
// collection or cloud recognition service and reports them to its observer.
class ImageTracker {
public:
    virtual ~ImageTracker() = default;

    virtual void setEnabled(bool enabled) = 0;
    virtual bool isEnabled() const = 0;
    // The targets to keep tracking in a map of their surroundings once they leave the image.
    virtual void setExtendedTargets(const std::set<std::string>& targets) = 0;
    virtual void stopExtendedTracking() = 0;
    virtual bool isExtendedTrackingActive() = 0;
    // How far two tracked targets' distance (millimetres), rotation (degrees) or translation
    // must move before their change handlers hear of it again.
    virtual void setDistanceChangedThreshold(unsigned int millimetres) = 0;
    virtual void setRotationChangedThreshold(float degrees) = 0;
    virtual void setTranslationChangedThreshold(float threshold) = 0;
};

}  // namespace ovrix::sdk
