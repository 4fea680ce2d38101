#pragma once

#include "sdk/tracking/trackers/ExtendedTargetsParameter.h"

#include <atomic>

namespace ovrix::universal_sdk {

// An image tracker's parameters: its extended targets, and how far two tracked targets'
// distance (whole millimetres), rotation (degrees) or translation must move before their change
// handlers hear of it again. The app sets the thresholds on its thread while the update thread
// compares with them, so they are atomic; a change applies from the next comparison.
class ImageTrackerInternalParameter : public ExtendedTargetsParameter {
public:
    void setOnDistanceChangedThreshold(unsigned int millimetres) { _onDistanceChangedThreshold.store(millimetres); }
    unsigned int getOnDistanceChangedThreshold() const { return _onDistanceChangedThreshold.load(); }
    void setOnTranslationChangedThreshold(float threshold) { _onTranslationChangedThreshold.store(threshold); }
    float getOnTranslationChangedThreshold() const { return _onTranslationChangedThreshold.load(); }
    void setOnRotationChangedThreshold(float degrees) { _onRotationChangedThreshold.store(degrees); }
    float getOnRotationChangedThreshold() const { return _onRotationChangedThreshold.load(); }

private:
    std::atomic<unsigned int> _onDistanceChangedThreshold{1};
    std::atomic<float> _onTranslationChangedThreshold{0.01f};
    std::atomic<float> _onRotationChangedThreshold{1.0f};
};

}  // namespace ovrix::universal_sdk
