// Two trackers' KLT steps on two threads at once, each with the thread's own scratch.
#include "engine/slam_tracking/LKTracker.h"

#include "tests/engine/slam_tracking/support/KltFrames.h"
#include "tests/engine/support/SmoothTexture.h"
#include "tests/support/Gate.h"
#include "tests/support/RunOnOwnThread.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace keldra {
namespace {

// A frame pair of its own size and motion, and its points.
struct Job {
    Job(int width, int height, float dx, float dy, std::uint32_t seed)
        : texture(seed, 24.0f),
          previous(test::kltKeyFrame(texture.image(width, height))),
          current(test::kltKeyFrame(texture.image(width, height, dx, dy))) {}

    // Tracks fresh points and returns where they went.
    std::vector<TooN::Vector<2, float>> run() const {
        LKTracker::PointList points;
        for (int i = 0; i < 150; ++i) {
            points.push_back(test::kltPoint(30.0f + 3.1f * static_cast<float>(i), 30.0f + 2.3f * static_cast<float>(i)));
        }
        LKConfiguration config;
        config.radius = 20;
        LKTracker().trackPointsByLK(nullptr, points, previous, current, TooN::SE3<float>(), config);
        std::vector<TooN::Vector<2, float>> found;
        for (const auto& point : points) {
            found.push_back(point->pixFound);
        }
        return found;
    }

    test::SmoothTexture texture;
    KeyFrame previous;
    KeyFrame current;
};

TEST(LKTrackerThreads, TwoThreadsTrackingDifferentFramesMatchTheirSingleThreadResults) {
    const Job small(640, 480, 1.3f, -0.7f, 3);
    const Job large(800, 600, 6.2f, 3.1f, 4);
    const std::vector<TooN::Vector<2, float>> expectedSmall = small.run();
    const std::vector<TooN::Vector<2, float>> expectedLarge = large.run();
    ovrix::test::runOnOwnThread([&] {
        ovrix::test::Gate start;
        std::vector<std::vector<TooN::Vector<2, float>>> results(2);
        std::vector<std::thread> threads;
        const Job* jobs[] = {&small, &large};
        for (int t = 0; t < 2; ++t) {
            threads.emplace_back([&, t] {
                start.wait();
                for (int round = 0; round < 5; ++round) {
                    // Each thread alternates sizes, so its scratch regrows while the other runs.
                    results[static_cast<std::size_t>(t)] = jobs[(t + round) % 2]->run();
                    const auto& expected = (t + round) % 2 == 0 ? expectedSmall : expectedLarge;
                    ASSERT_EQ(results[static_cast<std::size_t>(t)], expected) << "thread " << t << ", round " << round;
                }
            });
        }
        start.open();
        for (std::thread& thread : threads) {
            thread.join();
        }
    });
}

}  // namespace
}  // namespace keldra
