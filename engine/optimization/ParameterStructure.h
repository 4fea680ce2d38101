#pragma once

#include <cstdint>

namespace keldra {

class ParameterUpdateFunction;

// One parameter block of an optimisation problem: a run of floats in the caller's memory,
// identified by the address of its first value. The problem makes one record per distinct block
// and always deletes it; the floats stay the caller's.
class ParameterStructure {
public:
    ParameterStructure(float* values, std::int32_t size);
    ParameterStructure(const ParameterStructure&) = delete;
    ParameterStructure& operator=(const ParameterStructure&) = delete;
    virtual ~ParameterStructure();

    float* values;       // the block's first value; the minimisers write results back through it
    std::int32_t size;   // number of floats
    // Rule used instead of plain addition, or null; not owned by the record (the problem's
    // update-rule lists own it).
    ParameterUpdateFunction* update = nullptr;
    // Held constant: no Jacobian columns, never eliminated, never in a cell. Builders set it
    // directly, before the problem is reordered.
    bool constant = false;
    // Index in the reordered block order; -1 until the problem is reordered.
    std::int32_t position = -1;
    // Set by the reordering on every block that is the eliminated block of some cell.
    bool eliminated = false;
};

}  // namespace keldra
