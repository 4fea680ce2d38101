#include "engine/object_tracking/ModelBasedTrackerConfiguration.h"

#include "engine/config/ConfigurationStore.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace keldra {
namespace {

// Files loaded on one thread while two others build sections: every section is one file's
// values, never half of each (both keys move together), and no access races.
TEST(ModelBasedTrackerConfigurationThreads, SectionsBuiltDuringLoadsSeeOneFileWhole) {
    ConfigurationStore::reset();
    const std::string changed =
        R"({"Version": 1, "ModelBasedTrackerConfiguration": {"EDGE_LAMBDA": 300, "KLT_MAX_ITERATIONS": 5}})";
    const std::string plain = R"({"Version": 1})";
    std::atomic<bool> loading{true};
    std::atomic<int> mixed{0};

    const auto build = [&] {
        do {
            const ModelBasedTrackerConfiguration config;
            const bool isChanged = config.EDGE_LAMBDA == 300.0f;
            if (isChanged != (config.KLT_MAX_ITERATIONS == 5)) {
                mixed.fetch_add(1);
            }
        } while (loading.load());
    };
    std::vector<std::thread> builders;
    builders.emplace_back(build);
    builders.emplace_back(build);
    for (int i = 0; i < 100; ++i) {
        std::istringstream in(i % 2 == 0 ? changed : plain);
        std::string error;
        ASSERT_TRUE(ConfigurationStore::loadConfiguration(in, error)) << error;
    }
    {
        std::istringstream in(changed);
        std::string error;
        ASSERT_TRUE(ConfigurationStore::loadConfiguration(in, error)) << error;
    }
    loading.store(false);
    for (std::thread& builder : builders) {
        builder.join();
    }
    EXPECT_EQ(mixed.load(), 0);
    // After the last load every new section has the file's values.
    const ModelBasedTrackerConfiguration last;
    EXPECT_EQ(last.EDGE_LAMBDA, 300.0f);
    EXPECT_EQ(last.KLT_MAX_ITERATIONS, 5);
    ConfigurationStore::reset();
}

}  // namespace
}  // namespace keldra
