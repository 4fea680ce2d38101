/*
 * Models a camera's intrinsics and lens distortion for a scalar type, instantiated here for float.
 * The setup paths fill cameraParams as fx, fy, cx, cy followed by distortion coefficients, set the
 * focal length and centre, configure the distortion model that distortionMode selects and then
 * build the projection matrices. Projection distorts normalised coordinates and then applies focal
 * length and centre, and unprojection reverses this; both dispatch on distortionMode to one of
 * four model members. Serialisation writes the members into a Variant map and, on reading back,
 * rebuilds the parameter list and the selected distortion model.
 */
#include "engine/camera/CameraModel.h"

#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/logging/Logger.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"

#include <algorithm>
#include <cmath>

namespace keldra {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

namespace {

constexpr double kPi = 3.14159265358979323846;

// distortionMode stores the integer of a DistortionMode and is compared with these values; 0 and
// any other value take the default branches.
enum Mode : std::int32_t { kNone = 0, kEquidistant = 1, kRadialTangential = 2, kAtan = 3 };

}  // namespace

// Every matrix starts at zero except the pixel-space conversion, which starts as the identity.
template <typename T>
CameraModel_<T>::CameraModel_()
    : projectionMatrix(TooN::Zeros),
      projCenter(TooN::Zeros),
      focalLength(TooN::Zeros),
      cameraMatrix(TooN::Zeros),
      spaceConversionMatrix(TooN::Identity) {}

template <typename T>
void CameraModel_<T>::setupCameraWithParams(int width, int height, const std::vector<T>& params, DistortionMode mode) {
    // With fewer than four values nothing is changed and the error is only logged.
    if (params.size() < 4) {
        Logger::log(LoggerLevelTag::Error, CategoryTag::Tracking,
                    "CameraModel: %zu camera parameters given, at least fx, fy, cx and cy are needed", params.size());
        return;
    }
    cameraWidth = width;
    cameraHeight = height;
    distortionMode = static_cast<std::int32_t>(mode);
    // setupCameraWithMetadata passes cameraParams itself, and this check skips copying the list
    // onto itself.
    if (&params != &cameraParams) {
        cameraParams = params;
    }
    const T fx = cameraParams[0];
    const T fy = cameraParams[1];
    const T cx = cameraParams[2];
    const T cy = cameraParams[3];

    // 2 atan(cx / fx), taken through the arcsine.
    const T t = cx / fx;
    // Example: cx = 320 and fx = 320 give t = 1 and asin(1/√2) = π/4, so the angle is 90 degrees.
    const T halfAngles = T(2) * std::asin(t / std::sqrt(t * t + T(1)));
    angle = static_cast<T>(static_cast<double>(halfAngles * T(180)) * (1.0 / kPi));

    projCenter = TooN::makeVector(cx, cy);
    focalLength = TooN::makeVector(fx, fy);
    // The distortion model must be set up first, since computeProjectionMatrix unprojects the
    // image corners through it.
    setupDistortionModel();
    computeProjectionMatrix();
}

template <typename T>
void CameraModel_<T>::setupCameraFOV(int width, int height, T fovDegrees) {
    cameraWidth = width;
    cameraHeight = height;
    // The angle is stored as given, the same quantity setupCameraWithParams derives as 2 atan(cx /
    // fx).
    angle = fovDegrees;
    distortionMode = kNone;
    const T cx = static_cast<T>(width) * T(0.5);
    const T cy = static_cast<T>(height) * T(0.5);
    const T halfFov = static_cast<T>(static_cast<double>(fovDegrees) * kPi / 180.0) * T(0.5);
    // Principal point at the image centre and equal focal lengths: width 640 at 90 degrees gives
    // cx = 320, tan 45° = 1, f = 320.
    const T f = cx / std::tan(halfFov);
    cameraParams = {f, f, cx, cy};
    focalLength = TooN::makeVector(f, f);
    projCenter = TooN::makeVector(cx, cy);
    // Mode none uses model2D, the same branch setupDistortionModel would take.
    model2D.setupCameraWithParams(cameraParams);
    computeProjectionMatrix();
}

template <typename T>
void CameraModel_<T>::setupCameraFromModel(int width, int height, const CameraModel_& model) {
    // One scale from the width ratio applies to fx, fy, cx and cy but not to the distortion
    // coefficients: a model made at 1280 wide and set up at 640 halves them.
    const T scale = static_cast<T>(width) / static_cast<T>(model.cameraWidth);
    std::vector<T> params = model.cameraParams;
    for (std::size_t i = 0; i < 4 && i < params.size(); ++i) {
        params[i] *= scale;
    }
    setupCameraWithParams(width, height, params, static_cast<DistortionMode>(model.distortionMode));
}

template <typename T>
void CameraModel_<T>::setupCameraWithMetadata(int width, int height,
                                              const ovrix::sdk::ColorCameraFrameMetadata& metadata) {
    // With default intrinsics the calibration is ignored and the camera is set up from the
    // horizontal field of view without distortion.
    if (metadata.getHasDefaultIntrinsicsCalibration()) {
        setupCameraFOV(width, height, static_cast<T>(metadata.getHorizontalFieldOfView()));
        return;
    }
    const ovrix::sdk::IntrinsicsCalibration& calibration = metadata.getIntrinsicsCalibration();
    const std::vector<double>& distortion = calibration.getDistortion();
    // Built in place, so that setting a camera up again for every frame reuses the list.
    cameraParams.clear();
    cameraParams.push_back(static_cast<T>(calibration.getFocalLength().x));
    cameraParams.push_back(static_cast<T>(calibration.getFocalLength().y));
    cameraParams.push_back(static_cast<T>(calibration.getPrincipalPoint().x));
    cameraParams.push_back(static_cast<T>(calibration.getPrincipalPoint().y));
    for (double coefficient : distortion) {
        cameraParams.push_back(static_cast<T>(coefficient));
    }
    const auto given = static_cast<std::int32_t>(calibration.getDistortionMode());
    // Modes outside 1 to 3, for example 7, become None and are set up through model2D.
    const DistortionMode mode =
        given >= kEquidistant && given <= kAtan ? static_cast<DistortionMode>(given) : DistortionMode::None;

    // A calibration of another size scales as setupCameraFromModel scales a model set up at it.
    const ovrix::sdk::Size<int> calibrated = metadata.getPixelSize();
    if (calibrated.width != width || calibrated.height != height) {
        // Example: a calibration at 1920 × 1080 used at 960 × 540 scales by 0.5, so fx = 1000
        // becomes 500; only the width ratio is used. Indexes 0 to 3 exist because four values were
        // pushed above.
        const T scale = static_cast<T>(width) / static_cast<T>(calibrated.width);
        for (std::size_t i = 0; i < 4; ++i) {
            cameraParams[i] *= scale;
        }
    }
    setupCameraWithParams(width, height, cameraParams, mode);
}

template <typename T>
void CameraModel_<T>::computeProjectionMatrix() {
    const T fx = focalLength[0];
    const T fy = focalLength[1];
    const T cx = projCenter[0];
    const T cy = projCenter[1];
    // Scaling is by the larger side: at 640 × 480 with fx = 500, entry (0,0) is 500 / 640 =
    // 0.78125.
    const T s = static_cast<T>(std::max(cameraWidth, cameraHeight));
    cameraMatrix = TooN::Zeros;
    cameraMatrix(0, 0) = fx / s;
    cameraMatrix(1, 1) = fy / s;
    cameraMatrix(2, 2) = T(1);
    // spaceConversionMatrix is the pixel intrinsic matrix, with fx and fy on the diagonal and cx
    // and cy in the last column.
    spaceConversionMatrix = TooN::Identity;
    spaceConversionMatrix(0, 0) = fx;
    spaceConversionMatrix(0, 2) = cx;
    spaceConversionMatrix(1, 1) = fy;
    spaceConversionMatrix(1, 2) = cy;

    // The frustum spans the unprojected image corners, so the distortion widens or narrows it.
    const T w = static_cast<T>(cameraWidth);
    const T h = static_cast<T>(cameraHeight);
    const Vector2 corners[4] = {TooN::makeVector(T(0), T(0)), TooN::makeVector(w, T(0)), TooN::makeVector(w, h),
                                TooN::makeVector(T(0), h)};
    T xMin = 0;
    T xMax = 0;
    T yMin = 0;
    T yMax = 0;
    for (int i = 0; i < 4; ++i) {
        Vector2 normalised;
        unprojectPt(corners[i], normalised);
        // The first corner seeds each bound, so no sentinel values are needed.
        xMin = i == 0 ? normalised[0] : std::min(xMin, normalised[0]);
        xMax = i == 0 ? normalised[0] : std::max(xMax, normalised[0]);
        yMin = i == 0 ? normalised[1] : std::min(yMin, normalised[1]);
        yMax = i == 0 ? normalised[1] : std::max(yMax, normalised[1]);
    }
    const T n = kNearPlane;
    const T f = kFarPlane;
    const T left = n * xMin;
    const T right = n * xMax;
    const T top = n * yMin;
    // yMin gives top and yMax bottom; when the unprojected y grows with the pixel row, top −
    // bottom is negative and entry (1,1) comes out negative.
    const T bottom = n * yMax;

    projectionMatrix = TooN::Zeros;
    projectionMatrix(0, 0) = T(2) * n / (right - left);
    projectionMatrix(0, 2) = (right + left) / (right - left);
    projectionMatrix(1, 1) = T(2) * n / (top - bottom);
    projectionMatrix(1, 2) = (top + bottom) / (top - bottom);
    // Depth z maps to clip depth ((f+n) z − 2fn) / (f−n) with w = z: after division that is −1 at
    // z = n and +1 at z = f.
    projectionMatrix(2, 2) = (f + n) / (f - n);
    projectionMatrix(2, 3) = T(-2) * f * n / (f - n);
    projectionMatrix(3, 2) = T(1);
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            // Column-major order as OpenGL expects: entry (2,3) lands at index 4 × 3 + 2 = 14.
            oglProjectionMatrix[static_cast<std::size_t>(4 * column + row)] = projectionMatrix(row, column);
        }
    }
}

template <typename T>
bool CameraModel_<T>::projectPt(Vector2 point, Vector2& out) const {
    // The input is already normalised; distortion comes before focal length and centre are
    // applied, and the result is always reported as success.
    T xd;
    T yd;
    distortPt(point[0], point[1], xd, yd);
    out[0] = focalLength[0] * xd + projCenter[0];
    out[1] = focalLength[1] * yd + projCenter[1];
    return true;
}

template <typename T>
void CameraModel_<T>::distortPt(const T& x, const T& y, T& xd, T& yd) const {
    switch (distortionMode) {
        case kEquidistant:
            modelEquidistant.distort(x, y, xd, yd);
            break;
        case kRadialTangential:
            modelRadialTangential.distort(x, y, xd, yd);
            break;
        case kAtan:
            modelATAN.distort(x, y, xd, yd);
            break;
        default:
            model2D.distort(x, y, xd, yd);
            break;
    }
}

template <typename T>
bool CameraModel_<T>::unprojectPt(const Vector2& pixel, Vector2& out) const {
    // Normalises through a reciprocal computed in double, then undistorts with the model of the
    // current mode.
    const T xn = static_cast<T>(static_cast<double>(pixel[0] - projCenter[0]) * (1.0 / focalLength[0]));
    const T yn = static_cast<T>(static_cast<double>(pixel[1] - projCenter[1]) * (1.0 / focalLength[1]));
    return undistortNormalised(xn, yn, out[0], out[1]);
}

template <typename T>
bool CameraModel_<T>::unproject(const T& u, const T& v, T& x, T& y) const {
    return undistortNormalised((u - projCenter[0]) / focalLength[0], (v - projCenter[1]) / focalLength[1], x, y);
}

template <typename T>
bool CameraModel_<T>::undistortNormalised(T xn, T yn, T& x, T& y) const {
    switch (distortionMode) {
        case kEquidistant:
            return modelEquidistant.undistort(xn, yn, x, y);
        case kRadialTangential:
            return modelRadialTangential.undistort(xn, yn, x, y);
        case kAtan:
            // Whatever the ATAN model's undistort returns is not used, and success is reported.
            modelATAN.undistort(xn, yn, x, y);
            return true;
        default:
            // Without distortion the normalised point is the answer.
            x = xn;
            y = yn;
            return true;
    }
}

template <typename T>
bool CameraModel_<T>::isInsideRadiusLimit(T x, T y) const {
    const T squaredRadius = x * x + y * y;
    // isfinite rejects NaN and infinity before the comparison.
    return std::isfinite(squaredRadius) && squaredRadius <= squaredRadiusLimit();
}

template <typename T>
T CameraModel_<T>::squaredRadiusLimit() const {
    if (distortionMode == kAtan) {
        const T limit = modelATAN.radiusLimit;
        return limit * limit;
    }
    T bound = model2D.radiusLimit;
    if (distortionMode == kEquidistant || distortionMode == kRadialTangential) {
        const DistortionModel& model = distortionMode == kEquidistant
                                           ? static_cast<const DistortionModel&>(modelEquidistant)
                                           : static_cast<const DistortionModel&>(modelRadialTangential);
        const T u = model.principalPoint[0] / model.focalLength[0];
        const T v = model.principalPoint[1] / model.focalLength[1];
        // Example: cx = 320, fx = 320, cy = 240, fy = 320 give u = 1, v = 0.75 and a bound of 1.5
        // × 1.5625 = 2.34375.
        bound = T(1.5) * (u * u + v * v);
    }
    // Returns the larger of the bound and its square: 2.34375 gives 5.4931640625, while a bound
    // below 1 is returned unchanged.
    return std::max(bound, bound * bound);
}

template <typename T>
typename CameraModel_<T>::Matrix2 CameraModel_<T>::getCameraJacobians(const T& x, const T& y) const {
    switch (distortionMode) {
        case kEquidistant:
            return modelEquidistant.getCameraJacobians(x, y);
        case kRadialTangential:
            return modelRadialTangential.getCameraJacobians(x, y);
        case kAtan:
            return modelATAN.getCameraJacobians(x, y);
        default:
            // No distortion: the Jacobian is the identity.
            return TooN::Identity;
    }
}

template <typename T>
TooN::Matrix<2, 2, float> CameraModel_<T>::getCameraDerivs() const {
    switch (distortionMode) {
        case kEquidistant:
            return modelEquidistant.getCameraDerivs();
        case kRadialTangential:
            return modelRadialTangential.getCameraDerivs();
        case kAtan:
            return modelATAN.getCameraDerivs();
        default:
            return model2D.getCameraDerivs();
    }
}

template <typename T>
typename CameraModel_<T>::Matrix2 CameraModel_<T>::getCameraJacobians(const double& x, const double& y) const {
    TooN::Matrix<2, 2, double> jacobian = TooN::Identity;
    switch (distortionMode) {
        case kEquidistant:
            jacobian = modelEquidistant.getCameraJacobians(x, y);
            break;
        case kRadialTangential:
            jacobian = modelRadialTangential.getCameraJacobians(x, y);
            break;
        case kAtan:
            jacobian = modelATAN.getCameraJacobians(x, y);
            break;
        default:
            break;
    }
    // The Jacobian is computed in double and each entry is converted to T.
    Matrix2 rounded;
    for (int r = 0; r < 2; ++r) {
        for (int c = 0; c < 2; ++c) {
            rounded(r, c) = static_cast<T>(jacobian(r, c));
        }
    }
    return rounded;
}

template <typename T>
void CameraModel_<T>::setupDistortionModel() {
    // Only the current mode's model is configured; the other models keep whatever state they had.
    switch (distortionMode) {
        case kEquidistant:
            modelEquidistant.setupCameraWithParams(cameraParams);
            break;
        case kRadialTangential:
            modelRadialTangential.setupCameraWithParams(cameraParams);
            break;
        case kAtan:
            modelATAN.setupCameraWithParams(cameraParams);
            break;
        default:
            model2D.setupCameraWithParams(cameraParams);
            break;
    }
}

template <typename T>
void CameraModel_<T>::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    composite["cameraWidth"] = Variant(cameraWidth);
    composite["cameraHeight"] = Variant(cameraHeight);
    composite["angle"] = Variant(angle);
    composite["projectionMatrix"] = Variant(projectionMatrix);
    composite["projCenter"] = Variant(projCenter);
    composite["focalLength"] = Variant(focalLength);
    composite["cameraMatrix"] = Variant(cameraMatrix);
    composite["spaceConversionMatrix"] = Variant(spaceConversionMatrix);
    // The fixed array and the parameter vector go through Convert with the cache rather than
    // through a Variant constructor.
    Variant::Convert<std::array<T, 16>>::VfromT(oglProjectionMatrix, composite["oglProjectionMatrix"], cache);
    composite["distortionMode"] = Variant(distortionMode);
    // The lens itself: without its coefficients a model read back would project, and be
    // optimised, through another lens than the one it was made with.
    Variant::Convert<std::vector<T>>::VfromT(cameraParams, composite["cameraParams"], cache);
}

template <typename T>
void CameraModel_<T>::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "cameraWidth", cameraWidth, cache);
    takeMember(composite, "cameraHeight", cameraHeight, cache);
    takeMember(composite, "angle", angle, cache);
    takeMember(composite, "projectionMatrix", projectionMatrix, cache);
    takeMember(composite, "projCenter", projCenter, cache);
    takeMember(composite, "focalLength", focalLength, cache);
    takeMember(composite, "cameraMatrix", cameraMatrix, cache);
    takeMember(composite, "spaceConversionMatrix", spaceConversionMatrix, cache);
    takeMember(composite, "oglProjectionMatrix", oglProjectionMatrix, cache);
    takeMember(composite, "distortionMode", distortionMode, cache);
    // Records written before the parameter list was stored have no coefficients: the mode's
    // model is set up from the intrinsics alone (a reader's template may supply an empty list in
    // place of the missing one). The intrinsics always come from "focalLength" and "projCenter",
    // which the stored matrices were made from, so the list cannot contradict them; only its
    // coefficients are taken.
    std::vector<T> stored;
    takeMember(composite, "cameraParams", stored, cache);
    // Example: stored {500, 500, 320, 240, 0.1, −0.02} with focal length (510, 505) and centre
    // (322, 241) gives {510, 505, 322, 241, 0.1, −0.02}.
    cameraParams = {focalLength[0], focalLength[1], projCenter[0], projCenter[1]};
    if (stored.size() >= 4) {
        cameraParams.insert(cameraParams.end(), stored.begin() + 4, stored.end());
    } else if (!stored.empty()) {
        // One to three stored values are logged and dropped, and only the intrinsics remain.
        Logger::log(LoggerLevelTag::Warning, CategoryTag::Tracking,
                    "CameraModel: stored parameter list of %zu entries ignored, at least fx, fy, cx and cy expected",
                    stored.size());
    }
    // No computeProjectionMatrix here: the matrices are read as stored.
    setupDistortionModel();
}

// Only float is instantiated, so these definitions exist for no other T.
template class CameraModel_<float>;

}  // namespace keldra
