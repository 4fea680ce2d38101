#pragma once

#include "engine/optimization/EstimatorType.h"

namespace keldra {

// The robust loss of one term at its squared residual norm s with squared loss scale b: the
// value rho(s) that enters the cost and the weight omega(s) = rho'(s) by which the minimisers
// scale the term's residuals and Jacobian rows (each by sqrt(omega * term weight)).
//   Huber        rho = s (s <= b), 2 sqrt(b s) - b otherwise;  omega = 1, sqrt(b / s)
//   Cauchy       rho = b ln(1 + s/b);                           omega = 1 / (1 + s/b)
//   Tukey        rho = b/3 (1 - (1 - s/b)^3) (s <= b), b/3;    omega = (1 - s/b)^2, 0
//   PseudoHuber  rho = 2b (sqrt(1 + s/b) - 1);                  omega = 1 / sqrt(1 + s/b)
//   every other  rho = s;                                       omega = 1
// The Huber, Cauchy and pseudo-Huber weights never fall below the smallest normal float, so
// only Tukey (and a term weight of 0) can switch a term off.
struct LossFunction {
    float value;   // rho
    float weight;  // omega

    static LossFunction evaluate(EstimatorType type, float s, float b);
};

}  // namespace keldra
