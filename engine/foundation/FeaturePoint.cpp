#include "engine/foundation/FeaturePoint.h"

namespace keldra {

FeaturePoint::FeaturePoint(int length)
    : descriptorLength(length), descriptor(static_cast<std::size_t>(length > 0 ? length : 0), 0) {}

FeaturePoint::FeaturePoint(int length, const InterestPoint& point) : FeaturePoint(length) {
    coordsPixel = point.coordsPixel;
    level = point.level;
    size = point.size;
    angle = point.angle;
    response = point.response;
    classId = point.classId;
}

}  // namespace keldra
