#pragma once

#include "common/logging/Logger.h"
#include "common/timing/TimerEvent.h"

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace ovrix::common_code {

// Stopwatch on the steady clock. A named timer also records an event in the process-wide
// list each time it stops; the list exports to "timing.json".
class Timer {
public:
    using Clock = std::chrono::steady_clock;

    Timer();
    Timer(CategoryTag category, std::string const& name, std::string const& firstAnnotation,
          std::string const& secondAnnotation, bool startNow);
    // A running timer stops here, so a named one records when it leaves its scope.
    ~Timer();

    void start();
    void stop();
    void reset();

    // These stop a running timer first (a named one records then).
    double getElapsedTimeInNanoSec();
    double getElapsedTimeInMicroSec();
    double getElapsedTimeInMilliSec();
    double getElapsedTimeInSec();
    double getElapsedTime();

    // Time since start, leaving the timer running.
    double getElapsedTimeInNanoSecContinue() const;
    double getElapsedTimeInMicroSecContinue() const;
    double getElapsedTimeInMilliSecContinue() const;

    static int32_t toMilliSeconds(std::chrono::nanoseconds duration);
    static Clock::time_point now();
    // "hh:mm:ss.ffffff"
    static std::string nanoSecondsToTimeString(double nanoseconds);

    static void resetEventList();
    static void logInstantEvent(std::string const& name, bool value, std::string const& firstAnnotation,
                                std::string const& secondAnnotation);
    // Writes count, max, mean and min per event name to `directory`/timing.json. A file that
    // cannot be opened is skipped; the list is kept.
    static void exportTimingFromStats(std::string const& directory);
    static void printSections(CategoryTag category);
    static void createTracingFile(std::string const& path);

    // A copy of the recorded events, in recording order.
    static std::vector<TimerEvent> events();

private:
    void record() const;

    CategoryTag _category{};
    std::string _name;
    std::string _firstAnnotation;
    std::string _secondAnnotation;
    bool _stopped = false;
    Clock::time_point _startTime{};
    Clock::time_point _endTime{};

    static std::vector<TimerEvent> _events;
    static std::mutex _staticAccess;
};

}  // namespace ovrix::common_code
