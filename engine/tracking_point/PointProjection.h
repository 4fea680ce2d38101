#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/tracking_point/TrackingPoint.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cmath>

namespace keldra {

// TrackingPoint::projectPoint and calcJacobian for many points through one camera: what they
// read of the camera (its lens mode, visibility bound, intrinsics and image size) is taken once,
// and the lens mode is settled once per batch instead of three times per point. A pose estimate
// projects every point of every step through the same camera. The arithmetic is the one both
// members run, so results are the same to the last bit.
class PointProjection {
public:
    explicit PointProjection(const CameraModel_<float>& camera)
        : _camera(camera),
          _fx(camera.focalLength[0]),
          _fy(camera.focalLength[1]),
          _cx(camera.projCenter[0]),
          _cy(camera.projCenter[1]),
          _width(static_cast<float>(camera.cameraWidth)),
          _height(static_cast<float>(camera.cameraHeight)),
          _squaredRadiusLimit(camera.squaredRadiusLimit()) {}

    // Calls f(lens) with the lens of the camera's mode, for `project`.
    template <typename F>
    decltype(auto) withLens(F&& f) const {
        switch (_camera.distortionMode) {
            case 1:
                return f(ModelLens<DistortionModelEquidistant<float>>{*this, _camera.modelEquidistant});
            case 2:
                return f(ModelLens<DistortionModelRadialTangential<float>>{*this, _camera.modelRadialTangential});
            case 3:
                return f(ModelLens<DistortionModelATAN<float>>{*this, _camera.modelATAN});
            default:
                return f(PinholeLens{*this});
        }
    }

    // TrackingPoint::projectPoint through the lens that withLens gave.
    template <typename Lens>
    static bool project(const Lens& lens, const TooN::SE3<float>& pose, TrackingPoint& point) {
        const PointProjection& camera = lens.camera;
        point.isVisible = false;
        point.projPt = pose * point.worldPos;
        const float z = point.projPt[2];
        // NaN would pass every comparison below.
        if (!std::isfinite(point.projPt[0]) || !std::isfinite(point.projPt[1]) || !std::isfinite(z) ||
            static_cast<double>(z) < 0.001) {
            return false;
        }
        const float x = point.projPt[0] / z;
        const float y = point.projPt[1] / z;
        const float squaredRadius = x * x + y * y;
        if (!std::isfinite(squaredRadius) || !(squaredRadius <= camera._squaredRadiusLimit)) {
            return false;
        }
        float xd;
        float yd;
        lens.distort(x, y, xd, yd);
        point.pixProjected[0] = camera._fx * xd + camera._cx;
        point.pixProjected[1] = camera._fy * yd + camera._cy;
        if (!(point.pixProjected[0] >= 0.0f && point.pixProjected[1] >= 0.0f &&
              point.pixProjected[0] <= camera._width && point.pixProjected[1] <= camera._height)) {
            return false;
        }
        const TooN::Matrix<2, 2, float> derivatives = lens.jacobian(x, y);
        point.camDerivs[0] = derivatives[0] * camera._fx;
        point.camDerivs[1] = derivatives[1] * camera._fy;
        point.isVisible = true;
        return true;
    }

    // TrackingPoint::calcJacobian.
    static void differentiate(TrackingPoint& point) {
        const float x = point.projPt[0];
        const float y = point.projPt[1];
        const float z = point.projPt[2];
        const float inverseZ = 1.0f / z;
        const float u = x * inverseZ;
        const float v = y * inverseZ;
        // d(x / z, y / z) / d(translation, rotation) under exp(d) * pose.
        const float normalisedX[6] = {inverseZ, 0.0f, -u * inverseZ, -u * v, 1.0f + u * u, -v};
        const float normalisedY[6] = {0.0f, inverseZ, -v * inverseZ, -(1.0f + v * v), u * v, u};
        // camDerivs times that, each entry summed from zero as TooN's matrix product sums it.
        for (int r = 0; r < 2; ++r) {
            const float dx = point.camDerivs(r, 0);
            const float dy = point.camDerivs(r, 1);
            for (int c = 0; c < 6; ++c) {
                point.jacobian(r, c) = (0.0f + dx * normalisedX[c]) + dy * normalisedY[c];
            }
        }
    }

private:
    // A lens with its own distortion model (modes 1 to 3).
    template <typename Model>
    struct ModelLens {
        void distort(float x, float y, float& xd, float& yd) const { model.distort(x, y, xd, yd); }
        TooN::Matrix<2, 2, float> jacobian(float x, float y) const { return model.getCameraJacobians(x, y); }

        const PointProjection& camera;
        const Model& model;
    };

    // No distortion (mode 0 and every unknown mode).
    struct PinholeLens {
        void distort(float x, float y, float& xd, float& yd) const {
            camera._camera.model2D.distort(x, y, xd, yd);
        }
        TooN::Matrix<2, 2, float> jacobian(float, float) const { return TooN::Identity; }

        const PointProjection& camera;
    };

    const CameraModel_<float>& _camera;
    float _fx;
    float _fy;
    float _cx;
    float _cy;
    float _width;
    float _height;
    float _squaredRadiusLimit;
};

}  // namespace keldra
