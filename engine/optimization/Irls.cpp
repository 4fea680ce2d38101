/*
 * Minimises a problem robustly in two phases that share one evaluation routine,
 * evaluateAllCostFunctions. UpdateResidualsAndJacobians records the phase in lmPhase_ before each
 * linearisation, so the base class's evaluate callback weights the terms as that phase requires.
 * Each term's residuals are multiplied in place by the square root of its loss weight times its
 * term weight, and that factor is kept per residual in residualScale, from which the outlier flags
 * are read. minimize runs Initialize, then the reweighting phase, then resets the trust region and
 * runs the Levenberg-Marquardt phase from where reweighting stopped. The problem's outlierFlags
 * change only when that last phase succeeds.
 */
#include "engine/optimization/Irls.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/LossFunction.h"
#include "engine/optimization/RobustScale.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <utility>

namespace keldra {

namespace {

// Estimated scales below this are raised to it (compared in double, as 1e-4 is not a float).
constexpr double kMinScale = 1e-4;

}  // namespace

template <int N>
bool Irls<N>::minimize(OptimizationProblem& problem, const Options& options, Summary& summary) {
    const typename LevenbergMarquardt<N>::AbortRequestConsumer consumer(this->abortRequested);
    if (!Initialize(problem, options)) {
        return false;
    }
    // Reweighting fails only on its first evaluation; the problem's outlierFlags are then left
    // untouched.
    if (!irls(problem, options, summary)) {
        return false;
    }
    this->resetTrustRegion(options);
    const bool finished = levMar(problem, options, summary);
    // finish runs whether or not the Levenberg-Marquardt phase succeeded; only the copy of the
    // flags depends on it.
    this->finish(problem, options, summary);
    if (finished) {
        problem.outlierFlags = outlierFlags;
    }
    return finished;
}

template <int N>
bool Irls<N>::Initialize(OptimizationProblem& problem, const Options& options) {
    if (!LevenbergMarquardt<N>::Initialize(problem, options)) {
        return false;
    }
    // The group lists are filled by position: the groups must count exactly the terms that
    // name them.
    const std::size_t groups = problem.lossGroupTypes.size();
    if (problem.lossGroupFactors.size() != groups || problem.lossGroupSquaredThresholds.size() != groups ||
        problem.lossGroupCostCounts.size() != groups) {
        return false;
    }
    // Counts the terms naming each group; a term with group -1, or 3 when there are three groups,
    // refuses the problem.
    groupFill.assign(groups, 0);
    for (const CostFunction* term : problem.costFunctions) {
        if (term->lossGroup < 0 || static_cast<std::size_t>(term->lossGroup) >= groups) {
            return false;
        }
        ++groupFill[static_cast<std::size_t>(term->lossGroup)];
    }
    // groupFill has one entry per group, as does lossGroupCostCounts after the size check above,
    // so the two compare entry by entry.
    if (!std::equal(groupFill.begin(), groupFill.end(), problem.lossGroupCostCounts.begin())) {
        return false;
    }
    // Each group gets exactly one slot per term, so the fill index used during evaluation can
    // never run past its list.
    groupNorms.resize(groups);
    for (std::size_t g = 0; g < groups; ++g) {
        groupNorms[g].resize(static_cast<std::size_t>(groupFill[g]));
    }
    groupSquaredScales.resize(groups);
    outlierFlags.assign(problem.costFunctions.size(), false);
    return true;
}

template <int N>
bool Irls<N>::evaluateAllCostFunctions(const OptimizationProblem& problem, const float* parameters, float& cost,
                                       float* residuals, float* jacobian, bool lmPhase) {
    const std::vector<CostFunction*>& terms = problem.costFunctions;
    // Fill positions restart, and the squared scales start from the stored thresholds; only the
    // reweighting phase overwrites them with estimates below.
    std::fill(groupFill.begin(), groupFill.end(), 0);
    std::copy(problem.lossGroupSquaredThresholds.begin(), problem.lossGroupSquaredThresholds.end(),
              groupSquaredScales.begin());
    bool evaluated = true;
    bool recordFlags = false;
    if (lmPhase) {
        // In this phase flags come only from evaluations asking for a Jacobian and no residuals;
        // evaluations of trial points with residuals leave them unchanged.
        recordFlags = jacobian != nullptr && residuals == nullptr;
    } else {
        // Every term first, for the groups' scales at this point.
        std::int32_t offset = 0;
        for (std::size_t k = 0; k < terms.size(); ++k) {
            const CostFunction& term = *terms[k];
            this->setBlockPointers(problem, k, parameters);
            // The call stands before the &&, so every term is evaluated and its norm recorded even
            // after an earlier term failed.
            evaluated = term.EvaluateCostFunction(this->blockPointers.data(), residuals + offset, this->jacobianBlocks[k]) &&
                        evaluated;
            const std::size_t g = static_cast<std::size_t>(term.lossGroup);
            // The unweighted squared norm fills the group's next slot; the same residuals are
            // weighted in the second loop without being evaluated again.
            groupNorms[g][static_cast<std::size_t>(groupFill[g]++)] = this->squaredNorm(residuals + offset, term.residualCount);
            offset += term.residualCount;
        }
        if (!evaluated) {
            return false;
        }
        recordFlags = true;
        for (std::size_t g = 0; g < groupSquaredScales.size(); ++g) {
            float sigma = calculateSigmaForLossFunction(problem.lossGroupTypes[g], groupNorms[g], problem.lossGroupFactors[g]);
            // An exact fit gives sigma 0, which becomes 1e-4, a squared scale of 1e-8.
            if (static_cast<double>(sigma) < kMinScale) {
                sigma = static_cast<float>(kMinScale);
            }
            groupSquaredScales[g] = sigma * sigma;
        }
    }

    float sum = 0.0f;
    std::int32_t offset = 0;
    for (std::size_t k = 0; k < terms.size(); ++k) {
        const CostFunction& term = *terms[k];
        float* termResiduals = residuals != nullptr ? residuals + offset : nullptr;
        // Only this phase evaluates inside the weighting loop; the reweighting phase wrote its
        // residuals in the first pass.
        if (lmPhase) {
            this->setBlockPointers(problem, k, parameters);
            float** rows = jacobian != nullptr ? this->jacobianBlocks[k] : nullptr;
            evaluated = term.EvaluateCostFunction(this->blockPointers.data(), termResiduals, rows) && evaluated;
        }
        if (termResiduals != nullptr) {
            const std::size_t g = static_cast<std::size_t>(term.lossGroup);
            const float s = this->squaredNorm(termResiduals, term.residualCount);
            const LossFunction loss = LossFunction::evaluate(problem.lossGroupTypes[g], s, groupSquaredScales[g]);
            // A loss weight of 0.25 and a term weight of 4 give a factor of 1, leaving the
            // residuals unchanged.
            const float factor = std::sqrt(loss.weight * term.weight);
            for (std::int32_t i = 0; i < term.residualCount; ++i) {
                termResiduals[i] *= factor;
                this->residualScale[offset + i] = factor;
            }
            // The cost adds the term weight times the loss value, halved at the end; a squared
            // norm of 2 under a plain square with weight 3 contributes 3.
            sum += term.weight * loss.value;
        }
        // Without residuals the factors are those of the last evaluation that had them.
        if (recordFlags && term.residualCount > 0) {
            // The flag reads the term's first residual factor, which is 0 when either the loss
            // weight or the term weight is 0.
            outlierFlags[k] = this->residualScale[offset] == 0.0f;
        }
        offset += term.residualCount;
    }
    cost = 0.5f * sum;
    // The cost is computed even when a term failed, from whatever the terms wrote.
    return evaluated;
}

template <int N>
bool Irls<N>::evaluate(const OptimizationProblem& problem, const float* parameters, float& costOut,
                       float* residualsOut, float* jacobianOut) {
    // Evaluations requested by the base class follow the weighting of the phase set by the last
    // UpdateResidualsAndJacobians.
    return evaluateAllCostFunctions(problem, parameters, costOut, residualsOut, jacobianOut, lmPhase_);
}

template <int N>
bool Irls<N>::UpdateResidualsAndJacobians(OptimizationProblem& problem, const Options& options, Summary& summary,
                                          bool lmPhase) {
    lmPhase_ = lmPhase;
    // With levMarStartIteration 5, the Levenberg-Marquardt linearisations at iteration 5 (or 0)
    // are full, and those from 6 on are not.
    const bool full =
        !lmPhase || summary.iterations == options.levMarStartIteration || summary.iterations == 0;
    return this->linearize(problem, summary, full);
}

template <int N>
bool Irls<N>::relinearize(OptimizationProblem& problem, const Options& options, Summary& summary) {
    // Relinearisations requested by the base class always belong to the Levenberg-Marquardt phase.
    return UpdateResidualsAndJacobians(problem, options, summary, true);
}

template <int N>
bool Irls<N>::startsConverged(const Options& options, Summary& summary) {
    // A gradient norm of exactly 0 skips this test, leaving only the cost test to stop the phase.
    if (summary.gradientNorm > 0.0f && summary.gradientNorm < options.gradientTolerance) {
        this->say(options, "inital gradient too small: ", summary.gradientNorm, " tolerance: ", options.gradientTolerance);
        summary.termination = Summary::kGradientTolerance;
        return true;
    }
    if (this->cost < options.minCost) {
        this->say(options, "inital cost too small: ", this->cost, " tolerance: ", options.minCost);
        summary.termination = Summary::kMinimumCost;
        return true;
    }
    return false;
}

template <int N>
bool Irls<N>::irls(OptimizationProblem& problem, const Options& options, Summary& summary) {
    if (!UpdateResidualsAndJacobians(problem, options, summary, false)) {
        return false;
    }
    this->say(options, "initial cost: ", this->cost);
    summary.initialCost = this->cost;
    summary.finalCost = this->cost;
    if (!std::isfinite(this->cost)) {
        return false;
    }
    if (startsConverged(options, summary)) {
        return true;
    }
    // With maxIterations 30 and levMarStartIteration 10 the limit is 20, so steps are taken at
    // iterations 1 to 19, at most 19.
    const std::int32_t limit = options.maxIterations - options.levMarStartIteration;
    summary.iterations = 1;
    while (summary.iterations < limit) {
        // Without a step at this radius the phase can do nothing more.
        if (!this->linearSolver->solveEquationSystem(options.irlsRadius, this->delta)) {
            return true;
        }
        const float sigma = this->computeStep();
        const float xNorm =
            Eigen::Map<const Eigen::VectorXf>(problem.parameters.data(), problem.parameterCount).norm();
        // A tolerance of 1e-6 at a parameter norm of 10 gives a threshold of about 1e-5, so the
        // test is relative to the size of the parameters.
        const float threshold = options.parameterTolerance * (xNorm + options.parameterTolerance);
        if (sigma < threshold) {
            this->say(options, "quit on too small change xnorm: ", sigma, " needed value: ", threshold);
            summary.termination = Summary::kParameterTolerance;
            return true;
        }
        if (sigma < options.minStepNorm) {
            this->say(options, "quit on too small change: ", sigma);
            summary.termination = Summary::kMinimumStep;
            return true;
        }

        // Every step is taken, unless nothing can be evaluated where it leads.
        this->makeCandidate(problem);
        // After the swap the previous point is held in candidateParameters, so a failed evaluation
        // can swap it back.
        std::swap(problem.parameters, this->candidateParameters);
        const float previous = this->cost;
        if (!UpdateResidualsAndJacobians(problem, options, summary, false) || !std::isfinite(this->cost)) {
            // The phase then ends successfully at the previous point and cost, and the
            // Levenberg-Marquardt phase continues from there.
            std::swap(problem.parameters, this->candidateParameters);
            this->cost = previous;
            this->resyncUpdateRules(problem);
            return true;
        }
        this->candidatePending_ = false;

        if (options.verbose) {
            std::ostream& out = this->output();
            out << "#" << std::setw(3) << summary.iterations << " e=" << std::setw(8) << this->cost << " g="
                << std::setw(9) << summary.gradientNorm << " " << std::setw(9) << (previous - this->cost) << " "
                << std::setw(9) << sigma << "\n";
        }
        // The same tolerances are tested after each adopted step, using this point's gradient and
        // cost.
        if (summary.gradientNorm > 0.0f && summary.gradientNorm < options.gradientTolerance) {
            summary.termination = Summary::kGradientTolerance;
            this->say(options, "gradient too small: ", summary.gradientNorm);
            return true;
        }
        if (this->cost < options.minCost) {
            summary.termination = Summary::kMinimumCost;
            this->say(options, "cost change too small: ", this->cost);
            return true;
        }
        // An abort request keeps the step already taken and ends only this phase.
        if (this->abortRequested.load()) {
            return true;
        }
        ++summary.iterations;
    }
    return true;
}

template <int N>
bool Irls<N>::levMar(OptimizationProblem& problem, const Options& options, Summary& summary) {
    // Counting restarts at levMarStartIteration, so the next linearisation is full.
    summary.iterations = options.levMarStartIteration;
    if (!UpdateResidualsAndJacobians(problem, options, summary, true)) {
        return false;
    }
    // The estimated scales give way to the stored thresholds here, so the reweighting cost is not
    // comparable; every cost the step judgement uses starts from this new cost.
    this->currentCost = this->cost;
    this->referenceCost = this->cost;
    this->minimumCost = this->cost;
    this->candidateCost = this->cost;
    this->say(options, "initial cost for levenberg marquardt: ", this->cost);
    summary.finalCost = this->cost;
    if (startsConverged(options, summary)) {
        return true;
    }
    // Steps start from the trust radius initialRadius, no longer from irlsRadius.
    return this->iterate(problem, options, summary, options.initialRadius);
}

// The only instantiations, matching the extern declarations in the header.
template class Irls<6>;
template class Irls<-1>;

}  // namespace keldra
