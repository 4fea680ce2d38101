#include "common/logging/Logger.h"
#include "common/logging/LoggingManager.h"
#include "tests/support/LogCapture.h"
#include "tests/support/LoggerSettingsKept.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace ovrix::common_code {
namespace {

using test::LogCapture;

constexpr LoggerLevelTag level(uint32_t v) {
    return static_cast<LoggerLevelTag>(v);
}

struct Output {
    std::string out;
    std::string err;
};

template <typename F>
Output captureStreams(F&& f) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    f();
    Output o;
    o.err = testing::internal::GetCapturedStderr();
    o.out = testing::internal::GetCapturedStdout();
    return o;
}

// Each test puts the logger's settings back as it found them.
class LoggerTest : public testing::Test {
private:
    test::LoggerSettingsKept _settings;
};

TEST_F(LoggerTest, DefaultsAreEnabledDetailedTimestampAtInfo) {
    EXPECT_EQ(Logger::_params.load(), 7u);
    EXPECT_EQ(Logger::_currentLevel.load(), LoggerLevelTag::Info);
}

TEST_F(LoggerTest, LevelsChooseTheStreamAndDebugIsSuppressedByDefault) {
    const std::regex infoLine(R"(>Info: \[Tracking\]\[\d\d:\d\d:\d\d\.\d{3}\.\d{3}\] > hello 42\n)");
    struct Case {
        uint32_t level;
        bool toStdout;
        bool toStderr;
        const char* name;
    };
    const Case cases[] = {
        {1, false, false, "Debug"},  {2, true, false, "Info"},       {4, false, true, "Warning"},
        {8, false, true, "ERROR"},   {3, true, false, "Undefined"},
    };
    for (const Case& c : cases) {
        const Output o = captureStreams([&] { Logger::log(level(c.level), CategoryTag::Tracking, "hello %d", 42); });
        EXPECT_EQ(!o.out.empty(), c.toStdout) << c.name;
        EXPECT_EQ(!o.err.empty(), c.toStderr) << c.name;
        const std::string& line = c.toStdout ? o.out : o.err;
        if (!line.empty()) {
            EXPECT_EQ(line.rfind(std::string(">") + c.name + ": [Tracking][", 0), 0u) << line;
            EXPECT_EQ(line.back(), '\n');
            EXPECT_EQ(line.find("[thread:"), std::string::npos) << "thread tag is off by default";
        }
    }
    const Output info = captureStreams([] { Logger::log(LoggerLevelTag::Info, CategoryTag::Tracking, "hello %d", 42); });
    EXPECT_TRUE(std::regex_match(info.out, infoLine)) << info.out;
}

TEST_F(LoggerTest, PlainModeWritesTheBareMessageWithoutNewline) {
    Logger::_params = Logger::Enabled;
    const Output o = captureStreams([] { Logger::log(LoggerLevelTag::Info, CategoryTag::Runtime, "bare %s", "text"); });
    EXPECT_EQ(o.out, "bare text");
}

TEST_F(LoggerTest, ThreadTagAndDisabledLogger) {
    Logger::_params = Logger::Enabled | Logger::Detailed | Logger::ThreadTag;
    Output o = captureStreams([] { Logger::log(LoggerLevelTag::Info, CategoryTag::Network, "x"); });
    EXPECT_TRUE(std::regex_match(o.out, std::regex(R"(>Info: \[Network\]\[thread:0x[0-9a-f]+\] > x\n)"))) << o.out;

    Logger::_params = Logger::Detailed;
    o = captureStreams([] { Logger::log(LoggerLevelTag::Error, CategoryTag::Network, "x"); });
    EXPECT_TRUE(o.out.empty());
    EXPECT_TRUE(o.err.empty());
}

TEST_F(LoggerTest, LongMessagesAreCut) {
    const std::string message(5000, 'a');
    LogCapture capture;
    Logger::_params = Logger::Enabled;
    captureStreams([&] { Logger::log(LoggerLevelTag::Info, CategoryTag::Runtime, "%s", message.c_str()); });
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0], std::string(4095, 'a'));

    Logger::_params = Logger::Enabled | Logger::Detailed | Logger::Timestamp;
    capture.clear();
    captureStreams([&] { Logger::log(LoggerLevelTag::Info, CategoryTag::Runtime, "%s", message.c_str()); });
    ASSERT_EQ(capture.lines().size(), 1u);
    EXPECT_EQ(capture.lines()[0].size(), 4095u);
}

TEST_F(LoggerTest, CallbacksReceiveTheLevelsOfTheirMask) {
    LogCapture warningsAndErrors(12);
    LogCapture nothing(0);
    captureStreams([] {
        Logger::log(LoggerLevelTag::Info, CategoryTag::Runtime, "info");
        Logger::log(LoggerLevelTag::Warning, CategoryTag::Runtime, "warning");
        Logger::log(LoggerLevelTag::Error, CategoryTag::Runtime, "error");
    });
    ASSERT_EQ(warningsAndErrors.lines().size(), 2u);
    EXPECT_NE(warningsAndErrors.lines()[0].find("> warning"), std::string::npos);
    EXPECT_NE(warningsAndErrors.lines()[1].find("> error"), std::string::npos);
    EXPECT_EQ(warningsAndErrors.lines()[1].back(), 'r') << "callbacks get the line without its newline";
    EXPECT_TRUE(nothing.lines().empty());
}

TEST_F(LoggerTest, TimestampFields) {
    using std::chrono::nanoseconds;
    struct Case {
        long long ns;
        const char* text;
    };
    const Case cases[] = {
        {0, "[00:00:00.000.000]"},
        {3723000004000ll, "[01:02:03.000.004]"},
        {59999999999ll, "[00:00:59.999.999]"},
        {25 * 3600000000000ll + 1000000, "[25:00:00.001.000]"},
    };
    for (const Case& c : cases) {
        char buffer[64];
        Logger::formatTimestamp(buffer, sizeof(buffer), nanoseconds(c.ns));
        EXPECT_STREQ(buffer, c.text);
    }
}

TEST_F(LoggerTest, CategoryNames) {
    EXPECT_EQ(categoryTagToString(CategoryTag::Runtime), "Runtime");
    EXPECT_EQ(categoryTagToString(CategoryTag::Ovrix), "Ovrix");
    EXPECT_EQ(categoryTagToString(CategoryTag::Xamarin), "Xamarin");
    EXPECT_EQ(categoryTagToString(static_cast<CategoryTag>(0x3)), "CategoryTag");
    EXPECT_EQ(categoryTagToString(static_cast<CategoryTag>(0xffff)), "CategoryTag");
}

TEST_F(LoggerTest, TraceFiltersByFileAndPrefixesLocations) {
    LogCapture capture;
    captureStreams([] {
        Logger::setTracePattern("");
        Logger::trace(LoggerLevelTag::Info, CategoryTag::Runtime, "a/Tracker.cpp", "update", "12", "one %d", 1);
        Logger::setTracePattern("Tracker");
        Logger::trace(LoggerLevelTag::Info, CategoryTag::Runtime, "src/MyTrackerImpl.cpp", "f", "1", "two");
        Logger::trace(LoggerLevelTag::Info, CategoryTag::Runtime, "src/Mapper.cpp", "f", "1", "three");
        Logger::trace(LoggerLevelTag::Debug, CategoryTag::Runtime, "src/Tracker.cpp", "f", "1", "four");
    });
    ASSERT_EQ(capture.lines().size(), 2u);
    EXPECT_NE(capture.lines()[0].find("> (update:12) one 1"), std::string::npos) << capture.lines()[0];
    EXPECT_NE(capture.lines()[1].find("> (f:1) two"), std::string::npos);

    // A pattern is compiled once per change: a bad one fails every trace until it is replaced,
    // and the replacement is the one that filters from then on.
    Logger::setTracePattern("(");
    EXPECT_THROW(Logger::trace(LoggerLevelTag::Debug, CategoryTag::Runtime, "x", "f", "1", "y"), std::regex_error);
    EXPECT_THROW(Logger::trace(LoggerLevelTag::Debug, CategoryTag::Runtime, "x", "f", "1", "y"), std::regex_error);
    LogCapture after;
    captureStreams([] {
        Logger::setTracePattern("Mapp");
        Logger::trace(LoggerLevelTag::Info, CategoryTag::Runtime, "src/Mapper.cpp", "f", "1", "five");
        Logger::trace(LoggerLevelTag::Info, CategoryTag::Runtime, "src/Tracker.cpp", "f", "1", "six");
    });
    ASSERT_EQ(after.lines().size(), 1u);
    EXPECT_NE(after.lines()[0].find("> (f:1) five"), std::string::npos) << after.lines()[0];
}

TEST_F(LoggerTest, PrintWritesWithoutFilteringOrCallbacks) {
    LogCapture capture;
    Logger::_params = Logger::Enabled | Logger::Detailed;
    const Output o = captureStreams([] {
        Logger::print(LoggerLevelTag::Debug, "debug text");
        Logger::print(LoggerLevelTag::Error, "error text");
    });
    EXPECT_EQ(o.out, "debug text\n");
    EXPECT_EQ(o.err, "error text\n");
    EXPECT_TRUE(capture.lines().empty());
}

class CountingWriter : public LoggingManagerConsoleWriter {
public:
    explicit CountingWriter(std::vector<std::string>* sink) : _sink(sink) {}
    void writeMessageToConsole(int level, const std::string& message) override {
        _sink->push_back(std::to_string(level) + ":" + message);
    }

private:
    std::vector<std::string>* _sink;
};

TEST(LoggingManager, InstanceIsCountedAndTheFactoryCalledOnce) {
    std::vector<std::string> written;
    int factoryCalls = 0;
    auto factory = [&] {
        ++factoryCalls;
        return std::make_unique<CountingWriter>(&written);
    };
    ASSERT_EQ(LoggingManager::getInstance(), nullptr);
    EXPECT_TRUE(LoggingManager::createInstance(factory));
    EXPECT_FALSE(LoggingManager::createInstance(factory));
    EXPECT_EQ(factoryCalls, 1);

    LoggingManager::getInstance()->logMessage("hello", LoggingManager::Warning, std::bitset<2>(3));
    EXPECT_EQ(written, std::vector<std::string>{"4:hello"});

    LoggingManager::destroyInstance();
    EXPECT_NE(LoggingManager::getInstance(), nullptr);
    LoggingManager::destroyInstance();
    EXPECT_EQ(LoggingManager::getInstance(), nullptr);
}

TEST(LoggingManager, EmptyFactoryThrowsAndReleasesTheLock) {
    EXPECT_THROW(LoggingManager::createInstance(LoggingManager::WriterFactory{}), std::bad_function_call);
    EXPECT_EQ(LoggingManager::getInstance(), nullptr);
}

}  // namespace
}  // namespace ovrix::common_code
