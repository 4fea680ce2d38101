#pragma once

#include "engine/optimization/ParameterUpdateFunction.h"

namespace keldra {

// The update rule of a plane block (cx, cy, cz, nx, ny, nz): the step is added to all six
// entries, then the normal part is made unit length again (unless it vanished).
class PlanePointParameterization : public ParameterUpdateFunction {
public:
    void parameterUpdate(const float* x, const float* delta, float* xNew) const override;
};

}  // namespace keldra
