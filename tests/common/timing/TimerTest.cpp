/*
 * Tests for Timer and ProfilingStore. The Timer tests check which timers record events and when a
 * stop counts. They also check the time conversions and the timing.json export, which aggregates
 * events by name. The ProfilingStore tests check tick-to-nanosecond conversion through an injected
 * timebase, per-type counters, timed begin/end events, report generation through a generator
 * object, and the shared instance. Timer's event list and the mach timebase are process-wide, so
 * both fixtures reset them around each test.
 */
#include "common/timing/ProfilingStore.h"
#include "common/timing/Timer.h"
#include "platform/compat/mach/mach_time.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <filesystem>
#include <sstream>

namespace ovrix::common_code {
namespace {

using test::readFile;
using test::TempDir;

class TimerTest : public testing::Test {
protected:
    // The event list is static and shared, so it is cleared on both sides of each test; the exact
    // counts below depend on starting empty.
    void SetUp() override { Timer::resetEventList(); }
    void TearDown() override { Timer::resetEventList(); }

};

TEST_F(TimerTest, OnlyNamedTimersRecordAndEachStopCounts) {
    {
        Timer unnamed;
        unnamed.stop();
    }
    EXPECT_TRUE(Timer::events().empty());

    // Constructed running because of the final true, so each stop records one event: stop, start,
    // stop gives two.
    Timer named(CategoryTag::Tracking, "Tracking_update", "first", "second", true);
    named.stop();
    named.start();
    named.stop();
    const auto events = Timer::events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].name, "Tracking_update");
    EXPECT_EQ(events[0].category, CategoryTag::Tracking);
    EXPECT_EQ(events[0].firstAnnotation, "first");
    EXPECT_EQ(events[0].secondAnnotation, "second");
    // rfind with position 0 only matches at the start, so this checks that the thread text begins
    // with "0x".
    EXPECT_EQ(events[0].thread.rfind("0x", 0), 0u);
    EXPECT_GE(events[0].duration, 0.0);
}

TEST_F(TimerTest, ElapsedGetterStopsOnceAndTheDestructorAddsNothing) {
    {
        Timer named(CategoryTag::Tracking, "T", "", "", true);
        // Reading the elapsed time stops the running timer and records once; the later nanosecond
        // read sees the same frozen interval, hence exactly ms * 1e6.
        const double ms = named.getElapsedTimeInMilliSec();
        EXPECT_GE(ms, 0.0);
        EXPECT_DOUBLE_EQ(named.getElapsedTimeInNanoSec(), ms * 1e6) << "a stopped timer keeps its interval";
    }
    EXPECT_EQ(Timer::events().size(), 1u);

    {
        Timer notStarted(CategoryTag::Tracking, "U", "", "", false);
    }
    EXPECT_EQ(Timer::events().size(), 1u) << "a timer made stopped records nothing on destruction";

    {
        Timer running(CategoryTag::Tracking, "V", "", "", true);
    }
    EXPECT_EQ(Timer::events().size(), 2u) << "a running named timer records when it goes";
}

TEST_F(TimerTest, ConversionsAndTimeStrings) {
    // Conversion truncates toward zero: 2999999 ns gives 2 and -2999999 ns gives -2, not -3.
    EXPECT_EQ(Timer::toMilliSeconds(std::chrono::nanoseconds(2999999)), 2);
    EXPECT_EQ(Timer::toMilliSeconds(std::chrono::nanoseconds(-2999999)), -2);
    // 3723.5e9 ns is 3723.5 s, that is 1 h 2 min 3.5 s, printed with six fractional digits.
    EXPECT_EQ(Timer::nanoSecondsToTimeString(3723.5e9), "01:02:03.500000");
    EXPECT_EQ(Timer::nanoSecondsToTimeString(0), "00:00:00.000000");
}

TEST_F(TimerTest, ExportAggregatesByNameWithTheDocumentedStructure) {
    // The test expects true and false to enter the statistics as 1 and 0. The three
    // Tracking_update events (1, 0, 1) then give count 3, max 1, mean 2/3 and min 0.
    Timer::logInstantEvent("Tracking_update", true, "", "");
    Timer::logInstantEvent("Tracking_update", false, "", "");
    Timer::logInstantEvent("Tracking_update", true, "", "");
    Timer::logInstantEvent("A_b_c", true, "", "");
    Timer::logInstantEvent("plain", false, "", "");

    struct Case {
        std::string subdirectory;
        std::string name;
    };
    TempDir dir;
    // The expected document name drops the ".3" of "run.3" and keeps "results" whole.
    for (const Case& c : {Case{"run.3", "run"}, Case{"results", "results"}}) {
        const std::string target = dir.file(c.subdirectory);
        std::filesystem::create_directory(target);
        Timer::exportTimingFromStats(target);

        Json::Value document;
        std::istringstream in(readFile(target + "/timing.json"));
        ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, nullptr));
        EXPECT_EQ(document["name"].asString(), c.name);
        const Json::Value& timing = document["timing"];
        ASSERT_EQ(timing.size(), 3u);
        // The first underscore becomes "::" ("A_b_c" becomes "A::b_c"); a name without one stays
        // as it is. The expected order matches the byte order of the names, uppercase first.
        EXPECT_EQ(timing[0]["type"].asString(), "A::b_c");
        EXPECT_EQ(timing[1]["type"].asString(), "Tracking::update");
        EXPECT_EQ(timing[2]["type"].asString(), "plain");

        const Json::Value& values = timing[1]["values"];
        ASSERT_EQ(values.size(), 4u);
        const char* kinds[] = {"count", "max", "mean", "min"};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(values[i]["type"].asString(), kinds[i]);
        }
        // The count must be stored as a JSON integer, not a double.
        EXPECT_TRUE(values[0]["value"].isInt());
        EXPECT_EQ(values[0]["value"].asInt(), 3);
        EXPECT_EQ(values[1]["value"].asDouble(), 1.0);
        EXPECT_DOUBLE_EQ(values[2]["value"].asDouble(), 2.0 / 3.0);
        EXPECT_EQ(values[3]["value"].asDouble(), 0.0);
    }
    // Exporting only reads the list; the test then only requires that export to a nonexistent
    // directory returns.
    EXPECT_EQ(Timer::events().size(), 5u) << "exporting keeps the list";
    // An unwritable directory is skipped silently.
    Timer::exportTimingFromStats(dir.file("missing/dir"));
}

TEST_F(TimerTest, ExportOfMeasuredDurations) {
    // Real timers: max >= mean >= min and count matches.
    for (int i = 0; i < 4; ++i) {
        // Each timer is destroyed while running and so records once, which gives the count of 4.
        Timer t(CategoryTag::Compute, "Kernel_run", "", "", true);
    }
    TempDir dir;
    Timer::exportTimingFromStats(dir.path());
    Json::Value document;
    std::istringstream in(readFile(dir.file("timing.json")));
    ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &document, nullptr));
    const Json::Value& values = document["timing"][0]["values"];
    EXPECT_EQ(values[0]["value"].asInt(), 4);
    EXPECT_GE(values[1]["value"].asDouble(), values[2]["value"].asDouble());
    EXPECT_GE(values[2]["value"].asDouble(), values[3]["value"].asDouble());
}

}  // namespace
}  // namespace ovrix::common_code

namespace ovrix::sdk_core {
namespace {

class ProfilingStoreTest : public testing::Test {
protected:
    // setMachTimebase changes process-wide state, so it is reset for the tests that follow.
    void TearDown() override { compat::resetMachTimebase(); }
};

TEST_F(ProfilingStoreTest, InjectedTimebaseConvertsTicks) {
    ASSERT_TRUE(compat::setMachTimebase(125, 3));
    ProfilingStore store;
    // Ticks scale by 125/3: 124 - 100 = 24 ticks, and 24 * 125 / 3 = 1000 ns.
    EXPECT_EQ(store.getDuration(100, 124), 1000u);
    EXPECT_EQ(store.getDuration(0, 0), 0u);
}

TEST_F(ProfilingStoreTest, SingleEventCounters) {
    ProfilingStore store;
    for (int i = 0; i < 3; ++i) {
        store.registerSingleEventOfType("frame", ProfilingStore::SingleEvent);
    }
    // Counters are kept per type: the TimedEvent registration leaves frame's SingleEvent count at
    // 3, and the alternate table never sees frame.
    store.registerSingleEventOfType("frame", ProfilingStore::TimedEvent);
    store.registerSingleEventOfType("other", ProfilingStore::SingleEventAlternate);
    EXPECT_EQ(store.countersOfType(ProfilingStore::SingleEvent).at("frame"), 3u);
    EXPECT_EQ(store.countersOfType(ProfilingStore::SingleEventAlternate).count("frame"), 0u);
    EXPECT_EQ(store.countersOfType(ProfilingStore::SingleEventAlternate).at("other"), 1u);

    ProfilingStore::Counters table;
    // Each call with false adds one to the entry, creating it at zero if absent; true resets it to
    // 0.
    store.setCounterForEventInHashmap("x", table, false);
    store.setCounterForEventInHashmap("x", table, false);
    EXPECT_EQ(table["x"], 2u);
    store.setCounterForEventInHashmap("x", table, true);
    EXPECT_EQ(table["x"], 0u);

    store.clearAllEvents();
    EXPECT_TRUE(store.countersOfType(ProfilingStore::SingleEvent).empty());
}

TEST_F(ProfilingStoreTest, TimedEvents) {
    ProfilingStore store;
    // Ending an event that was never begun, or beginning one of a non-timed type, adds no timed
    // entry.
    store.endEventOfType("never", ProfilingStore::TimedEvent);
    EXPECT_TRUE(store.timedEvents().empty());

    store.beginEventOfType("ignored", ProfilingStore::SingleEvent);
    EXPECT_TRUE(store.timedEvents().empty());

    store.beginEventOfType("load", ProfilingStore::TimedEvent);
    auto event = store.timedEvents().at("load");
    EXPECT_FALSE(event.completed);
    EXPECT_EQ(event.endTick, 0u);

    store.endEventOfType("load", ProfilingStore::TimedEvent);
    event = store.timedEvents().at("load");
    EXPECT_TRUE(event.completed);
    EXPECT_EQ(event.thread, std::this_thread::get_id());
    EXPECT_GE(event.endTick, event.beginTick);
    const uint64_t firstEnd = event.endTick;

    // Beginning an existing event again clears completed and the thread id but keeps the previous
    // end tick.
    store.beginEventOfType("load", ProfilingStore::TimedEvent);
    event = store.timedEvents().at("load");
    EXPECT_FALSE(event.completed);
    EXPECT_EQ(event.thread, std::thread::id());
    EXPECT_EQ(event.endTick, firstEnd) << "the old end tick stays until the event ends again";
}

class CountingReport : public ProfileReportGenerator {
public:
    // Reports the number of distinct SingleEvent names, so registering a and b yields "2".
    std::string generateReport(const ProfilingStore& store) const override {
        return std::to_string(store.countersOfType(ProfilingStore::SingleEvent).size());
    }
};

TEST_F(ProfilingStoreTest, ReportAndProcessing) {
    // The shared instance persists across tests, so it is cleared before and after being filled.
    ProfilingStore& store = ProfilingStore::getInstance();
    EXPECT_EQ(&store, &ProfilingStore::getInstance());
    store.clearAllEvents();
    store.registerSingleEventOfType("a", ProfilingStore::SingleEvent);
    store.registerSingleEventOfType("b", ProfilingStore::SingleEvent);
    EXPECT_EQ(store.generateProfilingReportUsingGenerator(CountingReport()), "2");
    store.clearAllEvents();

    ProfilingStore fresh;
    fresh.processRegisteredEvents();
    const uint64_t first = fresh.lastProcessingTick();
    EXPECT_GT(first, 0u) << "more than a second of ticks has passed since tick 0";
}

}  // namespace
}  // namespace ovrix::sdk_core
