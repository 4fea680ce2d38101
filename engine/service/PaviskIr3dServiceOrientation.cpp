// The device's attitude as a camera pose above the instant-tracking plane, and gravity for the
// plane detection.
//
// An attitude arrives as 16 floats of a column-major 4 x 4 matrix M whose element 14, M(2,3),
// holds the device's height above the ground. The plane pose is worked out from the attitude's
// tilt about the x axis (alpha), its tilt about the y axis (beta) and its heading (gamma): the
// attitude is turned to the heading and then tilted by the plane's angle theta, and the height is
// stretched by the angle between the plane and the device's tilt. The result goes back into the
// same 16 floats, row by row.
#include "engine/service/PaviskIr3dService.h"

#include "engine/planes/ReconstructionInterface.h"

#include <TooN/so3.h>

#include <cmath>
#include <cstddef>
#include <mutex>

namespace keldra {

namespace {

using PlaneMatrix = TooN::Matrix<4, 4, float>;

constexpr double kOrientationPi = 3.14159265358979323846;
// Below this |cos(theta - alpha)| the plane is taken as parallel to the device's line of sight:
// the height is kept as it is rather than divided by almost nothing.
constexpr float kVerticalPlaneCosine = 1e-3f;

// A turn by `angle` radians about the x (0), y (1) or z (2) axis, from the rotation's
// exponential, as a 4 x 4 matrix.
PlaneMatrix axisTurn(int axis, float angle) {
    TooN::Vector<3, float> turn = TooN::Zeros;
    turn[axis] = angle;
    PlaneMatrix m = TooN::Identity;
    m.slice<0, 0, 3, 3>() = TooN::SO3<float>::exp(turn).get_matrix();
    return m;
}

// A quarter turn about z by -90 degrees, with `cosine` in place of its two zeros.
PlaneMatrix quarterTurnBack(float cosine) {
    PlaneMatrix m = TooN::Identity;
    m(0, 0) = cosine;
    m(0, 1) = 1.0f;
    m(1, 0) = -1.0f;
    m(1, 1) = cosine;
    return m;
}

struct PlanePoseOptions {
    // The frames come from the front camera, whose image is mirrored.
    bool frontCamera = false;
    // The zeros of the quarter turn that brings a sideways attitude upright.
    float quarterTurnCosine = 0.0f;
};

// The camera pose above the tracking plane at `theta` radians, from the attitude in `a`, which
// receives the pose row by row (the height in element 11).
PlaneMatrix planePose(float* a, double theta, const PlanePoseOptions& options) {
    const float height = a[14];
    a[11] = 0.0f;
    a[14] = 0.0f;
    PlaneMatrix byRows;     // the attitude transposed
    PlaneMatrix byColumns;  // the attitude
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            byRows(r, c) = a[4 * r + c];
            byColumns(r, c) = a[4 * c + r];
        }
    }
    // The device looks along -(a[8], a[9], a[10]); held sideways, its angles are read a quarter
    // turn on. (Comparing the unnormalised components decides the same.)
    const bool sideways = std::abs(a[8]) > std::abs(a[9]);
    if (sideways) {
        byRows = byRows * quarterTurnBack(options.quarterTurnCosine);
    }
    const float alpha = std::atan2(byRows(2, 1), byRows(2, 2));
    const float beta = std::atan2(-byRows(2, 0), std::sqrt(byRows(2, 1) * byRows(2, 1) + byRows(2, 2) * byRows(2, 2)));
    float gamma = std::atan2(byRows(1, 0), byRows(0, 0));

    PlaneMatrix out = byColumns;
    if (options.frontCamera) {
        float flip = 2.0f * beta + static_cast<float>(kOrientationPi);
        if (sideways) {
            out = out * axisTurn(1, beta);
            flip = 2.0f * alpha + static_cast<float>(kOrientationPi);
        }
        out = out * axisTurn(0, flip);
        gamma = -gamma;
    }
    out = out * axisTurn(2, gamma) * axisTurn(0, static_cast<float>(theta));
    const float stretch = static_cast<float>(std::abs(std::cos(theta - static_cast<double>(alpha))));
    out(2, 3) = stretch < kVerticalPlaneCosine ? height : height / stretch;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            a[4 * r + c] = out(r, c);
        }
    }
    return out;
}

}  // namespace

void calculateInstantTrackingPlaneFromSensors(float* matrix, double degrees) {
    if (matrix == nullptr) {
        return;
    }
    PlanePoseOptions options;
    // cos(pi / 2) in double precision, as the quarter turn's exponential leaves it.
    options.quarterTurnCosine = static_cast<float>(std::cos(kOrientationPi / 2.0));
    planePose(matrix, degrees / 180.0 * kOrientationPi, options);
}

void PaviskIr3dService::setInstantTrackingPlaneOrientation(double degrees) {
    const float planeDegrees = static_cast<float>(degrees);
    // An angle that is not a number of degrees would make every later plane pose and gravity
    // not a number either: the plane keeps the orientation it has.
    if (!std::isfinite(planeDegrees)) {
        return;
    }
    status.planeOrientation.store(planeDegrees);
    const float theta = planeDegrees / 180.0f * static_cast<float>(kOrientationPi);
    const TooN::Vector<3, float> down = TooN::makeVector(0.0f, 0.0f, -1.0f);
    const TooN::Vector<3, float> gravity = TooN::SO3<float>::exp(TooN::makeVector(theta, 0.0f, 0.0f)) * down;
    std::lock_guard<std::recursive_mutex> lock(commandLock);
    if (reconstructionService) {
        reconstructionService->setGravity(Eigen::Vector3f(gravity[0], gravity[1], gravity[2]));
    }
}

void PaviskIr3dService::updateOrientation(std::unique_ptr<float[]> matrix) {
    // A device without attitude reports zeros; a broken reading would poison every later pose.
    if (!matrix || matrix[0] == 0.0f) {
        return;
    }
    for (std::size_t i = 0; i < 16; ++i) {
        if (!std::isfinite(matrix[i])) {
            return;
        }
    }
    PlanePoseOptions options;
    {
        std::lock_guard<std::mutex> lock(frameLock);
        options.frontCamera = deliveredFrames.cameraPosition == ovrix::sdk::CameraPosition::Front;
    }
    const double theta = static_cast<double>(status.planeOrientation.load()) / 180.0 * kOrientationPi;
    const PlaneMatrix out = planePose(matrix.get(), theta, options);

    std::lock_guard<std::recursive_mutex> lock(commandLock);
    trackerManager.updateOrientation(matrix.get());
    const TooN::SO3<float> rotation(out.slice<0, 0, 3, 3>());
    orientationPose = TooN::SE3<float>(rotation, TooN::makeVector(out(0, 3), out(1, 3), out(2, 3)));
    orientationPoseSet = true;
}

}  // namespace keldra
