/*
 * Checks that a default StartupConfigurationInternal keeps the camera off and logs at Error, and
 * how applyLogging maps its enabled flag and level onto the process-wide Logger's parameter bits
 * and current level. The fixture records the Logger's settings when it is built and puts them back
 * after each test, because every test writes those shared statics directly.
 */
#include "sdk/runtime/sdk_object/StartupConfigurationInternal.h"

#include "common/logging/Logger.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace ovrix::universal_sdk {
namespace {

using common_code::Logger;
using common_code::LoggerLevelTag;
using ovrix::sdk::LoggingLevel;

// Keeps the process-wide logger settings of the other tests.
class StartupConfigurationTest : public testing::Test {
protected:
    void TearDown() override {
        Logger::_params = _params;
        Logger::_currentLevel = _level;
    }

    static bool loggingEnabled() { return (Logger::_params & Logger::Enabled) != 0; }

private:
    // Member initialisers run when the fixture is built, before the test body changes anything, so
    // these hold the settings from before the test.
    uint32_t _params = Logger::_params;
    LoggerLevelTag _level = Logger::_currentLevel;
};

TEST_F(StartupConfigurationTest, DefaultsKeepTheCameraOffAndLogErrors) {
    const StartupConfigurationInternal configuration;
    EXPECT_FALSE(configuration.getEnsureRunningCameraOnStartup());
    EXPECT_TRUE(configuration.getLoggingEnabled());
    EXPECT_EQ(configuration.getLoggingLevel(), LoggingLevel::Error);

    // With every bit cleared first, Enabled can only be set again by applyLogging itself.
    Logger::_params = 0;
    configuration.applyLogging();
    EXPECT_TRUE(loggingEnabled());
    EXPECT_EQ(Logger::_currentLevel.load(), LoggerLevelTag::Error);
}

TEST_F(StartupConfigurationTest, LevelsBecomeTheLoggersBits) {
    const struct {
        LoggingLevel level;
        LoggerLevelTag expected;
    } cases[] = {{LoggingLevel::Debug, LoggerLevelTag::Debug},
                 {LoggingLevel::Info, LoggerLevelTag::Info},
                 {LoggingLevel::Warning, LoggerLevelTag::Warning},
                 {LoggingLevel::Error, LoggerLevelTag::Error}};
    for (const auto& c : cases) {
        // A fresh configuration in each case, so the level is the only value that differs from the
        // defaults.
        StartupConfigurationInternal configuration;
        configuration.setLoggingLevel(c.level);
        configuration.applyLogging();
        EXPECT_EQ(Logger::_currentLevel.load(), c.expected) << static_cast<int>(c.level);
    }
}

TEST_F(StartupConfigurationTest, OnlyTheLevelSetLeavesLoggingOnAndTheCameraOff) {
    StartupConfigurationInternal configuration;
    configuration.setLoggingLevel(LoggingLevel::Debug);
    configuration.applyLogging();
    EXPECT_FALSE(configuration.getEnsureRunningCameraOnStartup());
    EXPECT_TRUE(loggingEnabled());
    EXPECT_EQ(Logger::_currentLevel.load(), LoggerLevelTag::Debug);
}

TEST_F(StartupConfigurationTest, ALevelBeyondErrorLeavesTheLoggersLevel) {
    Logger::_currentLevel = LoggerLevelTag::Info;
    StartupConfigurationInternal configuration;
    // Five lies outside the four levels listed above: logging stays on and the level preset to
    // Info is left as it was.
    configuration.setLoggingLevel(static_cast<LoggingLevel>(5));
    configuration.applyLogging();
    EXPECT_TRUE(loggingEnabled());
    EXPECT_EQ(Logger::_currentLevel.load(), LoggerLevelTag::Info);
}

TEST_F(StartupConfigurationTest, DisabledLoggingClearsOnlyTheEnabledBit) {
    // Timestamp is set next to Enabled to show that disabling clears one bit: Enabled|Timestamp
    // becomes Timestamp, and the Debug level asked for is not applied.
    Logger::_params = Logger::Enabled | Logger::Timestamp;
    Logger::_currentLevel = LoggerLevelTag::Warning;
    StartupConfigurationInternal configuration;
    configuration.setLoggingEnabled(false);
    configuration.setLoggingLevel(LoggingLevel::Debug);
    configuration.applyLogging();
    EXPECT_EQ(Logger::_params.load(), static_cast<uint32_t>(Logger::Timestamp));
    EXPECT_EQ(Logger::_currentLevel.load(), LoggerLevelTag::Warning);
}

}  // namespace
}  // namespace ovrix::universal_sdk
