#pragma once

#include <cstddef>
#include <vector>

namespace keldra {

// Where each term writes its derivatives: entry k belongs to the k-th term of the problem's
// `costFunctions` and holds parameterBlockCount x residualCount pointers, pointer
// j * residualCount + r at the row of residual r for block j, as
// CostFunction::EvaluateCostFunction takes them; a null pointer marks a constant block. All
// entries share one array, so building the table allocates once. The pointers point into one
// Jacobian matrix and hold while that matrix is not resized.
class JacobianRowPointers {
public:
    // Number of entries (terms).
    std::size_t size() const { return starts_.size() - 1; }
    bool empty() const { return size() == 0; }
    float** operator[](std::size_t k) { return pointers_.data() + starts_[k]; }
    float* const* operator[](std::size_t k) const { return pointers_.data() + starts_[k]; }

    // Building, for the layouts: clear, reserve, then per term append its pointers and close
    // its entry.
    void clear();
    void reserve(std::size_t entries, std::size_t pointers);
    void append(float* pointer) { pointers_.push_back(pointer); }
    void closeEntry() { starts_.push_back(pointers_.size()); }

private:
    std::vector<float*> pointers_;
    std::vector<std::size_t> starts_{0};
};

}  // namespace keldra
