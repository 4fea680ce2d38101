#pragma once

#include "engine/map/ReturnStatus.h"
#include "engine/planes/PlaneDetection.h"
#include "engine/planes/PlaneType.h"

#include <Eigen/Core>

#include <optional>

namespace ovrix::sdk {
class ManagedCameraFrame;
}

namespace keldra {

class CachedMapInfo;
class InternalStats;
struct MeasuredPointCloud;
struct State;
struct TargetState;

// Plane reconstruction as the engine service, its tracker manager and the engine commands use
// it: poses and map snapshots go in, planes come out into each frame's state, and hit tests
// answer where a camera-frame point meets the scene. The service owns one for its whole life.
//
// Threads: the tracker manager and the service call it on the update thread (the frame hand-over
// on the camera thread), the mappers' map-information callbacks on their worker threads; an
// implementation guards what they share.
class ReconstructionInterface {
public:
    virtual ~ReconstructionInterface() = default;

    // A tracker's target state: the tracked pose that the next detection and hit tests use.
    virtual void update(const TargetState& targetState) = 0;
    // The scene point under normalised camera-frame coordinates (x, y), on a plane or a map
    // point of `points`; false for none.
    virtual bool getSceneHitPoint(float x, float y, const MeasuredPointCloud& points, Eigen::Vector3f& point) = 0;
    // The point, and where the depth allows it the surface normal, that the depth image shows at
    // (x, y); false when the frame has no depth and pose or the depth there is not valid.
    virtual bool getDepthMapHitPoint(float x, float y, Eigen::Vector3f& point,
                                     std::optional<Eigen::Vector3f>& normal) = 0;
    // Writes the plane statistics of the last detection into the point-cloud evolution entry
    // `entry` (negative: the newest); nothing when there is no such entry.
    virtual void updateInternalStats(InternalStats& stats, int entry) = 0;
    // A mapper's snapshot of its map; may start a detection in the background.
    virtual void updateMapInfo(CachedMapInfo& info) = 0;
    // Fills the state's plane list with the current planes.
    virtual void updateState(State& state) = 0;
    virtual ReturnStatus setPlaneDetectionMode(PlaneDetection::Mode mode) = 0;
    virtual void setPlaneFilter(PlaneType filter) = 0;
    virtual PlaneDetection::Mode getPlaneDetectionMode() const = 0;
    virtual PlaneType getPlaneFilter() const = 0;
    // The direction of gravity in world coordinates, for the next detection.
    virtual void setGravity(const Eigen::Vector3f& gravity) = 0;
    // Forgets the detected planes.
    virtual void reset() = 0;
    // Chooses the configuration for frames that carry an external pose, or for those that do not.
    virtual void setEppConfiguration(bool externalPose) = 0;
    // The newest camera frame of a delivery.
    virtual void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) = 0;
    // Whether the newest frame carries depth and a device pose.
    virtual bool hasDepthAndPose() = 0;
};

}  // namespace keldra
