/*
 * Adds the step to a plane block, then renormalises the normal: (0,0,1) plus (0.1,0,0) becomes
 * (0.1,0,1)/1.005, while a zero normal is left as it is.
 */
#include "engine/planes/PlanePointParameterization.h"

#include <cmath>

namespace keldra {

void PlanePointParameterization::parameterUpdate(const float* x, const float* delta, float* xNew) const {
    for (int i = 0; i < 6; ++i) {
        xNew[i] = x[i] + delta[i];
    }
    const float squaredLength = xNew[3] * xNew[3] + xNew[4] * xNew[4] + xNew[5] * xNew[5];
    if (squaredLength > 0.0f) {
        const float length = std::sqrt(squaredLength);
        xNew[3] /= length;
        xNew[4] /= length;
        xNew[5] /= length;
    }
}

}  // namespace keldra
