// The two-view geometry of keyframes whose poses are known: the fundamental matrix, the
// crossings of an epipolar line with the image border, triangulation, the overlap test of two
// keyframes, and the roll angles and orientation windows that relate the cameras' feature
// angles.
#include "engine/mapping/EPTrevalo.h"

#include "engine/camera/CameraModel.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/geometry/TwoViewTriangulation.h"

#include <cmath>

namespace keldra {

namespace {

constexpr double kPiRadians = 3.14159265358979323846;
// A roll is 0 for a rotation whose first row has (nearly) no x-y part.
constexpr double kLevelRollNorm = 0.000001;
// Half the width of an orientation window, degrees.
constexpr float kOrientationHalfWindow = 30.0f;
// The overlap test's probes (fractions of a's image) and samples per epipolar line; rays whose
// cross products are shorter than this are taken as parallel.
constexpr float kProbeNear = 0.2f;
constexpr float kProbeFar = 0.8f;
constexpr int kSamplesPerLine = 10;
constexpr float kParallelCross = 1e-6f;

// Builds the skew-symmetric matrix of t, so that crossMatrix(t) * v equals t ^ v.
TooN::Matrix<3, 3, float> crossMatrix(const TooN::Vector<3, float>& t) {
    TooN::Matrix<3, 3, float> m = TooN::Zeros;
    m(0, 1) = -t[2];
    m(0, 2) = t[1];
    m(1, 0) = t[2];
    m(1, 2) = -t[0];
    m(2, 0) = -t[1];
    m(2, 1) = t[0];
    return m;
}

}  // namespace

EPTrevalo::Matrix3 EPTrevalo::calcFundamental(const KeyFrame& a, const KeyFrame& b) const {
    const TooN::SE3<float>& poseA = a.getCamFromWorld();
    const TooN::SE3<float>& poseB = b.getCamFromWorld();
    // The rotation from b's camera frame to a's: a point x_B in b's frame lies at rotation * x_B +
    // translation in a's frame.
    const Matrix3 rotation = poseA.get_rotation().get_matrix() * poseB.get_rotation().get_matrix().T();
    const Vector3 translation = poseA.get_translation() - rotation * poseB.get_translation();
    const Matrix3 inverseA = invertMatrix(a->cameraModel.spaceConversionMatrix);
    const Matrix3 inverseB = invertMatrix(b->cameraModel.spaceConversionMatrix);
    // The essential matrix [t]x R, carried to pixels of each camera through the inverses of their
    // conversion matrices; goodFrameForMatching passes (b, a), so there the result maps pixels of
    // a to lines in b.
    return inverseA.T() * crossMatrix(translation) * rotation * inverseB;
}

void EPTrevalo::getEpipolarBorderPoints(std::vector<Vector2>& points, Vector3 line, float width, float height) const {
    points.clear();
    const float a = line[0];
    const float b = line[1];
    const float c = line[2];
    // Division by a zero coefficient gives crossings that are not finite, which no comparison
    // takes as inside.
    const float left = -c / b;
    // left and right are the line's y at x = 0 and x = width, top and bottom its x at y = 0 and y
    // = height. Example in a 640 x 480 image: 0.5 x - y + 100 = 0 gives left 100 and right 420,
    // both inside, and top -200 and bottom 760, both outside, so the points are (0, 100) and (640,
    // 420).
    const float right = (-c - a * width) / b;
    const float top = -c / a;
    const float bottom = (-c - b * height) / a;
    // The bounds are strict, so a crossing exactly at a corner counts for neither edge; a line
    // through a corner gets at most one counted crossing and leaves `points` empty.
    const bool leftInside = left > 0.0f && left < height;
    const bool rightInside = right > 0.0f && right < height;
    const bool topInside = top > 0.0f && top < width;
    const bool bottomInside = bottom > 0.0f && bottom < width;
    if (static_cast<int>(leftInside) + static_cast<int>(rightInside) + static_cast<int>(topInside) +
            static_cast<int>(bottomInside) !=
        2) {
        return;
    }
    if (leftInside) {
        points.push_back(TooN::makeVector(0.0f, left));
    }
    if (rightInside) {
        points.push_back(TooN::makeVector(width, right));
    }
    if (topInside) {
        points.push_back(TooN::makeVector(top, 0.0f));
    }
    if (bottomInside) {
        points.push_back(TooN::makeVector(bottom, height));
    }
}

bool EPTrevalo::triangulatePoint(const TooN::SE3<float>& T, const Vector2& u1, const Vector2& u2, Vector3& X) const {
    return TwoViewTriangulation::triangulate(T, u1, u2, X);
}

float EPTrevalo::rollDegrees(const KeyFrame& keyFrame) {
    const TooN::Matrix<3, 3, float>& R = keyFrame.getCamFromWorld().get_rotation().get_matrix();
    const float r00 = R(0, 0);
    const float r01 = R(0, 1);
    // When the first row has almost no x-y part, atan2 has no usable direction, so such rotations
    // take roll 0.
    if (static_cast<double>(std::sqrt(r00 * r00 + r01 * r01)) < kLevelRollNorm) {
        return 0.0f;
    }
    const float roll = static_cast<float>(static_cast<double>(std::atan2(r01, r00) * 180.0f) / kPiRadians);
    // atan2 gives (-180, 180], and negative rolls move up by 360: R00 = 0 and R01 = -1 give -90
    // and thus 270.
    return roll < 0.0f ? roll + 360.0f : roll;
}

float EPTrevalo::angleDifference(double a, double b) {
    // Wraps once: a = 10 and b = 350 give -340 and so 20.
    const auto difference = static_cast<float>(a - b);
    return difference < 0.0f ? difference + 360.0f : difference;
}

EPTrevalo::OrientationWindow EPTrevalo::OrientationWindow::between(float rollA, float rollB) {
    // Example: rollA = 10 and rollB = 0 give centre 10, upper 40 and lower -20, which wraps to
    // 340, so the window holds [340, 360) and [0, 40). Equal rolls give [330, 360) and [0, 30).
    float centre = rollA - rollB;
    if (centre < 0.0f) {
        centre += 360.0f;
    }
    OrientationWindow window;
    window.upper = centre + kOrientationHalfWindow;
    if (window.upper > 360.0f) {
        window.upper -= 360.0f;
    }
    window.lower = centre - kOrientationHalfWindow;
    if (window.lower < 0.0f) {
        window.lower += 360.0f;
    }
    return window;
}

bool EPTrevalo::OrientationWindow::contains(float difference) const {
    // An unwrapped window; upper can be exactly 360, since only values above 360 are wrapped.
    if (lower < upper) {
        return lower <= difference && difference < upper;
    }
    return (lower <= difference && difference < 360.0f) || (0.0f <= difference && difference < upper);
}

bool EPTrevalo::goodFrameForMatching(const KeyFrame& a, const KeyFrame& b, float maxDepth, float angleDegrees,
                                     float fraction, bool smallParallax) const {
    if (sameKeyFrame(a, b)) {
        return false;
    }
    // Parallax is judged by cosine. With smallParallax a sample passes when its ray angle is below
    // angleDegrees (cosine above the threshold); otherwise it passes when the angle is above.
    const auto cosThreshold = static_cast<float>(std::cos(static_cast<double>(angleDegrees) * kPiRadians / 180.0));
    const TooN::SE3<float>& poseA = a.getCamFromWorld();
    const TooN::SE3<float>& poseB = b.getCamFromWorld();
    // M turns a's camera axes into b's, so D below is a probe's ray direction expressed in b's
    // frame.
    const Matrix3 M = poseB.get_rotation().get_matrix() * poseA.get_rotation().get_matrix().T();
    // a's camera centre in b's camera frame.
    const Vector3 d = poseB.get_translation() - M * poseA.get_translation();
    const Image<unsigned char>& image = a.getLevel(0).image;
    const auto w = static_cast<float>(image.width);
    const auto h = static_cast<float>(image.height);
    // F maps pixels of a to epipolar lines in b; the lines are clipped to a's image size.
    const Matrix3 F = calcFundamental(b, a);
    const CameraModel_<float>& cameraA = a->cameraModel;
    const CameraModel_<float>& cameraB = b->cameraModel;

    // A per-thread buffer: the method is const and keeps no member for it, yet the allocation
    // survives between calls.
    thread_local std::vector<Vector2> border;
    const Vector2 probes[] = {
        TooN::makeVector(kProbeNear * w, kProbeNear * h), TooN::makeVector(kProbeFar * w, kProbeNear * h),
        TooN::makeVector(kProbeNear * w, kProbeFar * h), TooN::makeVector(kProbeFar * w, kProbeFar * h)};
    // valid and total are not reset per probe, so each line's length is weighted by the share of
    // valid samples over all lines so far.
    int valid = 0;
    int total = 0;
    float score = 0.0f;
    for (const Vector2& probe : probes) {
        getEpipolarBorderPoints(border, F * TooN::makeVector(probe[0], probe[1], 1.0f), w, h);
        if (border.size() != 2) {
            continue;
        }
        const Vector2 s0 = border[0];
        const Vector2 s1 = border[1];
        const float length = std::sqrt(TooN::norm_sq(s1 - s0));
        // Samples skipped below as near parallel still count in total.
        total += kSamplesPerLine;
        Vector2 normalised;
        cameraA.unprojectPt(probe, normalised);
        const Vector3 D = M * TooN::makeVector(normalised[0], normalised[1], 1.0f);
        // P lies one step of D from a's centre along the probe's ray, so that ray is d + lambda D.
        const Vector3 P = D + d;
        for (int i = 0; i < kSamplesPerLine; ++i) {
            // Ten samples spaced evenly from s0 to s1, both ends included.
            const Vector2 sample = s0 + (static_cast<float>(i) / static_cast<float>(kSamplesPerLine - 1)) * (s1 - s0);
            Vector2 inB;
            cameraB.unprojectPt(sample, inB);
            const Vector3 r = TooN::makeVector(inB[0], inB[1], 1.0f);
            const Vector3 c0 = D ^ r;
            const Vector3 c1 = D ^ (P - r);
            const float n0 = std::sqrt(TooN::norm_sq(c0));
            const float n1 = std::sqrt(TooN::norm_sq(c1));
            if (n0 < kParallelCross || n1 < kParallelCross) {
                continue;
            }
            const float sign = c0 * c1 > 0.0f ? 1.0f : -1.0f;
            // z is the depth along b's sample ray r where it meets a's probe ray. From z r = d +
            // lambda D, crossing with D gives z (D ^ r) = D ^ d = c0 + c1, so z = 1 + sign * n1 /
            // n0. It is negative when the rays meet behind b.
            const float z = 1.0f + sign * n1 / n0;
            const Vector3 X = z * r;
            const Vector3 fromA = X - d;
            // The cosine of the angle at X between the ray from b's centre (X) and the ray from
            // a's centre (X - d), both in b's frame.
            const float cosParallax = (X * fromA) / (std::sqrt(TooN::norm_sq(X)) * std::sqrt(TooN::norm_sq(fromA)));
            const bool parallaxFits = smallParallax ? cosParallax > cosThreshold : cosParallax < cosThreshold;
            if (z < maxDepth && z > 0.0f && parallaxFits) {
                ++valid;
            }
        }
        // Example: a first line of length 400 with 6 of its 10 samples valid adds 240.
        score += length * static_cast<float>(valid) / static_cast<float>(total);
    }
    // The sum is compared with a share of a's image diagonal: for 640 x 480 and fraction 0.5, the
    // lines must score more than 400.
    return score > fraction * std::sqrt(w * w + h * h);
}

}  // namespace keldra
