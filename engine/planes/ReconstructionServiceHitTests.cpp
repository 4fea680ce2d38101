#include "engine/planes/ReconstructionService.h"

#include "engine/planes/DepthMapHitTest.h"

#include <limits>
#include <memory>

// The service's screen hit tests: they read the pose, the planes and the newest frame under the
// service's lock, which a run takes only to publish.

namespace keldra {

bool ReconstructionService::getSceneHitPoint(float x, float y, const MeasuredPointCloud& points,
                                             Eigen::Vector3f& point) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (!hasPose) {
        return false;
    }
    const recon::Plane* plane = nullptr;
    Eigen::Vector3f planePoint;
    if (hitTestManager.getPlaneHitPoint(x, y, inverseModelViewProjection, detectionContext.planes, planePoint,
                                        &selectedRay, &plane)) {
        // A plane runs on behind what stands on it (a box on the floor): where the map has
        // points in front of the plane under the touch, the touch meets them, not the plane.
        switch (hitTestManager.occludingPoint(x, y, modelViewProjection, inverseModelViewProjection, points, *plane,
                                              planePoint, kOccluderUnderTouch, kOccluderNearTouch, point,
                                              &closestPoint)) {
            case HitTestManager::Occlusion::None:
                point = planePoint;
                return true;
            case HitTestManager::Occlusion::ByPoint:
                return true;
            case HitTestManager::Occlusion::Unclear:
                point = Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN());
                return false;
        }
    }
    return hitTestManager.getSceneHitPoint(x, y, modelViewProjection, inverseModelViewProjection, points.positions,
                                           point, &selectedRay, &closestPoint, kSceneHitThreshold);
}

bool ReconstructionService::getDepthMapHitPoint(float x, float y, Eigen::Vector3f& point,
                                                std::optional<Eigen::Vector3f>& normal) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (!hasPose) {
        return false;
    }
    if (!depthMapHitTest) {
        depthMapHitTest = std::make_unique<DepthMapHitTest>();
    }
    return depthMapHitTest->hitPoint(lastCameraFrame, modelView, x, y, point, normal);
}

}  // namespace keldra
