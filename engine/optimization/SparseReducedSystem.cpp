#include "engine/optimization/SparseReducedSystem.h"

#include <Eigen/OrderingMethods>
#include <Eigen/SparseCholesky>
#include <Eigen/SparseCore>

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

using SparseMatrix = Eigen::SparseMatrix<double, Eigen::ColMajor, int>;

// Eigen's simplicial Cholesky on a matrix that is already in its elimination order, factored
// where it lies: the public factorize copies its input into a new matrix on every call.
class InPlaceCholesky : public Eigen::SimplicialLLT<SparseMatrix, Eigen::Upper, Eigen::NaturalOrdering<int>> {
public:
    void factorizeOrdered(const SparseMatrix& matrix) { factorize_preordered<false>(matrix); }
};

// The blocks each block is coupled with (both directions, no repeats, ascending; the block
// itself left out).
std::vector<std::vector<std::int32_t>> neighboursOf(const SparseReducedSystem::Pattern& pattern) {
    std::vector<std::vector<std::int32_t>> neighbours(pattern.starts.size());
    for (const auto& [a, b] : pattern.pairs) {
        if (a != b) {
            neighbours[static_cast<std::size_t>(a)].push_back(b);
            neighbours[static_cast<std::size_t>(b)].push_back(a);
        }
    }
    for (std::vector<std::int32_t>& list : neighbours) {
        std::sort(list.begin(), list.end());
        list.erase(std::unique(list.begin(), list.end()), list.end());
    }
    return neighbours;
}

// Approximate minimum degree order of the block graph: order[k] is the block eliminated k-th.
std::vector<std::int32_t> minimumDegreeOrder(const std::vector<std::vector<std::int32_t>>& neighbours) {
    const int count = static_cast<int>(neighbours.size());
    std::vector<Eigen::Triplet<double, int>> entries;
    for (int b = 0; b < count; ++b) {
        entries.emplace_back(b, b, 1.0);
        for (const std::int32_t other : neighbours[static_cast<std::size_t>(b)]) {
            entries.emplace_back(b, other, 1.0);
        }
    }
    SparseMatrix graph(count, count);
    graph.setFromTriplets(entries.begin(), entries.end());
    Eigen::PermutationMatrix<Eigen::Dynamic, Eigen::Dynamic, int> permutation;
    Eigen::AMDOrdering<int>()(graph, permutation);
    return {permutation.indices().data(), permutation.indices().data() + count};
}

// The factor's blocks below the diagonal in each block column and the floating-point work of
// factoring it, for the blocks in elimination order (`positionOf` each block's place in it):
// the row subtrees of the elimination tree, grown row by row.
struct FactorEstimate {
    std::int64_t blocks = 0;
    double work = 0.0;
};

FactorEstimate estimateFactor(const std::vector<std::vector<std::int32_t>>& neighbours,
                              const std::vector<std::int32_t>& order, const std::vector<std::int32_t>& positionOf,
                              const std::vector<std::int32_t>& widths) {
    const std::size_t count = order.size();
    std::vector<std::int32_t> parent(count, -1);
    std::vector<std::int32_t> mark(count, -1);
    std::vector<double> rowsBelow(count, 0.0);  // parameters of the column's blocks below the diagonal
    FactorEstimate estimate;
    for (std::size_t i = 0; i < count; ++i) {
        const std::int32_t block = order[i];
        const double width = widths[static_cast<std::size_t>(block)];
        mark[i] = static_cast<std::int32_t>(i);
        for (const std::int32_t other : neighbours[static_cast<std::size_t>(block)]) {
            std::int32_t j = positionOf[static_cast<std::size_t>(other)];
            if (static_cast<std::size_t>(j) >= i) {
                continue;
            }
            while (mark[static_cast<std::size_t>(j)] != static_cast<std::int32_t>(i)) {
                mark[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(i);
                rowsBelow[static_cast<std::size_t>(j)] += width;
                ++estimate.blocks;
                if (parent[static_cast<std::size_t>(j)] < 0) {
                    parent[static_cast<std::size_t>(j)] = static_cast<std::int32_t>(i);
                }
                j = parent[static_cast<std::size_t>(j)];
            }
        }
    }
    for (std::size_t i = 0; i < count; ++i) {
        // Each of the column block's w columns updates the rows below it, about (w + rows)^2.
        const double width = widths[static_cast<std::size_t>(order[i])];
        const double column = rowsBelow[i] + 0.5 * width;
        estimate.work += width * column * column;
    }
    estimate.blocks += static_cast<std::int64_t>(count);
    return estimate;
}

}  // namespace

struct SparseReducedSystem::Factor {
    SparseMatrix matrix;
    InPlaceCholesky cholesky;
    Eigen::VectorXd work;
};

SparseReducedSystem::~SparseReducedSystem() = default;

std::unique_ptr<SparseReducedSystem> SparseReducedSystem::create(const Pattern& pattern, std::int32_t size,
                                                                 Choice choice) {
    const std::int32_t count = static_cast<std::int32_t>(pattern.starts.size());
    if (choice == Choice::Dense || count == 0 ||
        (choice == Choice::Automatic && count < kMinimumBlocks)) {
        return nullptr;
    }
    const std::vector<std::vector<std::int32_t>> neighbours = neighboursOf(pattern);
    const std::vector<std::int32_t> order = minimumDegreeOrder(neighbours);
    std::vector<std::int32_t> positionOf(static_cast<std::size_t>(count));
    for (std::int32_t k = 0; k < count; ++k) {
        positionOf[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = k;
    }
    const FactorEstimate estimate = estimateFactor(neighbours, order, positionOf, pattern.widths);
    const double n = size;
    if (choice == Choice::Automatic && kSparseWorkPenalty * estimate.work >= n * n * n / 3.0) {
        return nullptr;
    }

    std::unique_ptr<SparseReducedSystem> system(new SparseReducedSystem);
    SparseReducedSystem& s = *system;
    s.factorBlocks_ = estimate.blocks;
    s.starts_ = pattern.starts;
    s.widths_ = pattern.widths;
    s.blockOf_.assign(static_cast<std::size_t>(size), -1);
    for (std::int32_t b = 0; b < count; ++b) {
        s.blockOf_[static_cast<std::size_t>(pattern.starts[static_cast<std::size_t>(b)])] = b;
    }
    // Stored blocks: the diagonal one first in each row, then the coupled blocks right of it.
    s.rowBegin_.reserve(static_cast<std::size_t>(count) + 1);
    std::int64_t floats = 0;
    for (std::int32_t b = 0; b < count; ++b) {
        s.rowBegin_.push_back(static_cast<std::int32_t>(s.columnBlock_.size()));
        const auto store = [&](std::int32_t column) {
            s.columnBlock_.push_back(column);
            s.offset_.push_back(floats);
            floats += static_cast<std::int64_t>(pattern.widths[static_cast<std::size_t>(b)]) *
                      pattern.widths[static_cast<std::size_t>(column)];
        };
        store(b);
        for (const std::int32_t other : neighbours[static_cast<std::size_t>(b)]) {
            if (other > b) {
                store(other);
            }
        }
    }
    s.rowBegin_.push_back(static_cast<std::int32_t>(s.columnBlock_.size()));
    s.store_.assign(static_cast<std::size_t>(floats), 0.0f);
    s.scatter_.assign(static_cast<std::size_t>(floats), -1);

    // Each parameter's index in the ordered system.
    std::vector<std::int32_t> orderedStart(static_cast<std::size_t>(count));
    std::int32_t next = 0;
    for (const std::int32_t b : order) {
        orderedStart[static_cast<std::size_t>(b)] = next;
        next += pattern.widths[static_cast<std::size_t>(b)];
    }
    s.permutedOf_.assign(static_cast<std::size_t>(size), 0);
    for (std::int32_t b = 0; b < count; ++b) {
        for (std::int32_t i = 0; i < pattern.widths[static_cast<std::size_t>(b)]; ++i) {
            s.permutedOf_[static_cast<std::size_t>(pattern.starts[static_cast<std::size_t>(b)] + i)] =
                orderedStart[static_cast<std::size_t>(b)] + i;
        }
    }

    // The upper triangle of the ordered matrix, each entry carrying (as its value) the place in
    // the store it is read from, plus one; the compressed matrix then tells where each lands.
    std::vector<Eigen::Triplet<double, int>> entries;
    for (std::int32_t b = 0; b < count; ++b) {
        const std::int32_t w = pattern.widths[static_cast<std::size_t>(b)];
        for (std::int32_t e = s.rowBegin_[static_cast<std::size_t>(b)]; e < s.rowBegin_[static_cast<std::size_t>(b) + 1];
             ++e) {
            const std::int32_t d = s.columnBlock_[static_cast<std::size_t>(e)];
            const std::int32_t wd = pattern.widths[static_cast<std::size_t>(d)];
            for (std::int32_t i = 0; i < w; ++i) {
                for (std::int32_t j = d == b ? i : 0; j < wd; ++j) {
                    int row = orderedStart[static_cast<std::size_t>(b)] + i;
                    int column = orderedStart[static_cast<std::size_t>(d)] + j;
                    if (row > column) {
                        std::swap(row, column);
                    }
                    entries.emplace_back(row, column,
                                         static_cast<double>(s.offset_[static_cast<std::size_t>(e)] + i * wd + j + 1));
                }
            }
        }
    }
    system->factor_ = std::make_unique<Factor>();
    Factor& factor = *system->factor_;
    factor.matrix.resize(size, size);
    factor.matrix.setFromTriplets(entries.begin(), entries.end());
    factor.matrix.makeCompressed();
    const double* values = factor.matrix.valuePtr();
    for (Eigen::Index p = 0; p < factor.matrix.nonZeros(); ++p) {
        s.scatter_[static_cast<std::size_t>(values[p]) - 1] = static_cast<std::int32_t>(p);
    }
    factor.cholesky.analyzePattern(factor.matrix);
    factor.work.resize(size);
    return system;
}

void SparseReducedSystem::reset(const float* diagonal) {
    std::fill(store_.begin(), store_.end(), 0.0f);
    for (std::size_t b = 0; b < widths_.size(); ++b) {
        float* block = store_.data() + offset_[static_cast<std::size_t>(rowBegin_[b])];
        const std::int32_t w = widths_[b];
        for (std::int32_t i = 0; i < w; ++i) {
            block[i * w + i] = diagonal[starts_[b] + i];
        }
    }
}

float* SparseReducedSystem::block(std::int32_t row, std::int32_t column, std::int64_t& stride) {
    const std::int32_t b = blockOf_[static_cast<std::size_t>(row)];
    const std::int32_t d = blockOf_[static_cast<std::size_t>(column)];
    const auto first = columnBlock_.begin() + rowBegin_[static_cast<std::size_t>(b)];
    const auto last = columnBlock_.begin() + rowBegin_[static_cast<std::size_t>(b) + 1];
    const auto found = std::lower_bound(first, last, d);
    stride = widths_[static_cast<std::size_t>(d)];
    return store_.data() + offset_[static_cast<std::size_t>(found - columnBlock_.begin())];
}

bool SparseReducedSystem::solve(const float* rhs, double* x) {
    Factor& f = *factor_;
    double* values = f.matrix.valuePtr();
    for (std::size_t k = 0; k < store_.size(); ++k) {
        if (scatter_[k] >= 0) {
            values[scatter_[k]] = store_[k];
        }
    }
    f.cholesky.factorizeOrdered(f.matrix);
    if (f.cholesky.info() != Eigen::Success) {
        return false;
    }
    const std::size_t size = permutedOf_.size();
    for (std::size_t p = 0; p < size; ++p) {
        f.work(permutedOf_[p]) = rhs[p];
    }
    f.cholesky.matrixL().solveInPlace(f.work);
    f.cholesky.matrixU().solveInPlace(f.work);
    for (std::size_t p = 0; p < size; ++p) {
        x[p] = f.work(permutedOf_[p]);
    }
    return true;
}

}  // namespace keldra
