/*
 * Checks PoseInertiaTerm, which keeps up to twenty past poses and turns them into a weighted
 * reference pose and a confidence. Its residuals pull a candidate pose toward that reference,
 * together with rows of the Jacobian. The tests fill the history through addPoseToHistory and read
 * history, reference and historyConfidence. They then call updateState with InertiaStateOptions
 * before evaluating residuals, and check calculateCostAndWeight and calculateSigma. Bad options,
 * short output vectors and poses that are not finite must leave the state as it was.
 */
#include "engine/object_tracking/PoseInertiaTerm.h"

#include "tests/engine/object_tracking/support/EdgeModelScene.h"

#include <TooN/so3.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace keldra {
namespace {

using Rows = std::vector<TooN::Vector<6, float>>;

// Builds a pose from a translation and an optional rotation vector, which defaults to no rotation.
TooN::SE3<float> inertiaPose(float x, float y, float z, const TooN::Vector<3, float>& rotation = TooN::Zeros) {
    return TooN::SE3<float>(TooN::SO3<float>::exp(rotation), TooN::makeVector(x, y, z));
}

// Each pose is added through the same call the tracker uses, so history and confidence build up as
// they would in use.
PoseInertiaTerm termWithHistory(int poses, const TooN::SE3<float>& pose) {
    PoseInertiaTerm term;
    term.initialize(test::edgeCamera(), pose);
    for (int i = 0; i < poses; ++i) {
        term.addPoseToHistory(pose);
    }
    return term;
}

// Every entry starts at -1, so any value the term does not write stays visible in a check.
struct InertiaEvaluation {
    std::vector<float> residuals = std::vector<float>(6, -1.0f);
    Rows rows = Rows(6, TooN::Ones * -1.0f);
    std::vector<float> errors = std::vector<float>(1, -1.0f);
};

InertiaEvaluation evaluateAt(PoseInertiaTerm& term, const TooN::SE3<float>& pose, float weight = 1.0f) {
    // updateState must come before evaluation; it takes the pose and the term weight.
    const InertiaStateOptions options(weight);
    term.updateState(pose, &options);
    InertiaEvaluation e;
    EXPECT_TRUE(term.evaluateResidualsAndJacobians(e.residuals, e.rows, e.errors));
    return e;
}

TEST(PoseInertiaTerm, TheFirstPosesSetTheReferenceAndTheConfidence) {
    PoseInertiaTerm term;
    term.initialize(test::edgeCamera(), test::edgeCameraPose());
    term.addPoseToHistory(inertiaPose(0.0f, 0.0f, 1.0f));
    ASSERT_EQ(term.history().size(), 1u);
    EXPECT_EQ(term.reference()[2], 1.0f);
    // Confidence stays 0 until at least two poses are held.
    EXPECT_EQ(term.historyConfidence(), 0.0f) << "one pose is no motion to hold to";

    term.addPoseToHistory(inertiaPose(0.0f, 0.0f, 1.001f));
    ASSERT_EQ(term.history().size(), 2u);
    // Matches 0.05 + 0.95 (N - 2) / 18 for N poses: 0.05 at N = 2 and 1 at N = 20.
    EXPECT_FLOAT_EQ(term.historyConfidence(), 0.05f);
    // Weights base^19 and base^20, base 1.461: the newer pose counts 0.59366.
    EXPECT_NEAR(term.reference()[2], 1.0005938f, 2e-7f);
    EXPECT_EQ(term.reference()[0], 0.0f);
    EXPECT_EQ(term.reference()[5], 0.0f);

    const InertiaEvaluation e = evaluateAt(term, inertiaPose(0.0f, 0.0f, 1.001f));
    // The residual is (reference - pose) g: (1.0005938 - 1.001) / 1.0005948 gives -0.000406.
    EXPECT_NEAR(e.residuals[2], -0.000406f, 1e-6f);

    // A second initialize clears the history, the reference and the confidence.
    term.initialize(test::edgeCamera(), test::edgeCameraPose());
    EXPECT_TRUE(term.history().empty());
    EXPECT_EQ(term.reference()[2], 0.0f);
    EXPECT_EQ(term.historyConfidence(), 0.0f);
}

TEST(PoseInertiaTerm, TheHistoryHoldsTwentyPoses) {
    PoseInertiaTerm term = termWithHistory(19, inertiaPose(0.0f, 0.0f, 1.0f));
    // With 19 poses the formula gives 0.05 + 0.95 * 17 / 18, still below 1.
    EXPECT_LT(term.historyConfidence(), 1.0f);
    term.addPoseToHistory(inertiaPose(0.0f, 0.0f, 1.0f));
    EXPECT_EQ(term.history().size(), 20u);
    EXPECT_FLOAT_EQ(term.historyConfidence(), 1.0f);

    // A step below 0.01 drops nothing for the motion, only the oldest pose for the room.
    term.addPoseToHistory(inertiaPose(0.0f, 0.0f, 1.005f));
    EXPECT_EQ(term.history().size(), 20u);
    EXPECT_EQ(term.history().back()[2], 1.005f);
    // The oldest remaining pose is still 1.0, so only one entry was dropped to make room.
    EXPECT_EQ(term.history().front()[2], 1.0f);
    EXPECT_FLOAT_EQ(term.historyConfidence(), 1.0f);
}

// After 15 equal poses, a rotation of d radians about y drops floor(min(0.5, (d - 0.01) / 0.15) 20).
TEST(PoseInertiaTerm, AQuickMotionDropsTheOldestPoses) {
    const struct {
        float motion;
        std::size_t entries;
        float confidence;
        float newestShare;  // of the reference's y rotation, with base 1.11 + 0.39 (20 - N) / 20
    } cases[] = {
        {0.16f, 6u, 0.26111111f, 0.32311f},
        {0.05f, 11u, 0.525f, 0.237057f},
        {0.009f, 16u, 0.7888889f, 0.168984f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("d = " + std::to_string(c.motion));
        PoseInertiaTerm term = termWithHistory(15, inertiaPose(0.0f, 0.0f, 1.0f));
        term.addPoseToHistory(inertiaPose(0.0f, 0.0f, 1.0f, TooN::makeVector(0.0f, c.motion, 0.0f)));
        EXPECT_EQ(term.history().size(), c.entries);
        EXPECT_NEAR(term.historyConfidence(), c.confidence, 1e-6f);
        // Entry 4 is the reference's rotation about y; only the newest pose has turned, so the
        // expected value is its share times d.
        EXPECT_NEAR(term.reference()[4], c.newestShare * c.motion, 2e-4f * c.motion);
        EXPECT_NEAR(term.reference()[2], 1.0f, 1e-6f);
    }
}

TEST(PoseInertiaTerm, APoseThatIsNotFiniteChangesNothing) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    PoseInertiaTerm term = termWithHistory(3, inertiaPose(0.0f, 0.0f, 1.0f));
    TooN::Matrix<3, 3, float> rows = TooN::Identity;
    rows(1, 2) = inf;
    const TooN::SE3<float> badRotation(TooN::SO3<float>(rows), TooN::makeVector(0.0f, 0.0f, 1.0f));
    // A NaN in x, an infinite z, and a rotation matrix that holds an infinity: each must be
    // refused.
    for (const TooN::SE3<float>& pose : {inertiaPose(nan, 0.0f, 1.0f), inertiaPose(0.0f, 0.0f, inf), badRotation}) {
        term.addPoseToHistory(pose);
        EXPECT_EQ(term.history().size(), 3u);
        EXPECT_EQ(term.reference()[2], 1.0f);
        // The three earlier poses give 0.05 + 0.95 / 18, and this must not change.
        EXPECT_FLOAT_EQ(term.historyConfidence(), 0.05f + 0.95f / 18.0f);
    }
}

TEST(PoseInertiaTerm, ResidualsAndRowsAgainstTheReference) {
    PoseInertiaTerm term = termWithHistory(2, inertiaPose(0.0f, 0.0f, 1.0f));

    const InertiaEvaluation atReference = evaluateAt(term, inertiaPose(0.0f, 0.0f, 1.0f));
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(atReference.residuals[static_cast<std::size_t>(i)], 0.0f) << i;
    }
    EXPECT_EQ(atReference.errors[0], 0.0f);

    // g = 1 / (|tr| + 1e-6): rows g I in the translation columns.
    const InertiaEvaluation moved = evaluateAt(term, inertiaPose(0.01f, 0.0f, 1.0f));
    // The test takes |tr| as 1, the length of the reference's translation.
    const float g = 1.0f / (1.0f + 1e-6f);
    EXPECT_FLOAT_EQ(moved.residuals[0], -0.01f * g);
    EXPECT_NEAR(moved.residuals[0], -0.0099999f, 1e-7f);
    // Only one residual is nonzero, so the single error equals its square.
    EXPECT_FLOAT_EQ(moved.errors[0], moved.residuals[0] * moved.residuals[0]);
    for (int i = 0; i < 3; ++i) {
        for (int k = 0; k < 6; ++k) {
            EXPECT_EQ(moved.rows[static_cast<std::size_t>(i)][k], k == i ? g : 0.0f) << i << ", " << k;
        }
    }

    // Turned 0.1 rad about z: -log(Rr Rc^T) = (0, 0, 0.1); rows -(Rr Rc^T) in the rotation columns.
    const TooN::SO3<float> turned = TooN::SO3<float>::exp(TooN::makeVector(0.0f, 0.0f, 0.1f));
    const InertiaEvaluation rotated = evaluateAt(term, TooN::SE3<float>(turned, TooN::makeVector(0.0f, 0.0f, 1.0f)));
    EXPECT_NEAR(rotated.residuals[5], 0.1f, 1e-6f);
    EXPECT_NEAR(rotated.residuals[3], 0.0f, 1e-7f);
    // The reference has no rotation, so Rr Rc^T is the inverse of the turned rotation.
    const TooN::Matrix<3, 3, float> m = turned.inverse().get_matrix();
    for (int i = 0; i < 3; ++i) {
        const TooN::Vector<6, float>& row = rotated.rows[static_cast<std::size_t>(3 + i)];
        for (int k = 0; k < 3; ++k) {
            EXPECT_EQ(row[k], 0.0f);
            EXPECT_NEAR(row[3 + k], -m(i, k), 1e-6f) << i << ", " << k;
        }
    }
}

TEST(PoseInertiaTerm, CostAndWeightScaleWithTheTermWeight) {
    PoseInertiaTerm term = termWithHistory(2, inertiaPose(0.0f, 0.0f, 1.0f));
    // At the reference every residual is 0, so each estimator tried must return cost 0 and give
    // each row the full term weight.
    const InertiaEvaluation atReference = evaluateAt(term, inertiaPose(0.0f, 0.0f, 1.0f), 2500.0f);
    // The raw estimator codes are cast to EstimatorType; each must give the same answer at zero
    // residual.
    for (const int type : {1, 2, 3, 4, 5, 7}) {
        std::vector<float> weights(6, -1.0f);
        EXPECT_EQ(term.calculateCostAndWeight(static_cast<EstimatorType>(type), atReference.residuals, 0.0225f, weights),
                  0.0f);
        EXPECT_EQ(weights, std::vector<float>(6, 2500.0f)) << "type " << type;
    }

    // Beyond Tukey's scale: no weight, the cost's ceiling k / 3.
    const InertiaEvaluation far = evaluateAt(term, inertiaPose(0.2f, 0.0f, 1.0f), 2500.0f);
    ASSERT_GT(far.errors[0], 0.0225f);
    std::vector<float> weights(6, -1.0f);
    // Cost is k / 3 = 0.0075, times the term weight 2500, times 0.5.
    EXPECT_FLOAT_EQ(term.calculateCostAndWeight(EstimatorType::Tukey, far.residuals, 0.0225f, weights),
                    0.0075f * 2500.0f * 0.5f);
    EXPECT_EQ(weights, std::vector<float>(6, 0.0f));

    // Every weight the vector holds is written, whatever its length.
    std::vector<float> longer(9, -1.0f);
    term.calculateCostAndWeight(EstimatorType::RootMeanSquare, far.residuals, 0.0225f, longer);
    EXPECT_EQ(longer, std::vector<float>(9, 2500.0f));
    // calculateSigma must return 0 for these inputs.
    EXPECT_EQ(term.calculateSigma(EstimatorType::Tukey, 1.0f, far.errors), 0.0f);
}

TEST(PoseInertiaTerm, RefusesOtherOptionsAndShortVectors) {
    PoseInertiaTerm term = termWithHistory(2, inertiaPose(0.0f, 0.0f, 1.0f));
    const InertiaStateOptions options(3.0f);
    // Sets a known pose z = 1.5 and weight 3, which the refused calls below must leave in place.
    term.updateState(inertiaPose(0.0f, 0.0f, 1.5f), &options);

    struct OtherOptions : VerdaneInterface::StateOptions {};
    const OtherOptions other;
    for (const VerdaneInterface::StateOptions* bad : {static_cast<const VerdaneInterface::StateOptions*>(nullptr),
                                                      static_cast<const VerdaneInterface::StateOptions*>(&other)}) {
        try {
            term.updateState(TooN::SE3<float>(), bad);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            // rfind from position 0 checks that the message starts with the class tag.
            EXPECT_EQ(std::string(error.what()).rfind("[class PoseInertiaTerm]: ", 0), 0u) << error.what();
        }
        // After each refused call the pose and the weight must still be the ones set before.
        EXPECT_EQ(term.pose().get_translation()[2], 1.5f);
        EXPECT_EQ(term.termWeight(), 3.0f);
    }

    // Each set makes one vector too short: residuals 5, rows 5, or errors 0.
    for (const auto& sizes : {std::vector<std::size_t>{5, 6, 1}, {6, 5, 1}, {6, 6, 0}}) {
        std::vector<float> residuals(sizes[0], -1.0f);
        Rows rows(sizes[1], TooN::Ones * -1.0f);
        std::vector<float> errors(sizes[2], -1.0f);
        EXPECT_FALSE(term.evaluateResidualsAndJacobians(residuals, rows, errors));
        // A failed evaluation must return false without writing any entry.
        EXPECT_EQ(residuals, std::vector<float>(sizes[0], -1.0f));
        for (const auto& row : rows) {
            EXPECT_EQ(row[0], -1.0f);
        }
    }
}

}  // namespace
}  // namespace keldra
