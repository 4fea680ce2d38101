#pragma once

#include "engine/estimation/EstimatorInterface.h"
#include "engine/map/KeyFrame.h"
#include "engine/map/MapPoint.h"
#include "engine/optimization/MinimizerSlot.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/Options.h"
#include "engine/optimization/ReprojectionError3D2D.h"
#include "engine/optimization/ReprojectionError3DWithPoints.h"
#include "engine/optimization/Summary.h"

#include <cstddef>
#include <deque>
#include <memory>
#include <set>
#include <utility>
#include <vector>

namespace keldra {

class Map;
class Measurement;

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

    // Global adjustment: every keyframe pose and every point of the map (points with `isFixed`
    // included) over the reprojection terms of all measurements, with the `estimatorType` loss
    // at `lossSigma`; fixed keyframes (or all, with `fixAllPoses`) and, with `fixAllPoints`, all
    // points are held. The map is read under its reader, not locked during the solve, then
    // written and cleaned under its writer: true when removeOutliers found anything.
    bool bundleAdjustAll(Map& map);
    // Local adjustment of the given keyframes and points. A point is held by `isInitialized`
    // while `fixInitializedPoints` is set, else by `isFixed`, and when it is one of `heldPoints`. A keyframe outside the window that
    // sees a window point anchors it as a held pose (unless `givenKeyframesOnly`, which skips
    // such measurements) and is never written. Only given, not fixed keyframes and points are
    // written back. False with `skipOutlierRemoval`; otherwise the outcome of
    // removeOutliersGivenPoints (`outliersOfGivenPointsOnly`) or removeOutliers.
    bool bundleAdjustRecent(const std::set<KeyFrame>& keyframes, const std::set<MapPoint>& points, Map& map,
                            bool outliersOfGivenPointsOnly, bool givenKeyframesOnly, bool skipOutlierRemoval);

    // Test under the map's reader, then, under its writer held for that alone, record with
    // Map::addFailure every measurement whose squared residual is above `squaredErrorThreshold`
    // or not finite, and mark points bad (raising the map's bad-point flag). removeOutliers examines every point but fixed ones: a point is
    // bad when fewer than two measurements pass, unless it has exactly one and it passes.
    // removeOutliersGivenPoints examines the given points, fixed ones too, testing only
    // measurements from the given keyframes: bad when fewer than two of all its measurements
    // pass. Both leave initialised points alone while `fixInitializedPoints` is set. True when a
    // measurement failed or a point was marked bad.
    bool removeOutliers(Map& map);
    bool removeOutliersGivenPoints(const std::set<KeyFrame>& keyframes, const std::set<MapPoint>& points, Map& map);

    // Stops the run in progress after its current step; may be called from any thread at any
    // time. A request made while no run is in progress is dropped: the next run starts clean.
    void abortBundleAdjust();

    // Settings of every run; maxIterations, initialRadius, linearSolverType, minimizerType and
    // levMarStartIteration are set by each run from the estimator's own settings.
    Options options;
    // Outcome of the last run.
    Summary summary;
    // The minimiser of the last run: made anew for each adjustment, and for a pose estimate
    // unless the last run was a pose estimate of the same minimiser type.
    MinimizerSlot minimizer{MinimizerSlot::EarlyAbort::Dropped};
    // The pose estimate's problem, emptied of its terms for every call (its one block, the pose,
    // stays); it owns none of its terms.
    OptimizationProblem problem;
    // Adjustments hold points fixed by their `isInitialized` flag rather than `isFixed`.
    bool fixInitializedPoints = false;
    // The pose estimate's terms, term k for the k-th found point; grows, never shrinks. A deque,
    // because terms cannot move.
    std::deque<ReprojectionError3D2D> termPool;
    bool fixAllPoses = false;   // adjustments hold every pose fixed
    bool fixAllPoints = false;  // adjustments hold every point fixed
    // Points a local adjustment holds where they are besides the fixed ones (none when null):
    // their measurements still weigh on the poses, and the outlier test examines them as any
    // other. The caller's set outlives the adjustment.
    const std::set<MapPoint>* heldPoints = nullptr;

private:
    // The blocks and per-keyframe data of one adjustment.
    struct Adjustment;
    // Adds the term of one measurement (pose block k, point block j).
    void addTerm(Adjustment& adjustment, OptimizationProblem& solve, std::size_t k, std::size_t j,
                 const Measurement& measurement, const TooN::Vector<2, float>& scale, bool pointHeld);
    // Runs the solve of a built problem; no run without terms.
    void solve(OptimizationProblem& solve);
    // Writes, under the map's writer, the pose blocks of keyframes [0, writtenPoses) that are not
    // fixed and the point blocks marked for writing; a block that is not finite is not written.
    static void updateOutput(Map& map, const Adjustment& adjustment, std::size_t writtenPoses);
    // Whether the measurement's squared residual passes the threshold.
    bool passes(const MapPoint& point, const KeyFrame& keyframe, const Measurement& measurement) const;
    // Tests the point's measurements from `tested` keyframes (all when null), appending each
    // failure to `failedLinks_`: (measurements of the point, failed ones).
    std::pair<std::size_t, std::size_t> recordFailures(const Map& map, const MapPoint& point,
                                                       const std::set<KeyFrame>* tested);

    // Under the map's reader, the failures and bad points into `failedLinks_` and
    // `outlierPoints_`: removeOutliers' test over `allPoints`, or (when it is null)
    // removeOutliersGivenPoints' over `givenPoints` and the `tested` keyframes.
    void findOutliers(const Map& map, const std::vector<MapPoint>* allPoints, const std::set<KeyFrame>* tested,
                      const std::set<MapPoint>* givenPoints);
    // Records the outliers found under the map's writer, held for that alone; true when there
    // were any.
    bool commitOutliers(Map& map);

    // The adjustments' terms, kept from run to run (a deque: terms cannot move); the first
    // `adjustmentTermsUsed_` belong to the run in progress.
    std::deque<ReprojectionError3DWithPoints> adjustmentTerms_;
    std::size_t adjustmentTermsUsed_ = 0;
    // The adjustments' problem, empty between runs; its block records and table nodes serve
    // the next run.
    OptimizationProblem adjustmentProblem_;
    // The outliers found by the last test, kept for their storage.
    std::vector<std::pair<KeyFrame, MapPoint>> failedLinks_;
    std::vector<MapPoint> outlierPoints_;

    // What one pose estimate's terms point at, kept from call to call.
    struct PoseData;
    std::unique_ptr<PoseData> poseData_;
    // The options.minimizerType of the held minimiser when a pose estimate made it, else -1.
    int poseMinimizerType_ = -1;
};

}  // namespace keldra
