#include "engine/optimization/LevenbergMarquardt.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/DenseCholeskySolver.h"
#include "engine/optimization/Irls.h"
#include "engine/optimization/OptimizationProblem.h"
#include "engine/optimization/ReprojectionError3D2D.h"
#include "tests/engine/support/BundleScene.h"
#include "tests/engine/support/LinearTerm.h"
#include "tests/engine/support/PoseScene.h"
#include "tests/engine/support/ResetSummary.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iostream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::LinearTerm;

// Rosenbrock's valley over one block (x, y): residuals 10 (y - x^2) and 1 - x; minimum 0 at (1, 1).
class RosenbrockTerm final : public CostFunction {
public:
    RosenbrockTerm() : CostFunction(2) {}

    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** rows) const override {
        const float x = blocks[0][0];
        const float y = blocks[0][1];
        if (residuals != nullptr) {
            residuals[0] = 10.0f * (y - x * x);
            residuals[1] = 1.0f - x;
        }
        if (rows != nullptr && rows[0] != nullptr) {
            rows[0][0] = -20.0f * x;
            rows[0][1] = 10.0f;
            rows[1][0] = -1.0f;
            rows[1][1] = 0.0f;
        }
        return true;
    }
};

// r = x - 1, failing where the test says: residuals away from the start, or derivatives away
// from it.
class FailingTerm final : public CostFunction {
public:
    enum class Fails { ResidualsAwayFromStart, DerivativesAwayFromStart, Always };
    FailingTerm(float start, Fails fails) : CostFunction(1), start_(start), fails_(fails) {}

    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** rows) const override {
        const bool away = blocks[0][0] != start_;
        if (fails_ == Fails::Always || (fails_ == Fails::ResidualsAwayFromStart && away && residuals != nullptr) ||
            (fails_ == Fails::DerivativesAwayFromStart && away && rows != nullptr)) {
            return false;
        }
        if (residuals != nullptr) {
            residuals[0] = blocks[0][0] - 1.0f;
        }
        if (rows != nullptr && rows[0] != nullptr) {
            rows[0][0] = 1.0f;
        }
        return true;
    }

private:
    float start_;
    Fails fails_;
};

constexpr float kSentinel = 99.0f;

using test::resetSummary;

enum class Shape { Rosenbrock, Solved, Flat, Linear };

// A problem of the given shape whose caller-side block is overwritten with kSentinel after
// registration, so a write-back shows.
struct ShapedProblem {
    explicit ShapedProblem(Shape shape) {
        switch (shape) {
            case Shape::Rosenbrock:
                block[0] = -1.2f;
                block[1] = 1.0f;
                problem.addCostFunction(new RosenbrockTerm(), {block}, {2});
                break;
            case Shape::Solved:  // r = x - 2 at x = 2
                block[0] = 2.0f;
                problem.addCostFunction(new LinearTerm(1.0f, -2.0f), {block}, {1});
                break;
            case Shape::Flat:  // no derivative: r = 1 wherever x is
                block[0] = 3.0f;
                problem.addCostFunction(new LinearTerm(0.0f, 1.0f), {block}, {1});
                break;
            case Shape::Linear:  // x = 1, 3 and 2 x = 2 at once: optimum x = 4/3, cost > 0
                block[0] = 10.0f;
                problem.addCostFunction(new LinearTerm(1.0f, -1.0f), {block}, {1});
                problem.addCostFunction(new LinearTerm(1.0f, -3.0f), {block}, {1});
                problem.addCostFunction(new LinearTerm(2.0f, -2.0f), {block}, {1});
                break;
        }
        start = problem.parameters;
        block[0] = kSentinel;
        block[1] = kSentinel;
    }

    OptimizationProblem problem;
    float block[2] = {0.0f, 0.0f};
    std::vector<float> start;
};

struct TerminationCase {
    const char* name;
    Shape shape;
    void (*adjust)(Options&);
    std::int32_t termination;
    std::int32_t iterations;
    bool writtenBack;  // the block holds the start values; otherwise the sentinel (untouched)
};

const TerminationCase kTerminationCases[] = {
    {"iteration limit 1: no step, the start written back", Shape::Rosenbrock, [](Options& o) { o.maxIterations = 1; },
     Summary::kNoTestMet, 1, true},
    {"iteration limit 0 acts as 1", Shape::Rosenbrock, [](Options& o) { o.maxIterations = 0; }, Summary::kNoTestMet, 1,
     true},
    {"cost 0 at the start: ends at once, nothing written", Shape::Solved, [](Options&) {}, Summary::kMinimumCost, 0,
     false},
    {"gradient test at the start: nothing written", Shape::Rosenbrock,
     [](Options& o) { o.gradientTolerance = 1e30f; }, Summary::kGradientTolerance, 0, false},
    {"five invalid steps", Shape::Flat, [](Options&) {}, Summary::kNoTestMet, 5, true},
    {"parameter tolerance on the first step", Shape::Rosenbrock, [](Options& o) { o.parameterTolerance = 1e30f; },
     Summary::kParameterTolerance, 1, true},
    {"minimum step on the first step", Shape::Rosenbrock,
     [](Options& o) {
         o.parameterTolerance = 0.0f;
         o.minStepNorm = 1e30f;
     },
     Summary::kMinimumStep, 1, true},
    {"function tolerance: the candidate is discarded", Shape::Rosenbrock,
     [](Options& o) { o.functionTolerance = 1e30f; }, Summary::kFunctionTolerance, 1, true},
};

TEST(LevenbergMarquardt, TerminationTable) {
    for (const TerminationCase& c : kTerminationCases) {
        SCOPED_TRACE(c.name);
        ShapedProblem setup(c.shape);
        Options options;
        c.adjust(options);
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        EXPECT_TRUE(minimizer.minimize(setup.problem, options, summary));
        EXPECT_EQ(summary.termination, c.termination);
        EXPECT_EQ(summary.iterations, c.iterations);
        EXPECT_EQ(summary.initialCost, summary.finalCost);
        const std::size_t count = setup.start.size();
        for (std::size_t i = 0; i < count; ++i) {
            EXPECT_EQ(setup.block[i], c.writtenBack ? setup.start[i] : kSentinel) << "value " << i;
        }
    }
}

TEST(LevenbergMarquardt, EachInvalidStepShrinksTheRadiusByAGrowingFactor) {
    // Radius of the k-th solve: r, r/2, r/8, r/64, r/1024. The dense solver's damping of a zero
    // column is 1e-6 / radius, so the last solve's damping gives its radius.
    float radius = 1e4f;
    float factor = 2.0f;
    for (std::int32_t k = 1; k <= 5; ++k) {
        SCOPED_TRACE("invalid steps allowed: " + std::to_string(k));
        ShapedProblem setup(Shape::Flat);
        Options options;
        options.maxInvalidSteps = k;
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        EXPECT_TRUE(minimizer.minimize(setup.problem, options, summary));
        EXPECT_EQ(summary.termination, Summary::kNoTestMet);
        EXPECT_EQ(summary.iterations, k);
        EXPECT_EQ(minimizer.invalidSteps, k);
        const auto* solver = dynamic_cast<const DenseCholeskySolver<-1>*>(minimizer.linearSolver.get());
        ASSERT_NE(solver, nullptr);
        EXPECT_FLOAT_EQ(solver->damping(0), 1e-6f * (1.0f / radius));
        EXPECT_FLOAT_EQ(minimizer.decreaseFactor, factor);
        radius /= factor;
        factor *= 2.0f;
    }
}

TEST(LevenbergMarquardt, AnAbortEndsTheRunAfterTheNextStepWhateverItsKind) {
    // A request made before the run stands for one made during it: the first step is followed by
    // the check, be it accepted, rejected or one with no predicted decrease.
    const struct {
        const char* name;
        Shape shape;
        float initialRadius;
        std::int32_t invalidSteps;
        bool moved;
    } cases[] = {
        {"accepted step", Shape::Rosenbrock, 1e-2f, 0, true},
        {"rejected step", Shape::Rosenbrock, 1e30f, 0, false},
        {"invalid step", Shape::Flat, 1e4f, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShapedProblem setup(c.shape);
        Options options;
        options.initialRadius = c.initialRadius;
        LevenbergMarquardt<-1> minimizer;
        minimizer.abortRequested.store(true);
        Summary summary = resetSummary();
        EXPECT_TRUE(minimizer.minimize(setup.problem, options, summary));
        EXPECT_EQ(summary.iterations, 1);
        EXPECT_EQ(summary.termination, Summary::kNoTestMet);
        EXPECT_EQ(minimizer.invalidSteps, c.invalidSteps);
        EXPECT_EQ(setup.block[0] != setup.start[0], c.moved);
        EXPECT_FALSE(minimizer.abortRequested.load());
    }
}

struct RadiusCase {
    const char* name;
    bool smooth;
    float maxRadius;
    float expected;
};

TEST(LevenbergMarquardt, RadiusAfterAnAcceptedStep) {
    // On a linear problem the model is exact, so the step quality is 0.5 (the cost carries 1/2,
    // the model change does not): the smooth rule keeps the radius.
    const RadiusCase cases[] = {
        {"smooth update at quality 0.5 keeps the radius", true, 1e15f, 1e4f},
        {"without smooth update the radius halves", false, 1e15f, 5e3f},
        {"never above maxRadius", true, 2500.0f, 2500.0f},
    };
    for (const RadiusCase& c : cases) {
        SCOPED_TRACE(c.name);
        ShapedProblem setup(Shape::Linear);
        Options options;
        options.smoothRadiusUpdate = c.smooth;
        options.maxRadius = c.maxRadius;
        options.maxIterations = 3;  // the accepted step, then one solve at the new radius
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        ASSERT_TRUE(minimizer.minimize(setup.problem, options, summary));
        ASSERT_NE(setup.block[0], 10.0f);  // the first step was taken
        const auto* solver = dynamic_cast<const DenseCholeskySolver<-1>*>(minimizer.linearSolver.get());
        ASSERT_NE(solver, nullptr);
        EXPECT_NEAR(solver->normalMatrix(0, 0) / solver->damping(0), c.expected, 1e-3f * c.expected);
        // Each step lowered the minimum cost, so with maxNonmonotonicSteps 0 the reference is the
        // newest cost and its model change 0.
        EXPECT_EQ(minimizer.referenceCost, minimizer.cost);
        EXPECT_EQ(minimizer.candidateCost, minimizer.cost);
        EXPECT_EQ(minimizer.minimumCost, minimizer.cost);
        EXPECT_EQ(minimizer.referenceModelChange, 0.0f);
    }
}

TEST(LevenbergMarquardt, AcceptanceByQualityOrByCost) {
    for (const bool byQuality : {true, false}) {
        SCOPED_TRACE(byQuality ? "by quality" : "by cost");
        ShapedProblem setup(Shape::Linear);
        Options options;
        options.minRelativeDecrease = 10.0f;  // no quality reaches it
        options.acceptByStepQuality = byQuality;
        options.maxIterations = 2;
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        ASSERT_TRUE(minimizer.minimize(setup.problem, options, summary));
        if (byQuality) {
            EXPECT_EQ(setup.block[0], 10.0f);
            EXPECT_EQ(summary.finalCost, summary.initialCost);
        } else {
            EXPECT_NEAR(setup.block[0], 4.0f / 3.0f, 1e-3f);
            EXPECT_LT(summary.finalCost, summary.initialCost);
        }
    }
}

// exp(a t + b) - y for one sample (t, y) over the block (a, b).
class ExponentialTerm final : public CostFunction {
public:
    ExponentialTerm(float t, float y) : CostFunction(1), t_(t), y_(y) {}

    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** rows) const override {
        const float e = std::exp(blocks[0][0] * t_ + blocks[0][1]);
        if (residuals != nullptr) {
            residuals[0] = e - y_;
        }
        if (rows != nullptr && rows[0] != nullptr) {
            rows[0][0] = t_ * e;
            rows[0][1] = e;
        }
        return true;
    }

private:
    float t_;
    float y_;
};

TEST(LevenbergMarquardt, FitsACurveToItsExactSamples) {
    // From a start whose steps are all accepted: after a rejection the radius would not grow
    // again (quality 0.5 keeps it), and convergence would be linear.
    float ab[2] = {0.2f, 0.25f};
    OptimizationProblem problem;
    for (int i = 0; i < 8; ++i) {
        const float t = 0.5f * static_cast<float>(i);
        problem.addCostFunction(new ExponentialTerm(t, std::exp(0.3f * t + 0.1f)), {ab}, {2});
    }
    LevenbergMarquardt<-1> minimizer;
    Summary summary = resetSummary();
    ASSERT_TRUE(minimizer.minimize(problem, Options(), summary));
    EXPECT_EQ(summary.termination, Summary::kMinimumCost);
    EXPECT_LT(summary.finalCost, Options().minCost);
    EXPECT_GT(summary.iterations, 1);
    EXPECT_NEAR(ab[0], 0.3f, 1e-4f);
    EXPECT_NEAR(ab[1], 0.1f, 1e-4f);
    EXPECT_EQ(problem.parameters[0], ab[0]);
}

TEST(LevenbergMarquardt, AnIterationCountLeftInTheSummaryDoesNotSkipTheFirstEvaluation) {
    ShapedProblem fresh(Shape::Rosenbrock);
    ShapedProblem stale(Shape::Rosenbrock);
    Options options;
    options.maxIterations = 100;
    LevenbergMarquardt<-1> minimizer;
    Summary freshSummary = resetSummary();
    Summary staleSummary = resetSummary();
    staleSummary.iterations = 7;
    ASSERT_TRUE(minimizer.minimize(fresh.problem, options, freshSummary));
    ASSERT_TRUE(minimizer.minimize(stale.problem, options, staleSummary));
    EXPECT_EQ(staleSummary.initialCost, freshSummary.initialCost);
    EXPECT_EQ(staleSummary.finalCost, freshSummary.finalCost);
    EXPECT_EQ(staleSummary.iterations, freshSummary.iterations);
    EXPECT_EQ(stale.block[0], fresh.block[0]);
}

TEST(LevenbergMarquardt, RobustLossesWeightTermsAndTukeySwitchesOneOff) {
    float x = 3.0f;
    float y = 0.5f;
    OptimizationProblem problem;
    auto* tukey = new LinearTerm(1.0f, 0.0f);  // s = 9 beyond b = 1
    tukey->lossType = EstimatorType::Tukey;
    tukey->lossScaleSquared = 1.0f;
    tukey->weight = 2.0f;
    auto* huber = new LinearTerm(1.0f, 0.0f);  // s = 0.25 inside b = 1: weight 1
    huber->lossType = EstimatorType::Huber;
    huber->lossScaleSquared = 1.0f;
    huber->weight = 4.0f;
    problem.addCostFunction(tukey, {&x}, {1});
    problem.addCostFunction(huber, {&y}, {1});

    LevenbergMarquardt<-1> minimizer;
    ASSERT_TRUE(minimizer.Initialize(problem, Options()));
    float cost = 0.0f;
    ASSERT_TRUE(minimizer.evaluateAllCostFunctions(problem, problem.parameters.data(), cost,
                                                   minimizer.residuals.data(), minimizer.jacobian.data()));
    // Tukey beyond b: b/3 times the weight in the cost, factor 0 on its row. Huber inside b:
    // rho = s, factor sqrt(1 * 4).
    EXPECT_FLOAT_EQ(cost, 0.5f * (2.0f * (1.0f / 3.0f) + 4.0f * 0.25f));
    EXPECT_EQ(minimizer.residualScale(0), 0.0f);
    EXPECT_EQ(minimizer.residuals(0), 0.0f);
    EXPECT_FLOAT_EQ(minimizer.residualScale(1), 2.0f);
    EXPECT_FLOAT_EQ(minimizer.residuals(1), 1.0f);
}

TEST(LevenbergMarquardt, ProblemsItCannotSolveAreReportedAndLeftUntouched) {
    struct Refusal {
        const char* name;
        std::int32_t linearSolverType;
        bool sixParameters;
    };
    // A six-parameter minimiser given two parameters; the Schur solver asked for a problem
    // without parameter groups.
    const Refusal refusals[] = {{"wrong size for the six-parameter form", 0, true},
                                {"no parameter groups for the Schur layout", 1, false}};
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(r.name);
        ShapedProblem setup(Shape::Rosenbrock);
        Options options;
        options.linearSolverType = r.linearSolverType;
        std::unique_ptr<Minimizer> minimizer;
        if (r.sixParameters) {
            minimizer = std::make_unique<LevenbergMarquardt<6>>();
        } else {
            minimizer = std::make_unique<LevenbergMarquardt<-1>>();
        }
        Summary summary = resetSummary();
        EXPECT_FALSE(minimizer->minimize(setup.problem, options, summary));
        EXPECT_EQ(setup.block[0], kSentinel);
        EXPECT_EQ(summary.termination, Summary::kNoTestMet);
    }

    // Terms that cannot be evaluated at the start: a pose term that was never set up, and a
    // residual that is not a number.
    {
        SCOPED_TRACE("a term that is not set up");
        OptimizationProblem problem;
        float pose[6] = {0, 0, 0, 0, 0, 0};
        problem.addCostFunction(new ReprojectionError3D2D(), {pose}, {6});
        pose[0] = kSentinel;
        LevenbergMarquardt<6> minimizer;
        Summary summary = resetSummary();
        EXPECT_FALSE(minimizer.minimize(problem, Options(), summary));
        EXPECT_EQ(pose[0], kSentinel);
    }
    {
        SCOPED_TRACE("a cost that is not a number");
        OptimizationProblem problem;
        float x = 1.0f;
        problem.addCostFunction(new LinearTerm(1.0f, std::numeric_limits<float>::quiet_NaN()), {&x}, {1});
        x = kSentinel;
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        EXPECT_FALSE(minimizer.minimize(problem, Options(), summary));
        EXPECT_EQ(x, kSentinel);
    }
}

TEST(LevenbergMarquardt, TermsThatFailAwayFromTheStart) {
    {
        SCOPED_TRACE("a candidate that cannot be evaluated is rejected");
        OptimizationProblem problem;
        float x = 5.0f;
        problem.addCostFunction(new FailingTerm(5.0f, FailingTerm::Fails::ResidualsAwayFromStart), {&x}, {1});
        Options options;
        options.maxIterations = 4;
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        EXPECT_TRUE(minimizer.minimize(problem, options, summary));
        EXPECT_EQ(summary.termination, Summary::kNoTestMet);
        EXPECT_EQ(summary.iterations, 4);
        EXPECT_EQ(x, 5.0f);
        EXPECT_EQ(minimizer.decreaseFactor, 16.0f);  // three rejections
    }
    {
        SCOPED_TRACE("no derivatives at an accepted point: the run stops there and reports it");
        OptimizationProblem problem;
        float x = 5.0f;
        problem.addCostFunction(new FailingTerm(5.0f, FailingTerm::Fails::DerivativesAwayFromStart), {&x}, {1});
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        EXPECT_FALSE(minimizer.minimize(problem, Options(), summary));
        EXPECT_NEAR(x, 1.0f, 1e-3f);
        EXPECT_EQ(summary.iterations, 1);
        EXPECT_EQ(summary.finalCost, minimizer.cost);
    }
}

TEST(LevenbergMarquardt, VerboseLinesLeaveTheStreamsPrecisionAlone) {
    std::ostringstream captured;
    std::streambuf* original = std::cout.rdbuf(captured.rdbuf());
    const std::streamsize precision = std::cout.precision(10);
    {
        ShapedProblem setup(Shape::Linear);
        Options options;
        options.verbose = true;
        options.maxIterations = 3;
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        minimizer.minimize(setup.problem, options, summary);
    }
    const std::streamsize after = std::cout.precision(precision);
    std::cout.rdbuf(original);
    EXPECT_EQ(after, 10);

    const std::string text = captured.str();
    const std::string lines[] = {"initial cost: ", "\n#  1 e=", " t=    1e+04 r=   0.5 g=", "stopped on iteration: ",
                                 "\nfinal cost: ", "\n---------------------------\n"};
    std::size_t from = 0;
    for (const std::string& line : lines) {
        const std::size_t at = text.find(line, from);
        EXPECT_NE(at, std::string::npos) << "missing, in order: \"" << line << "\" in\n" << text;
        if (at != std::string::npos) {
            from = at;
        }
    }

    std::ostringstream quiet;
    original = std::cout.rdbuf(quiet.rdbuf());
    {
        ShapedProblem setup(Shape::Linear);
        LevenbergMarquardt<-1> minimizer;
        Summary summary = resetSummary();
        minimizer.minimize(setup.problem, Options(), summary);
    }
    std::cout.rdbuf(original);
    EXPECT_TRUE(quiet.str().empty());
}

TEST(LevenbergMarquardt, SixParameterFormMatchesTheGeneralOne) {
    test::PoseScene sixScene(40, {});
    test::PoseScene generalScene(40, {});
    const auto start = sixScene.perturbedStart();
    sixScene.startAt(start.data());
    generalScene.startAt(start.data());
    OptimizationProblem sixProblem;
    OptimizationProblem generalProblem;
    sixScene.fill(sixProblem);
    generalScene.fill(generalProblem);

    LevenbergMarquardt<6> six;
    LevenbergMarquardt<-1> general;
    Summary sixSummary = resetSummary();
    Summary generalSummary = resetSummary();
    ASSERT_TRUE(six.minimize(sixProblem, Options(), sixSummary));
    ASSERT_TRUE(general.minimize(generalProblem, Options(), generalSummary));
    EXPECT_LT(sixScene.poseError(), 1e-4f);
    EXPECT_LT(generalScene.poseError(), 1e-4f);
    EXPECT_EQ(sixSummary.termination, generalSummary.termination);
    EXPECT_NEAR(sixSummary.iterations, generalSummary.iterations, 1);
    EXPECT_FLOAT_EQ(sixSummary.initialCost, generalSummary.initialCost);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(sixScene.pose[i], generalScene.pose[i], 1e-5f);
    }
}

// Forty points seen with 0.5 pixels of noise from a perturbed start: every acceptance rule,
// nonmonotonic steps included, ends in the same least-squares minimum, as close to the true pose
// as the noise allows.
TEST(LevenbergMarquardt, EveryAcceptanceRuleEndsInTheSameNoisyMinimum) {
    constexpr float kNoise = 0.5f;
    // In units of the noise over the focal length: 2.5 for the rotation (radians), 16 (4 times
    // the scene's depth) for the translation.
    constexpr double kUnit = kNoise / 500.0;
    constexpr double kRotationBound = 2.5 * kUnit;
    constexpr double kTranslationBound = 16.0 * kUnit;
    struct Rule {
        const char* name;
        std::int32_t maxNonmonotonicSteps;
        bool useReferenceQuality;
        bool acceptByStepQuality;
    };
    const Rule rules[] = {
        {"monotonic", 0, true, true},
        {"nonmonotonic, relative quality", 3, false, true},
        {"nonmonotonic, reference quality", 3, true, true},
        {"any decrease", 0, true, false},
    };
    for (const unsigned seed : {24u, 25u, 26u}) {
        float minimum[6] = {};
        float minimumCost = 0.0f;
        for (const Rule& rule : rules) {
            SCOPED_TRACE(std::string(rule.name) + ", seed " + std::to_string(seed));
            test::PoseScene scene(40, {}, seed);
            scene.addNoise(kNoise, seed + 2);
            const auto start = scene.perturbedStart();
            scene.startAt(start.data());
            OptimizationProblem problem;
            scene.fill(problem);
            Options options;
            options.maxIterations = 100;
            options.maxNonmonotonicSteps = rule.maxNonmonotonicSteps;
            options.useReferenceQuality = rule.useReferenceQuality;
            options.acceptByStepQuality = rule.acceptByStepQuality;
            LevenbergMarquardt<6> minimizer;
            Summary summary = resetSummary();
            ASSERT_TRUE(minimizer.minimize(problem, options, summary));
            EXPECT_LT(scene.rotationError(), kRotationBound);
            EXPECT_LT(scene.translationError(), kTranslationBound);
            if (&rule == &rules[0]) {
                std::copy(scene.pose, scene.pose + 6, minimum);
                minimumCost = summary.finalCost;
                continue;
            }
            EXPECT_NEAR(summary.finalCost, minimumCost, 1e-4f * minimumCost);
            for (int i = 0; i < 6; ++i) {
                EXPECT_NEAR(scene.pose[i], minimum[i], 0.05 * kUnit) << "pose entry " << i;
            }
        }
    }
}

TEST(LevenbergMarquardt, SharedRotationDescribesTheWrittenPoseAfterADiscardedCandidate) {
    // The candidate's update wrote its rotation into the terms' shared matrix; the run ends on the
    // function tolerance and keeps the start, so the matrix must describe the start again.
    test::PoseScene scene(20, {});
    const auto start = scene.perturbedStart();
    scene.startAt(start.data());
    float expected[9];
    AngleAxisToRotationMatrix(start.data() + 3, MatrixAdapter<float, 3, 1>(expected));
    OptimizationProblem problem;
    scene.fill(problem);
    Options options;
    options.functionTolerance = 1e30f;
    LevenbergMarquardt<6> minimizer;
    Summary summary = resetSummary();
    ASSERT_TRUE(minimizer.minimize(problem, options, summary));
    ASSERT_EQ(summary.termination, Summary::kFunctionTolerance);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(scene.pose[i], start[static_cast<std::size_t>(i)]);
    }
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(scene.rotation[i], expected[i], 1e-6f) << "entry " << i;
    }
}

TEST(LevenbergMarquardt, SchurAndDenseSolversReachTheSameBundleCost) {
    Summary summaries[2];
    for (const std::int32_t type : {0, 1}) {
        SCOPED_TRACE(type == 1 ? "Schur complement" : "dense");
        test::BundleScene scene(3, 12, 0.5f);
        OptimizationProblem problem;
        scene.fill(problem);
        Options options;
        options.linearSolverType = type;
        options.maxIterations = 100;
        LevenbergMarquardt<-1> minimizer;
        Summary& summary = summaries[type];
        summary = resetSummary();
        ASSERT_TRUE(minimizer.minimize(problem, options, summary));
        EXPECT_LT(summary.finalCost, 0.01f * summary.initialCost);
        EXPECT_NE(summary.termination, Summary::kNoTestMet);
        if (type == 1) {
            // The Schur solver has no gradient norm: the gradient test can never end the run.
            EXPECT_EQ(summary.gradientNorm, -1.0f);
            EXPECT_NE(summary.termination, Summary::kGradientTolerance);
        }
    }
    EXPECT_NEAR(summaries[0].finalCost, summaries[1].finalCost, 1e-3f * summaries[0].finalCost);
    EXPECT_NEAR(summaries[0].initialCost, summaries[1].initialCost, 1e-5f * summaries[0].initialCost);
}

// A Schur-complement solver serves again a problem of the same layout, with the same result as
// a new one, and is replaced for a problem of another layout.
TEST(LevenbergMarquardt, KeepsItsSchurSolverForAProblemOfTheSameLayout) {
    Options options;
    options.linearSolverType = 1;
    const auto run = [&](LevenbergMarquardt<-1>& minimizer, test::BundleScene& scene, OptimizationProblem& problem) {
        scene.fill(problem);
        Summary summary = resetSummary();
        EXPECT_TRUE(minimizer.minimize(problem, options, summary));
        return summary.finalCost;
    };
    LevenbergMarquardt<-1> reused;
    test::BundleScene first(3, 12, 0.5f);
    OptimizationProblem firstProblem;
    run(reused, first, firstProblem);
    const LinearSolver* solver = reused.linearSolver.get();

    test::BundleScene again(3, 12, 0.5f);
    OptimizationProblem againProblem;
    const float cost = run(reused, again, againProblem);
    EXPECT_EQ(reused.linearSolver.get(), solver);
    LevenbergMarquardt<-1> fresh;
    test::BundleScene reference(3, 12, 0.5f);
    OptimizationProblem referenceProblem;
    EXPECT_EQ(cost, run(fresh, reference, referenceProblem));
    EXPECT_EQ(again.points, reference.points);
    EXPECT_EQ(again.poses, reference.poses);

    test::BundleScene other(3, 11, 0.5f);
    OptimizationProblem otherProblem;
    run(reused, other, otherProblem);
    EXPECT_NE(reused.linearSolver.get(), solver);
}

// What a run leaves: the blocks' values, the summary and the outlier flags.
struct RunEnd {
    std::vector<float> values;
    Summary summary;
    std::vector<bool> outlierFlags;
};

// A pose from a perturbed start against `points` points with 0.5 px of noise, three of them
// gross outliers; robust with Tukey's loss in one group.
RunEnd runPose(Minimizer& minimizer, const Options& options, int points, bool robust) {
    test::PoseScene scene(points, {1, 4, points - 2}, static_cast<unsigned>(points));
    scene.addNoise(0.5f, 7);
    const auto start = scene.perturbedStart();
    scene.startAt(start.data());
    OptimizationProblem problem;
    scene.fill(problem, robust ? EstimatorType::Tukey : EstimatorType::NoLoss, 2.0f);
    RunEnd end;
    end.summary = resetSummary();
    EXPECT_TRUE(minimizer.minimize(problem, options, end.summary));
    end.values.assign(scene.pose, scene.pose + 6);
    end.outlierFlags = problem.outlierFlags;
    return end;
}

// Linear terms over two one-float blocks a and b, one per letter of `order`, with slopes and
// offsets that differ from term to term; b constant when asked. A constant block's column stays
// 0 only when the run clears what a larger problem wrote there.
RunEnd runTwoBlocks(Minimizer& minimizer, const char* order, bool constantB) {
    float a = 5.0f;
    float b = -3.0f;
    OptimizationProblem problem;
    for (int k = 0; order[k] != '\0'; ++k) {
        const float slope = 1.0f + 0.5f * static_cast<float>(k);
        problem.addCostFunction(new LinearTerm(slope, -static_cast<float>(k)), {order[k] == 'a' ? &a : &b}, {1});
    }
    if (constantB) {
        problem.parameterBlocks[static_cast<std::size_t>(problem.blockIndexByPointer.at(&b))]->constant = true;
    }
    RunEnd end;
    end.summary = resetSummary();
    EXPECT_TRUE(minimizer.minimize(problem, Options(), end.summary));
    end.values = {a, b};
    return end;
}

// The dense minimisers keep their residual buffers and Jacobian from their largest problem and
// run a smaller one in the leading entries and rows: every run of a reused minimiser, smaller
// after larger and larger after smaller, ends exactly where a new minimiser ends.
TEST(LevenbergMarquardt, AReusedMinimizerEndsWhereANewOneEnds) {
    using Run = std::function<RunEnd(Minimizer&)>;
    const auto pose = [](int points, bool robust, Options options) {
        return Run([=](Minimizer& minimizer) { return runPose(minimizer, options, points, robust); });
    };
    const auto twoBlocks = [](const char* order, bool constantB) {
        return Run([=](Minimizer& minimizer) { return runTwoBlocks(minimizer, order, constantB); });
    };
    Options reweighting;
    reweighting.minimizerType = 1;
    reweighting.maxIterations = 40;
    reweighting.levMarStartIteration = 20;
    struct Case {
        const char* name;
        std::function<std::unique_ptr<Minimizer>()> make;
        std::vector<Run> runs;
    };
    const Case cases[] = {
        {"six parameters", [] { return std::make_unique<LevenbergMarquardt<6>>(); },
         {pose(40, false, {}), pose(12, false, {}), pose(60, false, {}), pose(12, false, {})}},
        {"any size", [] { return std::make_unique<LevenbergMarquardt<-1>>(); },
         {pose(40, false, {}), pose(12, false, {}), pose(60, false, {})}},
        {"reweighting, six parameters", [] { return std::make_unique<Irls<6>>(); },
         {pose(40, true, reweighting), pose(12, true, reweighting), pose(60, true, reweighting)}},
        {"a block constant in the smaller problem", [] { return std::make_unique<LevenbergMarquardt<-1>>(); },
         {twoBlocks("bababa", false), twoBlocks("abab", true), twoBlocks("babababa", false)}},
    };
    for (const Case& c : cases) {
        const std::unique_ptr<Minimizer> reused = c.make();
        for (std::size_t i = 0; i < c.runs.size(); ++i) {
            SCOPED_TRACE(std::string(c.name) + ", run " + std::to_string(i));
            const RunEnd kept = c.runs[i](*reused);
            const std::unique_ptr<Minimizer> fresh = c.make();
            const RunEnd expected = c.runs[i](*fresh);
            EXPECT_EQ(kept.values, expected.values);
            EXPECT_EQ(kept.summary.finalCost, expected.summary.finalCost);
            EXPECT_EQ(kept.summary.iterations, expected.summary.iterations);
            EXPECT_EQ(kept.summary.termination, expected.summary.termination);
            EXPECT_EQ(kept.outlierFlags, expected.outlierFlags);
        }
    }
}

}  // namespace
}  // namespace keldra
