/*
 * Checks the compute engine singleton from its public entry points down to its per-kind task
 * tables. Tests build a small ramp image with rampImage and a two-level pyramid with twoOctaves,
 * call entry points through ComputeEngine::get_instance(), and compare the results with kernel
 * references or fixed values. Kind dispatch is checked two ways: through the engine, where ANY and
 * CPU run and the other kinds return false without touching their outputs, and directly on
 * ComputeEngine::Task. The last tests run pipelines and get_instance from several threads at once
 * and expect identical results and one shared engine and pool.
 */
#include "engine/compute/ComputeEngine.h"

#include "engine/compute/kernels/Gaussian.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/foundation/InterestPoint.h"
#include "engine/foundation/Layer.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/foundation/Level.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace cmp {
namespace {

using keldra::FrameColorSpace;
using keldra::Layer;
using keldra::Level;
using Name = ComputeEngine::FunctionName;
using Kind = ComputeEngine::FunctionType;

// Fills each pixel with (x * 7 + y * 13) % 251, so neighbouring pixels differ and every value
// stays below 251; at (5, 5) that is 35 + 65 = 100. Row y starts at y * width.
Layer<unsigned char> rampImage(int width, int height) {
    Layer<unsigned char> image(width, height, nullptr, FrameColorSpace::Grey);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            image.data[y * width + x] = static_cast<unsigned char>((x * 7 + y * 13) % 251);
        }
    }
    return image;
}

// Level 0 keeps its defaults and level 1 is set to Half, so a 64-wide source gives a 32-wide
// second level once the pyramid is built.
std::vector<Level> twoOctaves() {
    std::vector<Level> levels(2);
    levels[1].subSampling = keldra::SubSampling::Half;
    return levels;
}

// Compares the whole registration list, so a name added, removed or reordered fails here; the two
// casts pin enum values that differ from the names' positions in the list.
TEST(ComputeEngine, RegistersEveryKernelName) {
    const std::vector<Name> expected = {
        Name::subsample_1_2, Name::subsample_1_4,   Name::subsample_2_3,
        Name::subsample_3_4, Name::subsample_3_8,   Name::gaussian,
        Name::scharr,        Name::laplacian,       Name::laplacian_mean_variance,
        Name::orb_recognition, Name::orb_recognition_HE, Name::hybrid,
        Name::preparePyramid, Name::yuv_nv21_to_rgb, Name::yuv_420_to_rgb,
    };
    EXPECT_EQ(ComputeEngine::get_instance().registeredNames(), expected);
    EXPECT_EQ(static_cast<int>(Name::orb_recognition), 11);
    EXPECT_EQ(static_cast<int>(Name::yuv_420_to_rgb), 16);
}

// The test expects kinds 0 and 1 to run nothing: each entry point returns false and leaves its
// outputs as they were, which the width check and the threshold check tell apart from a real run.
TEST(ComputeEngine, AnyAndCpuRunTheCpuImplementationOtherKindsRunNothing) {
    ComputeEngine& engine = ComputeEngine::get_instance();
    Layer<unsigned char> image = rampImage(64, 48);
    struct Case {
        std::string name;
        Kind kind;
        bool runs;
    };
    const Case cases[] = {
        {"ANY", Kind::ANY, true},
        {"CPU", Kind::CPU, true},
        {"kind 0", static_cast<Kind>(0), false},
        {"kind 1", static_cast<Kind>(1), false},
    };
    for (const Case& c : cases) {
        std::vector<Level> levels = twoOctaves();
        EXPECT_EQ(engine.preparePyramid(image, levels, c.kind), c.runs) << c.name;
        // Half of 64 gives 32 when the pyramid was built; a call that ran nothing leaves the
        // second level's image at width 0.
        EXPECT_EQ(levels[1].image.width, c.runs ? 32 : 0) << c.name;

        std::vector<Level> orbLevels = twoOctaves();
        std::vector<keldra::InterestPoint> points;
        Layer<unsigned char> descriptors;
        std::vector<int> thresholds = {20, 20};
        EXPECT_EQ(engine.orb_recognition(false, image, orbLevels, points, descriptors, {3, 3}, thresholds, 100,
                                         nullptr, nullptr, c.kind, false, false),
                  c.runs)
            << c.name;
        // The run moved the thresholds; a call that ran nothing left them.
        EXPECT_EQ(thresholds != std::vector<int>({20, 20}), c.runs) << c.name;

        // Fresh default levels, with no Half subsampling set, for the HE variant.
        std::vector<Level> heLevels(2);
        EXPECT_EQ(engine.orb_recognition_HE(false, image, heLevels, points, descriptors, {4, 4}, 100, nullptr, nullptr,
                                            c.kind),
                  c.runs)
            << c.name;
    }
}

TEST(ComputeEngine, EntryPointsReachTheirKernels) {
    ComputeEngine& engine = ComputeEngine::get_instance();
    Layer<unsigned char> image = rampImage(40, 30);

    Layer<unsigned char> smoothed(40, 30, nullptr, FrameColorSpace::Grey);
    ASSERT_TRUE(engine.gaussian(image, smoothed));
    std::vector<unsigned char> expected(40 * 30, 0);
    gaussian_reference(image.data, expected.data(), 40, 30);
    EXPECT_EQ(std::memcmp(smoothed.data, expected.data(), expected.size()), 0);

    Layer<unsigned char> quarter(10, 7, nullptr, FrameColorSpace::Grey);
    EXPECT_TRUE(engine.subsample_1_4(image, quarter));
    Layer<unsigned char> twoThirds(26, 20, nullptr, FrameColorSpace::Grey);
    EXPECT_TRUE(engine.subsample_2_3(image, twoThirds));
    Layer<short> dx(40, 30, nullptr, FrameColorSpace::Grey);
    Layer<short> dy(40, 30, nullptr, FrameColorSpace::Grey);
    EXPECT_TRUE(engine.scharr(image, dx, dy));
    EXPECT_EQ(dx.data[5 * 40 + 5], 16 * 14);  // a ramp of 7 per column, two columns apart

    float mean = -1.0f;
    float variance = -1.0f;
    EXPECT_TRUE(engine.laplacian_mean_variance(image, nullptr, mean, variance));
    EXPECT_GE(mean, 0.0f);
    EXPECT_GE(variance, 0.0f);

    std::vector<unsigned char> rgb(40 * 30 * 3, 0);
    const std::vector<unsigned char> chroma(40 * 30, 128);
    EXPECT_TRUE(engine.yuv_nv21_to_rgb(rgb.data(), image.data, chroma.data(), 40, 30));
    EXPECT_EQ(rgb[3 * 41], image.data[41]);  // grey chroma: R = Y
    EXPECT_TRUE(engine.yuv_420_to_rgb(rgb.data(), image.data, chroma.data(), chroma.data(), 40, 30));

    std::vector<Level> levels = twoOctaves();
    std::vector<keldra::InterestPoint> points;
    Layer<unsigned char> descriptors;
    ComputeEngine::GradientPairs gradients;
    EXPECT_TRUE(engine.hybrid(image, levels, points, descriptors, {2, 2}, 50, gradients, nullptr, nullptr, true, false));
    // Two gradient pairs, as many as the levels passed.
    EXPECT_EQ(gradients.size(), 2u);
}

// Calls on different arguments share only the scratch-block pool.
TEST(ComputeEngine, PipelinesRunConcurrentlyOnDifferentArguments) {
    ComputeEngine& engine = ComputeEngine::get_instance();
    const Layer<unsigned char> source = rampImage(160, 120);
    struct Run {
        std::vector<keldra::InterestPoint> points;
        Layer<unsigned char> descriptors;
    };
    // Each call to runOnce owns its layer, levels and thresholds; only the engine, the source
    // pixels and its own Run are shared, and each Run goes to exactly one thread.
    const auto runOnce = [&](Run& run) {
        Layer<unsigned char> image(160, 120, source.data, FrameColorSpace::Grey);
        std::vector<Level> levels = twoOctaves();
        std::vector<int> thresholds = {6, 6};
        for (int i = 0; i < 5; ++i) {
            // orb_recognition moves the thresholds, so they are reset before each of the five
            // passes; otherwise the threaded passes would start from other inputs than the
            // reference pass and their points could differ.
            thresholds = {6, 6};
            ASSERT_TRUE(engine.orb_recognition(false, image, levels, run.points, run.descriptors, {2, 2}, thresholds,
                                               200, nullptr, nullptr, Kind::ANY, false, false));
        }
    };
    // The single-threaded run is the reference that every threaded run must match exactly.
    Run alone;
    runOnce(alone);
    ASSERT_FALSE(alone.points.empty());

    std::vector<Run> runs(3);
    std::vector<std::thread> threads;
    for (Run& run : runs) {
        threads.emplace_back([&runOnce, &run] { runOnce(run); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const Run& run : runs) {
        ASSERT_EQ(run.points.size(), alone.points.size());
        // Compares 32 descriptor bytes per point against the reference.
        EXPECT_EQ(std::memcmp(run.descriptors.data, alone.descriptors.data, 32 * alone.points.size()), 0);
    }
}

// The second CPU registration is ignored: calls ends at 1, not 100 or 101.
TEST(ComputeEngineTask, AddFunctionKeepsTheFirstImplementationOfAKind) {
    ComputeEngine::Task<int&> task;
    task.addFunction(Kind::CPU, [](int& calls) {
        calls += 1;
        return true;
    });
    task.addFunction(Kind::CPU, [](int& calls) {
        calls += 100;
        return true;
    });
    int calls = 0;
    EXPECT_TRUE(task.execute(Kind::CPU, calls));
    EXPECT_EQ(calls, 1);
}

// With firstSucceeds true, ANY stops after kind 0 and the order is {0}; with false it goes on to
// the CPU function, which pushes 2, giving {0, 2}. Both functions must see {4, 5}, so the by-value
// argument reaches the second attempt intact.
TEST(ComputeEngineTask, AnyTriesKindsInAscendingOrderUntilOneSucceeds) {
    for (bool firstSucceeds : {true, false}) {
        ComputeEngine::Task<std::vector<int>&, std::vector<int>> task;
        // Registered out of order: the map orders them.
        task.addFunction(Kind::CPU, [](std::vector<int>& order, std::vector<int> values) {
            order.push_back(2);
            EXPECT_EQ(values, (std::vector<int>{4, 5})) << "kind 2 sees the caller's values";
            return true;
        });
        task.addFunction(static_cast<Kind>(0), [firstSucceeds](std::vector<int>& order, std::vector<int> values) {
            order.push_back(0);
            EXPECT_EQ(values, (std::vector<int>{4, 5}));
            return firstSucceeds;
        });
        std::vector<int> order;
        EXPECT_TRUE(task.execute(Kind::ANY, order, {4, 5}));
        EXPECT_EQ(order, (firstSucceeds ? std::vector<int>{0} : std::vector<int>{0, 2}));
    }
    // ANY fails when every registered kind fails, a kind with no function fails, and a task with
    // no functions fails for ANY and CPU alike.
    ComputeEngine::Task<int> failing;
    failing.addFunction(Kind::CPU, [](int) { return false; });
    EXPECT_FALSE(failing.execute(Kind::ANY, 1));
    EXPECT_FALSE(failing.execute(Kind::CPU, 1));
    EXPECT_FALSE(failing.execute(static_cast<Kind>(1), 1));
    ComputeEngine::Task<int> empty;
    EXPECT_FALSE(empty.execute(Kind::ANY, 1));
    EXPECT_FALSE(empty.execute(Kind::CPU, 1));
}

// Each thread counts itself in and waits until all six have arrived, so their first calls to
// get_instance overlap; every thread must then hold the same engine and pool the main thread gets.
TEST(ComputeEngine, ThreadsStartingTogetherShareOneEngineAndOnePool) {
    constexpr int kThreads = 6;
    std::mutex mutex;
    std::condition_variable go;
    int waiting = 0;
    std::vector<ComputeEngine*> engines(kThreads, nullptr);
    std::vector<keldra::ThreadPool*> pools(kThreads, nullptr);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> lock(mutex);
                ++waiting;
                go.notify_all();
                go.wait(lock, [&] { return waiting == kThreads; });
            }
            engines[t] = &ComputeEngine::get_instance();
            pools[t] = &engines[t]->getThreadPool();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(engines[t], &ComputeEngine::get_instance());
        EXPECT_EQ(pools[t], &ComputeEngine::get_instance().getThreadPool());
    }
    keldra::ThreadPool& pool = ComputeEngine::get_instance().getThreadPool();
    // The test expects three workers and a pool that is not stopped after the concurrent start.
    EXPECT_EQ(pool.workers.size(), 3u);
    EXPECT_FALSE(pool.stopped);
    // The pool runs work.
    std::future<void> done = pool.enqueue(keldra::TaskPriority::Low, 0, -1, [] {});
    ASSERT_TRUE(done.valid());
    done.get();
}

}  // namespace
}  // namespace cmp
