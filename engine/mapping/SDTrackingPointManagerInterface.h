#pragma once

#include <TooN/se3.h>

#include <memory>

namespace keldra {

class MapPoint;
class SDTrackingPoint;

// What the keyframe mappers need of the SLAM tracker's tracking-point manager, which lives in a
// higher folder. Both calls take the manager's own mutex; a mapper may hold a null pointer,
// which means "no tracking points".
class SDTrackingPointManagerInterface {
public:
    virtual ~SDTrackingPointManagerInterface() = default;

    // Stores the camera pose (under the manager's lock) and rebuilds the local tracking points
    // when the set of keyframes closest to it changed.
    virtual void updateLocalTrackingPoints(const TooN::SE3<float>& cameraPose) = 0;
    // The manager's tracking point of a map point, empty when it has none; never inserts one.
    virtual std::shared_ptr<SDTrackingPoint> getTrackingPointForMapPoint(const MapPoint& point) = 0;
};

}  // namespace keldra
