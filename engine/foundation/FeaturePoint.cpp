/*
 * Builds feature points as a zero-filled descriptor of the given byte length, plus the position
 * fields copied from an interest point. A negative length gives an empty descriptor while
 * descriptorLength keeps the value given.
 */
#include "engine/foundation/FeaturePoint.h"

namespace keldra {

FeaturePoint::FeaturePoint(int length)
    : descriptorLength(length), descriptor(static_cast<std::size_t>(length > 0 ? length : 0), 0) {}

FeaturePoint::FeaturePoint(int length, const InterestPoint& point) : FeaturePoint(length) {
    takePosition(point);
}

void FeaturePoint::assign(int length, const InterestPoint& point) {
    // Resetting the base first returns the fields takePosition does not copy to their defaults:
    // the normalised position and the further responses.
    static_cast<InterestPoint&>(*this) = InterestPoint();
    descriptorLength = length;
    // vector::assign reuses the existing storage when it is large enough.
    descriptor.assign(static_cast<std::size_t>(length > 0 ? length : 0), 0);
    isExcluded = false;
    takePosition(point);
}

void FeaturePoint::takePosition(const InterestPoint& point) {
    coordsPixel = point.coordsPixel;
    level = point.level;
    size = point.size;
    angle = point.angle;
    response = point.response;
    classId = point.classId;
}

}  // namespace keldra
