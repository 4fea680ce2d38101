#pragma once

#include "engine/estimation/EstimatorInterface.h"
#include "engine/optimization/MinimizerSlot.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/Options.h"
#include "engine/optimization/ReprojectionError3D2D.h"
#include "engine/optimization/Summary.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <vector>

namespace keldra {

// The bundle adjuster: refines camera poses, and as a pose estimator one camera pose from its
// tracking points with the least-squares minimisers. By default plain squares (estimatorType
// NoLoss, lossSigma 0), inliers within squaredErrorThreshold 9 (adaptiveSigma clear), 50
// iterations, level scale factors on; `options` start at the Options defaults.
//
// One thread runs the estimates and adjustments; abortBundleAdjust may come from any other.
class BundleOstrum : public EstimatorInterface {
public:
    // Terms made at construction for the pose estimate; enough for any frame's points.
    static constexpr std::size_t kInitialTermPoolSize = 10000;

    BundleOstrum();
    ~BundleOstrum() override;

    // Pose-only refinement: one reprojection term per found point over the pose block, plain
    // Levenberg-Marquardt, or with `adaptiveSigma` the reweighting minimiser with one
    // `estimatorType` loss group at `lossSigma` (threshold 1.2 lossSigma), whose zero-weight terms
    // become the outliers. A point's term weighs 0.5 when its `lossScale` is set; its residual is
    // divided by its level's scale factors while `scaleFactorsEnabled`. Then evaluateResult, with
    // `result.finalCost` the run's final cost (-1 without a run) and `result.threshold` 1.2
    // lossSigma; `scaleFactorsEnabled` is set back to true.
    //
    // False for an empty list, which touches nothing (the pose, the result and the settings stay);
    // otherwise evaluateResult's value. Without a found point no run is made and the pose stays.
    // A failed or aborted run leaves the last accepted pose. The problem and the pool's terms
    // serve every call, so a warm estimate makes no term; the pool grows to the largest list.
    bool estimatePose(const KeyFrame& keyframe, const std::vector<TrackingPoint*>& points, TooN::SE3<float>& pose,
                      PoseResult& result) override;
    void setUseAdaptiveSigma(bool enabled) override;

    // Stops the run in progress after its current step; may be called from any thread at any
    // time. A request made while no run is in progress is dropped: the next run starts clean.
    void abortBundleAdjust();

    // Settings of every run; maxIterations, initialRadius, linearSolverType, minimizerType and
    // levMarStartIteration are set by each run from the estimator's own settings.
    Options options;
    // Outcome of the last run.
    Summary summary;
    // The minimiser of the last run, made anew for each run.
    MinimizerSlot minimizer{MinimizerSlot::EarlyAbort::Dropped};
    // The pose estimate's problem, reset for every call; it owns none of its terms.
    OptimizationProblem problem;
    // Adjustments hold points fixed by their `isInitialized` flag rather than `isFixed`.
    bool fixInitializedPoints = false;
    // The pose estimate's terms, term k for the k-th found point; grows, never shrinks. A deque,
    // because terms cannot move.
    std::deque<ReprojectionError3D2D> termPool;
    bool fixAllPoses = false;   // adjustments hold every pose fixed
    bool fixAllPoints = false;  // adjustments hold every point fixed

private:
    // What one pose estimate's terms point at, kept from call to call.
    struct PoseData;
    std::unique_ptr<PoseData> poseData_;
};

}  // namespace keldra
