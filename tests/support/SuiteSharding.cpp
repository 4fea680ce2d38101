/*
 * Reads GoogleTest's sharding variables, assigns whole suites to shards greedily and, for this
 * shard, adds every suite assigned elsewhere to the negative half of the filter.
 */
#include "tests/support/SuiteSharding.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace ovrix::test {
namespace {

// Accepts only a complete decimal string from 0 to 1048576. "", "12x" and "-1" are rejected.
bool readCount(const char* text, int& value) {
    char* end = nullptr;
    const long parsed = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || parsed < 0 || parsed > 1 << 20) {
        return false;
    }
    value = static_cast<int>(parsed);
    return true;
}

struct SuiteLoad {
    std::string name;
    int tests = 0;
};

}  // namespace

void shardBySuite() {
    const char* totalText = std::getenv("GTEST_TOTAL_SHARDS");
    const char* indexText = std::getenv("GTEST_SHARD_INDEX");
    if (totalText == nullptr || indexText == nullptr) {
        return;
    }
    int total = 0;
    int index = 0;
    // readCount already rejects a negative index; a total of 0 is rejected here.
    if (!readCount(totalText, total) || !readCount(indexText, index) || total < 1 || index >= total) {
        std::fprintf(stderr, "Invalid sharding: GTEST_TOTAL_SHARDS=%s GTEST_SHARD_INDEX=%s\n", totalText,
                     indexText);
        std::exit(1);
    }
    // Removed even for a single shard, before RUN_ALL_TESTS reads them, so GoogleTest never splits
    // the tests a second time.
    unsetenv("GTEST_TOTAL_SHARDS");
    unsetenv("GTEST_SHARD_INDEX");
    if (total == 1) {
        return;
    }

    const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
    std::vector<SuiteLoad> suites;
    for (int k = 0; k < unit.total_test_suite_count(); ++k) {
        const testing::TestSuite& suite = *unit.GetTestSuite(k);
        suites.push_back({suite.name(), suite.total_test_count()});
    }
    // The stable sort keeps suites of equal size in registration order, so every shard process
    // computes the same assignment.
    std::stable_sort(suites.begin(), suites.end(),
                     [](const SuiteLoad& a, const SuiteLoad& b) { return a.tests > b.tests; });

    std::vector<int> load(static_cast<std::size_t>(total), 0);
    std::string elsewhere;
    for (const SuiteLoad& suite : suites) {
        // min_element picks the first minimum, so ties go to the lowest shard. For suites of 5, 3
        // and 2 tests over two shards, the loads go (5,0), then (5,3), then (5,5).
        const auto lightest = std::min_element(load.begin(), load.end());
        *lightest += suite.tests;
        if (lightest - load.begin() != index) {
            elsewhere += (elsewhere.empty() ? "" : ":") + suite.name + ".*";
        }
    }
    if (elsewhere.empty()) {
        return;
    }
    // A filter is "positive-negative": the suites of the other shards join its negative half.
    const std::string filter = GTEST_FLAG_GET(filter);
    const std::size_t dash = filter.find('-');
    const std::string positive = dash == std::string::npos ? filter : filter.substr(0, dash);
    const std::string negative = dash == std::string::npos ? "" : filter.substr(dash + 1);
    // An empty filter becomes "*-B.*". "Foo*-Foo.Slow" with B elsewhere becomes
    // "Foo*-Foo.Slow:B.*".
    GTEST_FLAG_SET(filter, (positive.empty() ? "*" : positive) + "-" + negative +
                               (negative.empty() ? "" : ":") + elsewhere);
}

}  // namespace ovrix::test
