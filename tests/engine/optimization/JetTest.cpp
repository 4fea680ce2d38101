/*
 * Tests Jet, a value carried with derivatives, against plain arithmetic. Each rule is one generic
 * expression run on a Jet seeded in its only derivative and on doubles. The Jet's value must equal
 * the plain result, and its derivative the central difference. A second test checks seeding,
 * value-only comparisons and the product rule on a three-derivative Jet.
 */
#include "engine/optimization/Jet.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace keldra {
namespace {

using Jet1 = Jet<double, 1>;

// Every rule against the central difference of the same expression on plain numbers.
struct RuleCase {
    const char* name;
    std::function<Jet1(const Jet1&)> onJet;
    std::function<double(double)> onNumber;
};

// The same lambda is copied into both callables, so the Jet path and the number path evaluate one
// expression.
template <typename F>
RuleCase rule(const char* name, F f) {
    return {name, [f](const Jet1& x) { return f(x); }, [f](double x) { return f(x); }};
}

TEST(Jet, EveryRuleMatchesCentralDifferences) {
    using std::cos;
    using std::sin;
    using std::sqrt;
    // The using-declarations above make the unqualified sqrt, sin and cos resolve to std for
    // doubles and to Jet's overloads for Jets.
    const RuleCase cases[] = {
        rule("jet plus number", [](auto x) { return x + decltype(x)(2.5); }),
        rule("number plus jet", [](auto x) { return 2.5 + x; }),
        rule("jet minus number", [](auto x) { return x - 2.5; }),
        rule("number minus jet", [](auto x) { return 2.5 - x; }),
        rule("jet times number", [](auto x) { return x * 3.0; }),
        rule("number times jet", [](auto x) { return 3.0 * x; }),
        rule("jet over number", [](auto x) { return x / 3.0; }),
        rule("number over jet", [](auto x) { return 3.0 / x; }),
        rule("product", [](auto x) { return x * (x + 1.0); }),
        rule("quotient", [](auto x) { return (x * x) / (x + 1.0); }),
        rule("difference", [](auto x) { return (x * x) - (3.0 * x); }),
        rule("negation", [](auto x) { return -(x * x); }),
        rule("square root", [](auto x) { return sqrt(x * x + 1.0); }),
        rule("sine", [](auto x) { return sin(2.0 * x); }),
        rule("cosine", [](auto x) { return cos(x * x); }),
        rule("compound assignment",
             [](auto x) {
                 auto y = x;
                 y += x * x;
                 y -= 0.5 * x;
                 y *= x;
                 y /= x + 2.0;
                 return y;
             }),
    };
    // The sample points avoid x = 0, -1 and -2, where 3 / x, the quotient and the compound case
    // would divide by zero.
    const double h = 1e-6;
    for (const RuleCase& c : cases) {
        for (double x : {-1.7, 0.3, 2.9}) {
            SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(x));
            // Seeding derivative 0 with 1 makes derivatives[0] the derivative of the expression
            // with respect to x.
            const Jet1 out = c.onJet(Jet1(x, 0));
            const double numeric = (c.onNumber(x + h) - c.onNumber(x - h)) / (2 * h);
            EXPECT_NEAR(out.value, c.onNumber(x), 1e-12);
            // The tolerance is absolute 1e-7 for slopes below 1 and relative beyond that.
            EXPECT_NEAR(out.derivatives[0], numeric, 1e-7 * std::max(1.0, std::abs(numeric)));
        }
    }
}

// Jet(2, 1) sets derivative 1 to 1 and the others to 0. In the product, (3 seeded at 0) times (5
// seeded at 2) gives derivative 5 in slot 0 and 3 in slot 2.
TEST(Jet, SeedsAndPlainNumbers) {
    const Jet<float, 3> seeded(2.0f, 1);
    EXPECT_EQ(seeded.value, 2.0f);
    EXPECT_EQ(seeded.derivatives, (std::array<float, 3>{0.0f, 1.0f, 0.0f}));
    const Jet<float, 3> plain(2.0f);
    EXPECT_EQ(plain.derivatives, (std::array<float, 3>{0.0f, 0.0f, 0.0f}));
    // Comparisons look at the values only.
    EXPECT_TRUE(seeded == plain);
    EXPECT_FALSE(seeded < plain);
    EXPECT_TRUE(seeded <= 2.0f);
    EXPECT_TRUE(seeded > 1.0f);
    // Two seeded parameters keep their own derivatives through a product.
    const Jet<float, 3> product = Jet<float, 3>(3.0f, 0) * Jet<float, 3>(5.0f, 2);
    EXPECT_EQ(product.value, 15.0f);
    EXPECT_EQ(product.derivatives, (std::array<float, 3>{5.0f, 0.0f, 3.0f}));
}

}  // namespace
}  // namespace keldra
