#include "engine/optimization/LinearSolver.h"

#include "engine/optimization/DenseCholeskySolver.h"
#include "engine/optimization/SchurComplementSolver.h"

#include <utility>

namespace keldra {

LinearSolver::~LinearSolver() = default;

void LinearSolver::jacobianScalingRowWise(JacobianMatrix&, Eigen::VectorXf&, bool) const {}

void LinearSolver::jacobianScalingColWise(JacobianMatrix&, const Eigen::VectorXf&) const {}

bool LinearSolver::fitsLayoutOf(const OptimizationProblem&) const {
    return true;
}

std::unique_ptr<LinearSolver> LinearSolver::create(LinearSolverOptions options) {
    if (options.solverType == 1) {
        // The fixed-size members serve exactly these uniform sizes, in this order.
        const std::int32_t r = options.residualBlockSize;
        const std::int32_t e = options.eliminatedBlockSize;
        const std::int32_t f = options.remainingBlockSize;
        if (r == 2 && e == 3 && f == 3) {
            return std::make_unique<SchurComplementSolver<2, 3, 3>>(std::move(options));
        }
        if (r == 2 && e == 3 && f == 6) {
            return std::make_unique<SchurComplementSolver<2, 3, 6>>(std::move(options));
        }
        if (r == 2 && e == 3 && f == -1) {
            return std::make_unique<SchurComplementSolver<2, 3, -1>>(std::move(options));
        }
        if (r == -1 && e == 6 && f == 3) {
            return std::make_unique<SchurComplementSolver<-1, 6, 3>>(std::move(options));
        }
        if (r == -1 && e == 3 && f == 6) {
            return std::make_unique<SchurComplementSolver<-1, 3, 6>>(std::move(options));
        }
        return std::make_unique<SchurComplementSolver<-1, -1, -1>>(std::move(options));
    }
    if (options.solverType == 0 && options.parameterCount == 7) {
        return std::make_unique<DenseCholeskySolver<7>>(options);
    }
    if (options.solverType == 0 && options.parameterCount == 6) {
        return std::make_unique<DenseCholeskySolver<6>>(options);
    }
    return std::make_unique<DenseCholeskySolver<-1>>(options);
}

}  // namespace keldra
