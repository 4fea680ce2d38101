// The robust losses of the pose-inertia and edge terms against Ceres Solver's losses of the same
// squared norm. Ceres is optional (OVRIX_HAVE_CERES is defined when the build found it); without
// it the comparison is skipped with a message.
#include "engine/object_tracking/EdgeTerms.h"
#include "engine/object_tracking/PoseInertiaTerm.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#if defined(OVRIX_HAVE_CERES)
#include <ceres/loss_function.h>
#endif

namespace keldra {
namespace {

// rho(e) and w(e) as each term reports them for one residual group of squared norm e: the
// inertia term at term weight 1 (six residuals), the edge term at point weight 1 (one triple).
struct TermLoss {
    float rho;
    float weight;
};

TermLoss inertiaLoss(EstimatorType type, float e, float k) {
    PoseInertiaTerm term;
    const InertiaStateOptions options(1.0f);
    term.updateState(TooN::SE3<float>(), &options);
    std::vector<float> weights(6, -1.0f);
    const float cost = term.calculateCostAndWeight(type, {std::sqrt(e), 0, 0, 0, 0, 0}, k, weights);
    return {2.0f * cost, weights[5]};
}

TermLoss edgeLoss(EstimatorType type, float e, float k) {
    const EdgeTerms terms;
    std::vector<float> weights(3, -1.0f);
    const float cost = terms.calculateCostAndWeight(type, {0.0f, std::sqrt(e), 0.0f}, k, weights);
    return {2.0f * cost, weights[2]};
}

#if defined(OVRIX_HAVE_CERES)

TEST(TermLosses, AgreeWithCeres) {
    constexpr double a = 2.0;
    const float k = static_cast<float>(a * a);
    const struct {
        int type;
        std::shared_ptr<ceres::LossFunction> reference;
    } cases[] = {
        {1, std::make_shared<ceres::HuberLoss>(a)},  {2, std::make_shared<ceres::CauchyLoss>(a)},
        {3, std::make_shared<ceres::TukeyLoss>(a)},  {5, std::make_shared<ceres::SoftLOneLoss>(a)},
        {4, std::make_shared<ceres::TrivialLoss>()}, {7, std::make_shared<ceres::TrivialLoss>()},
    };
    for (const auto& c : cases) {
        for (const float e : {k / 4.0f, k, 4.0f * k}) {
            SCOPED_TRACE("type " + std::to_string(c.type) + ", e " + std::to_string(e));
            double rho[3];
            c.reference->Evaluate(e, rho);
            for (const TermLoss ours : {inertiaLoss(static_cast<EstimatorType>(c.type), e, k),
                                        edgeLoss(static_cast<EstimatorType>(c.type), e, k)}) {
                EXPECT_NEAR(ours.rho, rho[0], 1e-5 * (1.0 + std::fabs(rho[0])));
                EXPECT_NEAR(ours.weight, rho[1], 1e-6 * (1.0 + std::fabs(rho[1])));
            }
        }
    }
}

#else

TEST(TermLosses, AgreeWithCeres) { GTEST_SKIP() << "Ceres comparison skipped: libceres-dev is not installed"; }

#endif

// A squared scale of 0 (an adaptive scale on exact data) counts as 1e-12: an error of 0 costs 0
// and weighs 1, and the largest error a term produces stays finite in every loss.
TEST(TermLosses, AZeroScaleGivesFiniteCostsAndWeights) {
    for (const int type : {1, 2, 3, 4, 5, 7}) {
        for (const float k : {0.0f, std::nanf(""), 1e-30f}) {
            SCOPED_TRACE("type " + std::to_string(type) + ", k " + std::to_string(k));
            for (const TermLoss loss : {inertiaLoss(static_cast<EstimatorType>(type), 0.0f, k),
                                        edgeLoss(static_cast<EstimatorType>(type), 0.0f, k)}) {
                EXPECT_EQ(loss.rho, 0.0f);
                EXPECT_EQ(loss.weight, 1.0f);
            }
            for (const TermLoss loss : {inertiaLoss(static_cast<EstimatorType>(type), 3e10f, k),
                                        edgeLoss(static_cast<EstimatorType>(type), 3e10f, k)}) {
                EXPECT_TRUE(std::isfinite(loss.rho));
                EXPECT_GE(loss.rho, 0.0f);
                EXPECT_TRUE(std::isfinite(loss.weight));
                EXPECT_GE(loss.weight, 0.0f);
            }
        }
    }
}

}  // namespace
}  // namespace keldra
