/*
 * Tests Irls, which runs a reweighting phase and then hands over to Levenberg-Marquardt within one
 * iteration limit. Small linear problems under one loss group check how the iterations split
 * between the two phases. They do this by counting the verbose step lines that runVerbose captures
 * from standard output. Pose scenes with planted outliers check the pose, the outlier flags and a
 * plain least-squares run for contrast. Further cases check that loss-group tables that do not
 * match the terms are refused with nothing written back, and that an abort requested from another
 * thread through a MinimizerSlot stops the run after the current step.
 */
#include "engine/optimization/Irls.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/MinimizerSlot.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ParameterStructure.h"
#include "engine/optimization/PseudoSE3Parameterization.h"
#include "tests/engine/support/LinearTerm.h"
#include "tests/engine/support/PoseScene.h"
#include "tests/engine/support/ResetSummary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using test::LinearTerm;

using test::resetSummary;

// Options for the reweighting minimiser: minimizerType 1 is what makes Minimizer::create return an
// Irls, as the noisy pose test asserts. levMarStartIteration is the iteration at which the
// Levenberg-Marquardt phase takes over.
Options reweighting(std::int32_t maxIterations, std::int32_t levMarStartIteration) {
    Options options;
    options.minimizerType = 1;
    options.maxIterations = maxIterations;
    options.levMarStartIteration = levMarStartIteration;
    options.initialRadius = 10.0f;
    return options;
}

// Three linear terms on one block (optimum 4/3, cost above 0) in one Huber loss group whose
// threshold keeps them all inside it.
struct LinearGroup {
    // The count 3 given to the single loss group must equal the number of terms added below, or
    // minimize refuses the problem (see the refusal cases with counts 2 and 4). The residuals are
    // x - 1, x - 3 and 2x - 2. Setting the derivative of their squares to 0 gives 6x = 8, so x =
    // 4/3, where the squares sum to 30/9.
    explicit LinearGroup(float start) : x(start) {
        problem.LossFunctionForSigma(EstimatorType::Huber, 1.0f, 10.0f);
        problem.lossGroupCostCounts.assign(1, 3);
        for (const auto& [slope, offset] : {std::pair{1.0f, -1.0f}, {1.0f, -3.0f}, {2.0f, -2.0f}}) {
            problem.addCostFunction(new LinearTerm(slope, offset), {&x}, {1});
        }
    }
    float x;
    OptimizationProblem problem;
};

// Swaps std::cout's buffer for a string stream, runs minimize and restores the buffer before
// returning the text. The options are copied, so the caller's set keeps verbose off.
std::string runVerbose(Minimizer& minimizer, OptimizationProblem& problem, const Options& options, Summary& summary) {
    std::ostringstream captured;
    std::streambuf* original = std::cout.rdbuf(captured.rdbuf());
    Options verbose = options;
    verbose.verbose = true;
    minimizer.minimize(problem, verbose, summary);
    std::cout.rdbuf(original);
    return captured.str();
}

struct PhaseCount {
    int reweightingSteps = 0;          // step lines without a radius
    int levenbergMarquardtSolves = 0;  // step lines with a radius, and invalid steps
};

// A line starting with '#' is a step line. If it also shows ' t=' (the radius) it counts as a
// Levenberg-Marquardt solve, and if not, as a reweighting step. The two invalid-step messages also
// count as solves.
PhaseCount countPhases(const std::string& text) {
    PhaseCount count;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("#", 0) == 0 && line.find(" t=") == std::string::npos) {
            ++count.reweightingSteps;
        } else if (line.rfind("#", 0) == 0 || line == "handle invalid step" ||
                   line == "stopping because we have too many invalid steps") {
            ++count.levenbergMarquardtSolves;
        }
    }
    return count;
}

// Each case gives maxIterations, levMarStartIteration and the expected number of reweighting step
// lines and solves. summary.iterations must equal maxIterations in every case. x is checked
// against 4/3 only when some step was printed; in the case (6, 6) neither phase prints one.
TEST(Irls, PhasesShareTheIterationLimit) {
    struct Case {
        std::int32_t maxIterations;
        std::int32_t levMarStart;
        int reweightingSteps;
        int solves;
    };
    // Every stopping test is switched off, so both phases use all their iterations.
    const Case cases[] = {{50, 25, 24, 25}, {5, 0, 4, 5}, {6, 6, 0, 0}, {6, 2, 3, 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE("maxIterations " + std::to_string(c.maxIterations) + ", levMarStartIteration " +
                     std::to_string(c.levMarStart));
        LinearGroup group(10.0f);
        Options options = reweighting(c.maxIterations, c.levMarStart);
        options.gradientTolerance = 0.0f;
        options.parameterTolerance = 0.0f;
        options.minStepNorm = 0.0f;
        options.minCost = 0.0f;
        options.functionTolerance = 0.0f;
        // 1000 is above every maxIterations in the table, so invalid steps cannot end a run
        // either.
        options.maxInvalidSteps = 1000;
        // The -1 form takes any parameter count; this problem has one.
        Irls<-1> minimizer;
        Summary summary = resetSummary();
        const PhaseCount count = countPhases(runVerbose(minimizer, group.problem, options, summary));
        EXPECT_EQ(count.reweightingSteps, c.reweightingSteps);
        EXPECT_EQ(count.levenbergMarquardtSolves, c.solves);
        EXPECT_EQ(summary.iterations, c.maxIterations);
        EXPECT_EQ(summary.termination, Summary::kNoTestMet);
        if (c.reweightingSteps + c.solves > 0) {
            EXPECT_NEAR(group.x, 4.0f / 3.0f, 1e-4f);
        }
    }
}

// The only term has residual x - 2 and is registered at x = 2, so the run starts at cost 0. The
// reweighting phase stops at once on that cost. The Levenberg-Marquardt phase still starts, prints
// its own initial cost and ends on kMinimumCost, with the count at 25, the levMarStartIteration.
TEST(Irls, AReweightingPhaseThatStopsEarlyStillHandsOverToLevenbergMarquardt) {
    float x = 2.0f;
    OptimizationProblem problem;
    problem.LossFunctionForSigma(EstimatorType::Tukey, 1.0f, 0.0f);
    problem.lossGroupCostCounts.assign(1, 1);
    problem.addCostFunction(new LinearTerm(1.0f, -2.0f), {&x}, {1});  // solved at the start
    // This changes only the caller's variable. The run starts from the 2 held since registration,
    // and the final write-back replaces this 7, which the last check sees.
    x = 7.0f;
    Irls<-1> minimizer;
    Summary summary = resetSummary();
    const std::string text = runVerbose(minimizer, problem, reweighting(50, 25), summary);
    EXPECT_NE(text.find("inital cost too small: "), std::string::npos);
    EXPECT_NE(text.find("initial cost for levenberg marquardt: "), std::string::npos);
    EXPECT_EQ(summary.termination, Summary::kMinimumCost);
    EXPECT_EQ(summary.iterations, 25);
    EXPECT_EQ(x, 2.0f);  // written back
}

// Twenty points, three of them gross outliers, from a perturbed start.
struct OutlierPose {
    // Outliers sit at points 3, 11 and 17, and the pose is moved to a perturbed start; each test
    // then fills problem with the loss it needs.
    OutlierPose() : scene(20, {3, 11, 17}) {
        const auto start = scene.perturbedStart();
        scene.startAt(start.data());
    }
    test::PoseScene scene;
    OptimizationProblem problem;
};

// Forty points seen with 0.5 pixels of noise, four of them gross outliers and three moved 1.6 to
// 2 times the loss threshold (2.4 pixels) off, from a perturbed start: the outliers are flagged,
// no inlier is, and the pose is as close as the noise allows.
TEST(Irls, NoisyPoseWithGrossAndNearThresholdOutliers) {
    constexpr float kNoise = 0.5f;
    // 2.4 pixels, so the three moved points land 1.6 x 2.4 = 3.84 to 2 x 2.4 = 4.8 pixels off.
    constexpr float kThreshold = 1.2f * 2.0f;
    // Bounds in units of the noise over the focal length: 2.5 for the rotation (radians), 16
    // (4 times the scene's depth) for the translation.
    constexpr double kUnit = kNoise / 500.0;
    // With kUnit = 0.5 / 500 = 0.001 this bound is 0.0025 radians; the translation bound is 0.016.
    constexpr double kRotationBound = 2.5 * kUnit;
    constexpr double kTranslationBound = 16.0 * kUnit;
    for (const unsigned seed : {24u, 25u, 26u, 27u, 28u}) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        // moveOff and addNoise take their own seeds, seed + 1 and seed + 2. The plain run below
        // reuses all three seeds, so it sees the same observations.
        test::PoseScene scene(40, {3, 11, 17, 29}, seed);
        scene.moveOff({5, 22, 35}, 1.6f * kThreshold, 2.0f * kThreshold, seed + 1);
        scene.addNoise(kNoise, seed + 2);
        const auto start = scene.perturbedStart();
        scene.startAt(start.data());
        OptimizationProblem problem;
        scene.fill(problem, EstimatorType::Tukey, 2.0f);
        // The assertion below pins that minimizerType 1 with a six-parameter pose yields the
        // fixed-size Irls<6>.
        auto minimizer = Minimizer::create(reweighting(50, 25), problem.parameterCount);
        ASSERT_NE(dynamic_cast<Irls<6>*>(minimizer.get()), nullptr);
        Summary summary = resetSummary();
        ASSERT_TRUE(minimizer->minimize(problem, reweighting(50, 25), summary));
        EXPECT_LT(scene.rotationError(), kRotationBound);
        EXPECT_LT(scene.translationError(), kTranslationBound);
        EXPECT_LT(summary.finalCost, summary.initialCost);
        // One flag per point, which must match the planted outliers exactly: every outlier flagged
        // and no inlier.
        ASSERT_EQ(problem.outlierFlags.size(), 40u);
        for (std::size_t i = 0; i < 40; ++i) {
            EXPECT_EQ(problem.outlierFlags[i], scene.isOutlier[i]) << "point " << i;
        }

        // Plain least squares on the same data is pulled far away by the outliers.
        test::PoseScene plain(40, {3, 11, 17, 29}, seed);
        plain.moveOff({5, 22, 35}, 1.6f * kThreshold, 2.0f * kThreshold, seed + 1);
        plain.addNoise(kNoise, seed + 2);
        plain.startAt(start.data());
        OptimizationProblem plainProblem;
        // Filled without a loss, so every point counts fully. The rotation must then miss by more
        // than three times the robust bound, that is by more than 0.0075 radians.
        plain.fill(plainProblem);
        Options options;
        options.maxIterations = 50;
        auto lm = Minimizer::create(options, plainProblem.parameterCount);
        Summary plainSummary = resetSummary();
        ASSERT_TRUE(lm->minimize(plainProblem, options, plainSummary));
        EXPECT_GT(plain.rotationError(), 3.0 * kRotationBound);
    }
}

// The same outlier pose is run under three losses. A flag is expected only for a planted outlier
// under Tukey, or for point 5 when its weight was set to 0, so Huber and Cauchy leave every flag
// false.
TEST(Irls, OnlyTukeyOrAZeroWeightFlagsATerm) {
    struct Case {
        const char* name;
        EstimatorType type;
        bool zeroWeightOnPointFive;
    };
    const Case cases[] = {{"Tukey flags the outliers", EstimatorType::Tukey, false},
                          {"Huber never drops a weight to 0", EstimatorType::Huber, false},
                          {"Cauchy neither", EstimatorType::Cauchy, false},
                          {"a term of weight 0 is flagged", EstimatorType::Huber, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutlierPose pose;
        pose.scene.fill(pose.problem, c.type, 2.0f);
        if (c.zeroWeightOnPointFive) {
            // Set after fill, so only this term changes; under Huber it becomes the only flagged
            // term.
            pose.problem.costFunctions[5]->weight = 0.0f;
        }
        Irls<6> minimizer;
        Summary summary = resetSummary();
        ASSERT_TRUE(minimizer.minimize(pose.problem, reweighting(50, 25), summary));
        for (std::size_t i = 0; i < 20; ++i) {
            const bool expected =
                (c.type == EstimatorType::Tukey && pose.scene.isOutlier[i]) || (c.zeroWeightOnPointFive && i == 5);
            EXPECT_EQ(pose.problem.outlierFlags[i], expected) << "point " << i;
        }
    }
}

// Each case breaks, after LinearGroup built the problem, the match between the loss-group tables
// and the three terms, which use group 0 only.
TEST(Irls, LossGroupsThatDoNotMatchTheTermsAreRefused) {
    struct Case {
        const char* name;
        void (*spoil)(OptimizationProblem&);
    };
    const Case cases[] = {
        {"no loss group", [](OptimizationProblem& p) {
             p.lossGroupTypes.clear();
             p.lossGroupFactors.clear();
             p.lossGroupThresholds.clear();
             p.lossGroupSquaredThresholds.clear();
             p.lossGroupCostCounts.clear();
         }},
        {"a count too small", [](OptimizationProblem& p) { p.lossGroupCostCounts[0] = 2; }},
        {"a count too large", [](OptimizationProblem& p) { p.lossGroupCostCounts[0] = 4; }},
        {"a term naming a missing group", [](OptimizationProblem& p) { p.costFunctions[1]->lossGroup = 1; }},
        {"a negative group", [](OptimizationProblem& p) { p.costFunctions[1]->lossGroup = -1; }},
        {"tables of different lengths", [](OptimizationProblem& p) { p.lossGroupSquaredThresholds.push_back(1.0f); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LinearGroup group(10.0f);
        c.spoil(group.problem);
        // Set after registration, so a run that wrote back would replace 99; x staying 99 shows
        // the refused run wrote nothing.
        group.x = 99.0f;
        Irls<-1> minimizer;
        Summary summary = resetSummary();
        EXPECT_FALSE(minimizer.minimize(group.problem, reweighting(50, 25), summary));
        EXPECT_EQ(group.x, 99.0f);
    }
}

// The pose's update rule, counting the steps that move the pose; on step `signalAt` it lets the
// test thread know and waits (bounded) until that thread has requested the abort.
class ReportingUpdate final : public ParameterUpdateFunction {
public:
    // stepping is held by reference, so the test's promise must outlive every call to
    // parameterUpdate.
    ReportingUpdate(float* rotation, int signalAt, std::promise<void>& stepping, std::shared_future<void> aborted)
        : inner_(rotation), signalAt_(signalAt), stepping_(stepping), aborted_(std::move(aborted)) {}

    // Only a step with some nonzero entry among the six delta values is counted. fetch_add returns
    // the previous count, so + 1 is this step's number. The equality holds for one step only, so
    // set_value runs at most once. The wait holds that step open while the other thread requests
    // the abort, and is capped at 60 s so a lost signal cannot hang the test.
    void parameterUpdate(const float* x, const float* delta, float* xNew) const override {
        bool moves = false;
        for (int i = 0; i < 6; ++i) {
            moves = moves || delta[i] != 0.0f;
        }
        if (moves && steps.fetch_add(1) + 1 == signalAt_) {
            stepping_.set_value();
            aborted_.wait_for(std::chrono::seconds(60));
        }
        // The update itself is done by the wrapped PseudoSE3Parameterization built on the scene's
        // rotation.
        inner_.parameterUpdate(x, delta, xNew);
    }

    // Atomic and mutable because parameterUpdate is const; the test reads the count after the run.
    mutable std::atomic<int> steps{0};

private:
    PseudoSE3Parameterization inner_;
    int signalAt_;
    std::promise<void>& stepping_;
    std::shared_future<void> aborted_;
};

// The mapping thread waits for the tenth moving step, requests the abort through the slot and then
// releases the waiting update. The run must still report success, end on kNoTestMet and clear the
// request.
TEST(Irls, AnAbortFromAnotherThreadStopsTheRunAfterTheCurrentStep) {
    OutlierPose pose;
    pose.scene.fill(pose.problem, EstimatorType::Tukey, 2.0f);
    std::promise<void> stepping;
    std::promise<void> aborted;
    // The abort arrives during the tenth reweighting step.
    auto* rule = new ReportingUpdate(pose.scene.rotation, 10, stepping, aborted.get_future().share());
    pose.problem.setParameterUpdate(rule, pose.scene.pose);  // replaces the scene's rule

    MinimizerSlot slot;
    const Options options = reweighting(50, 25);
    slot.replace(Minimizer::create(options, pose.problem.parameterCount));
    // aborted is set even if the signal never came within 60 s, so the waiting update is released
    // either way.
    std::thread mapping([&] {
        if (stepping.get_future().wait_for(std::chrono::seconds(60)) == std::future_status::ready) {
            slot.requestAbort();
        }
        aborted.set_value();
    });
    Summary summary = resetSummary();
    // The run happens on this thread; join follows it so both promises stay alive until mapping is
    // done.
    const bool finished = slot.get()->minimize(pose.problem, options, summary);
    mapping.join();

    EXPECT_TRUE(finished);
    // The reweighting step in progress ends its phase; the Levenberg-Marquardt phase makes its
    // first step (its first check point) and stops there.
    EXPECT_EQ(rule->steps.load(), 11);
    // The count equals levMarStartIteration, 25, even though reweighting ended after its tenth
    // moving step.
    EXPECT_EQ(summary.iterations, options.levMarStartIteration);
    EXPECT_EQ(summary.termination, Summary::kNoTestMet);
    // The run clears the request it acted on.
    EXPECT_FALSE(slot.get()->abortRequested.load());
    // The pose moved and was written back.
    EXPECT_NE(pose.scene.pose[0], pose.scene.perturbedStart()[0]);
    EXPECT_EQ(pose.scene.pose[0], pose.problem.parameters[0]);
}

}  // namespace
}  // namespace keldra
