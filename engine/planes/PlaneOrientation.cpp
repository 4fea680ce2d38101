/*
 * Classifies a plane normal against an optional gravity direction, and turns a plane's in-plane
 * axes to follow its normal after the normal has changed. planeType compares one dot product
 * against the cosines of 20 and 70 degrees. adjustPlaneAxesToNormal builds a TooN rotation that
 * takes axesNormal onto the normal and applies it, in double precision, to all three frame
 * vectors.
 */
#include "engine/planes/PlaneOrientation.h"

#include "engine/planes/PlaneType.h"
#include "engine/planes/VectorMath.h"

#include <Eigen/Geometry>

#include <TooN/TooN.h>
#include <TooN/so3.h>

#include <cmath>

namespace recon {

namespace {

TooN::Vector<3> toToon(const Eigen::Vector3f& v) {
    return TooN::makeVector(static_cast<double>(v.x()), static_cast<double>(v.y()), static_cast<double>(v.z()));
}

// The rotated vector narrowed to single precision, then made unit length.
Eigen::Vector3f rotatedUnit(const TooN::SO3<double>& rotation, const Eigen::Vector3f& v) {
    const TooN::Vector<3> r = rotation * toToon(v);
    const Eigen::Vector3f narrowed(static_cast<float>(r[0]), static_cast<float>(r[1]), static_cast<float>(r[2]));
    return unitVector(narrowed);
}

}  // namespace

std::uint8_t planeType(const Eigen::Vector3f& normal, const std::optional<std::array<float, 3>>& gravity) {
    static const float kCosHorizontal = 0.9396926f;  // cos 20 degrees
    static const float kCosVertical = 0.34202015f;   // cos 70 degrees
    if (!gravity) {
        return keldra::PlaneTypeNone;
    }
    // The thresholds read as angles only when normal and gravity are both unit length; a
    // not-a-number c fails both tests and falls through to PlaneTypeOther.
    const float c = dot3(normal, toVector(*gravity));
    if (std::fabs(c) >= kCosHorizontal) {
        return c > 0.0f ? keldra::PlaneTypeHorizontalDown : keldra::PlaneTypeHorizontalUp;
    }
    if (std::fabs(c) <= kCosVertical) {
        return keldra::PlaneTypeVertical;
    }
    return keldra::PlaneTypeOther;
}

void adjustPlaneAxesToNormal(PlaneProps& plane) {
    const Eigen::Vector3f axis = plane.axesNormal.cross(plane.normal);
    if (std::sqrt(dot3(axis, axis)) < 2.3841858e-7f) {
        return;
    }
    // Flipping first keeps the rotation under 90 degrees: with axesNormal (0,0,1), the normal
    // (0,0.1,-0.99) becomes (0,-0.1,0.99) before the rotation is built.
    if (dot3(plane.axesNormal, plane.normal) < 0.0f) {
        plane.normal = -plane.normal;
    }
    const TooN::SO3<double> rotation(toToon(plane.axesNormal), toToon(plane.normal));
    plane.xAxis = rotatedUnit(rotation, plane.xAxis);
    plane.yAxis = rotatedUnit(rotation, plane.yAxis);
    plane.axesNormal = rotatedUnit(rotation, plane.axesNormal);
}

}  // namespace recon
