#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/object_tracking/EdgeTerms.h"
#include "engine/object_tracking/FeaturePointTerms.h"
#include "engine/object_tracking/PoseInertiaTerm.h"
#include "engine/optimization/EstimatorType.h"
#include "engine/optimization/TrustRegionControl.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace keldra {

class EdgeTrackingPoint;
class GradientMatchImage;
class SDTrackingPoint;

// Refines the camera-from-object pose of a tracked object in one frame: a trust-region
// Gauss-Newton run over a 6-vector pose increment (translation, then angle-axis rotation, applied
// on the left) that minimises the robust costs of the object's feature points, its matched model
// edge points and, optionally, a pull towards the recent pose history. The robust scales follow
// a fixed schedule or are re-estimated as the pose improves; a validity check decides whether the
// result may be used.
//
// Runs on the object tracker's thread, one run at a time; it writes `isInlier` of the points it
// is given (atomic, read by other threads). The data blocks keep their capacity from run to run:
// a warm run allocates nothing.
class JointFeatureEdgeOptimizer {
public:
    struct OptimizerOptions {
        EstimatorType featureEstimator = EstimatorType::Tukey;
        float featureSigmaFactor = 1.0f;
        float featureSigmaStart = 1.0f;  // feature scale at the start of the schedule
        float featureSigmaEnd = 1.0f;    // ... at its end; the feature inlier threshold
        bool featureLowLevelsOnly = false;  // only feature points found on pyramid levels 0 and 1
        EstimatorType edgeEstimator = EstimatorType::Tukey;
        float edgeSigmaFactor = 1.0f;
        float edgeSigmaStart = 1.0f;
        float edgeSigmaEnd = 1.0f;          // also the edge inlier threshold
        float edgeOrientationWeight = 0.0f;  // of the edge matching and the angle residual
        float edgeSearchRange = 30.0f;       // pixels of the matching level
        float slidingEdgeDistance = 0.0f;
        float edgeTermWeight = 0.0f;  // total weight of the edge group; 0 weighs every point 1
        std::int32_t pyramidLevel = 0;
        // Edges are matched again after accepted steps while fewer than this were accepted; -1
        // never matches them, not even at the start.
        std::int32_t rematchSteps = 0;
        std::int32_t maxIterations = 20;
        // Accepted steps over which the scheduled scales shrink; also the passes exempt from the
        // convergence tests.
        std::int32_t sigmaScheduleSteps = 0;
        bool scaleJacobians = false;
        bool useGivenPose = true;  // start from the argument, else from the last run's pose
        bool useSigmaSchedule = false;
        bool checkValidity = false;
        bool usePoseInertia = false;
        float initialTrustRadius = 10000.0f;
        std::int32_t maxRejectedSteps = 0;  // rejections in a row that end the run (0: the first)
        std::int32_t minPoints = 16;        // to run at all, and inliers of a valid pose
        float minInlierRatio = 0.0f;        // edge inliers over edge points must exceed it
        float inlierCostFactor = 1.0f;      // average edge inlier cost below it times edgeSigmaEnd^2
        bool checkInlierGrid = false;
        float maxObjectDistance = 0.0f;  // off unless above 0
        bool verbose = false;            // log the validity check at debug level
    };

    // One term's evaluation: residuals, one error per point, one weight and Jacobian row per
    // residual.
    struct TermData {
        std::vector<float> residuals;
        std::vector<float> pointErrors;
        std::vector<float> weights;
        std::vector<TooN::Vector<6, float>> jacobians;

        // perPoint residuals for each of `points` points; growth appends zeros.
        void resize(std::size_t points, std::size_t perPoint);
    };

    JointFeatureEdgeOptimizer();
    ~JointFeatureEdgeOptimizer();

    // The pose (rotation re-orthonormalised) and every term's initialisation; the history of the
    // inertia term starts empty.
    void initialize(const CameraModel_<float>& camera, const TooN::SE3<float>& pose);
    // The frame's points and gradient image; the image must outlive the frame's runs.
    void setCurrentFrame(const std::vector<std::shared_ptr<SDTrackingPoint>>& featurePoints,
                         const GradientMatchImage& image,
                         const std::vector<std::shared_ptr<EdgeTrackingPoint>>& edgePoints,
                         const CameraModel_<float>& camera);

    // One run. On success `result` receives the pose (rotation re-orthonormalised) and the result
    // is true; otherwise `result` is left unchanged. Not initialised, a start pose that is not
    // finite, or fewer than minPoints feature and edge points: false at once.
    bool optimize(TooN::SE3<float>& result, const OptimizerOptions& options);
    // The validity check over the retained errors at `pose` (see optimize).
    bool checkValid(const OptimizerOptions& options, const TooN::SE3<float>& pose);
    // The pose of a successfully tracked frame, for the inertia term's history.
    void setLastFramePose(const TooN::SE3<float>& pose);

    // The scales of the feature and edge terms: scheduled, or estimated from the errors (both the
    // smaller estimate with at least 17 errors each, else the better-populated term's, the edge
    // term's on a tie).
    void calcSigmas(float& featureSigma, float& edgeSigma, const std::vector<float>& featurePointErrors,
                    const std::vector<float>& edgePointErrors, const OptimizerOptions& options) const;
    // Adds the block's weighted normal equations (upper triangle only; zero weights skipped).
    static void setupEquationSystem(const TermData& data, TooN::Matrix<6, 6, float>& H, TooN::Vector<6, float>& g);
    // The damped step (H + D) delta = g from H's upper triangle, D = min(1e16, max(1e-6, h_ii)) /
    // radius on the diagonal. NaN when H or g hold a value that is not finite or the factorisation
    // fails.
    static TooN::Vector<6, float> solveEquationSystem(TooN::Matrix<6, 6, float> H, const TooN::Vector<6, float>& g,
                                                      float radius);
    // With `recompute`, scale_j = 1 / (1 + sqrt(sum of w J_j^2)) over the listed blocks; then
    // every row of the listed blocks times scale, component by component.
    static void scaleJacobians(TermData* const* blocks, std::size_t count, TooN::Vector<6, float>& scale,
                               bool recompute);
    void resizeFeatureDataArrays(std::size_t points);
    void resizeEdgeDataArrays(std::size_t points);

    // The optimiser's own pose: where the last run ended, or the pose given to initialize.
    TooN::SE3<float> pose;
    bool initialised = false;
    // Results of the last run.
    std::int32_t iterations = 0;
    std::int32_t acceptedSteps = 0;
    std::int32_t inlierCount = 0;
    float initialCost = 0.0f;
    float finalCost = 0.0f;
    float initialFeatureSigma = 0.0f;
    float finalFeatureSigma = 0.0f;
    float initialEdgeSigma = 0.0f;
    float finalEdgeSigma = 0.0f;
    float avgEdgeInlierCost = 0.0f;

    FeaturePointTerms featureTerm;
    PoseInertiaTerm inertiaTerm;
    EdgeTerms edgeTerm;

    // Retained [0] and candidate [1] evaluation of each term.
    TermData featureData[2];
    TermData edgeData[2];
    TermData inertiaData[2];

private:
    // Step quality, radius and non-monotonic bookkeeping of the trust region.
    TrustRegionControl _step;
};

}  // namespace keldra
