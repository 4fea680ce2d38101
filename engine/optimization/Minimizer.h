#pragma once

#include "engine/optimization/Options.h"
#include "engine/optimization/Summary.h"

#include <atomic>
#include <memory>

namespace keldra {

class OptimizationProblem;

// A nonlinear least-squares minimiser. Use: build an OptimizationProblem, fill Options, make a
// minimiser with create, reset a Summary to (-1, -1, -1, 0, 5), call minimize, read the blocks
// (and the summary, and for the reweighting minimiser the problem's outlier flags).
//
// A minimiser serves one run at a time on the caller's thread and may be reused for further
// runs; each run sizes its storage and makes its linear solver for the problem at hand.
//
// Abort: another thread may set `abortRequested` at any time. A run checks it after each step
// (accepted, rejected, or one with no predicted decrease) and after each reweighting step, and
// then stops, writing back the last accepted point with `termination` unchanged. A request that
// arrives while no run is in progress is kept and stops the next run after its first step; every
// run clears the flag when it ends. To reach a minimiser that its owner replaces between runs,
// go through a MinimizerSlot, which keeps it alive while the flag is set.
class Minimizer {
public:
    Minimizer(const Minimizer&) = delete;
    Minimizer& operator=(const Minimizer&) = delete;
    virtual ~Minimizer();

    // The minimiser for `options.minimizerType` (1: reweighted, otherwise Levenberg-Marquardt),
    // in its six-parameter form when `parameterSize` (the problem's parameter count) is 6 and
    // the type is 0 or 1. Throws std::bad_alloc when memory runs out.
    static std::unique_ptr<Minimizer> create(const Options& options, int parameterSize);

    // Minimises `problem` from its working parameter values and writes the result back into the
    // blocks' memory; fills `summary`, whose `termination` says which test ended the run.
    // False when the problem cannot be solved: it cannot be laid out for the chosen linear
    // solver, its parameter count does not fit a six-parameter minimiser, its loss groups do not
    // match its terms (reweighting minimiser), or a term cannot be evaluated at the start
    // (non-finite cost or a term reporting failure); nothing is written back then. Also false
    // when a term cannot give its derivatives at a point the run has just accepted: the run stops
    // there and writes that point back.
    virtual bool minimize(OptimizationProblem& problem, const Options& options, Summary& summary) = 0;

    std::atomic<bool> abortRequested{false};

protected:
    Minimizer() = default;
};

}  // namespace keldra
