/*
 * Tests for a process-wide generator: after seed, draw must match std::minstd_rand passed through
 * a uniform distribution over [0, 2^31 - 1], and drawUnit must stay in [0, 1). Seeds that the
 * engine's modulus reduces to zero must behave like seed 1. Draws from several threads must split
 * one shared sequence rather than repeat or skip values.
 */
#include "engine/foundation/OXRandGen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// The generator as specified: minstd_rand under a uniform distribution over [0, 2^31 - 1].
std::vector<int> referenceDraws(std::minstd_rand::result_type state, int count) {
    std::minstd_rand engine(state);
    std::uniform_int_distribution<int> distribution(0, 2147483647);
    std::vector<int> draws;
    for (int i = 0; i < count; ++i) {
        draws.push_back(distribution(engine));
    }
    return draws;
}

std::vector<int> draws(int count) {
    std::vector<int> values;
    for (int i = 0; i < count; ++i) {
        values.push_back(OXRandGen::draw());
    }
    return values;
}

TEST(OXRandGen, FollowsTheMinimalStandardGeneratorFromASeed) {
    OXRandGen::seed(12345);
    EXPECT_EQ(draws(100), referenceDraws(12345, 100));

    // The engine itself: 48271^k mod (2^31 - 1) from state 1.
    std::minstd_rand engine(1);
    // One step from state 1 yields the multiplier itself, 48271 times 1.
    EXPECT_EQ(engine(), 48271u);
    engine.discard(9998);
    // One draw plus 9998 discarded makes this the 10000th output, which the C++ standard fixes at
    // 399268537 for minstd_rand.
    EXPECT_EQ(engine(), 399268537u);
}

TEST(OXRandGen, SeedsThatReduceToZeroStartFromOne) {
    const std::vector<int> fromOne = referenceDraws(1, 20);
    // 0 and 2^31 - 1 reduce to 0 and start from 1; 2^31 reduces to 1 itself.
    for (std::uint32_t seed : {0u, 2147483647u, 2147483648u}) {
        OXRandGen::seed(seed);
        EXPECT_EQ(draws(20), fromOne) << seed;
    }
    // Reseeding with an ordinary value must restart the sequence instead of continuing the one
    // left by the previous seed.
    OXRandGen::seed(7);
    EXPECT_EQ(draws(5), referenceDraws(7, 5));
}

TEST(OXRandGen, DrawsStayInRange) {
    OXRandGen::seed(99);
    for (int i = 0; i < 1000; ++i) {
        const int value = OXRandGen::draw();
        // Only the lower bound needs checking, since an int cannot exceed 2^31 - 1.
        ASSERT_GE(value, 0);
        const double unit = OXRandGen::drawUnit();
        ASSERT_GE(unit, 0.0);
        ASSERT_LT(unit, 1.0);
    }
}

TEST(OXRandGen, ConcurrentDrawsShareOneSequence) {
    // Draws from several threads interleave but each advances the one state: together they
    // are exactly the first draws of the sequence.
    OXRandGen::seed(4242);
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;
    std::vector<std::vector<int>> perThread(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&perThread, t] { perThread[static_cast<std::size_t>(t)] = draws(kEach); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::vector<int> all;
    for (const auto& values : perThread) {
        all.insert(all.end(), values.begin(), values.end());
    }
    std::vector<int> expected = referenceDraws(4242, kThreads * kEach);
    // Both lists are sorted because the thread interleaving is unpredictable; equal multisets show
    // that no draw was lost or repeated.
    std::sort(all.begin(), all.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(all, expected);
}

}  // namespace
