/*
 * Keeps the camera pose, settings and frame that detection runs and hit tests use, and hands the
 * planes of the last run to each frame's state. update turns a tracked target state into the view,
 * projection and inverse matrices, from which the camera position and viewing direction follow.
 * Mode, filter and configuration choice are atomics read without the lock; pose, gravity, planes
 * and the newest frame are read and written under serviceMutex. reset bumps a counter that a run
 * compares at publishing time, so a run overlapping a reset leaves no result.
 */
#include "engine/planes/ReconstructionService.h"

#include "engine/image_tracking/State.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/planes/PoseMatrices.h"

#include <cstddef>
#include <limits>

namespace keldra {

namespace {

// Modes 5 and 7 leave a record's lists as the caller had them.
bool keepsRecordLists(std::int8_t mode) {
    return mode == PlaneDetection::Triangulation || mode == 7;
}

}  // namespace

void ReconstructionService::update(const TargetState& targetState) {
    if (!targetState.isTracked) {
        return;
    }
    // Each pose array is read as a column-major 4x4 matrix.
    Eigen::Matrix4f target = Eigen::Map<const Eigen::Matrix4f>(targetState.poseMatrix.data());
    Eigen::Matrix4f external = Eigen::Map<const Eigen::Matrix4f>(targetState.externalPoseMatrix.data());
    if (!orthonormalisePose(target) || !orthonormalisePose(external)) {
        return;
    }
    // The target pose is applied first, then the frame's external pose.
    const Eigen::Matrix4f view = external * target;
    const Eigen::Matrix4f projection = Eigen::Map<const Eigen::Matrix4f>(targetState.projectionMatrix.data());
    const Eigen::Matrix4f viewProjection = projection * view;
    Eigen::Matrix4f inverseView;
    Eigen::Matrix4f inverseViewProjection;
    // Both inverses are computed before the lock is taken; a singular projection fails here and
    // keeps the previous pose.
    if (!invertByCofactors(viewProjection, inverseViewProjection) || !invertByCofactors(view, inverseView)) {
        return;
    }
    std::lock_guard<std::mutex> lock(serviceMutex);
    modelView = view;
    inverseModelView = inverseView;
    cameraMatrix = projection;
    modelViewProjection = viewProjection;
    inverseModelViewProjection = inverseViewProjection;
    // The inverse view maps camera to world, so its third column is the camera's viewing axis and
    // its fourth the camera's position.
    viewDir = inverseView.block<3, 1>(0, 2);
    cameraPos = inverseView.block<3, 1>(0, 3);
    hasPose = true;
}

void ReconstructionService::updateState(State& state) {
    // The mode is read once, so every record of this hand-over follows the same mode.
    const std::int8_t mode = planeDetectionMode.load();
    std::lock_guard<std::mutex> lock(serviceMutex);
    const std::vector<recon::Plane>& planes = detectionContext.planes;
    // Counting first lets `resize` make one record per plane not removed; with removed flags {0,
    // 1, 0} the state gets 2 records, from planes 0 and 2.
    std::size_t reported = 0;
    for (const recon::Plane& plane : planes) {
        reported += plane.removed == 0 ? 1 : 0;
    }
    // Records kept by `resize` keep their old contents, which is what modes 5 and 7 see in their
    // lists.
    state.planes.resize(reported);
    auto record = state.planes.begin();
    for (const recon::Plane& plane : planes) {
        if (plane.removed != 0) {
            continue;
        }
        Plane& out = *record++;
        // With detection off the record count still follows the planes held, but each record is a
        // default one.
        if (mode == PlaneDetection::Off) {
            out = Plane();
            continue;
        }
        out.id = plane.id;
        out.extraId = plane.extraId;
        out.type = static_cast<std::int8_t>(plane.type);
        out.center = {plane.center.x(), plane.center.y(), plane.center.z()};
        out.xAxis = {plane.xAxis.x(), plane.xAxis.y(), plane.xAxis.z()};
        out.yAxis = {plane.yAxis.x(), plane.yAxis.y(), plane.yAxis.z()};
        out.normal = {plane.normal.x(), plane.normal.y(), plane.normal.z()};
        out.confidence = plane.confidence;
        out.uMin = plane.uMin;
        out.uMax = plane.uMax;
        out.vMin = plane.vMin;
        out.vMax = plane.vMax;
        // Only PlanesWithHulls copies the hulls; other modes outside 5 and 7 empty them.
        if (mode == PlaneDetection::PlanesWithHulls) {
            out.hull3d = plane.convexHull.points3d;
            out.hull2d = plane.convexHull.points2d;
        } else if (!keepsRecordLists(mode)) {
            out.hull3d.clear();
            out.hull2d.clear();
        }
        if (!keepsRecordLists(mode)) {
            for (std::vector<float>& list : out.extraLists) {
                list.clear();
            }
        }
    }
}

ReturnStatus ReconstructionService::setPlaneDetectionMode(PlaneDetection::Mode mode) {
    // The refused mode leaves the previous mode in place.
    if (mode == PlaneDetection::Triangulation) {
        return ReturnStatus::failure(kUnsupportedModeMessage);
    }
    planeDetectionMode.store(mode);
    return ReturnStatus::ok();
}

void ReconstructionService::setPlaneFilter(PlaneType filter) {
    planeFilter.store(filter);
}

PlaneDetection::Mode ReconstructionService::getPlaneDetectionMode() const {
    return static_cast<PlaneDetection::Mode>(planeDetectionMode.load());
}

PlaneType ReconstructionService::getPlaneFilter() const {
    return static_cast<PlaneType>(planeFilter.load());
}

void ReconstructionService::setGravity(const Eigen::Vector3f& direction) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    gravity = direction;
}

void ReconstructionService::reset() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    detectionContext.clear();
    detectionStats = recon::PlaneDetectionStats();
    // A run compares this count at its end with the one taken at its start, and drops its result
    // when they differ.
    ++resets;
}

void ReconstructionService::setEppConfiguration(bool externalPose) {
    externalPoseConfiguration.store(externalPose);
}

void ReconstructionService::newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) {
    // Only depth is read after the delivery; other frames need no copy of their data.
    if (frame.getDepth() != nullptr) {
        // The token is taken before the frame is stored, while the delivery still holds the depth.
        frame.addRequestor();
    }
    std::lock_guard<std::mutex> lock(serviceMutex);
    // Replaces the previous frame; a frame without depth is kept without a token.
    lastCameraFrame = frame;
}

bool ReconstructionService::hasDepthAndPose() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    return lastCameraFrame.getDepth() != nullptr && lastCameraFrame.hasPose();
}

void ReconstructionService::updatePose(const Eigen::Vector3f& cameraPosition, const Eigen::Vector3f& viewDirection) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    cameraPos = cameraPosition;
    viewDir = viewDirection;
    // The context's camera is the one that runs on supplied data take.
    detectionContext.setCamera({cameraPosition.x(), cameraPosition.y(), cameraPosition.z()},
                               {viewDirection.x(), viewDirection.y(), viewDirection.z()});
}

std::vector<recon::Plane> ReconstructionService::getPlanes() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    std::vector<recon::Plane> planes = detectionContext.planes;
    for (recon::Plane& plane : planes) {
        // The copies share no hypothesis chain with the held planes, which the next run may
        // replace and free.
        plane.next = nullptr;
    }
    return planes;
}

Eigen::Vector3f ReconstructionService::getViewDir() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    return viewDir.value_or(Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN()));
}

Eigen::Vector3f ReconstructionService::getCameraPos() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    return cameraPos.value_or(Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN()));
}

Eigen::Vector3f ReconstructionService::getClosestPoint() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    // NaN until a scene hit test records a point.
    return closestPoint;
}

recon::Ray3 ReconstructionService::getSelectedRay() {
    std::lock_guard<std::mutex> lock(serviceMutex);
    return selectedRay;
}

}  // namespace keldra
