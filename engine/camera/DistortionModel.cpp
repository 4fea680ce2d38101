#include "engine/camera/DistortionModel.h"

namespace keldra {

DistortionModel::~DistortionModel() = default;

TooN::Matrix<2, 2, float> DistortionModel::getCameraDerivs() const {
    return cameraDerivs;
}

}  // namespace keldra
