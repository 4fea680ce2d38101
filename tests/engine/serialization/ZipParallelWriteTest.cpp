#include "engine/serialization/ZipBinInputStream.h"
#include "engine/serialization/ZipBinOutputStream.h"
#include "tests/engine/serialization/SerializationRecords.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using keldra::test::Leaf;
using ovrix::test::readFile;
using ovrix::test::TempDir;

// Members of very different sizes, an empty one among them: entries that take their jobs very
// different times, so that threads finish them out of order.
struct Mixed : Serializable {
    std::string large;
    std::string medium;
    std::string empty;
    Leaf leaf;
    int number = 0;

    static Mixed sample() {
        Mixed mixed;
        std::mt19937 random(5);
        std::uniform_int_distribution<int> letter('a', 'h');
        for (std::size_t i = 0; i < 60000; ++i) {
            mixed.large.push_back(static_cast<char>(letter(random)));
        }
        mixed.medium = std::string(3000, 'm') + mixed.large.substr(0, 2000);
        mixed.leaf.value = 9;
        mixed.leaf.label = "leaf";
        mixed.number = 42;
        return mixed;
    }

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        composite["large"] = Variant(large);
        composite["medium"] = Variant(medium);
        composite["empty"] = Variant(empty);
        composite["leaf"].copyFrom(leaf, cache);
        composite["number"] = Variant(number);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        large = composite["large"].as<std::string>();
        medium = composite["medium"].as<std::string>();
        empty = composite["empty"].as<std::string>();
        composite["leaf"].copyTo(leaf, cache);
        number = composite["number"].as<int>();
    }
};

constexpr std::size_t kEntries = 5;

// Up to four threads take the jobs through a shared counter.
void onThreads(std::size_t count, const std::function<void(std::size_t)>& job) {
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> threads;
    for (std::size_t t = 0; t < std::min<std::size_t>(count, 4); ++t) {
        threads.emplace_back([&] {
            for (std::size_t i = next++; i < count; i = next++) {
                job(i);
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
}

// Last job first, on the calling thread.
void backwards(std::size_t count, const std::function<void(std::size_t)>& job) {
    for (std::size_t i = count; i-- > 0;) {
        job(i);
    }
}

TEST(ZipStreamParallelWriting, TheFileIsTheSequentialOneByteForByteWhateverRunsTheJobsAndWhenTheyAreFlushed) {
    struct Case {
        const char* what;
        ZipBinOutputStream::Runner runner;
        std::size_t pendingLimit;
        // The job counts the runner is given.
        std::vector<std::size_t> runs;
    };
    const std::vector<Case> cases = {
        {"threads, all entries at closing", onThreads, ZipBinOutputStream::kPendingLimit, {kEntries}},
        {"backwards, all entries at closing", backwards, ZipBinOutputStream::kPendingLimit, {kEntries}},
        // The large entry is second in key order ("empty", "large", ...): the limit is reached
        // there, and the three after it wait for the closing.
        {"threads, flushed at the large entry", onThreads, 50000, {2, 3}},
        // Every entry reaches the limit alone and is deflated in place.
        {"threads, one entry at a time", onThreads, 1, {}},
    };
    TempDir dir;
    const Mixed mixed = Mixed::sample();
    const std::string sequentialPath = dir.file("sequential.zip");
    {
        ZipBinOutputStream stream(sequentialPath);
        stream << mixed;
        ASSERT_TRUE(stream.good());
    }
    const std::string sequential = readFile(sequentialPath);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("runner.zip");
        std::vector<std::size_t> runs;
        const ZipBinOutputStream::Runner counted = [&runs, &c](std::size_t count,
                                                                const std::function<void(std::size_t)>& job) {
            runs.push_back(count);
            c.runner(count, job);
        };
        {
            ZipBinOutputStream stream(path, counted, c.pendingLimit);
            stream << mixed;
            EXPECT_TRUE(stream.good());
        }
        EXPECT_EQ(runs, c.runs);
        EXPECT_EQ(readFile(path), sequential);

        Mixed back;
        ZipBinInputStream in(path);
        in >> back;
        ASSERT_TRUE(in.good());
        EXPECT_EQ(back.large, mixed.large);
        EXPECT_EQ(back.leaf.label, "leaf");
        EXPECT_EQ(back.number, 42);
    }
}

}  // namespace
