#include "engine/geometry/PoseConfig.h"

namespace keldra {

PoseConfig::PoseConfig()
    : metadata(-1.0f, ovrix::sdk::Size<int>{0, 0}, ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::Rgb, 1) {}

}  // namespace keldra
