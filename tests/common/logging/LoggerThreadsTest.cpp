// Settings changed while other threads log: the flags and the level are atomics, the callback
// list is replaced rather than changed, the trace pattern is copied under a lock. The
// ThreadSanitizer pass runs this file, so a race among them fails CI.
#include "common/logging/Logger.h"
#include "tests/support/LoggerSettingsKept.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace ovrix::common_code {
namespace {

class LoggerThreads : public testing::Test {
private:
    test::LoggerSettingsKept _settings;
};

TEST_F(LoggerThreads, LevelFlagsPatternAndCallbacksChangeWhileThreadsLog) {
    constexpr int kThreads = 3;
    constexpr int kLines = 150;
    // Warnings pass both levels the settings thread switches between, and the pattern it sets
    // matches the file the traces name.
    auto warnings = std::make_shared<std::atomic<int>>(0);
    auto traces = std::make_shared<std::atomic<int>>(0);
    const Logger::CallbackId counting =
        Logger::addCallback(LoggerLevelTag::Warning, [warnings](const char*) { ++*warnings; });
    const Logger::CallbackId tracing = Logger::addCallback(LoggerLevelTag::Error, [traces](const char* line) {
        if (std::string(line).find("traced") != std::string::npos) {
            ++*traces;
        }
    });
    auto passing = std::make_shared<std::atomic<int>>(0);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::atomic<bool> logging{true};
    std::thread settings([&] {
        for (int round = 0; logging; ++round) {
            Logger::_currentLevel = round % 2 == 0 ? LoggerLevelTag::Debug : LoggerLevelTag::Info;
            Logger::_params ^= Logger::ThreadTag;
            Logger::setTracePattern(round % 2 == 0 ? "" : "Threads");
            const Logger::CallbackId added =
                Logger::addCallback(LoggerLevelTag::Warning, [passing](const char*) { ++*passing; });
            Logger::removeCallback(added);
        }
    });
    std::vector<std::thread> loggers;
    for (int t = 0; t < kThreads; ++t) {
        loggers.emplace_back([] {
            for (int i = 0; i < kLines; ++i) {
                Logger::log(LoggerLevelTag::Warning, CategoryTag::Tracking, "warning %d", i);
                Logger::log(LoggerLevelTag::Debug, CategoryTag::Tracking, "debug %d", i);
                Logger::trace(LoggerLevelTag::Error, CategoryTag::Runtime, "LoggerThreadsTest.cpp", "f", "1",
                              "traced %d", i);
            }
        });
    }
    for (std::thread& logger : loggers) {
        logger.join();
    }
    logging = false;
    settings.join();
    testing::internal::GetCapturedStderr();
    testing::internal::GetCapturedStdout();

    EXPECT_EQ(warnings->load(), kThreads * kLines);
    EXPECT_EQ(traces->load(), kThreads * kLines);
    Logger::removeCallback(counting);
    Logger::removeCallback(tracing);
    // Removed callbacks hear nothing more.
    const int before = warnings->load();
    testing::internal::CaptureStderr();
    Logger::log(LoggerLevelTag::Warning, CategoryTag::Tracking, "after");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(warnings->load(), before);
}

}  // namespace
}  // namespace ovrix::common_code
