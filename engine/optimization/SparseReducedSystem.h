#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace keldra {

// The reduced system of the Schur-complement solver held block-sparse: only the blocks of pairs
// of remaining blocks that some term couples are stored (above the diagonal, in single
// precision, as the elimination accumulates them), and each solve factors them by a sparse
// Cholesky in double precision under a fill-reducing ordering of the blocks (approximate
// minimum degree on the block graph, so a block's rows stay together), computed once.
//
// Worth it when the block graph stays sparse under elimination, as in bundle adjustment where a
// point ties a few neighbouring cameras: `create` estimates the factor's work from the ordered
// block graph and returns nothing where the dense factorisation is the cheaper one.
//
// Construction allocates everything; assembling and solving allocate nothing below 16,384
// reduced parameters (the factorisation's scratch lives on the stack up to that size).
class SparseReducedSystem {
public:
    // How the reduced system is factored.
    enum class Choice { Automatic, Dense, Sparse };

    // The block structure of a reduced system: each block's first index (ascending) and width,
    // and the pairs of blocks (indices into `starts`) some term couples, in any order and with
    // repeats.
    struct Pattern {
        std::vector<std::int32_t> starts;
        std::vector<std::int32_t> widths;
        std::vector<std::pair<std::int32_t, std::int32_t>> pairs;
    };

    // Fewer remaining blocks than this are always factored densely.
    static constexpr std::int32_t kMinimumBlocks = 16;
    // The sparse factorisation is chosen when its estimated floating-point work times this is
    // below the dense one's: per operation it runs slower than the dense single-precision kernel.
    static constexpr double kSparseWorkPenalty = 8.0;

    // The sparse system for `pattern` over `size` parameters, or nothing when `choice` is Dense,
    // or Automatic and the dense factorisation is estimated to be cheaper.
    static std::unique_ptr<SparseReducedSystem> create(const Pattern& pattern, std::int32_t size, Choice choice);

    ~SparseReducedSystem();
    SparseReducedSystem(const SparseReducedSystem&) = delete;
    SparseReducedSystem& operator=(const SparseReducedSystem&) = delete;

    // Sets every stored block to 0 and the diagonal to `diagonal` (one value per parameter).
    void reset(const float* diagonal);
    // Block (row, column) of the matrix for the first indices of two blocks, row <= column: its
    // first entry, row-major with row stride `stride` (the column block's width). The pair must
    // be coupled in the pattern, or row == column.
    float* block(std::int32_t row, std::int32_t column, std::int64_t& stride);
    // Factors the stored matrix and solves it for `rhs`, writing `x` (both `size` entries). False
    // when the matrix is not positive definite.
    bool solve(const float* rhs, double* x);

    // Blocks stored (the diagonal included) and blocks of the factor, for diagnostics.
    std::int64_t storedBlocks() const { return static_cast<std::int64_t>(columnBlock_.size()); }
    std::int64_t factorBlocks() const { return factorBlocks_; }

private:
    struct Factor;
    SparseReducedSystem() = default;

    std::vector<std::int32_t> blockOf_;      // block index of each block's first parameter, else -1
    std::vector<std::int32_t> starts_;       // per block
    std::vector<std::int32_t> widths_;       // per block
    std::vector<std::int32_t> rowBegin_;     // per block row: its stored blocks [rowBegin_[b], rowBegin_[b + 1])
    std::vector<std::int32_t> columnBlock_;  // per stored block, ascending within a row
    std::vector<std::int64_t> offset_;       // per stored block: its first float in store_
    std::vector<float> store_;
    std::vector<std::int32_t> scatter_;      // per float of store_: its entry in the factored matrix, or -1
    std::vector<std::int32_t> permutedOf_;   // per parameter: its index in the ordered system
    std::int64_t factorBlocks_ = 0;
    std::unique_ptr<Factor> factor_;
};

}  // namespace keldra
