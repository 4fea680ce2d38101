#include "engine/planes/ReconstructionService.h"

#include "engine/planes/DepthMapHitTest.h"

#include <memory>

// The service's screen hit tests: they read the pose, the planes and the newest frame under the
// service's lock, which a run takes only to publish.

namespace keldra {

bool ReconstructionService::getSceneHitPoint(float x, float y, std::vector<PointXYZ>& points, Eigen::Vector3f& point) {
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (!hasPose) {
        return false;
    }
    if (hitTestManager.getPlaneHitPoint(x, y, inverseModelViewProjection, detectionContext.planes, point,
                                        &selectedRay)) {
        return true;
    }
    return hitTestManager.getSceneHitPoint(x, y, modelViewProjection, inverseModelViewProjection, points, point,
                                           &selectedRay, &closestPoint, kSceneHitThreshold);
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
