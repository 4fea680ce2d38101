#include "engine/tracking_point/TrackingPoint.h"

#include "engine/camera/CameraModel.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/GeometryConverters.h"

#include <cmath>

namespace keldra {

namespace {

constexpr int kTemplateSize = 10;

template <typename Point, typename Visitor>
void visitMembers(Point& point, const Visitor& visit) {
    visit("pixProjected", point.pixProjected);
    visit("pixFound", point.pixFound);
    visit("projPt", point.projPt);
    visit("worldPos", point.worldPos);
    visit("prevPos", point.prevPos);
    visit("jacobian", point.jacobian);
    visit("gradientTemplate", point.gradientTemplate);
    visit("subPixPos", point.subPixPos);
    visit("camDerivs", point.camDerivs);
    visit("covError", point.covError);
    visit("normCovError", point.normCovError);
    visit("nearImageBorder", point.nearImageBorder);
    visit("found", point.found);
    visit("lossScale", point.lossScale);
    visit("sceneLevel", point.sceneLevel);
    visit("foundLevel", point.foundLevel);
    visit("interestPoint", point.interestPoint);
    visit("modelPointIndex", point.modelPointIndex);
    visit("isVisible", point.isVisible);
    visit("isSelectedForTracking", point.isSelectedForTracking);
    visit("isInlier", point.isInlier);
    visit("inlierCount", point.inlierCount);
    visit("outlierCount", point.outlierCount);
    visit("scoreStrength", point.scoreStrength);
    visit("scoreCloseToBoundary", point.scoreCloseToBoundary);
    visit("scoreTrackingCount", point.scoreTrackingCount);
    visit("scoreTracking", point.scoreTracking);
    visit("scoreDistribution", point.scoreDistribution);
    visit("scoreReprojError", point.scoreReprojError);
    visit("trackingCount", point.trackingCount);
    visit("trackingRegressionCount", point.trackingRegressionCount);
    visit("trackingConfidence", point.trackingConfidence);
}

bool isFinite(const TooN::Vector<3, float>& v) {
    return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

}  // namespace

TrackingPoint::TrackingPoint()
    : pixProjected(TooN::Zeros),
      pixFound(TooN::Zeros),
      projPt(TooN::Zeros),
      worldPos(TooN::Zeros),
      prevPos(TooN::Zeros),
      jacobian(TooN::Zeros),
      gradientTemplate(kTemplateSize, kTemplateSize, nullptr, FrameColorSpace::Grey),
      subPixPos(TooN::makeVector(-1.0f, -1.0f)),
      camDerivs(TooN::Identity),
      covError(TooN::Zeros) {}

TrackingPoint::~TrackingPoint() = default;

void TrackingPoint::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    visitMembers(*this, MemberWriter{composite, cache});
}

void TrackingPoint::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    const std::int32_t previousSceneLevel = sceneLevel;
    const std::int32_t previousFoundLevel = foundLevel;
    visitMembers(*this, FloatOrDoubleMemberReader{composite, cache});
    if (sceneLevel < 0 || sceneLevel > 3) {
        sceneLevel = previousSceneLevel;
    }
    if (foundLevel < -1 || foundLevel > 3) {
        foundLevel = previousFoundLevel;
    }
    patchMask.reset();
}

bool TrackingPoint::projectPoint(const TooN::SE3<float>& pose, const CameraModel_<float>& camera) {
    isVisible = false;
    projPt = pose * worldPos;
    const float z = projPt[2];
    // NaN would pass every comparison below.
    if (!isFinite(projPt) || static_cast<double>(z) < 0.001) {
        return false;
    }
    const float x = projPt[0] / z;
    const float y = projPt[1] / z;
    if (!camera.isInsideRadiusLimit(x, y)) {
        return false;
    }
    if (!camera.projectPt(TooN::makeVector(x, y), pixProjected)) {
        return false;
    }
    const float width = static_cast<float>(camera.cameraWidth);
    const float height = static_cast<float>(camera.cameraHeight);
    if (!(pixProjected[0] >= 0.0f && pixProjected[1] >= 0.0f && pixProjected[0] <= width &&
          pixProjected[1] <= height)) {
        return false;
    }
    const TooN::Matrix<2, 2, float> lens = camera.getCameraJacobians(x, y);
    camDerivs[0] = lens[0] * camera.focalLength[0];
    camDerivs[1] = lens[1] * camera.focalLength[1];
    isVisible = true;
    return true;
}

void TrackingPoint::calcJacobian() {
    const float x = projPt[0];
    const float y = projPt[1];
    const float z = projPt[2];
    const float inverseZ = 1.0f / z;
    const float u = x * inverseZ;
    const float v = y * inverseZ;
    // d(x / z, y / z) / d(translation, rotation) under exp(d) * pose.
    TooN::Matrix<2, 6, float> normalised;
    normalised[0] = TooN::makeVector(inverseZ, 0.0f, -u * inverseZ, -u * v, 1.0f + u * u, -v);
    normalised[1] = TooN::makeVector(0.0f, inverseZ, -v * inverseZ, -(1.0f + v * v), u * v, u);
    jacobian = camDerivs * normalised;
}

}  // namespace keldra
