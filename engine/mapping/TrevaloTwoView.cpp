// The two-view tests that keyframe insertion and new-point creation share: triangulation, the
// baseline ratio, the rotation-point rule and the Jacobian criterion.
#include "engine/mapping/Trevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/geometry/SmallQrRank.h"
#include "engine/geometry/TwoViewTriangulation.h"

#include <array>
#include <cmath>

namespace keldra {

namespace {

using Row9 = std::array<double, 9>;

// Adds the outer product of each of the two rows of a 2 x 9 Jacobian to the 9 x 9 matrix h.
void addGaussNewton(const std::array<Row9, 2>& jacobian, std::array<double, 81>& h) {
    for (const Row9& row : jacobian) {
        for (int r = 0; r < 9; ++r) {
            if (row[static_cast<std::size_t>(r)] == 0.0) {
                continue;
            }
            for (int c = 0; c < 9; ++c) {
                h[static_cast<std::size_t>(9 * r + c)] +=
                    row[static_cast<std::size_t>(r)] * row[static_cast<std::size_t>(c)];
            }
        }
    }
}

// diag(fx, fy) / z times the lens Jacobian at (x, y) times [[1, 0, -x], [0, 1, -y]]: how the
// pixel moves with the camera-frame point.
std::array<std::array<double, 3>, 2> pixelByCameraPoint(const CameraModel_<float>& camera, double x, double y,
                                                        double z) {
    const TooN::Matrix<2, 2, float> lens = camera.getCameraJacobians(x, y);
    std::array<std::array<double, 3>, 2> out{};
    for (int r = 0; r < 2; ++r) {
        const double scale = static_cast<double>(camera.focalLength[r]) / z;
        const double a = scale * static_cast<double>(lens(r, 0));
        const double b = scale * static_cast<double>(lens(r, 1));
        out[static_cast<std::size_t>(r)] = {a, b, -a * x - b * y};
    }
    return out;
}

}  // namespace

bool Trevalo::triangulatePoint(const TooN::SE3<float>& T, const Vector2& u1, const Vector2& u2, Vector3& X) const {
    return TwoViewTriangulation::triangulate(T, u1, u2, X);
}

float Trevalo::baselineRatio(const KeyFrame& K, const KeyFrame& Q) {
    const TooN::SE3<float> relative = Q.getCamFromWorld() * K.getCamFromWorld().inverse();
    return std::sqrt(TooN::norm_sq(relative.get_translation())) / Q->sceneDepthMedian;
}

bool Trevalo::isRotationPoint(float baselineRatio, float parallax, double parallaxLimit) const {
    return static_cast<double>(baselineRatio) <
               configuration.MAPPING_MIN_BASELINE_RATIO + configuration.MAPPING_ROTPT_DECISION_BASELINE_DIST ||
           (initialized && static_cast<double>(parallax) < parallaxLimit);
}

bool Trevalo::jacobianCriterion(const KeyFrame& K, const KeyFrame& Q, Vector3 X, Vector2 m, bool rotationPoint,
                                float& value) const {
    const TooN::SE3<float> relative = Q.getCamFromWorld() * K.getCamFromWorld().inverse();
    const TooN::Matrix<3, 3, float>& R = relative.get_rotation().get_matrix();
    const TooN::Vector<3, float>& d = relative.get_translation();

    double threshold;
    double shift;
    double translationVariance;
    double rotationVariance;
    if (rotationPoint) {
        threshold = configuration.JACOBIAN_THRESHOLD_ROTPT;
        shift = 0.8;
        translationVariance =
            exp10(configuration.JACOBIAN_POSE_INFO_ROTPT_EXP) / static_cast<double>(baselineRatio(K, Q));
        rotationVariance = exp10(configuration.JACOBIAN_POINT_INFO_ROTPT_EXP);
    } else {
        threshold = configuration.JACOBIAN_THRESHOLD_INITPT;
        shift = initialized ? configuration.JACOBIAN_ROBUSTNESS_FACTOR_INITIALIZED : 0.85;
        translationVariance = exp10(configuration.JACOBIAN_POSE_INFO_INITPT_EXP);
        rotationVariance = exp10(configuration.JACOBIAN_POINT_INFO_INITPT_EXP);
    }

    // The point moved towards the middle of the baseline must still be where K saw it.
    Vector3 shifted;
    for (int k = 0; k < 3; ++k) {
        const double half = 0.5 * static_cast<double>(d[k]);
        shifted[k] = static_cast<float>(half + shift * (static_cast<double>(X[k]) - half));
    }
    const CameraModel_<float>& cameraK = K->cameraModel;
    Vector2 pixel;
    cameraK.projectPt(TooN::makeVector(shifted[0] / shifted[2], shifted[1] / shifted[2]), pixel);
    const float error = TooN::norm_sq(pixel - m);
    value = error;
    if (error > static_cast<float>(threshold)) {
        return false;
    }

    // Jacobians of the shifted point's projections: into Q by Q's translation (columns 0-2),
    // rotation (3-5) and the point (6-8); into K by the point only.
    std::array<double, 3> rotated{};
    std::array<double, 3> inQ{};
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotated[static_cast<std::size_t>(r)] += static_cast<double>(R(r, c)) * static_cast<double>(shifted[c]);
        }
        inQ[static_cast<std::size_t>(r)] = rotated[static_cast<std::size_t>(r)] + static_cast<double>(d[r]);
    }
    const double z = inQ[2];
    const auto byPointQ = pixelByCameraPoint(Q->cameraModel, inQ[0] / z, inQ[1] / z, z);
    // M w = w x Y': the camera-frame point's change under a small rotation of Q.
    const double m3[3][3] = {
        {0.0, rotated[2], -rotated[1]}, {-rotated[2], 0.0, rotated[0]}, {rotated[1], -rotated[0], 0.0}};
    std::array<Row9, 2> jacobianQ{};
    std::array<Row9, 2> jacobianK{};
    const double zK = static_cast<double>(shifted[2]);
    const auto byPointK =
        pixelByCameraPoint(cameraK, static_cast<double>(shifted[0]) / zK, static_cast<double>(shifted[1]) / zK, zK);
    for (std::size_t r = 0; r < 2; ++r) {
        for (std::size_t c = 0; c < 3; ++c) {
            double byRotation = 0.0;
            double byPoint = 0.0;
            for (std::size_t k = 0; k < 3; ++k) {
                byRotation += byPointQ[r][k] * m3[k][c];
                byPoint += byPointQ[r][k] * static_cast<double>(R(static_cast<int>(k), static_cast<int>(c)));
            }
            jacobianQ[r][c] = byPointQ[r][c];
            jacobianQ[r][3 + c] = byRotation;
            jacobianQ[r][6 + c] = byPoint;
            jacobianK[r][6 + c] = byPointK[r][c];
        }
    }

    // Information of Q's pose (under its priors) and the point; the point has no prior.
    std::array<double, 81> information{};
    for (int i = 0; i < 3; ++i) {
        information[static_cast<std::size_t>(10 * i)] = 1.0 / translationVariance;
        information[static_cast<std::size_t>(10 * (i + 3))] = 1.0 / rotationVariance;
    }
    addGaussNewton(jacobianQ, information);
    addGaussNewton(jacobianK, information);
    std::array<float, 81> single{};
    for (std::size_t i = 0; i < information.size(); ++i) {
        single[i] = static_cast<float>(information[i]);
        // A prior that is not finite (a rotation point of a keyframe without scene depth) or a
        // broken pose leaves no rank to speak of.
        if (!std::isfinite(single[i])) {
            return false;
        }
    }
    return SmallQrRank::rank(single.data(), 9) == 9;
}

}  // namespace keldra
