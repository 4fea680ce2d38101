#include "engine/geometry/CalibrationCalculcator.h"

#include "engine/geometry/CalibrationCalculcatorInternal.h"
#include "engine/geometry/CalibrationData.h"

namespace keldra {

CalibrationCalculcator::CalibrationCalculcator(float fieldOfView, int width, int height, int targetSize)
    : _fieldOfView(fieldOfView), _width(width), _height(height), _targetSize(targetSize) {}

CalibrationCalculcator::~CalibrationCalculcator() = default;

bool CalibrationCalculcator::calculateEye(const std::unique_ptr<CalibrationData>& first,
                                          const std::unique_ptr<CalibrationData>& second,
                                          std::array<float, 16>& eyePose, std::array<float, 16>& projection) const {
    CalibrationCalculcatorInternal worker(_fieldOfView, _width, _height, _targetSize);
    return worker.calculateEye(first, second, eyePose, projection);
}

}  // namespace keldra
