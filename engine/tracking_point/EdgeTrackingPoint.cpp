/*
 * Projects and stores the tracking point that lies on a model edge. Writing and reading each
 * handle the base's members first and then this type's two members, through one shared key list.
 * projectPoint relies on the base projection and then on linePoint to place the line's image. It
 * sets the length and unit normal of that image, and a near-zero length makes the point invisible.
 */
#include "engine/tracking_point/EdgeTrackingPoint.h"

#include "engine/camera/CameraModel.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/FloatVectorMemberWriter.h"
#include "engine/serialization/GeometryConverters.h"

#include <cmath>

namespace keldra {

namespace {

// One list of keys serves both the writer and the reader, so both directions always use the same
// names in the same order.
template <typename Point, typename Visitor>
void visitOwnMembers(Point& point, const Visitor& visit) {
    visit("worldLineDirection", point.worldLineDirection);
    visit("score", point.score);
}

bool isFinite(const TooN::Vector<3, float>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

EdgeTrackingPoint::EdgeTrackingPoint()
    : worldLineDirection(TooN::Zeros), projectedNormal(TooN::Zeros), matchedDirection(TooN::Zeros) {}

EdgeTrackingPoint::~EdgeTrackingPoint() = default;

void EdgeTrackingPoint::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    TrackingPoint::toCompositeData(composite, cache);
    visitOwnMembers(*this, FloatVectorMemberWriter{composite, cache});
}

void EdgeTrackingPoint::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    TrackingPoint::fromCompositeData(composite, cache);
    visitOwnMembers(*this, FloatOrDoubleMemberReader{composite, cache});
}

// For example, if worldPos + worldLineDirection lands at camera depth 2, it is used with side +1.
// If it lands at depth -1 or NaN, the opposite point is used with side -1.
EdgeTrackingPoint::LinePoint EdgeTrackingPoint::linePoint(const TooN::SE3<float>& pose) const {
    const TooN::Vector<3, float> ahead = pose * (worldPos + worldLineDirection);
    // NaN fails the depth test as well.
    if (ahead[2] > 0.0f && isFinite(ahead)) {
        return {ahead, 1.0f};
    }
    return {pose * (worldPos - worldLineDirection), -1.0f};
}

bool EdgeTrackingPoint::projectPoint(const TooN::SE3<float>& pose, const CameraModel_<float>& camera) {
    if (!TrackingPoint::projectPoint(pose, camera)) {
        return false;
    }
    const LinePoint second = linePoint(pose);
    const TooN::Vector<3, float>& x = second.inCamera;
    TooN::Vector<2, float> pixel;
    // The second point goes through the camera's own projectPt from its normalised coordinates, so
    // it meets the same lens model as the base projection of worldPos.
    camera.projectPt(TooN::makeVector(x[0] / x[2], x[1] / x[2]), pixel);
    // Both pixels lie on the line's image; d points the way worldLineDirection goes.
    const float dx = second.side * (pixel[0] - pixProjected[0]);
    const float dy = second.side * (pixel[1] - pixProjected[1]);
    projectedLength = std::sqrt(dx * dx + dy * dy);
    // NaN (the second point in the camera plane) fails as well.
    isVisible = projectedLength > 0.001f;
    // The normal is written even when the point has just become invisible; with a length near zero
    // or NaN it may then not be finite.
    projectedNormal = TooN::makeVector(dy / projectedLength, -dx / projectedLength);
    return true;
}

}  // namespace keldra
