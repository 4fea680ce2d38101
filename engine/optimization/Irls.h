#pragma once

#include "engine/optimization/LevenbergMarquardt.h"

#include <cstdint>
#include <vector>

namespace keldra {

// The robust minimiser: a reweighting phase, then a Levenberg-Marquardt phase.
//
// Reweighting phase (iterations 1 up to maxIterations - levMarStartIteration): at every
// evaluation the robust scale of each loss group is re-estimated from the squared residual norms
// of its terms (calculateSigmaForLossFunction, at least 1e-4), the terms are weighted with their
// group's loss at that scale, and a damped Gauss-Newton step with the fixed radius `irlsRadius`
// is taken without an acceptance test. A step to a point where a term cannot be evaluated (or
// the cost is not finite) is taken back and ends the phase.
//
// Levenberg-Marquardt phase (from iteration levMarStartIteration up to maxIterations): the
// groups' stored squared thresholds replace the estimated scales, and steps are judged as in
// LevenbergMarquardt. Terms are weighted by their group's estimator type in both phases, not by
// their own.
//
// At the end the problem's `outlierFlags` receive one flag per term: its weight was 0 at the last
// evaluation that recorded flags (a Tukey group's term beyond the threshold, or a term of
// weight 0). The problem's loss groups must match its terms: every term's `lossGroup` names a
// group, and `lossGroupCostCounts` counts each group's terms; otherwise minimize refuses the
// problem.
template <int N>
class Irls final : public LevenbergMarquardt<N> {
public:
    bool minimize(OptimizationProblem& problem, const Options& options, Summary& summary) override;

    // LevenbergMarquardt's preparation, then the checks of the loss groups and the sizing of
    // the group lists and flags.
    bool Initialize(OptimizationProblem& problem, const Options& options);
    // The reweighting phase. False only when the first evaluation fails.
    bool irls(OptimizationProblem& problem, const Options& options, Summary& summary);
    // The Levenberg-Marquardt phase. False when a term fails at a point the phase evaluates.
    bool levMar(OptimizationProblem& problem, const Options& options, Summary& summary);
    // As LevenbergMarquardt's, with `full` for every reweighting linearisation and for those
    // made while `iterations` equals levMarStartIteration (or 0).
    bool UpdateResidualsAndJacobians(OptimizationProblem& problem, const Options& options, Summary& summary,
                                     bool lmPhase);
    // As LevenbergMarquardt's, weighting by the loss groups: in the reweighting phase
    // (`lmPhase` false; residuals and Jacobian both wanted) with the scales estimated from this
    // evaluation, in the Levenberg-Marquardt phase with the stored thresholds. Records the
    // outlier flags in the reweighting phase and in Jacobian-only evaluations.
    bool evaluateAllCostFunctions(const OptimizationProblem& problem, const float* parameters, float& cost,
                                  float* residuals, float* jacobian, bool lmPhase);

    // Per loss group, the squared residual norms of its terms from the last reweighting
    // evaluation (partially ordered by the scale estimate).
    std::vector<std::vector<float>> groupNorms;
    // Per term in the problem's term order: its first residual had weight 0.
    std::vector<bool> outlierFlags;
    // Working copies per evaluation: the groups' squared scales and fill positions.
    std::vector<float> groupSquaredScales;
    std::vector<std::int32_t> groupFill;

protected:
    bool evaluate(const OptimizationProblem& problem, const float* parameters, float& costOut, float* residualsOut,
                  float* jacobianOut) override;
    bool relinearize(OptimizationProblem& problem, const Options& options, Summary& summary) override;

private:
    // Each phase's first evaluation may already meet the gradient or cost tolerance: then the
    // termination is recorded and the phase ends before its first step.
    bool startsConverged(const Options& options, Summary& summary);

    bool lmPhase_ = false;
};

// Made once, in Irls.cpp.
extern template class Irls<6>;
extern template class Irls<-1>;

}  // namespace keldra
