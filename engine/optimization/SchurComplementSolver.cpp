#include "engine/optimization/SchurComplementSolver.h"

#include "engine/optimization/OptimizationProblem.h"

#include <Eigen/Cholesky>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <utility>

namespace keldra {

namespace {

using Index = Eigen::Index;
using Matrix = Eigen::Matrix<float, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// N when it is fixed at compile time, else the run-time size: with a fixed size the loops below
// have constant bounds and compile to straight-line code.
template <int N>
inline int fixedOr(int size) {
    if constexpr (N > 0) {
        return N;
    } else {
        return size;
    }
}

// A matrix operand: element (i, k) at p[i * rowStep + k * columnStep]. The transpose is the same
// memory with the steps swapped.
struct View {
    const float* p;
    Index rowStep;
    Index columnStep;

    float operator()(int i, int k) const { return p[i * rowStep + k * columnStep]; }
    View transposed() const { return {p, columnStep, rowStep}; }
};

// A row-major matrix of row stride `stride`.
View rowsOf(const float* p, Index stride) {
    return {p, stride, 1};
}

// A column vector.
View columnOf(const float* p) {
    return {p, 1, 0};
}

enum class Op { Assign, Add, Subtract };

// out(i, j) = / += / -= sum over k of x(i, k) y(k, j), for i < a, j < b, k < n, out row-major with
// row stride `outStride`. Each sum runs over k in order and is formed before it meets `out`.
template <int A, int N, int B, Op op>
void multiply(View x, View y, float* out, Index outStride, int a, int n, int b) {
    a = fixedOr<A>(a);
    n = fixedOr<N>(n);
    b = fixedOr<B>(b);
    for (int i = 0; i < a; ++i) {
        for (int j = 0; j < b; ++j) {
            float sum = 0.0f;
            for (int k = 0; k < n; ++k) {
                sum += x(i, k) * y(k, j);
            }
            float& target = out[i * outStride + j];
            if constexpr (op == Op::Assign) {
                target = sum;
            } else if constexpr (op == Op::Add) {
                target += sum;
            } else {
                target -= sum;
            }
        }
    }
}

// Inverse of a symmetric 3x3 block by its cofactors over the determinant (taken along the first
// column), row-major into `inverse`. False when the block is not positive definite: its leading
// minors must be positive, which also rejects NaN.
bool invertSymmetric3(const float* v, float* inverse) {
    const auto at = [v](int i, int j) { return v[3 * i + j]; };
    const float c00 = at(1, 1) * at(2, 2) - at(1, 2) * at(2, 1);
    const float c01 = at(1, 2) * at(2, 0) - at(1, 0) * at(2, 2);
    const float c02 = at(1, 0) * at(2, 1) - at(1, 1) * at(2, 0);
    const float c10 = at(0, 2) * at(2, 1) - at(0, 1) * at(2, 2);
    const float c11 = at(0, 0) * at(2, 2) - at(0, 2) * at(2, 0);
    const float c12 = at(0, 1) * at(2, 0) - at(0, 0) * at(2, 1);
    const float c20 = at(0, 1) * at(1, 2) - at(0, 2) * at(1, 1);
    const float c21 = at(0, 2) * at(1, 0) - at(0, 0) * at(1, 2);
    const float c22 = at(0, 0) * at(1, 1) - at(0, 1) * at(1, 0);
    const float determinant = at(0, 0) * c00 + at(1, 0) * c10 + at(2, 0) * c20;
    if (!(at(0, 0) > 0.0f && c22 > 0.0f && determinant > 0.0f)) {
        return false;
    }
    const float scale = 1.0f / determinant;
    const float cofactors[9] = {c00, c10, c20, c01, c11, c21, c02, c12, c22};
    for (int i = 0; i < 9; ++i) {
        inverse[i] = cofactors[i] * scale;
    }
    return true;
}

// Inverse of a symmetric n x n block by Cholesky, V = U^T U with U in the upper triangle of `v`
// (overwritten), then per column of the identity a lower and an upper triangular solve, in place
// in that column of `inverse` (row-major, n x n). False when a pivot is not positive.
template <int N>
bool invertByCholesky(float* v, int n, float* inverse) {
    n = fixedOr<N>(n);
    const auto u = [v, n](int i, int j) -> float& { return v[i * n + j]; };
    for (int k = 0; k < n; ++k) {
        float pivot = u(k, k);
        for (int i = 0; i < k; ++i) {
            pivot -= u(i, k) * u(i, k);
        }
        if (!(pivot > 0.0f)) {
            return false;
        }
        u(k, k) = std::sqrt(pivot);
        for (int j = k + 1; j < n; ++j) {
            float sum = u(k, j);
            for (int i = 0; i < k; ++i) {
                sum -= u(i, k) * u(i, j);
            }
            u(k, j) = sum / u(k, k);
        }
    }
    for (int c = 0; c < n; ++c) {
        const auto x = [inverse, n, c](int i) -> float& { return inverse[i * n + c]; };
        for (int i = 0; i < n; ++i) {  // U^T z = e_c
            float sum = i == c ? 1.0f : 0.0f;
            for (int k = 0; k < i; ++k) {
                sum -= u(k, i) * x(k);
            }
            x(i) = sum / u(i, i);
        }
        for (int i = n - 1; i >= 0; --i) {  // U x = z
            float sum = x(i);
            for (int k = i + 1; k < n; ++k) {
                sum -= u(i, k) * x(k);
            }
            x(i) = sum / u(i, i);
        }
    }
    return true;
}

// Factors `s` (its upper triangle) in double precision into `factor`, which has its size, and
// solves s x = rhs by the factor. False when s is not positive definite.
template <typename Factor>
bool solveDense(const Matrix& s, Factor& factor, const Eigen::VectorXf& rhs, Eigen::VectorXd& solution) {
    factor.template triangularView<Eigen::Upper>() = s.template cast<double>().template triangularView<Eigen::Upper>();
    const Eigen::LLT<Eigen::Ref<Factor>, Eigen::Upper> llt(factor);
    if (llt.info() != Eigen::Success) {
        return false;
    }
    solution = rhs.cast<double>();
    llt.solveInPlace(solution);
    return true;
}

// Pairs the pattern's list holds before it is first folded.
constexpr std::size_t kFoldedPairs = 4096;

// Sorts `pairs` and drops the repeats.
void foldPairs(std::vector<std::pair<std::int32_t, std::int32_t>>& pairs) {
    std::sort(pairs.begin(), pairs.end());
    pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
}

// The block structure of the reduced system of `layout`: every remaining block the layout
// names, each reduced parameter outside them as a block of its own, and the pairs of blocks
// some cell or term couples. False when two named blocks overlap.
bool reducedPattern(const SchurLayout& layout, std::int32_t eliminatedCount, std::int32_t reducedSize,
                    SparseReducedSystem::Pattern& pattern) {
    std::vector<std::int32_t> widthAt(static_cast<std::size_t>(reducedSize), 0);
    const auto name = [&](std::int32_t start, std::int32_t width) {
        std::int32_t& known = widthAt[static_cast<std::size_t>(start)];
        if (known != 0 && known != width) {
            return false;
        }
        known = width;
        return true;
    };
    for (const SchurLayout::Coupling& coupling : layout.couplings) {
        if (!name(coupling.reducedColumn, coupling.width)) {
            return false;
        }
    }
    for (const SchurLayout::TermBlock& block : layout.termBlocks) {
        if (!name(block.parameter - eliminatedCount, block.width)) {
            return false;
        }
    }
    std::vector<std::int32_t> blockAt(static_cast<std::size_t>(reducedSize), -1);
    for (std::int32_t p = 0; p < reducedSize;) {
        const std::int32_t width = std::max(widthAt[static_cast<std::size_t>(p)], 1);
        for (std::int32_t i = 1; i < width; ++i) {
            if (widthAt[static_cast<std::size_t>(p + i)] != 0) {
                return false;
            }
        }
        blockAt[static_cast<std::size_t>(p)] = static_cast<std::int32_t>(pattern.starts.size());
        pattern.starts.push_back(p);
        pattern.widths.push_back(width);
        p += width;
    }
    // Every point of a map repeats pairs its neighbours named already: the list is folded to
    // its distinct pairs whenever it has doubled, so that it stays near the size of the block
    // graph instead of growing with the observations.
    std::size_t foldAt = kFoldedPairs;
    const auto add = [&](std::int32_t a, std::int32_t b) {
        pattern.pairs.emplace_back(a, b);
        if (pattern.pairs.size() >= foldAt) {
            foldPairs(pattern.pairs);
            foldAt = std::max(kFoldedPairs, 2 * pattern.pairs.size());
        }
    };
    for (const SchurLayout::Cell& cell : layout.cells) {
        for (std::int32_t c = cell.couplingBegin; c < cell.couplingEnd; ++c) {
            for (std::int32_t d = c + 1; d < cell.couplingEnd; ++d) {
                add(blockAt[static_cast<std::size_t>(layout.couplings[static_cast<std::size_t>(c)].reducedColumn)],
                    blockAt[static_cast<std::size_t>(layout.couplings[static_cast<std::size_t>(d)].reducedColumn)]);
            }
        }
    }
    for (const SchurLayout::Term& term : layout.terms) {
        for (std::int32_t b = term.blockBegin; b < term.blockEnd; ++b) {
            for (std::int32_t d = b + 1; d < term.blockEnd; ++d) {
                add(blockAt[static_cast<std::size_t>(layout.termBlocks[static_cast<std::size_t>(b)].parameter - eliminatedCount)],
                    blockAt[static_cast<std::size_t>(layout.termBlocks[static_cast<std::size_t>(d)].parameter - eliminatedCount)]);
            }
        }
    }
    foldPairs(pattern.pairs);
    return true;
}

SparseReducedSystem::Choice choiceOf(std::int32_t reducedSystem) {
    switch (reducedSystem) {
        case 1:
            return SparseReducedSystem::Choice::Dense;
        case 2:
            return SparseReducedSystem::Choice::Sparse;
        default:
            return SparseReducedSystem::Choice::Automatic;
    }
}

// Adds the squared norms of the columns of every block the layout covers into `sums` (by
// parameter), after setting them to 0.
void sumSquaredColumns(const SchurLayout& layout, const JacobianMatrix& j, Eigen::VectorXf& sums,
                       std::int32_t parameterCount) {
    sums.setZero(parameterCount);
    const Index stride = j.cols();
    layout.forEachBlock([&](int row, int rows, int column, int parameter, int width) {
        const float* block = j.data() + row * stride + column;
        for (int c = 0; c < width; ++c) {
            float sum = 0.0f;
            for (int t = 0; t < rows; ++t) {
                sum += block[t * stride + c] * block[t * stride + c];
            }
            sums(parameter + c) += sum;
        }
    });
}

void scaleColumns(const SchurLayout& layout, JacobianMatrix& j, const Eigen::VectorXf& scale) {
    const Index stride = j.cols();
    layout.forEachBlock([&](int row, int rows, int column, int parameter, int width) {
        float* block = j.data() + row * stride + column;
        for (int t = 0; t < rows; ++t) {
            for (int c = 0; c < width; ++c) {
                block[t * stride + c] *= scale(parameter + c);
            }
        }
    });
}

void weightRows(const SchurLayout& layout, JacobianMatrix& j, const Eigen::VectorXf& rowWeights) {
    const Index stride = j.cols();
    layout.forEachBlock([&](int row, int rows, int column, int, int width) {
        float* block = j.data() + row * stride + column;
        for (int t = 0; t < rows; ++t) {
            for (int c = 0; c < width; ++c) {
                block[t * stride + c] *= rowWeights(row + t);
            }
        }
    });
}

}  // namespace

template <int R, int E, int F>
SchurComplementSolver<R, E, F>::SchurComplementSolver(LinearSolverOptions options)
    : layout(options.layoutCells(), options.layoutUnattachedCell(),
             options.groupSizes.empty() ? 0 : options.groupSizes.front(),
             options.parameterCount, options.maxEliminatedBlockSize, options.maxRemainingBlockSize, R, E, F),
      groupSizes(std::move(options.groupSizes)),
      remainingStride(options.maxRemainingBlockSize),
      eliminatedWidth(options.maxEliminatedBlockSize),
      parameterCount_(options.parameterCount),
      eliminatedCount_(groupSizes.empty() ? 0 : groupSizes.front()),
      blockSize_(static_cast<std::size_t>(E > 0 ? E : std::max(eliminatedWidth, 1))) {
    reducedSize = groupSizes.empty() ? 0 : std::accumulate(groupSizes.begin() + 1, groupSizes.end(), 0);
    const std::size_t remainingSize = static_cast<std::size_t>(F > 0 ? F : std::max(remainingStride, 1));
    blockScratch.resize(blockSize_ * blockSize_);
    blockVector.resize(blockSize_);
    productScratch.resize(remainingSize * blockSize_);
    // A cell's inverse sits at blockSize_ times its offset: the cells' offsets lie at least their
    // sizes apart, and no size exceeds blockSize_, so the blocks never overlap.
    eliminatedInverses.resize(blockSize_ * static_cast<std::size_t>(eliminatedCount_));
    damping.resize(parameterCount_);
    columnDiagonal.resize(parameterCount_);
    reducedGradient.resize(reducedSize);
    eliminatedGradient.resize(eliminatedCount_);
    crossBlocks.resize(static_cast<std::size_t>(layout.couplingFloats));
    SparseReducedSystem::Pattern pattern;
    if (reducedPattern(layout, eliminatedCount_, reducedSize, pattern)) {
        sparseReduced = SparseReducedSystem::create(pattern, reducedSize, choiceOf(options.reducedSystem));
    }
    if (sparseReduced == nullptr) {
        reducedMatrix.resize(reducedSize, reducedSize);
        reducedFactor.resize(reducedSize, reducedSize);
    }
    reducedSolution.resize(reducedSize);
}

template <int R, int E, int F>
bool SchurComplementSolver<R, E, F>::fitsLayoutOf(const OptimizationProblem& problem) const {
    return problem.parameterCount == parameterCount_ && problem.groupSizes == groupSizes &&
           problem.maxEliminatedBlockSize == eliminatedWidth && problem.maxRemainingBlockSize == remainingStride &&
           layout.describes(problem.cells, problem.unattachedCell);
}

template <int R, int E, int F>
void SchurComplementSolver<R, E, F>::prepareEquationSystem(const JacobianMatrix& j, const Eigen::VectorXf& r) {
    jacobian = &j;
    residuals = &r;
    sumSquaredColumns(layout, j, columnDiagonal, parameterCount_);
    columnDiagonal = columnDiagonal.cwiseMax(1e-6f).cwiseMin(1e32f);
}

template <int R, int E, int F>
bool SchurComplementSolver<R, E, F>::invertBlock(float* inverse, int e) {
    if constexpr (E == 3) {
        return invertSymmetric3(blockScratch.data(), inverse);
    } else {
        return invertByCholesky<E>(blockScratch.data(), e, inverse);
    }
}

template <int R, int E, int F>
float* SchurComplementSolver<R, E, F>::reducedBlock(int row, int column, std::int64_t& stride) {
    if (sparseReduced != nullptr) {
        return sparseReduced->block(row, column, stride);
    }
    stride = reducedSize;
    return reducedMatrix.data() + static_cast<std::int64_t>(row) * reducedSize + column;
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
    const float* j = jacobian->data();
    const Index stride = jacobian->cols();
    const float* r = residuals->data();
    float* w = crossBlocks.data();

    const float inverseLambda = 1.0f / lambda;
    damping = columnDiagonal * inverseLambda;
    reducedGradient.setZero();
    eliminatedGradient.setZero();
    dx.setZero(parameterCount_);
    std::fill(crossBlocks.begin(), crossBlocks.end(), 0.0f);
    if (sparseReduced != nullptr) {
        sparseReduced->reset(damping.data() + eliminatedCount_);
    } else {
        reducedMatrix.setZero();
        reducedMatrix.diagonal() = damping.tail(reducedSize);
    }

    // A term's contributions to the reduced system: F_c^T r into the gradient, F_c^T F_c and, for
    // the blocks d after c, F_c^T F_d into S (above the diagonal: d lies right of c).
    const auto addRemaining = [&](const SchurLayout::Term& term) {
        const float* rows = j + term.firstRow * stride;
        const View ri = columnOf(r + term.firstRow);
        for (int b = term.blockBegin; b < term.blockEnd; ++b) {
            const SchurLayout::TermBlock& c = layout.termBlocks[static_cast<std::size_t>(b)];
            const int rc = c.parameter - eliminatedCount_;
            const View fc = rowsOf(rows + c.jacobianColumn, stride);
            multiply<F, R, 1, Op::Add>(fc.transposed(), ri, reducedGradient.data() + rc, 1, c.width, term.rows, 1);
            for (int d = b; d < term.blockEnd; ++d) {
                const SchurLayout::TermBlock& other = layout.termBlocks[static_cast<std::size_t>(d)];
                std::int64_t outStride = 0;
                float* out = reducedBlock(rc, other.parameter - eliminatedCount_, outStride);
                multiply<F, R, F, Op::Add>(fc.transposed(), rowsOf(rows + other.jacobianColumn, stride), out,
                                           outStride, c.width, term.rows, other.width);
            }
        }
    };

    for (const SchurLayout::Cell& cell : layout.cells) {
        const int u = cell.eliminatedOffset;
        const int e = fixedOr<E>(cell.eliminatedSize);
        float* v = blockScratch.data();
        std::fill(v, v + e * e, 0.0f);
        for (int a = 0; a < e; ++a) {
            v[a * e + a] = damping(u + a);
        }
        float* g = eliminatedGradient.data() + u;
        for (int t = cell.termBegin; t < cell.termEnd; ++t) {
            const SchurLayout::Term& term = layout.terms[static_cast<std::size_t>(t)];
            const float* rows = j + term.firstRow * stride;
            const View ei = rowsOf(rows, stride);
            multiply<E, R, E, Op::Add>(ei.transposed(), ei, v, e, e, term.rows, e);
            multiply<E, R, 1, Op::Add>(ei.transposed(), columnOf(r + term.firstRow), g, 1, e, term.rows, 1);
            for (int b = term.blockBegin; b < term.blockEnd; ++b) {
                const SchurLayout::TermBlock& c = layout.termBlocks[static_cast<std::size_t>(b)];
                if (c.coupling >= 0) {
                    const SchurLayout::Coupling& coupling = layout.couplings[static_cast<std::size_t>(c.coupling)];
                    multiply<E, R, F, Op::Add>(ei.transposed(), rowsOf(rows + c.jacobianColumn, stride),
                                               w + coupling.storage, c.width, e, term.rows, c.width);
                }
            }
            addRemaining(term);
        }

        float* inverse = eliminatedInverses.data() + blockSize_ * u;
        if (!invertBlock(inverse, e)) {
            return failed();
        }
        if (cell.couplingBegin == cell.couplingEnd) {
            continue;
        }
        // y = V^-1 g, then per coupling block c: reduced gradient -= W_c^T y, P = W_c^T V^-1 and
        // S(c, d) -= P W_d for c and every block d after it.
        const View inverseView = rowsOf(inverse, e);
        float* y = blockVector.data();
        multiply<E, E, 1, Op::Assign>(inverseView, columnOf(g), y, 1, e, e, 1);
        for (int c = cell.couplingBegin; c < cell.couplingEnd; ++c) {
            const SchurLayout::Coupling& wc = layout.couplings[static_cast<std::size_t>(c)];
            const View coupling = rowsOf(w + wc.storage, wc.width);
            multiply<F, E, 1, Op::Subtract>(coupling.transposed(), columnOf(y),
                                            reducedGradient.data() + wc.reducedColumn, 1, wc.width, e, 1);
            float* product = productScratch.data();
            multiply<F, E, E, Op::Assign>(coupling.transposed(), inverseView, product, e, wc.width, e, e);
            for (int d = c; d < cell.couplingEnd; ++d) {
                const SchurLayout::Coupling& wd = layout.couplings[static_cast<std::size_t>(d)];
                std::int64_t outStride = 0;
                float* out = reducedBlock(wc.reducedColumn, wd.reducedColumn, outStride);
                multiply<F, E, F, Op::Subtract>(rowsOf(product, e), rowsOf(w + wd.storage, wd.width), out, outStride,
                                                wc.width, e, wd.width);
            }
        }
    }

    // Terms without an eliminated block feed the reduced system directly.
    for (std::size_t t = layout.unattachedBegin; t < layout.terms.size(); ++t) {
        addRemaining(layout.terms[t]);
    }

    if (reducedSize > 0) {
        const bool solved = sparseReduced != nullptr
                                ? sparseReduced->solve(reducedGradient.data(), reducedSolution.data())
                                : solveDense(reducedMatrix, reducedFactor, reducedGradient, reducedSolution);
        if (!solved) {
            return failed();
        }
        dx.tail(reducedSize) = reducedSolution.cast<float>();
    }

    // Back-substitution: each eliminated step from its block's gradient minus the coupling to
    // the remaining steps.
    const float* reducedStep = dx.data() + (parameterCount_ - reducedSize);
    for (const SchurLayout::Cell& cell : layout.cells) {
        const int u = cell.eliminatedOffset;
        const int e = fixedOr<E>(cell.eliminatedSize);
        float* g = eliminatedGradient.data() + u;
        for (int c = cell.couplingBegin; c < cell.couplingEnd; ++c) {
            const SchurLayout::Coupling& wc = layout.couplings[static_cast<std::size_t>(c)];
            multiply<E, F, 1, Op::Subtract>(rowsOf(w + wc.storage, wc.width), columnOf(reducedStep + wc.reducedColumn),
                                            g, 1, e, wc.width, 1);
        }
        multiply<E, E, 1, Op::Assign>(rowsOf(eliminatedInverses.data() + blockSize_ * u, e), columnOf(g),
                                      dx.data() + u, 1, e, e, 1);
    }
    return dx.allFinite() ? true : failed();
}

template <int R, int E, int F>
void SchurComplementSolver<R, E, F>::jacobianScalingRowWise(JacobianMatrix& j, Eigen::VectorXf& scale,
                                                            bool recompute) const {
    if (recompute) {
        sumSquaredColumns(layout, j, scale, parameterCount_);
        for (Index i = 0; i < scale.size(); ++i) {
            // The root in single precision, the sum and the quotient in double.
            scale(i) = static_cast<float>(1.0 / (static_cast<double>(std::sqrt(scale(i))) + 1.0));
        }
    }
    scaleColumns(layout, j, scale);
}

template <int R, int E, int F>
void SchurComplementSolver<R, E, F>::jacobianScalingColWise(JacobianMatrix& j,
                                                            const Eigen::VectorXf& rowWeights) const {
    weightRows(layout, j, rowWeights);
}

template class SchurComplementSolver<2, 3, 3>;
template class SchurComplementSolver<2, 3, 6>;
template class SchurComplementSolver<2, 3, -1>;
template class SchurComplementSolver<-1, 6, 3>;
template class SchurComplementSolver<-1, 3, 6>;
template class SchurComplementSolver<-1, -1, -1>;

}  // namespace keldra
