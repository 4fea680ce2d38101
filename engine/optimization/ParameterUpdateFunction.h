#pragma once

namespace keldra {

// How a step is applied to one parameter block when plain addition is wrong for it (a rotation
// stored as an angle-axis vector, a point constrained to a plane). The minimisers call it for each
// block that has a rule and add the step elementwise for the others.
class ParameterUpdateFunction {
public:
    ParameterUpdateFunction() = default;
    ParameterUpdateFunction(const ParameterUpdateFunction&) = delete;
    ParameterUpdateFunction& operator=(const ParameterUpdateFunction&) = delete;
    virtual ~ParameterUpdateFunction();

    // Writes the block's value after the step `delta` from `x` into `xNew`; all three hold the
    // block's size. `xNew` never aliases `x` or `delta`.
    virtual void parameterUpdate(const float* x, const float* delta, float* xNew) const = 0;
};

}  // namespace keldra
