#pragma once

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/Jet.h"

#include <array>
#include <memory>
#include <utility>

namespace keldra {

// A cost term whose derivatives come from running its functor on Jets. `Functor` offers, for
// T = float and T = Jet<float, N>,
//     bool operator()(const T* const* blocks, T* residuals) const
// with block j holding BlockSizes...[j] values and `residuals` ResidualCount values; N is the sum
// of the block sizes. The term must be registered with exactly these block sizes. Evaluating
// residuals only runs the float path; with Jacobian rows, one Jet pass gives both.
template <typename Functor, int ResidualCount, int... BlockSizes>
class CostFunctionWithAutoDiff : public CostFunction {
public:
    static constexpr int kBlockCount = sizeof...(BlockSizes);
    static constexpr int kJetSize = (BlockSizes + ...);
    using JetType = Jet<float, kJetSize>;

    explicit CostFunctionWithAutoDiff(std::unique_ptr<Functor> functor)
        : CostFunction(ResidualCount), functor_(std::move(functor)) {}

    const Functor& functor() const { return *functor_; }

    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** jacobianRows) const override {
        constexpr std::array<int, kBlockCount> sizes{BlockSizes...};
        float scratch[ResidualCount];
        float* out = residuals != nullptr ? residuals : scratch;
        if (jacobianRows == nullptr) {
            return (*functor_)(blocks, out);
        }

        // Value c of block j is parameter offset_j + c of the Jets.
        JetType values[kJetSize];
        const JetType* jetBlocks[kBlockCount];
        int offset = 0;
        for (int j = 0; j < kBlockCount; ++j) {
            jetBlocks[j] = values + offset;
            for (int c = 0; c < sizes[static_cast<std::size_t>(j)]; ++c) {
                values[offset + c] = JetType(blocks[j][c], offset + c);
            }
            offset += sizes[static_cast<std::size_t>(j)];
        }
        JetType jetResiduals[ResidualCount];
        if (!(*functor_)(jetBlocks, jetResiduals)) {
            return false;
        }
        for (int r = 0; r < ResidualCount; ++r) {
            out[r] = jetResiduals[r].value;
        }
        offset = 0;
        for (int j = 0; j < kBlockCount; ++j) {
            const int size = sizes[static_cast<std::size_t>(j)];
            if (jacobianRows[j * ResidualCount] != nullptr) {
                for (int r = 0; r < ResidualCount; ++r) {
                    float* row = jacobianRows[j * ResidualCount + r];
                    for (int c = 0; c < size; ++c) {
                        row[c] = jetResiduals[r].derivatives[static_cast<std::size_t>(offset + c)];
                    }
                }
            }
            offset += size;
        }
        return true;
    }

private:
    std::unique_ptr<Functor> functor_;
};

}  // namespace keldra
