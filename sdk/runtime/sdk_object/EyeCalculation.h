#pragma once

#include <array>
#include <memory>

namespace keldra {
struct CalibrationData;
}

namespace ovrix::universal_sdk {

// What the calibration manager needs of the engine's eye calibration: from the two recorded
// steps of one eye, that eye's pose and projection, each as 16 floats column by column. The
// display's field of view is in degrees, its width and height in pixels; a target size below
// 1 lets the engine use its default. False, with both outputs untouched, when the settings or
// the records cannot give a calibration.
class EyeCalculation {
public:
    virtual ~EyeCalculation() = default;

    virtual bool calculateEye(float fieldOfView, int width, int height, int targetSize,
                              const std::unique_ptr<keldra::CalibrationData>& first,
                              const std::unique_ptr<keldra::CalibrationData>& second,
                              std::array<float, 16>& eyePose, std::array<float, 16>& projection) = 0;
};

}  // namespace ovrix::universal_sdk
