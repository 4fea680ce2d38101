#pragma once

#include "sdk/runtime/sdk_object/EyeCalculation.h"

namespace ovrix::universal_sdk {

// The engine's eye calibration behind the calibration manager's interface: a fresh calculator
// with the given settings for each eye.
class EngineEyeCalculation : public EyeCalculation {
public:
    bool calculateEye(float fieldOfView, int width, int height, int targetSize,
                      const std::unique_ptr<keldra::CalibrationData>& first,
                      const std::unique_ptr<keldra::CalibrationData>& second, std::array<float, 16>& eyePose,
                      std::array<float, 16>& projection) override;
};

}  // namespace ovrix::universal_sdk
