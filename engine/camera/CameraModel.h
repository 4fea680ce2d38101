#pragma once

#include "engine/serialization/Serializable.h"
#include "engine/camera/DistortionMode.h"
#include "engine/camera/DistortionModel2D.h"
#include "engine/camera/DistortionModelATAN.h"
#include "engine/camera/DistortionModelEquidistant.h"
#include "engine/camera/DistortionModelRadialTangential.h"

#include <TooN/TooN.h>

#include <array>
#include <cstdint>
#include <vector>

namespace ovrix::sdk {
class ColorCameraFrameMetadata;
}

namespace keldra {

// One camera: image size, pinhole intrinsics, a lens distortion model chosen by
// `distortionMode`, and the matrices the renderer and the geometry code derive from them.
//
// Three coordinate spaces: pixels (origin at the top-left corner, y down); distorted
// normalised coordinates (pixels less the principal point, over the focal lengths); normalised
// coordinates (x, y), the point (x, y, 1) in front of the camera, which looks along +z.
//
// Set a model up before projecting or writing it. The record keeps the intrinsics, the mode, the
// derived matrices and the parameter list with the distortion coefficients; a record written
// without the list reads back with the stored mode and every coefficient zero.
template <typename T>
class CameraModel_ : public Serializable {
public:
    using Vector2 = TooN::Vector<2, T>;
    using Matrix2 = TooN::Matrix<2, 2, T>;
    using Matrix3 = TooN::Matrix<3, 3, T>;
    using Matrix4 = TooN::Matrix<4, 4, T>;

    // Near and far planes of `projectionMatrix`.
    static constexpr T kNearPlane = T(0.05);
    static constexpr T kFarPlane = T(5000);

    // Size 0 x 0, no distortion, no parameters, the identity as `spaceConversionMatrix`, every
    // other value zero.
    CameraModel_();

    // `params` is (fx, fy, cx, cy, distortion coefficients...). Coefficients by mode: equidistant
    // k1 to k4 (missing ones zero); radial-tangential k1, k2, p1, p2 (all zero unless all four
    // are given); arctangent omega (zero when absent). A list of fewer than four entries is
    // refused with an error line and leaves the model as it was.
    void setupCameraWithParams(int width, int height, const std::vector<T>& params, DistortionMode mode);
    // An ideal camera with the principal point at the image centre and the given horizontal
    // field of view in degrees.
    void setupCameraFOV(int width, int height, T fovDegrees);
    // `model`'s camera for a resized image: intrinsics scaled by width / model's width (the
    // height ratio is not used), distortion coefficients and mode kept.
    void setupCameraFromModel(int width, int height, const CameraModel_& model);
    // The frame's calibration taken at the resolution it was made for, scaled to width x height;
    // the field of view alone when the frame's intrinsics are defaults. Modes other than 1 to 3
    // become no distortion.
    void setupCameraWithMetadata(int width, int height, const ovrix::sdk::ColorCameraFrameMetadata& metadata);
    // Recomputes `cameraMatrix`, `spaceConversionMatrix`, `projectionMatrix` and
    // `oglProjectionMatrix` from the intrinsics and the distortion in force.
    void computeProjectionMatrix();

    // Normalised point to pixel, through the distortion. Always true.
    bool projectPt(Vector2 point, Vector2& out) const;
    // Normalised to distorted normalised coordinates; no intrinsics involved.
    void distortPt(const T& x, const T& y, T& xd, T& yd) const;
    // Pixel to normalised point. False when the iterative undistortion of the equidistant or
    // radial-tangential model did not converge; the point is written all the same.
    bool unprojectPt(const Vector2& pixel, Vector2& out) const;
    // The same with separate coordinates (the offsets divided by the focal lengths in single
    // precision, where unprojectPt multiplies by their reciprocals in double).
    bool unproject(const T& u, const T& v, T& x, T& y) const;
    // Whether the normalised point (x, y) lies where this camera's lens model holds: projections
    // of points outside it are not visible, unprojections outside it are not used. Mode 3
    // compares x^2 + y^2 with the square of its largest undistorted radius; the other modes
    // with the larger of B and B^2, B = 1.5 ((cx / fx)^2 + (cy / fy)^2) of the mode's
    // intrinsics (B already is a squared radius: B^2 alone would cut off parts of the image
    // whenever B < 1). Non-finite points are outside.
    bool isInsideRadiusLimit(T x, T y) const;
    // The bound that isInsideRadiusLimit compares x^2 + y^2 with.
    T squaredRadiusLimit() const;
    // d(xd, yd) / d(x, y) at the normalised point (x, y), row-major; the identity without
    // distortion. The double form computes in double and rounds the result.
    Matrix2 getCameraJacobians(const T& x, const T& y) const;
    Matrix2 getCameraJacobians(const double& x, const double& y) const;
    // diag(fx, fy) of the lens model in force (`distortionMode`): the derivative of pixels with
    // respect to distorted normalised coordinates.
    TooN::Matrix<2, 2, float> getCameraDerivs() const;

    // "cameraWidth", "cameraHeight", "angle", "projectionMatrix", "projCenter", "focalLength",
    // "cameraMatrix", "spaceConversionMatrix", "oglProjectionMatrix" (16 floats, column-major),
    // "distortionMode", "cameraParams" (floats: fx, fy, cx, cy, coefficients).
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    // Takes each of those members that is present (absent ones keep their values) and removes it.
    // The parameter list becomes (fx, fy, cx, cy) followed by the stored list's coefficients
    // (none when the list is absent or shorter than four entries), and the mode's distortion
    // model is set up from it; the angle and the matrices keep their stored values.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    std::int32_t cameraWidth = 0;
    std::int32_t cameraHeight = 0;
    T angle = T(0);  // horizontal field of view, degrees
    // Camera space to clip space with w = z; the image's y axis points down.
    Matrix4 projectionMatrix;
    Vector2 projCenter;   // (cx, cy), pixels
    Vector2 focalLength;  // (fx, fy), pixels
    // diag(fx / s, fy / s, 1), s the larger image side; no principal-point terms.
    Matrix3 cameraMatrix;
    // Pixels from normalised coordinates: [[fx, 0, cx], [0, fy, cy], [0, 0, 1]].
    Matrix3 spaceConversionMatrix;
    // `projectionMatrix` column by column: element (row i, column j) at 4 j + i.
    std::array<T, 16> oglProjectionMatrix{};
    // 0 none, 1 equidistant, 2 radial-tangential, 3 arctangent; other values act as 0.
    std::int32_t distortionMode = 0;
    // (fx, fy, cx, cy, coefficients...) of the last set-up.
    std::vector<T> cameraParams;

    DistortionModel2D<T> model2D;
    DistortionModelEquidistant<T> modelEquidistant;
    DistortionModelRadialTangential<T> modelRadialTangential;
    DistortionModelATAN<T> modelATAN;

private:
    // Sets up the model of the current mode from `cameraParams`.
    void setupDistortionModel();
    // Distorted normalised to normalised coordinates by the current mode.
    bool undistortNormalised(T xn, T yn, T& x, T& y) const;
};

extern template class CameraModel_<float>;

}  // namespace keldra
