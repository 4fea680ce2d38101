/*
 * Checks that Minimizer::create picks the minimiser class and fixed or dynamic size from
 * options.minimizerType and the problem size, and that a new minimiser, Summary and Options hold
 * the expected defaults. The MinimizerSlot tests then drive one-float problems through a slot.
 * They show that an abort requested before replace() carries into the next minimiser by default
 * and is discarded in EarlyAbort::Dropped mode. The carried request ends exactly one run, after
 * its first step, and is then cleared. The last test replaces and runs minimisers while a second
 * thread keeps aborting whatever the slot holds.
 */
#include "engine/optimization/Minimizer.h"

#include "engine/optimization/CostFunction.h"
#include "engine/optimization/Irls.h"
#include "engine/optimization/LevenbergMarquardt.h"
#include "engine/optimization/MinimizerSlot.h"
#include "engine/optimization/OptimizationProblem.h"
#include "tests/engine/support/ResetSummary.h"

#include <gtest/gtest.h>

#include <atomic>
#include <limits>
#include <string>
#include <thread>

namespace keldra {
namespace {

enum class Kind { Lm6, LmAny, Irls6, IrlsAny };

// The Irls casts are tried before the LevenbergMarquardt one, and anything that matches none of
// the three casts is reported as LmAny.
Kind kindOf(const Minimizer& minimizer) {
    if (dynamic_cast<const Irls<6>*>(&minimizer) != nullptr) {
        return Kind::Irls6;
    }
    if (dynamic_cast<const Irls<-1>*>(&minimizer) != nullptr) {
        return Kind::IrlsAny;
    }
    if (dynamic_cast<const LevenbergMarquardt<6>*>(&minimizer) != nullptr) {
        return Kind::Lm6;
    }
    return Kind::LmAny;
}

TEST(Minimizer, FactoryPicksTheMinimizerOfTypeAndSize) {
    struct Case {
        std::int32_t type;
        int size;
        Kind kind;
    };
    // Type 0 is Levenberg-Marquardt and type 1 is IRLS. Size 6 gets the fixed-size variant, and
    // any other size, 0 included, gets the dynamic one. Unknown types such as 2 and -1 fall back
    // to the dynamic Levenberg-Marquardt.
    const Case cases[] = {{0, 6, Kind::Lm6},   {0, 7, Kind::LmAny},  {0, 0, Kind::LmAny},  {1, 6, Kind::Irls6},
                          {1, 7, Kind::IrlsAny}, {1, 5, Kind::IrlsAny}, {2, 6, Kind::LmAny}, {-1, 6, Kind::LmAny}};
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + ", size " + std::to_string(c.size));
        Options options;
        options.minimizerType = c.type;
        const auto minimizer = Minimizer::create(options, c.size);
        ASSERT_NE(minimizer, nullptr);
        EXPECT_EQ(kindOf(*minimizer), c.kind);
        // A minimiser fresh from the factory starts with no abort pending.
        EXPECT_FALSE(minimizer->abortRequested.load());
    }
}

TEST(Minimizer, NewMinimizerHoldsTheDefaults) {
    const auto made = Minimizer::create(Options(), 6);
    // A reference dynamic_cast throws std::bad_cast if the default options did not yield the
    // size-6 Levenberg-Marquardt minimiser, so the test fails there.
    const auto& minimizer = dynamic_cast<const LevenbergMarquardt<6>&>(*made);
    EXPECT_EQ(minimizer.linearSolver, nullptr);
    EXPECT_EQ(minimizer.currentCost, std::numeric_limits<float>::max());
    EXPECT_EQ(minimizer.referenceCost, 3.4028235e38f);
    EXPECT_EQ(minimizer.minimumCost, 3.4028235e38f);
    EXPECT_EQ(minimizer.candidateCost, 3.4028235e38f);
    EXPECT_EQ(minimizer.decreaseFactor, 2.0f);
    EXPECT_EQ(minimizer.trustRegion.maxInvalidSteps, 5);
    EXPECT_EQ(minimizer.trustRegion.maxRadius, 1e15f);
    EXPECT_TRUE(minimizer.candidateParameters.empty());

    const Summary summary;
    EXPECT_EQ(summary.initialCost, -1.0f);
    EXPECT_EQ(summary.iterations, -1);
    EXPECT_EQ(summary.termination, 5);
    const Options options;
    EXPECT_EQ(options.minCost, 1.1920929e-7f);
    EXPECT_EQ(options.irlsRadius, 10.0f);
}

// r = x^2 - 1 over one float: from x = 5 a run takes several steps to the root 1.
class SquareTerm final : public CostFunction {
public:
    SquareTerm() : CostFunction(1) {}
    // The residual and the derivative are each written only when their buffer is given. At x = 5
    // this yields r = 24 and derivative 10, so a Gauss-Newton step lands at 2.6 and several steps
    // are needed to reach 1.
    bool EvaluateCostFunction(const float* const* blocks, float* residuals, float** rows) const override {
        const float x = blocks[0][0];
        if (residuals != nullptr) {
            residuals[0] = x * x - 1.0f;
        }
        if (rows != nullptr && rows[0] != nullptr) {
            rows[0][0] = 2.0f * x;
        }
        return true;
    }
};

struct SmallProblem {
    // The problem keeps a pointer to x, so every accepted step is written back into this member.
    SmallProblem() { problem.addCostFunction(new SquareTerm(), {&x}, {1}); }
    float x = 5.0f;
    OptimizationProblem problem;
};

using test::resetSummary;

// Both ways a request can arrive early are covered: sent to a previously held minimiser, or sent
// while the slot held none. In both cases the minimiser put in afterwards must carry the request.
TEST(MinimizerSlot, AnAbortBetweenRunsStopsTheNextRunAfterItsFirstStep) {
    for (const bool heldBefore : {false, true}) {
        SCOPED_TRACE(heldBefore ? "requested on the previous minimiser" : "requested while none was held");
        MinimizerSlot slot;
        if (heldBefore) {
            slot.replace(Minimizer::create(Options(), 1));
        }
        slot.requestAbort();
        slot.replace(Minimizer::create(Options(), 1));
        ASSERT_TRUE(slot.get()->abortRequested.load());

        SmallProblem aborted;
        Summary summary = resetSummary();
        // An aborted run still returns true. It stops after one iteration with kNoTestMet as its
        // termination.
        ASSERT_TRUE(slot.get()->minimize(aborted.problem, Options(), summary));
        EXPECT_EQ(summary.iterations, 1);
        EXPECT_EQ(summary.termination, Summary::kNoTestMet);
        EXPECT_NE(aborted.x, 5.0f);  // the first step was taken and written back
        // The run uses up the request, so the flag is clear afterwards.
        EXPECT_FALSE(slot.get()->abortRequested.load());

        // The request was used up: the next run goes to its end.
        SmallProblem next;
        Summary nextSummary = resetSummary();
        ASSERT_TRUE(slot.get()->minimize(next.problem, Options(), nextSummary));
        EXPECT_GT(nextSummary.iterations, 1);
        EXPECT_NEAR(next.x, 1.0f, 1e-3f);
    }
}

TEST(MinimizerSlot, DroppedEarlyAbortsLetTheNextRunStartClean) {
    for (const bool heldBefore : {false, true}) {
        SCOPED_TRACE(heldBefore ? "requested on the previous minimiser" : "requested while none was held");
        // In Dropped mode any request made before replace() is discarded rather than passed on.
        MinimizerSlot slot(MinimizerSlot::EarlyAbort::Dropped);
        if (heldBefore) {
            slot.replace(Minimizer::create(Options(), 1));
        }
        slot.requestAbort();
        slot.replace(Minimizer::create(Options(), 1));
        ASSERT_FALSE(slot.get()->abortRequested.load());

        SmallProblem small;
        Summary summary = resetSummary();
        ASSERT_TRUE(slot.get()->minimize(small.problem, Options(), summary));
        EXPECT_GT(summary.iterations, 1);
        EXPECT_NEAR(small.x, 1.0f, 1e-3f);

        // A request while a minimiser is held still reaches it.
        slot.requestAbort();
        EXPECT_TRUE(slot.get()->abortRequested.load());
    }
}

TEST(MinimizerSlot, ReplacingWhileAnotherThreadAbortsIsSafe) {
    // The owner replaces and runs minimisers while another thread keeps aborting whatever the slot
    // holds; the sanitizer builds see any access to a destroyed minimiser or an unguarded race.
    MinimizerSlot slot;
    std::atomic<bool> done{false};
    std::thread aborting([&] {
        while (!done.load()) {
            slot.requestAbort();
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) {
        slot.replace(Minimizer::create(Options(), 1));
        SmallProblem small;
        Summary summary = resetSummary();
        ASSERT_TRUE(slot.get()->minimize(small.problem, Options(), summary));
        // An abort ends a run after a step at the earliest; a run that was not aborted converged.
        EXPECT_LT(small.x, 5.0f);
        // A termination other than kNoTestMet means a stopping test ended the run, so x must be at
        // the root.
        if (summary.termination != Summary::kNoTestMet) {
            EXPECT_NEAR(small.x, 1.0f, 1e-3f);
        }
    }
    // Setting done ends the aborting loop. Without it, join() would wait forever.
    done.store(true);
    aborting.join();
}

}  // namespace
}  // namespace keldra
