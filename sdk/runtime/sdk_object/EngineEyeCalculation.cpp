#include "sdk/runtime/sdk_object/EngineEyeCalculation.h"

#include "engine/geometry/CalibrationCalculcator.h"

namespace ovrix::universal_sdk {

bool EngineEyeCalculation::calculateEye(float fieldOfView, int width, int height, int targetSize,
                                        const std::unique_ptr<keldra::CalibrationData>& first,
                                        const std::unique_ptr<keldra::CalibrationData>& second,
                                        std::array<float, 16>& eyePose, std::array<float, 16>& projection) {
    const keldra::CalibrationCalculcator calculator(fieldOfView, width, height, targetSize);
    return calculator.calculateEye(first, second, eyePose, projection);
}

}  // namespace ovrix::universal_sdk
