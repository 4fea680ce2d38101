/*
 * Implements a Levenberg-Marquardt trust-region minimiser over float parameters, instantiated for
 * exactly 6 parameters and for a dynamic count. `minimize` first runs `Initialize`, which lays out
 * the Jacobian and builds or reuses a linear solver, and then does one full linearisation.
 * `iterate` then repeats these steps: solve for `delta` within the radius, predict the model
 * decrease, turn `delta` into `step`, build a candidate through the update rules, evaluate it, and
 * accept or reject it through `quality`, `accepts`, `accept` and `reject`. `linearize` scales the
 * Jacobian's rows and columns and negates the residuals, so `delta` is in scaled variables until
 * `computeStep` multiplies it back. `finish` writes the parameters back into each block.
 */
#include "engine/optimization/LevenbergMarquardt.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/DenseLinearSolver.h"
#include "engine/optimization/JacobianInitializer.h"
#include "engine/optimization/LinearSolverOptions.h"
#include "engine/optimization/LossFunction.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/ParameterUpdateFunction.h"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <iostream>
#include <utility>

namespace keldra {

namespace {

using Index = Eigen::Index;

}  // namespace

// For N > 0, `step` already has its N entries, so `setZero()` fills it. The dynamic vector is
// sized in `Initialize`.
template <int N>
LevenbergMarquardt<N>::LevenbergMarquardt() {
    if constexpr (N > 0) {
        step.setZero();
    }
}

// The sum of squares: {3, 4} gives 25, and a count of 0 gives 0.
template <int N>
float LevenbergMarquardt<N>::squaredNorm(const float* values, std::int32_t count) {
    float sum = 0.0f;
    for (std::int32_t i = 0; i < count; ++i) {
        sum += values[i] * values[i];
    }
    return sum;
}

// The stream that verbose iteration lines go to.
template <int N>
std::ostream& LevenbergMarquardt<N>::output() {
    return std::cout;
}

// Returns false when initialisation or the first linearisation fails, or when the initial cost is
// not finite. Returns true on an early stop, and otherwise returns `iterate`'s result.
template <int N>
bool LevenbergMarquardt<N>::minimize(OptimizationProblem& problem, const Options& options, Summary& summary) {
    const AbortRequestConsumer consumer(abortRequested);
    if (!Initialize(problem, options)) {
        return false;
    }
    resetTrustRegion(options);
    // The first linearisation of a run is a full one whatever the caller left in the summary.
    summary.iterations = 0;
    // With iterations at 0, this is a full linearisation: cost, residuals and column scaling are
    // all computed.
    if (!UpdateResidualsAndJacobians(problem, options, summary)) {
        return false;
    }
    start(cost);
    say(options, "initial cost: ", cost);
    summary.initialCost = cost;
    summary.finalCost = cost;
    if (!std::isfinite(cost)) {
        return false;
    }
    // A gradient norm of exactly 0 does not count as converged here.
    if (summary.gradientNorm > 0.0f && summary.gradientNorm < options.gradientTolerance) {
        summary.termination = Summary::kGradientTolerance;
        return true;
    }
    if (cost < options.minCost) {
        summary.termination = Summary::kMinimumCost;
        return true;
    }
    // From now on iterations is at least 1, so every relinearisation is partial: it reuses the
    // accepted candidate's residuals and cost and keeps the column scaling.
    summary.iterations = 1;
    const bool finished = iterate(problem, options, summary, options.initialRadius);
    // Runs even when `iterate` failed, so the parameters reached so far are still written back.
    finish(problem, options, summary);
    return finished;
}

// A fixed-size instance accepts only a problem of exactly N parameters. Linear solver type 1
// selects the Schur path, which reorders the problem first if it has not been reordered. The
// reordering must come before the Jacobian layout and the solver, which both read the reordered
// structure.
template <int N>
bool LevenbergMarquardt<N>::Initialize(OptimizationProblem& problem, const Options& options) {
    reset();
    candidatePending_ = false;
    if (N > 0 && problem.parameterCount != N) {
        return false;
    }
    schur_ = options.linearSolverType == 1;
    if (schur_ && !problem.reordered() && !problem.reorderParameterAndCost()) {
        return false;
    }
    const Index p = problem.parameterCount;
    const Index r = problem.totalResidualCount;
    // `reset` cleared this vector, so all p entries start at 0.
    candidateParameters.resize(static_cast<std::size_t>(p), 0.0f);
    columnScaling.setZero(p);
    delta.setZero(p);
    if constexpr (N < 0) {
        step.setZero(p);
    }
    fitResidualBuffer(residuals, r);
    fitResidualBuffer(candidateResiduals, r);
    fitResidualBuffer(modelResiduals, r);
    fitResidualBuffer(residualScale, r);
    if (schur_) {
        if (!JacobianInitializer::initializeSchurSolverJacobian(jacobian, jacobianBlocks, problem)) {
            return false;
        }
    } else {
        JacobianInitializer::initializeDenseJacobian(jacobian, jacobianBlocks, problem);
    }
    // A dense solver depends on nothing but its size, so the previous one serves again; a
    // Schur-complement solver holds the problem's layout and serves again a problem of the same
    // layout (the same problem run again), which then allocates nothing for it.
    const bool reuse = linearSolver != nullptr && solverType_ == options.linearSolverType &&
                       solverSize_ == problem.parameterCount && linearSolver->fitsLayoutOf(problem);
    if (!reuse) {
        linearSolver = LinearSolver::create(LinearSolverOptions::viewOfProblem(options.linearSolverType, problem));
        solverType_ = options.linearSolverType;
        solverSize_ = problem.parameterCount;
    }
    // Every solver but the Schur complement's forms its normal equations while preparing, so
    // a dense run hands it the leading rows of the buffers.
    denseSolver_ = schur_ ? nullptr : dynamic_cast<DenseLinearSolver*>(linearSolver.get());
    // False for a non-Schur solver that is not a `DenseLinearSolver`, since the dense path needs
    // `prepareRows`.
    return schur_ || denseSolver_ != nullptr;
}

template <int N>
void LevenbergMarquardt<N>::fitResidualBuffer(Eigen::VectorXf& buffer, Index count) const {
    if (schur_ ? buffer.size() != count : buffer.size() < count) {
        buffer.resize(count);
    }
    buffer.head(count).setZero();
}

template <int N>
void LevenbergMarquardt<N>::reset() {
    step.setZero();
    columnScaling.setZero();
    delta.setZero();
    residuals.setZero();
    candidateResiduals.setZero();
    modelResiduals.setZero();
    candidateParameters.clear();
    jacobianBlocks.clear();
}

template <int N>
void LevenbergMarquardt<N>::resetTrustRegion(const Options& options) {
    trustRegion = options;
    referenceModelChange = 0.0f;
    candidateModelChange = 0.0f;
    decreaseFactor = 2.0f;
    nonmonotonicSteps = 0;
    invalidSteps = 0;
}

template <int N>
void LevenbergMarquardt<N>::setBlockPointers(const OptimizationProblem& problem, std::size_t k,
                                             const float* parameters) {
    const CostFunction& term = *problem.costFunctions[k];
    const auto& offsets = problem.costBlockOffsets[k];
    for (std::int32_t j = 0; j < term.parameterBlockCount; ++j) {
        blockPointers[static_cast<std::size_t>(j)] = parameters + offsets[static_cast<std::size_t>(j)];
    }
}

template <int N>
bool LevenbergMarquardt<N>::evaluateAllCostFunctions(const OptimizationProblem& problem, const float* parameters,
                                                     float& costOut, float* residualsOut, float* jacobianOut) {
    bool evaluated = true;
    float sum = 0.0f;
    std::int32_t offset = 0;
    for (std::size_t k = 0; k < problem.costFunctions.size(); ++k) {
        const CostFunction& term = *problem.costFunctions[k];
        setBlockPointers(problem, k, parameters);
        // Null outputs skip parts of the work. Without residuals, no loss is applied and the cost
        // stays 0. Without a Jacobian, the rows are null, so candidate evaluations leave the
        // current Jacobian in place.
        float* termResiduals = residualsOut != nullptr ? residualsOut + offset : nullptr;
        float** rows = jacobianOut != nullptr ? jacobianBlocks[k] : nullptr;
        // The term is evaluated before the `&&`, so every term runs even after an earlier failure.
        evaluated = term.EvaluateCostFunction(blockPointers.data(), termResiduals, rows) && evaluated;
        if (termResiduals != nullptr) {
            const float s = squaredNorm(termResiduals, term.residualCount);
            const LossFunction loss = LossFunction::evaluate(term.lossType, s, term.lossScaleSquared);
            const float factor = std::sqrt(loss.weight * term.weight);
            for (std::int32_t i = 0; i < term.residualCount; ++i) {
                termResiduals[i] *= factor;
                // A partial linearisation passes no residuals, so the factors here are those of
                // the last evaluation with residuals, which is the accepted candidate at the same
                // parameters.
                residualScale[offset + i] = factor;
            }
            sum += term.weight * loss.value;
        }
        offset += term.residualCount;
    }
    costOut = 0.5f * sum;
    return evaluated;
}

template <int N>
bool LevenbergMarquardt<N>::evaluate(const OptimizationProblem& problem, const float* parameters, float& costOut,
                                     float* residualsOut, float* jacobianOut) {
    return evaluateAllCostFunctions(problem, parameters, costOut, residualsOut, jacobianOut);
}

template <int N>
bool LevenbergMarquardt<N>::UpdateResidualsAndJacobians(OptimizationProblem& problem, const Options&,
                                                        Summary& summary) {
    return linearize(problem, summary, summary.iterations == 0);
}

template <int N>
bool LevenbergMarquardt<N>::relinearize(OptimizationProblem& problem, const Options& options, Summary& summary) {
    return UpdateResidualsAndJacobians(problem, options, summary);
}

template <int N>
bool LevenbergMarquardt<N>::linearize(OptimizationProblem& problem, Summary& summary, bool full) {
    bool evaluated;
    if (full) {
        evaluated = evaluate(problem, problem.parameters.data(), cost, residuals.data(), jacobian.data());
    } else {
        float unused = 0.0f;
        evaluated = evaluate(problem, problem.parameters.data(), unused, nullptr, jacobian.data());
    }
    if (!evaluated) {
        return false;
    }

    if (schur_) {
        linearSolver->jacobianScalingColWise(jacobian, residualScale);
        // The whole vector can be negated because the Schur path sized it exactly.
        residuals = -residuals;
        linearSolver->jacobianScalingRowWise(jacobian, columnScaling, full);
        linearSolver->prepareEquationSystem(jacobian, residuals);
        summary.gradientNorm = linearSolver->getGradientNorm();
        return true;
    }

    const Index r = problem.totalResidualCount;
    auto used = jacobian.topRows(r);
    if constexpr (N > 0) {
        // Gives the product a compile-time column count. This holds because `Initialize` required
        // parameterCount == N and the dense layout has parameterCount columns.
        Eigen::Map<Eigen::Matrix<float, Eigen::Dynamic, N, Eigen::RowMajor>> fixed(jacobian.data(), r, N);
        // Multiplies row i by `residualScale[i]`, matching the scaling of that residual.
        fixed.array().colwise() *= residualScale.head(r).array();
        residuals.head(r) = -residuals.head(r);
        if (full) {
            // Each column gets 1 / (norm + 1); a column of norm 3 is scaled by 0.25.
            columnScaling.template head<N>() =
                (fixed.colwise().norm().array() + 1.0f).inverse().transpose().matrix();
        }
        fixed.array().rowwise() *= columnScaling.template head<N>().transpose().array();
    } else {
        used.array().colwise() *= residualScale.head(r).array();
        residuals.head(r) = -residuals.head(r);
        if (full) {
            columnScaling = (used.colwise().norm().array() + 1.0f).inverse().transpose().matrix();
        }
        used.array().rowwise() *= columnScaling.transpose().array();
    }
    denseSolver_->prepareRows(used, residuals.head(r));
    summary.gradientNorm = linearSolver->getGradientNorm();
    return true;
}

template <int N>
float LevenbergMarquardt<N>::calcualteModelChangeCost(OptimizationProblem& problem, const Options&) {
    const Index r = problem.totalResidualCount;
    if (!schur_) {
        if constexpr (N > 0) {
            const Eigen::Map<const Eigen::Matrix<float, Eigen::Dynamic, N, Eigen::RowMajor>> fixed(jacobian.data(), r, N);
            modelResiduals.head(r).noalias() = fixed * delta.template head<N>();
        } else {
            modelResiduals.head(r).noalias() = jacobian.topRows(r) * delta;
        }
    } else {
        // Block by block over the compact layout: a row's eliminated block, then its remaining
        // blocks in their slots, each against its own entries of delta.
        const Index eliminatedWidth = problem.maxEliminatedBlockSize;
        const Index slotWidth = problem.maxRemainingBlockSize;
        Index row = 0;
        // Rows are visited cell by cell in the order of `problem.cells` and then the unattached
        // cell, with `row` running on across cells. The unattached cell skips the eliminated part,
        // whose size there is -1.
        auto cellProduct = [&](const JacobianCell& cell, bool withEliminated) {
            for (std::size_t t = 0; t < cell.residualRows.size(); ++t) {
                const Index rows = cell.residualRows[t];
                auto product = modelResiduals.segment(row, rows);
                product.setZero();
                if (withEliminated) {
                    product.noalias() += jacobian.block(row, 0, rows, cell.eliminatedSize) *
                                         delta.segment(cell.eliminatedOffset, cell.eliminatedSize);
                }
                Index slot = 0;
                // `slot` counts entries in column order, the same rank
                // `initializeSchurSolverJacobian` used to place each block.
                for (const auto& [column, size] : cell.residualRemainingBlocks[t]) {
                    product.noalias() +=
                        jacobian.block(row, eliminatedWidth + slot * slotWidth, rows, size) * delta.segment(column, size);
                    ++slot;
                }
                row += rows;
            }
        };
        for (const auto& entry : problem.cells) {
            cellProduct(entry.second, true);
        }
        cellProduct(problem.unattachedCell, false);
    }
    return (modelResiduals.head(r).array() * (2.0f * residuals.head(r).array() - modelResiduals.head(r).array())).sum();
}

template <int N>
float LevenbergMarquardt<N>::computeStep() {
    if constexpr (N > 0) {
        step = columnScaling.template head<N>().cwiseProduct(delta.template head<N>());
    } else {
        if (step.size() != delta.size()) {
            step.resize(delta.size());
        }
        step = columnScaling.cwiseProduct(delta);
    }
    return step.norm();
}

template <int N>
void LevenbergMarquardt<N>::makeCandidate(const OptimizationProblem& problem) {
    const float* x = problem.parameters.data();
    float* candidate = candidateParameters.data();
    std::int32_t offset = 0;
    for (const ParameterStructure* block : problem.parameterBlocks) {
        const float* from = x + offset;
        float* to = candidate + offset;
        if (block->constant) {
            // Its step is 0; a rule would only add its rounding to a block that must not move.
            std::copy(from, from + block->size, to);
        } else if (block->update != nullptr) {
            block->update->parameterUpdate(from, step.data() + offset, to);
        } else {
            for (std::int32_t i = 0; i < block->size; ++i) {
                to[i] = from[i] + step[offset + i];
            }
        }
        offset += block->size;
    }
    candidatePending_ = true;
}

template <int N>
void LevenbergMarquardt<N>::resyncUpdateRules(const OptimizationProblem& problem) {
    if (!candidatePending_) {
        return;
    }
    // A zero step through each rule rebuilds its shared state from the current values; the
    // values it writes go to the candidate, which is scratch now.
    step.setZero();
    const float* x = problem.parameters.data();
    std::int32_t offset = 0;
    for (const ParameterStructure* block : problem.parameterBlocks) {
        if (!block->constant && block->update != nullptr) {
            block->update->parameterUpdate(x + offset, step.data() + offset, candidateParameters.data() + offset);
        }
        offset += block->size;
    }
    candidatePending_ = false;
}

template <int N>
void LevenbergMarquardt<N>::stepLine(const Options& options, std::int32_t iteration, float candidate, float radius,
                                     float quality, bool accepted, float gradientNorm, float sigma) {
    if (!options.verbose) {
        return;
    }
    std::ostream& out = output();
    // The radius and what follows it on the line are written at precision 3; the stream's own
    // precision is back in place afterwards.
    const std::streamsize precision = out.precision();
    out << "#" << std::setw(3) << iteration << " e=" << std::setw(8) << candidate << " t=" << std::setw(9)
        << std::setprecision(3) << radius << " r=" << std::setw(6) << quality << " g=" << std::setw(9);
    if (accepted) {
        out << gradientNorm;
    } else {
        out << -999;
    }
    out << " " << std::setw(9) << (cost - candidate) << " " << std::setw(9) << sigma << "\n";
    out.precision(precision);
}

template <int N>
bool LevenbergMarquardt<N>::iterate(OptimizationProblem& problem, const Options& options, Summary& summary,
                                    float radius) {
    // Every pass, including an invalid step or a rejection, uses one iteration. A NaN model change
    // also fails the `> 0` test.
    while (summary.iterations < options.maxIterations) {
        // A failed factorisation has no step; it counts as an invalid one.
        const bool solved = linearSolver->solveEquationSystem(radius, delta);
        const float modelChange = solved ? calcualteModelChangeCost(problem, options) : 0.0f;
        if (!(modelChange > 0.0f)) {
            ++invalidSteps;
            if (invalidSteps >= trustRegion.maxInvalidSteps) {
                say(options, "stopping because we have too many invalid steps");
                return true;
            }
            say(options, "handle invalid step");
            radius = reject(radius);
            if (abortRequested.load()) {
                return true;
            }
            ++summary.iterations;
            continue;
        }

        const float sigma = computeStep();
        const float xNorm =
            Eigen::Map<const Eigen::VectorXf>(problem.parameters.data(), problem.parameterCount).norm();
        // For example, a tolerance of 1e-8 and a parameter norm of 10 give a threshold of about
        // 1e-7.
        const float threshold = options.parameterTolerance * (xNorm + options.parameterTolerance);
        if (sigma < threshold) {
            say(options, "quit on too small change xnorm: ", sigma, " needed value: ", threshold);
            summary.termination = Summary::kParameterTolerance;
            return true;
        }
        if (sigma < options.minStepNorm) {
            say(options, "quit on too small change: ", sigma);
            summary.termination = Summary::kMinimumStep;
            return true;
        }

        makeCandidate(problem);
        float candidate = 0.0f;
        if (!evaluate(problem, candidateParameters.data(), candidate, candidateResiduals.data(), nullptr)) {
            candidate = std::numeric_limits<float>::quiet_NaN();  // rejected below
        }
        // A relative test: with cost 100 and tolerance 1e-6, the run stops when the change is
        // below 1e-4, whether the candidate is better or worse. The candidate is not adopted, and
        // `finish` then resyncs the update rules.
        if (std::abs(cost - candidate) < cost * options.functionTolerance) {
            say(options, "absolute function tolerance reached: ", std::abs(cost - candidate) / cost, "  <=  ",
                options.functionTolerance);
            summary.termination = Summary::kFunctionTolerance;
            return true;
        }

        const float quality = this->quality(candidate, modelChange);
        // Any step whose model change is positive resets the run of invalid steps.
        invalidSteps = 0;
        if (accepts(quality, candidate)) {
            stepLine(options, summary.iterations, candidate, radius, quality, true, summary.gradientNorm, sigma);
            radius = accept(candidate, modelChange, quality, radius);

            // Copying in the candidate's residuals and cost lets the partial relinearisation
            // evaluate only the Jacobian.
            residuals.head(problem.totalResidualCount) = candidateResiduals.head(problem.totalResidualCount);
            // The old parameter buffer becomes scratch for the next candidate.
            std::swap(problem.parameters, candidateParameters);
            candidatePending_ = false;
            cost = candidate;
            if (!relinearize(problem, options, summary)) {
                return false;
            }
            if (summary.gradientNorm > 0.0f && summary.gradientNorm < options.gradientTolerance) {
                summary.termination = Summary::kGradientTolerance;
                say(options, "gradient too small: ", summary.gradientNorm);
                return true;
            }
            if (cost < options.minCost) {
                summary.termination = Summary::kMinimumCost;
                say(options, "cost change too small: ", cost);
                return true;
            }
            if (abortRequested.load()) {
                return true;
            }
        } else {
            stepLine(options, summary.iterations, candidate, radius, quality, false, summary.gradientNorm, sigma);
            radius = reject(radius);
            if (abortRequested.load()) {
                return true;
            }
        }
        ++summary.iterations;
    }
    return true;
}

template <int N>
void LevenbergMarquardt<N>::finish(OptimizationProblem& problem, const Options& options, Summary& summary) {
    say(options, "stopped on iteration: ", summary.iterations);
    say(options, "final cost: ", cost);
    say(options, "---------------------------");
    summary.finalCost = cost;
    resyncUpdateRules(problem);
    std::int32_t offset = 0;
    for (ParameterStructure* block : problem.parameterBlocks) {
        const float* from = problem.parameters.data() + offset;
        std::copy(from, from + block->size, block->values);
        offset += block->size;
    }
}

// The member definitions live in this file, so only these two sizes, 6 and dynamic (-1), can be
// linked.
template class LevenbergMarquardt<6>;
template class LevenbergMarquardt<-1>;

}  // namespace keldra
