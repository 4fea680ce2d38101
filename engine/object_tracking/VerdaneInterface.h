#pragma once

#include "engine/optimization/EstimatorType.h"

#include <TooN/TooN.h>
#include <TooN/se3.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {

// A term of the object tracker's joint pose optimisation: at the pose of its last updateState it
// yields residuals with one Jacobian row each (the derivative for a 6-vector increment applied on
// the left, translation first, angle-axis rotation last), one squared error per point, a robust
// scale of those errors, and its robust cost with one weight per residual. The caller sizes the
// output vectors; the terms write them by index.
class VerdaneInterface {
public:
    // The base of each term's own options for updateState. Polymorphic, so that a term can
    // check that it was handed its own record.
    struct StateOptions {
        virtual ~StateOptions() = default;
    };

    virtual ~VerdaneInterface() = default;

    virtual bool evaluateResidualsAndJacobians(std::vector<float>& residuals,
                                               std::vector<TooN::Vector<6, float>>& jacobians,
                                               std::vector<float>& pointErrors) const = 0;
    virtual float calculateSigma(EstimatorType type, float factor, const std::vector<float>& pointErrors) const = 0;
    virtual float calculateCostAndWeight(EstimatorType type, const std::vector<float>& residuals, float squaredScale,
                                         std::vector<float>& weights) const = 0;
    virtual void updateState(const TooN::SE3<float>& pose, const StateOptions* options) = 0;

protected:
    // The squared scale a term's losses use: below 1e-12 (a scale of 1e-6 px), or NaN, it counts
    // as 1e-12. An adaptive scale on exact data is 0, where the losses' e / c^2 would give 0 / 0
    // for an error of 0; and a scale as small as the smallest normal float would overflow it for
    // any error above a few pixels. At 1e-12 an error of 0 costs 0 and weighs 1, every other
    // cost and weight stays finite.
    static float usableSquaredScale(float squaredScale) {
        constexpr float kSmallest = 1e-12f;
        return squaredScale >= kSmallest ? squaredScale : kSmallest;
    }

    // `options` as the term's own record type; a null record or another term's throws
    // std::invalid_argument "[class <termName>]: ...", so that a term refuses before it changes.
    template <typename Options>
    static const Options& stateOptionsAs(const StateOptions* options, const char* termName) {
        if (options == nullptr) {
            throw std::invalid_argument(std::string("[class ") + termName + "]: updateState needs its options, got none");
        }
        const auto* own = dynamic_cast<const Options*>(options);
        if (own == nullptr) {
            throw std::invalid_argument(std::string("[class ") + termName +
                                        "]: updateState got another term's options");
        }
        return *own;
    }

    VerdaneInterface() = default;
    VerdaneInterface(const VerdaneInterface&) = default;
    VerdaneInterface& operator=(const VerdaneInterface&) = default;
};

}  // namespace keldra
