#pragma once

#include "common/core/Rectangle.h"
#include "common/core/Size.h"
#include "common/core/Unit.h"
#include "sdk/tracking/state/CommonProperties.h"
#include "sdk/tracking/state/TargetProperties.h"

#include <cstdint>

namespace ovrix::universal_sdk {

// One image target of a processed frame: its pose, its identity and what the image tracker
// reports of its size and shape.
class ImageTargetState : public CommonProperties, public TargetProperties {
public:
    ImageTargetState() = default;
    // `area` is the target's bounding box in camera-frame pixels (a default one when unknown).
    ImageTargetState(std::int64_t datasetId, const keldra::TargetState& state, const ovrix::sdk::Rectangle<int>& area);

    // Refills the record as the constructor does, keeping the name's capacity.
    void set(std::int64_t datasetId, const keldra::TargetState& state, const ovrix::sdk::Rectangle<int>& area);

    std::int32_t uniqueId = 0;             // the engine's target (tracker) number
    ovrix::sdk::Size<int> targetSize;      // of the target image, in pixels
    ovrix::sdk::Unit<int>::Millimeter physicalTargetHeight;
    ovrix::sdk::Rectangle<int> targetAreaInCameraFrame;
    std::int32_t imageTargetType = 0;      // 1 a cylinder, 0 a plane
    // Of a cylinder target: the target width times the circumference factors, whole
    // millimetres; 0 when that product is not a finite int.
    ovrix::sdk::Unit<int>::Millimeter circumferenceBase;
    ovrix::sdk::Unit<int>::Millimeter circumferenceTop;
};

}  // namespace ovrix::universal_sdk
