/*
 * Fills one image target record from the engine's target state. The pose and identity parts come
 * from the two base classes, and the rest comes from the target's properties. A cylinder's
 * circumferences are kept to the int range or set to 0.
 */
#include "sdk/tracking/state/ImageTargetState.h"

#include "engine/image_tracking/TargetState.h"

#include <cmath>

namespace ovrix::universal_sdk {

using ovrix::sdk::Unit;

namespace {

// The engine's target type for a cylinder; every other type value is reported as a plane (0).
constexpr std::int32_t kCylinderTarget = 1;

// The factors come from collection files: a product that is not finite or lies past the int
// range would make the conversion undefined, so it gives 0 instead.
Unit<int>::Millimeter circumference(std::int32_t width, double factor) {
    const double product = static_cast<double>(width) * factor;
    // Both bounds are exclusive because the cast truncates toward zero: -2147483648.9 still fits,
    // but -2147483649.0 does not. For example, width 1000 times factor 3e6 gives 3e9, so the
    // result is 0.
    if (!std::isfinite(product) || product <= -2147483649.0 || product >= 2147483648.0) {
        return Unit<int>::Millimeter(0);
    }
    return Unit<int>::Millimeter(static_cast<int>(product));
}

}  // namespace

ImageTargetState::ImageTargetState(std::int64_t datasetId, const keldra::TargetState& state,
                                   const ovrix::sdk::Rectangle<int>& area) {
    set(datasetId, state, area);
}

void ImageTargetState::set(std::int64_t datasetId, const keldra::TargetState& state,
                           const ovrix::sdk::Rectangle<int>& area) {
    CommonProperties::set(state);
    TargetProperties::set(datasetId, state);
    const keldra::TargetProperties& properties = state.targetProperties;
    uniqueId = state.trackerNumber;
    targetSize = {properties.width, properties.height};
    physicalTargetHeight = Unit<int>::Millimeter(properties.physicalHeight);
    targetAreaInCameraFrame = area;
    imageTargetType = properties.targetType == kCylinderTarget ? 1 : 0;
    circumferenceBase = circumference(properties.width, properties.baseCircumference);
    circumferenceTop = circumference(properties.width, properties.topCircumference);
}

}  // namespace ovrix::universal_sdk
