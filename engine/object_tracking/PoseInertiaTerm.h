#pragma once

#include "engine/camera/CameraModel.h"
#include "engine/object_tracking/VerdaneInterface.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <vector>

namespace keldra {

// Options of PoseInertiaTerm::updateState.
struct InertiaStateOptions : VerdaneInterface::StateOptions {
    InertiaStateOptions() = default;
    explicit InertiaStateOptions(float weight) : weight(weight) {}

    float weight = 0.0f;  // weight of the whole term
};

// A soft prior of the object tracker's pose optimisation that holds the pose near the object's
// recent motion: six residuals between the current pose and the weighted mean (the reference) of
// the last frames' poses, newer poses weighing more. Poses are kept as 6-vectors, translation
// then angle-axis rotation (angleAxisOf). The history is trusted more the longer it is, and is
// cut short when the object moves quickly.
//
// Runs on the object tracker's thread; holds no pointers. Evaluation and costing allocate
// nothing, neither does the history once constructed.
class PoseInertiaTerm : public VerdaneInterface {
public:
    using PoseVector = TooN::Vector<6, float>;

    static constexpr int kMaxHistory = 20;

    PoseInertiaTerm();
    ~PoseInertiaTerm() override;

    // Empties the history and zeroes the reference. The camera and the pose are not used: the
    // signature is that of every term's initialisation.
    void initialize(const CameraModel_<float>& camera, const TooN::SE3<float>& pose);

    // Records the final pose of a frame. The motion from the reference (translations relative to
    // its distance, angles in radians) decides how many of the oldest entries go: from 0.01 on,
    // up to half the history, all of it at once from 0.085. The history keeps at most 20 entries,
    // newest last; the reference becomes their mean with weights growing geometrically towards
    // the newest, and the confidence grows from 0.05 with two entries to 1 with 20. A pose with
    // an element that is not finite changes nothing.
    void addPoseToHistory(const TooN::SE3<float>& pose);

    // Takes the pose and the term weight; `options` must be an InertiaStateOptions: anything else
    // throws std::invalid_argument before anything changes.
    void updateState(const TooN::SE3<float>& pose, const StateOptions* options) override;

    // Residuals 0-2: g (tr - t) with g = 1 / (|tr| + 1e-6), rows g in their translation column;
    // residuals 3-5: -log(Rr R^T) with rows minus the rows of Rr R^T in the rotation columns
    // (tr, Rr the reference, t, R the current pose). One error: the sum of the six squares.
    // False, with nothing written, when the vectors hold fewer than 6, 6, 1 entries.
    bool evaluateResidualsAndJacobians(std::vector<float>& residuals, std::vector<TooN::Vector<6, float>>& jacobians,
                                       std::vector<float>& pointErrors) const override;

    // 0: the term never sets a scale; the optimiser gives it a fixed one.
    float calculateSigma(EstimatorType type, float factor, const std::vector<float>& pointErrors) const override;

    // e = the sum of the squares of the (up to six) residuals; every weight becomes w(e) times
    // the term weight, and the result is half rho(e) times the term weight (LossFunction).
    float calculateCostAndWeight(EstimatorType type, const std::vector<float>& residuals, float squaredScale,
                                 std::vector<float>& weights) const override;

    // 0 while the history holds fewer than two entries.
    float historyConfidence() const { return _historyConfidence; }
    // Oldest first.
    const std::vector<PoseVector>& history() const { return _history; }
    const PoseVector& reference() const { return _reference; }
    float termWeight() const { return _termWeight; }
    const TooN::SE3<float>& pose() const { return _pose; }

private:
    float _termWeight = 0.0f;
    TooN::SE3<float> _pose;
    PoseVector _reference;
    std::vector<PoseVector> _history;
    float _historyConfidence = 0.0f;
};

}  // namespace keldra
