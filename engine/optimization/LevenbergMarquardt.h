#pragma once

#include "engine/optimization/JacobianMatrix.h"
#include "engine/optimization/JacobianRowPointers.h"
#include "engine/optimization/LinearSolver.h"
#include "engine/optimization/Minimizer.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/TrustRegionControl.h"

#include <array>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <ostream>
#include <vector>

namespace keldra {

class DenseLinearSolver;

// Trust-region Levenberg-Marquardt in single precision. Each iteration solves the damped normal
// equations of the weighted, column-scaled Jacobian through the problem's linear solver (the
// trust-region radius is the solver's damping parameter), predicts the decrease of the squared
// residual norm from the linear model, evaluates the candidate and accepts it by its step
// quality against the current cost and a nonmonotonic reference cost. Robust losses enter as
// per-term weights recomputed at every evaluation; the Jacobi column scaling
// 1 / (1 + |column|) is fixed at the first linearisation of a run.
//
// N = 6 keeps the step in six floats and scales and multiplies the dense Jacobian with
// six-column kernels (a single pose: the per-frame refinement); N = -1 serves any size. A
// six-parameter minimiser refuses a problem of another size. Made by Minimizer::create.
//
// Steady state: with the dense solver a reused minimiser allocates nothing per run for a problem
// of its parameter count and at most as many residuals as its largest so far (the solver of the
// previous run is kept when type and size match; the residual-length buffers and the Jacobian
// keep their memory and the run uses their leading entries and rows). With the Schur-complement
// solver, which takes its system whole, those buffers are sized to each problem, and the solver
// is kept for a problem of the same layout. Neither allocates per iteration.
//
// The members are public for diagnostics and tests, as the solvers' are; only the operations
// write them. The operations below minimize are the steps of a run; minimize calls them in order.
template <int N>
class LevenbergMarquardt : public Minimizer, public TrustRegionControl {
public:
    static constexpr int kStepSize = N > 0 ? N : Eigen::Dynamic;
    using StepVector = Eigen::Matrix<float, kStepSize, 1>;

    LevenbergMarquardt();

    bool minimize(OptimizationProblem& problem, const Options& options, Summary& summary) override;

    // Clears the previous run (reset), reorders the problem for the Schur-complement solver
    // (type 1; a problem reordered before is used as it is), sizes every vector, lays out the
    // Jacobian and makes the linear solver. False when the problem does not fit: another
    // parameter count than N, a reordering or layout the problem refuses.
    bool Initialize(OptimizationProblem& problem, const Options& options);
    // Linearises at the problem's working parameters: the first linearisation of a run
    // (`iterations` 0) evaluates cost, residuals and Jacobian and fixes the column scaling; later
    // ones evaluate the Jacobian only (the residuals are those of the accepted candidate). Then
    // weights rows, negates the residuals, scales columns, prepares the solver and stores its
    // gradient norm in the summary. False when a term fails to evaluate.
    bool UpdateResidualsAndJacobians(OptimizationProblem& problem, const Options& options, Summary& summary);
    // The predicted decrease of the squared residual norm for `delta`:
    // sum of m_i (2 r_i - m_i), m = J delta, r the negated weighted residuals.
    float calcualteModelChangeCost(OptimizationProblem& problem, const Options& options);
    // Evaluates every term at `parameters` (the problem's parameter order). With `residuals`
    // (totalResidualCount floats): writes the weighted residuals, `residualScale` and the cost
    // 0.5 sum of w rho(s); without, `cost` is 0. A non-null `jacobian` asks for derivatives,
    // written through `jacobianBlocks`. False when a term reports failure.
    bool evaluateAllCostFunctions(const OptimizationProblem& problem, const float* parameters, float& cost,
                                  float* residuals, float* jacobian);
    // Clears the work state of the previous run (vector contents, candidate, layout table); the
    // lengths and the solver stay.
    void reset();

    std::unique_ptr<LinearSolver> linearSolver;
    float cost = 0.0f;                       // at the current point
    std::vector<float> candidateParameters;  // the candidate; after an acceptance the point before
    StepVector step;                         // columnScaling .* delta, in parameter units
    Eigen::VectorXf columnScaling;
    Eigen::VectorXf delta;                   // the solver's step, in scaled units
    // Residual-length buffers and the Jacobian: the run's are the first totalResidualCount
    // entries and rows; a dense run may find them longer, from a larger problem.
    Eigen::VectorXf residuals;               // -(weighted residuals) of the current point
    Eigen::VectorXf candidateResiduals;      // weighted residuals of the last candidate
    Eigen::VectorXf modelResiduals;          // J delta of the last solve
    JacobianMatrix jacobian;                 // weighted and column-scaled; compact with type 1
    std::int32_t invalidSteps = 0;
    JacobianRowPointers jacobianBlocks;
    std::array<const float*, OptimizationProblem::kMaxBlocksPerCost> blockPointers{};
    Eigen::VectorXf residualScale;  // sqrt(omega * w) per residual, from the last evaluation with residuals

protected:
    // Evaluation as the run's phase wants it; the reweighting minimiser evaluates with its
    // groups' scales.
    virtual bool evaluate(const OptimizationProblem& problem, const float* parameters, float& costOut,
                          float* residualsOut, float* jacobianOut);
    // The Jacobian-only linearisation after an accepted step.
    virtual bool relinearize(OptimizationProblem& problem, const Options& options, Summary& summary);

    // Steps 2 to 6 of UpdateResidualsAndJacobians; `full` evaluates residuals and cost too and
    // recomputes the column scaling.
    bool linearize(OptimizationProblem& problem, Summary& summary, bool full);
    // The trust-region state at the start of a Levenberg-Marquardt phase.
    void resetTrustRegion(const Options& options);
    // The iterations from the summary's current iteration number up to maxIterations. False when
    // a term failed to evaluate at an accepted point (the run stops there).
    bool iterate(OptimizationProblem& problem, const Options& options, Summary& summary, float radius);
    // step := columnScaling .* delta; returns its norm.
    float computeStep();
    // candidateParameters := x moved by `step`, block by block through the update rules.
    void makeCandidate(const OptimizationProblem& problem);
    // Brings the update rules' shared state (a pose's rotation matrix) back to the current point
    // after they were last applied to a point that was not kept.
    void resyncUpdateRules(const OptimizationProblem& problem);
    // Sizes a residual-length buffer for a problem of `count` residuals and zeroes the entries
    // the run uses: a dense run keeps a longer buffer, the Schur-complement solver needs its
    // length exact.
    void fitResidualBuffer(Eigen::VectorXf& buffer, Eigen::Index count) const;
    // End lines, final cost and the write-back into the blocks' memory.
    void finish(OptimizationProblem& problem, const Options& options, Summary& summary);
    // Sum of squares of one term's residuals.
    static float squaredNorm(const float* values, std::int32_t count);
    // Points the block pointers of term k at `parameters`.
    void setBlockPointers(const OptimizationProblem& problem, std::size_t k, const float* parameters);

    // One verbose message: the values, an end of line and a flush.
    template <typename... Values>
    static void say(const Options& options, const Values&... values) {
        if (options.verbose) {
            std::ostream& out = output();
            (out << ... << values) << std::endl;
        }
    }
    static std::ostream& output();

    // Clears the abort flag when a run ends, whichever way: a request is meant for the run in
    // progress or, between runs, for the next one.
    class AbortRequestConsumer {
    public:
        explicit AbortRequestConsumer(std::atomic<bool>& flag) : flag_(flag) {}
        AbortRequestConsumer(const AbortRequestConsumer&) = delete;
        AbortRequestConsumer& operator=(const AbortRequestConsumer&) = delete;
        ~AbortRequestConsumer() { flag_.store(false); }

    private:
        std::atomic<bool>& flag_;
    };

    bool schur_ = false;              // this run uses the Schur-complement layout and solver
    bool candidatePending_ = false;   // update rules last ran for a candidate that was not kept
    std::int32_t solverType_ = -1;    // linearSolverType and size the solver was made for
    std::int32_t solverSize_ = -1;
    DenseLinearSolver* denseSolver_ = nullptr;  // linearSolver in a dense run, null with Schur

private:
    void stepLine(const Options& options, std::int32_t iteration, float candidate, float radius, float quality,
                  bool accepted, float gradientNorm, float sigma);
};

// Made once, in LevenbergMarquardt.cpp.
extern template class LevenbergMarquardt<6>;
extern template class LevenbergMarquardt<-1>;

}  // namespace keldra
