#pragma once

#include "common/core/Rectangle.h"
#include "engine/foundation/Image.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/serialization/Serializable.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace keldra {

template <typename T>
class CameraModel_;

// One 3-D point that a tracker follows from frame to frame: where it lies, where the current
// pose projects it, where it was found, its image Jacobian, its bookkeeping for pose estimation
// and the scores by which point selection ranks it. The image tracker's point manager owns
// plain tracking points; the SLAM tracker and the object tracker derive their own.
//
// A point is handled by pointer or shared pointer, never copied. No locking: the code that owns
// the current step reads and writes it. Only `sceneLevel` and `isInlier` are read elsewhere
// meanwhile (a mapper takes them as hints while the tracker writes them), so they are atomic.
//
// Record: 32 members, in this order: "pixProjected", "pixFound", "projPt", "worldPos", "prevPos",
// "jacobian", "gradientTemplate" (the layer's record), "subPixPos", "camDerivs", "covError",
// "normCovError", "nearImageBorder", "found", "lossScale", "sceneLevel", "foundLevel",
// "interestPoint" (the interest point's record), "modelPointIndex", "isVisible",
// "isSelectedForTracking", "isInlier", "inlierCount", "outlierCount", "scoreStrength",
// "scoreCloseToBoundary", "scoreTrackingCount", "scoreTracking", "scoreDistribution",
// "scoreReprojError", "trackingCount", "trackingRegressionCount", "trackingConfidence".
// Vectors and matrices are written as arrays (of rows) of doubles and read from doubles or
// floats. Reading takes each member that is present and removes it, so that a derived point can
// read its own members from what is left; absent members keep their values. A stored
// "sceneLevel" outside 0 to 3, or "foundLevel" outside -1 to 3, is not taken: both index the
// trackers' four-level tables. Reading releases `patchMask`.
class TrackingPoint : public Serializable {
public:
    // Settings of calcPositionKLT; the defaults are the image tracker's.
    struct KLTConfig {
        std::int32_t windowSize = 8;  // side N of the square window, pixels
        std::int32_t maxIterations = 20;
        // Converged once a step's squared length (pixels^2) is at most this.
        float convergenceThreshold = 0.05f;
        // Powers of ten of the least smaller eigenvalue of the gradient matrix per window pixel
        // and of the least determinant of that matrix: weaker texture is not tracked.
        float minEigenvalueExponent = -4.0f;
        float minDeterminantExponent = -10.0f;
        float stepFactor = 1.0f;  // applied to every step
    };

    // Everything zero or false except `subPixPos` (-1, -1), `camDerivs` the identity, a 10 x 10
    // grey `gradientTemplate`, a default `interestPoint` and no `patchMask`.
    TrackingPoint();
    TrackingPoint(const TrackingPoint&) = delete;
    TrackingPoint& operator=(const TrackingPoint&) = delete;
    ~TrackingPoint() override;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

    // Puts every member back to the state of a new point, keeping the gradient template's block,
    // so that a pool of points serves pass after pass without allocating.
    void restartTrackingState();

    // Projects `worldPos` through `pose` (world to camera) and `camera`, and decides whether the
    // point is visible: in front of the camera (depth at least 0.001), inside the camera's
    // radius limit (CameraModel_::isInsideRadiusLimit), and projected into the image, whose
    // right and bottom edges count as inside. Non-finite positions are not visible.
    // Updates `projPt` always, `pixProjected` once the depth and the radius limit are passed,
    // `camDerivs` (diag(fx, fy) times the lens Jacobian at the normalised point) only for a
    // visible point, and `isVisible` to the result.
    virtual bool projectPoint(const TooN::SE3<float>& pose, const CameraModel_<float>& camera);

    // `jacobian` := `camDerivs` times the derivative of the normalised position of `projPt` with
    // respect to a pose increment applied from the left, exp(d) * pose, d = (translation,
    // rotation). Only for points that projectPoint found visible (depth 0 gives infinities).
    void calcJacobian();

    // Finds the point in `target` by translational Lucas-Kanade alignment of the N x N window
    // around `templateCentre` in `templ` (N = config.windowSize), starting from `subPixPos`
    // (pixels of `target`) and leaving the result there. `gx` and `gy` are the Scharr gradients
    // of `templ` (unscaled, as ir_calculateSharrGradientForFrame makes them). Intensities count
    // as value / 255 and gradients as value / 8160, both sampled bilinearly. Images and layers
    // have one channel.
    //
    // Both windows must lie inside the bounds: `region` when given, else `templ`, in either case
    // clipped to both images and both gradient layers; nothing outside them is read.
    // Fails (false), leaving `subPixPos` untouched, for a window size below 1, an input of more
    // than one channel, a non-finite start or template centre, a template window outside the
    // bounds, or a gradient matrix too weak to track: determinant below 10^minDeterminantExponent
    // or 1.1920929e-7, or smaller eigenvalue per window pixel below 10^minEigenvalueExponent.
    // Fails after the steps so far when the window leaves the bounds or a step is not a number.
    // The search stops when a step's squared length is at most convergenceThreshold, when a step
    // undoes the one before (both components of their sum below 0.01; `subPixPos` is then the
    // middle of the last step), or after maxIterations steps, and succeeds when the final window
    // lies inside the bounds; with maxIterations 0, when the start window does.
    //
    // Allocates nothing once the calling thread has searched with a window this large; threads
    // share no scratch.
    bool calcPositionKLT(const Image<unsigned char>& templ, const Image<unsigned char>& target,
                         const TooN::Vector<2, float>& templateCentre, const Layer<short>& gx, const Layer<short>& gy,
                         const KLTConfig& config,
                         const std::shared_ptr<ovrix::sdk::Rectangle<int>>& region = nullptr);

    TooN::Vector<2, float> pixProjected;  // level-0 pixels of worldPos under the last pose
    TooN::Vector<2, float> pixFound;      // measured position in the current frame, level-0 pixels
    TooN::Vector<3, float> projPt;        // worldPos in camera coordinates under the last pose
    TooN::Vector<3, float> worldPos;      // target or world coordinates
    TooN::Vector<2, float> prevPos;       // measured position in the previous frame
    TooN::Matrix<2, 6, float> jacobian;   // d pixel / d pose increment
    Layer<std::pair<short, short>> gradientTemplate;  // (x, y) gradient pairs
    TooN::Vector<2, float> subPixPos;     // start and result of the Lucas-Kanade search
    TooN::Matrix<2, 2, float> camDerivs;  // d pixel / d normalised position at the projection
    TooN::Vector<2, float> covError;      // per-axis error covariance of the measurement
    double normCovError = 0.0;
    // The patch reaches beyond the image; `patchMask` then marks its valid pixels.
    bool nearImageBorder = false;
    bool found = false;
    bool lossScale = false;  // the bundle adjuster's pose estimate gives the point loss scale 0.5
    std::atomic<std::int32_t> sceneLevel{0};  // pyramid level to search on
    std::int32_t foundLevel = 0;  // level last found on; -1 when none
    InterestPoint interestPoint;  // the keypoint the point was made from
    std::int32_t modelPointIndex = 0;
    bool isVisible = false;
    bool isSelectedForTracking = false;
    std::atomic<bool> isInlier{false};
    std::int32_t inlierCount = 0;
    std::int32_t outlierCount = 0;
    double scoreStrength = 0.0;
    double scoreCloseToBoundary = 0.0;
    double scoreTrackingCount = 0.0;
    double scoreTracking = 0.0;
    double scoreDistribution = 0.0;
    double scoreReprojError = 0.0;
    std::int32_t trackingCount = 0;
    std::int32_t trackingRegressionCount = 0;
    double trackingConfidence = 0.0;
    // One byte per pixel of the point's square patch, 1 where the pixel is valid; made by the
    // patch extraction, not stored.
    std::unique_ptr<unsigned char[]> patchMask;
};

}  // namespace keldra
