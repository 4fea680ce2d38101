#pragma once

#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

namespace keldra {

// One sample on a 3-D edge of an object's edge model: a tracking point that also knows the
// direction of the model line through it and a quality score. Projected for a pose, it yields
// besides its pixel the unit normal of the projected line, along which the gradient matching
// searches for the image edge and which the edge terms of the pose optimiser use.
//
// Shared by shared pointer between the edge model's line model, its selection, the tracker's
// edge list and the edge terms; like every tracking point it is never copied and takes no lock.
//
// Record: the 32 members of the tracking point's record, then "worldLineDirection" (an array of
// three floats) and "score" (a float). Reading takes the base's members first, then each of the
// two that is present (removing it); an absent one keeps its value.
class EdgeTrackingPoint : public TrackingPoint {
public:
    // The second point of the line in camera coordinates, and which one it is.
    struct LinePoint {
        TooN::Vector<3, float> inCamera;
        // +1 for worldPos + worldLineDirection, -1 for worldPos - worldLineDirection.
        float side;
    };

    // The base's initial state; every own field zero.
    EdgeTrackingPoint();
    ~EdgeTrackingPoint() override;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // TrackingPoint::projectPoint, then the projected line: `projectedLength` is the distance in
    // pixels between the point's pixel and the pixel of its second point (linePoint), and
    // `projectedNormal` the unit normal (d.y, -d.x) / |d| of d, the line's image direction
    // towards worldPos + worldLineDirection. The point stays visible only when that length is
    // above 0.001 pixels: a line seen end-on cannot be matched. Returns the base's result: false
    // (own fields untouched) when the point itself is not visible, true otherwise, also when
    // the line leaves it invisible.
    bool projectPoint(const TooN::SE3<float>& pose, const CameraModel_<float>& camera) override;

    // The point that fixes the line's image beside worldPos: worldPos + worldLineDirection, or,
    // when that lies on or behind the camera plane or is not finite, worldPos -
    // worldLineDirection. Under a pinhole camera both lie on the line's image, but a point
    // behind the camera would project through the lens where no ray reaches; the other one has
    // depth 2 z - z2, positive whenever the point's own depth z is (z2 <= 0).
    LinePoint linePoint(const TooN::SE3<float>& pose) const;

    TooN::Vector<3, float> worldLineDirection;  // model coordinates; not necessarily of unit length
    float score = 0.0f;                         // higher is better
    TooN::Vector<2, float> projectedNormal;     // unit normal of the projected line; not stored
    float projectedLength = 0.0f;               // pixels; not stored
    // Unit image gradient (x, y) and gradient magnitude at the matched edge pixel, written by the
    // gradient matching; not stored.
    TooN::Vector<2, float> matchedDirection;
    float matchedMagnitude = 0.0f;
};

}  // namespace keldra
