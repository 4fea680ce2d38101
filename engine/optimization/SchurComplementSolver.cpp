#include "engine/optimization/SchurComplementSolver.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <numeric>
#include <utility>

namespace keldra {

namespace {

using Index = Eigen::Index;

// Inverse of a symmetric 3x3 block by its cofactors over the determinant (taken along the first
// column). False when the block is not positive definite: its leading minors must be positive,
// which also rejects NaN.
template <typename Block, typename Inverse>
bool invertSymmetric3(const Block& v, Inverse&& inverse) {
    const float c00 = v(1, 1) * v(2, 2) - v(1, 2) * v(2, 1);
    const float c01 = v(1, 2) * v(2, 0) - v(1, 0) * v(2, 2);
    const float c02 = v(1, 0) * v(2, 1) - v(1, 1) * v(2, 0);
    const float c10 = v(0, 2) * v(2, 1) - v(0, 1) * v(2, 2);
    const float c11 = v(0, 0) * v(2, 2) - v(0, 2) * v(2, 0);
    const float c12 = v(0, 1) * v(2, 0) - v(0, 0) * v(2, 1);
    const float c20 = v(0, 1) * v(1, 2) - v(0, 2) * v(1, 1);
    const float c21 = v(0, 2) * v(1, 0) - v(0, 0) * v(1, 2);
    const float c22 = v(0, 0) * v(1, 1) - v(0, 1) * v(1, 0);
    const float determinant = v(0, 0) * c00 + v(1, 0) * c10 + v(2, 0) * c20;
    if (!(v(0, 0) > 0.0f && c22 > 0.0f && determinant > 0.0f)) {
        return false;
    }
    const float scale = 1.0f / determinant;
    inverse << c00 * scale, c10 * scale, c20 * scale,
               c01 * scale, c11 * scale, c21 * scale,
               c02 * scale, c12 * scale, c22 * scale;
    return true;
}

}  // namespace

template <int R, int E, int F>
SchurComplementSolver<R, E, F>::SchurComplementSolver(LinearSolverOptions options)
    : cells(std::move(options.cells)),
      unattachedCell(std::move(options.unattachedCell)),
      groupSizes(std::move(options.groupSizes)),
      remainingStride(options.maxRemainingBlockSize),
      eliminatedWidth(options.maxEliminatedBlockSize),
      parameterCount_(options.parameterCount),
      eliminatedCount_(groupSizes.empty() ? 0 : groupSizes.front()) {
    reducedSize = groupSizes.empty() ? 0 : std::accumulate(groupSizes.begin() + 1, groupSizes.end(), 0);
    const Index blockSize = E > 0 ? E : std::max(eliminatedWidth, 1);
    const Index productRows = F > 0 ? F : std::max(remainingStride, 1);
    if constexpr (E < 0) {
        blockScratch.resize(blockSize, blockSize);
        blockVector.resize(blockSize);
    }
    if constexpr (E < 0 || F < 0) {
        productScratch.resize(productRows, blockSize);
    }
    eliminatedInverses.resize(blockSize, eliminatedCount_);
    damping.resize(parameterCount_);
    columnDiagonal.resize(parameterCount_);
    reducedGradient.resize(reducedSize);
    eliminatedGradient.resize(eliminatedCount_);
    reducedMatrix.resize(reducedSize, reducedSize);
    // Rows are indexed by parameter: a cell's block sits at its own column, which constant
    // blocks of group 0 may push beyond the sum of the cells' sizes.
    crossBlocks.resize(eliminatedCount_, reducedSize);
}

template <int R, int E, int F>
template <typename Visit>
void SchurComplementSolver<R, E, F>::forEachBlock(Visit&& visit) const {
    Index row = 0;
    auto visitTerms = [&](const JacobianCell& cell, bool withEliminated) {
        for (std::size_t i = 0; i < cell.residualRows.size(); ++i) {
            const Index rows = R > 0 ? R : cell.residualRows[i];
            if (withEliminated) {
                visit(row, rows, Index{0}, Index{cell.eliminatedOffset}, Index{E > 0 ? E : cell.eliminatedSize});
            }
            Index column = eliminatedWidth;
            for (const auto& [start, width] : cell.residualRemainingBlocks[i]) {
                visit(row, rows, column, Index{start}, Index{F > 0 ? F : width});
                column += remainingStride;
            }
            row += cell.residualRows[i];
        }
    };
    for (const auto& entry : cells) {
        visitTerms(entry.second, true);
    }
    visitTerms(unattachedCell, false);
}

template <int R, int E, int F>
void SchurComplementSolver<R, E, F>::prepareEquationSystem(const JacobianMatrix& j, const Eigen::VectorXf& r) {
    jacobian = &j;
    residuals = &r;
    columnDiagonal.setZero(parameterCount_);
    forEachBlock([&](Index row, Index rows, Index column, Index parameter, Index width) {
        columnDiagonal.segment(parameter, width) += j.block(row, column, rows, width).colwise().squaredNorm().transpose();
    });
    columnDiagonal = columnDiagonal.cwiseMax(1e-6f).cwiseMin(1e32f);
}

template <int R, int E, int F>
bool SchurComplementSolver<R, E, F>::invertBlock(Index offset, Index size) {
    auto inverse = eliminatedInverses.template block<kEliminated, kEliminated>(0, offset, size, size);
    if constexpr (E == 3) {
        return invertSymmetric3(blockScratch, inverse);
    } else {
        blockFactor.compute(blockScratch.template topLeftCorner<kEliminated, kEliminated>(size, size));
        if (blockFactor.info() != Eigen::Success) {
            return false;
        }
        inverse = blockFactor.solve(BlockMatrix::Identity(size, size));
        return true;
    }
}

template <int R, int E, int F>
bool SchurComplementSolver<R, E, F>::solveEquationSystem(float lambda, Eigen::VectorXf& dx) {
    auto failed = [&]() {
        dx.setZero(parameterCount_);
        return false;
    };
    if (jacobian == nullptr) {
        return failed();  // no system prepared yet
    }
    const JacobianMatrix& j = *jacobian;
    const Eigen::VectorXf& r = *residuals;
    const Index eliminatedCount = eliminatedCount_;

    const float inverseLambda = 1.0f / lambda;
    damping = columnDiagonal * inverseLambda;
    reducedGradient.setZero();
    eliminatedGradient.setZero();
    dx.setZero(parameterCount_);
    for (const auto& entry : cells) {
        const JacobianCell& cell = entry.second;
        const Index e = E > 0 ? E : cell.eliminatedSize;
        for (const auto& [start, width] : cell.remainingBlocks) {
            crossBlocks.block(cell.eliminatedOffset, start - eliminatedCount, e, F > 0 ? F : width).setZero();
        }
    }
    reducedMatrix.setZero();
    reducedMatrix.diagonal() = damping.tail(reducedSize);

    // Block (c, d) of S for the reduced indices of two remaining blocks.
    auto reducedBlock = [&](Index c, Index wc, Index d, Index wd) {
        return reducedMatrix.template block<kRemaining, kRemaining>(c - eliminatedCount, d - eliminatedCount, wc, wd);
    };

    Index row = 0;
    for (const auto& entry : cells) {
        const JacobianCell& cell = entry.second;
        const Index u = cell.eliminatedOffset;
        const Index e = E > 0 ? E : cell.eliminatedSize;
        auto v = blockScratch.template topLeftCorner<kEliminated, kEliminated>(e, e);
        v.setZero();
        v.diagonal() = damping.segment(u, e);
        auto g = eliminatedGradient.template segment<kEliminated>(u, e);

        for (std::size_t i = 0; i < cell.residualRows.size(); ++i) {
            const Index rows = R > 0 ? R : cell.residualRows[i];
            const auto ei = j.template block<kRows, kEliminated>(row, 0, rows, e);
            const auto ri = r.template segment<kRows>(row, rows);
            v += ei.transpose().lazyProduct(ei);
            g += ei.transpose().lazyProduct(ri);
            const JacobianCell::BlockColumns& own = cell.residualRemainingBlocks[i];
            Index column = eliminatedWidth;
            for (auto c = own.begin(); c != own.end(); ++c, column += remainingStride) {
                const Index wc = F > 0 ? F : c->second;
                const auto fc = j.template block<kRows, kRemaining>(row, column, rows, wc);
                crossBlocks.template block<kEliminated, kRemaining>(u, c->first - eliminatedCount, e, wc) +=
                    ei.transpose().lazyProduct(fc);
                reducedGradient.template segment<kRemaining>(c->first - eliminatedCount, wc) +=
                    fc.transpose().lazyProduct(ri);
                reducedBlock(c->first, wc, c->first, wc) += fc.transpose().lazyProduct(fc);
                Index otherColumn = column + remainingStride;
                for (auto d = std::next(c); d != own.end(); ++d, otherColumn += remainingStride) {
                    const Index wd = F > 0 ? F : d->second;
                    const auto fd = j.template block<kRows, kRemaining>(row, otherColumn, rows, wd);
                    reducedBlock(c->first, wc, d->first, wd) += fc.transpose().lazyProduct(fd);
                }
            }
            row += cell.residualRows[i];
        }

        if (!invertBlock(u, e)) {
            return failed();
        }
        if (cell.remainingBlocks.empty()) {
            continue;
        }
        const auto inverse = eliminatedInverses.template block<kEliminated, kEliminated>(0, u, e, e);
        auto y = blockVector.template head<kEliminated>(e);
        y = inverse.lazyProduct(g);
        for (auto c = cell.remainingBlocks.begin(); c != cell.remainingBlocks.end(); ++c) {
            const Index wc = F > 0 ? F : c->second;
            const auto wpc = crossBlocks.template block<kEliminated, kRemaining>(u, c->first - eliminatedCount, e, wc);
            reducedGradient.template segment<kRemaining>(c->first - eliminatedCount, wc) -= wpc.transpose().lazyProduct(y);
            auto product = productScratch.template topLeftCorner<kRemaining, kEliminated>(wc, e);
            product = wpc.transpose().lazyProduct(inverse);
            reducedBlock(c->first, wc, c->first, wc) -= product.lazyProduct(wpc);
            for (auto d = std::next(c); d != cell.remainingBlocks.end(); ++d) {
                const Index wd = F > 0 ? F : d->second;
                const auto wpd = crossBlocks.template block<kEliminated, kRemaining>(u, d->first - eliminatedCount, e, wd);
                reducedBlock(c->first, wc, d->first, wd) -= product.lazyProduct(wpd);
            }
        }
    }

    // Terms without an eliminated block feed the reduced system directly.
    for (std::size_t i = 0; i < unattachedCell.residualRows.size(); ++i) {
        const Index rows = R > 0 ? R : unattachedCell.residualRows[i];
        const auto ri = r.template segment<kRows>(row, rows);
        const JacobianCell::BlockColumns& own = unattachedCell.residualRemainingBlocks[i];
        Index column = eliminatedWidth;
        for (auto c = own.begin(); c != own.end(); ++c, column += remainingStride) {
            const Index wc = F > 0 ? F : c->second;
            const auto fc = j.template block<kRows, kRemaining>(row, column, rows, wc);
            reducedGradient.template segment<kRemaining>(c->first - eliminatedCount, wc) += fc.transpose().lazyProduct(ri);
            reducedBlock(c->first, wc, c->first, wc) += fc.transpose().lazyProduct(fc);
            Index otherColumn = column + remainingStride;
            for (auto d = std::next(c); d != own.end(); ++d, otherColumn += remainingStride) {
                const Index wd = F > 0 ? F : d->second;
                const auto fd = j.template block<kRows, kRemaining>(row, otherColumn, rows, wd);
                reducedBlock(c->first, wc, d->first, wd) += fc.transpose().lazyProduct(fd);
            }
        }
        row += unattachedCell.residualRows[i];
    }

    if (reducedSize > 0) {
        reducedFactor.compute(reducedMatrix);
        if (reducedFactor.info() != Eigen::Success) {
            return failed();
        }
        dx.tail(reducedSize) = reducedFactor.solve(reducedGradient);
    }

    // Back-substitution: each eliminated step from its block's gradient minus the coupling to
    // the remaining steps.
    for (const auto& entry : cells) {
        const JacobianCell& cell = entry.second;
        const Index u = cell.eliminatedOffset;
        const Index e = E > 0 ? E : cell.eliminatedSize;
        auto g = eliminatedGradient.template segment<kEliminated>(u, e);
        for (const auto& [start, width] : cell.remainingBlocks) {
            const Index wc = F > 0 ? F : width;
            g -= crossBlocks.template block<kEliminated, kRemaining>(u, start - eliminatedCount, e, wc)
                     .lazyProduct(dx.template segment<kRemaining>(start, wc));
        }
        dx.template segment<kEliminated>(u, e) =
            eliminatedInverses.template block<kEliminated, kEliminated>(0, u, e, e).lazyProduct(g);
    }
    return dx.allFinite() ? true : failed();
}

template <int R, int E, int F>
void SchurComplementSolver<R, E, F>::jacobianScalingRowWise(JacobianMatrix& j, Eigen::VectorXf& scale,
                                                            bool recompute) const {
    if (recompute) {
        scale.setZero(parameterCount_);
        forEachBlock([&](Index row, Index rows, Index column, Index parameter, Index width) {
            scale.segment(parameter, width) += j.block(row, column, rows, width).colwise().squaredNorm().transpose();
        });
        for (Index i = 0; i < scale.size(); ++i) {
            // The root in single precision, the sum and the quotient in double.
            scale(i) = static_cast<float>(1.0 / (static_cast<double>(std::sqrt(scale(i))) + 1.0));
        }
    }
    forEachBlock([&](Index row, Index rows, Index column, Index parameter, Index width) {
        j.block(row, column, rows, width).array().rowwise() *= scale.segment(parameter, width).transpose().array();
    });
}

template <int R, int E, int F>
void SchurComplementSolver<R, E, F>::jacobianScalingColWise(JacobianMatrix& j, const Eigen::VectorXf& rowWeights) const {
    forEachBlock([&](Index row, Index rows, Index column, Index, Index width) {
        j.block(row, column, rows, width).array().colwise() *= rowWeights.segment(row, rows).array();
    });
}

template class SchurComplementSolver<2, 3, 3>;
template class SchurComplementSolver<2, 3, 6>;
template class SchurComplementSolver<2, 3, -1>;
template class SchurComplementSolver<-1, 6, 3>;
template class SchurComplementSolver<-1, 3, 6>;
template class SchurComplementSolver<-1, -1, -1>;

}  // namespace keldra
