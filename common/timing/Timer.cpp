/*
 * Measures intervals on the steady clock and collects them in one process-wide event list guarded
 * by a static mutex. A named timer appends an event each time it stops, whether through stop, a
 * stopping elapsed-time getter or its destructor, and logInstantEvent appends an event whose
 * duration field carries a flag. exportTimingFromStats groups the list by name into count,
 * maximum, mean and minimum and writes them as JSON, while events returns a copy.
 */
#include "common/timing/Timer.h"

#include <json/json.h>
#include <pthread.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

namespace ovrix::common_code {

std::vector<TimerEvent> Timer::_events;
std::mutex Timer::_staticAccess;

namespace {

std::string currentThreadText() {
    std::ostringstream out;
    // The pthread handle is printed as a pointer; this text becomes the thread field of every
    // event.
    out << reinterpret_cast<void*>(pthread_self());
    return out.str();
}

double nanosecondsOf(Timer::Clock::time_point t) {
    // The steady clock's epoch is unspecified, so only differences between these values are
    // meaningful.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count());
}

// "Tracking_update" is shown as "Tracking::update"; only the first '_' marks the scope.
std::string exportedType(std::string name) {
    // Only the first underscore changes: "a_b_c" becomes "a::b_c".
    if (const auto underscore = name.find('_'); underscore != std::string::npos) {
        name.replace(underscore, 1, "::");
    }
    return name;
}

std::string exportedRunName(const std::string& directory) {
    const auto slash = directory.rfind('/');
    std::string tail = slash == std::string::npos ? directory : directory.substr(slash + 1);
    // The last path component loses its last extension: "out/run.v2" gives "run".
    if (const auto dot = tail.rfind('.'); dot != std::string::npos) {
        tail.erase(dot);
    }
    return tail;
}

Json::Value statistic(const char* type, const Json::Value& value) {
    Json::Value entry(Json::objectValue);
    entry["type"] = type;
    entry["value"] = value;
    return entry;
}

}  // namespace

Timer::Timer() : _startTime(now()) {}

Timer::Timer(CategoryTag category, std::string const& name, std::string const& firstAnnotation,
             std::string const& secondAnnotation, bool startNow)
    : _category(category),
      _name(name),
      _firstAnnotation(firstAnnotation),
      _secondAnnotation(secondAnnotation),
      _stopped(!startNow) {
    // A timer created without starting counts as stopped, so its destructor records nothing until
    // start is called.
    if (startNow) {
        _startTime = now();
    }
}

Timer::~Timer() {
    if (!_stopped) {
        stop();
    }
}

void Timer::start() {
    _stopped = false;
    _startTime = now();
}

void Timer::stop() {
    _stopped = true;
    _endTime = now();
    // Unnamed timers, such as default-constructed ones, never record.
    if (!_name.empty()) {
        record();
    }
}

void Timer::reset() {
    _startTime = now();
    // reset leaves the timer running from now, with no end time.
    _endTime = Clock::time_point{};
    _stopped = false;
}

void Timer::record() const {
    TimerEvent event{_name,
                     _category,
                     _firstAnnotation,
                     _secondAnnotation,
                     currentThreadText(),
                     nanosecondsOf(_startTime),
                     nanosecondsOf(_endTime) - nanosecondsOf(_startTime)};
    // The event, including its thread text, is built before locking, so the lock covers only the
    // append.
    std::lock_guard<std::mutex> lock(_staticAccess);
    _events.push_back(std::move(event));
}

double Timer::getElapsedTimeInNanoSec() {
    // Only the first call on a running timer stops it; later calls return the same stored
    // interval.
    if (!_stopped) {
        stop();
    }
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(_endTime - _startTime).count());
}

double Timer::getElapsedTimeInMicroSec() {
    return getElapsedTimeInNanoSec() * 0.001;
}

double Timer::getElapsedTimeInMilliSec() {
    return getElapsedTimeInNanoSec() * 0.001 * 0.001;
}

double Timer::getElapsedTimeInSec() {
    // 0.001 × 1e-6 is 1e-9, so 2.5e9 ns gives 2.5 s.
    return getElapsedTimeInNanoSec() * 0.001 * 1e-6;
}

double Timer::getElapsedTime() {
    return getElapsedTimeInSec();
}

double Timer::getElapsedTimeInNanoSecContinue() const {
    // Reads against the current time and ignores the end time, so after stop the value keeps
    // growing.
    return static_cast<double>(std::chrono::duration_cast<std::chrono::nanoseconds>(now() - _startTime).count());
}

double Timer::getElapsedTimeInMicroSecContinue() const {
    return getElapsedTimeInNanoSecContinue() * 0.001;
}

double Timer::getElapsedTimeInMilliSecContinue() const {
    return getElapsedTimeInNanoSecContinue() * 0.001 * 0.001;
}

int32_t Timer::toMilliSeconds(std::chrono::nanoseconds duration) {
    // duration_cast truncates toward zero: 1,999,999 ns gives 1 ms.
    return static_cast<int32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(duration).count());
}

Timer::Clock::time_point Timer::now() {
    return Clock::now();
}

std::string Timer::nanoSecondsToTimeString(double nanoseconds) {
    const double seconds = nanoseconds * 1e-9;
    const long hours = static_cast<long>(seconds / 3600.0);
    // Minutes are taken within the hour: 3725.5 s gives 1 hour, 62 − 60 = 2 minutes and fmod 5.5
    // seconds, printed "01:02:05.500000".
    const long minutes = static_cast<long>(seconds / 60.0) - 60 * hours;
    char text[64];
    snprintf(text, sizeof(text), "%02ld:%02ld:%09.6f", hours, minutes, std::fmod(seconds, 60.0));
    return text;
}

void Timer::resetEventList() {
    std::lock_guard<std::mutex> lock(_staticAccess);
    _events.clear();
}

void Timer::logInstantEvent(std::string const& name, bool value, std::string const& firstAnnotation,
                            std::string const& secondAnnotation) {
    // An instant event starts now with the default category, and its duration is the flag, so in
    // the export its mean is the share of true values.
    TimerEvent event{name,  CategoryTag{}, firstAnnotation, secondAnnotation, currentThreadText(), nanosecondsOf(now()),
                     value ? 1.0 : 0.0};
    std::lock_guard<std::mutex> lock(_staticAccess);
    _events.push_back(std::move(event));
}

void Timer::exportTimingFromStats(std::string const& directory) {
    std::lock_guard<std::mutex> lock(_staticAccess);
    // std::map orders the output by name, and every list holds at least one duration, so front()
    // is valid.
    std::map<std::string, std::vector<double>> durationsByName;
    for (const TimerEvent& event : _events) {
        durationsByName[event.name].push_back(event.duration);
    }

    Json::Value timing(Json::arrayValue);
    for (const auto& [name, durations] : durationsByName) {
        double max = durations.front();
        double min = durations.front();
        double sum = 0.0;
        for (double d : durations) {
            max = std::max(max, d);
            min = std::min(min, d);
            sum += d;
        }
        Json::Value values(Json::arrayValue);
        values.append(statistic("count", Json::Value(static_cast<Json::Int>(durations.size()))));
        values.append(statistic("max", max));
        values.append(statistic("mean", sum / static_cast<double>(durations.size())));
        values.append(statistic("min", min));
        Json::Value entry(Json::objectValue);
        entry["type"] = exportedType(name);
        entry["values"] = values;
        timing.append(entry);
    }

    Json::Value document(Json::objectValue);
    document["name"] = exportedRunName(directory);
    document["timing"] = timing;

    // trunc overwrites an earlier export, and the directory must already exist for the open to
    // succeed.
    std::ofstream file(directory + "/timing.json", std::ios::out | std::ios::trunc);
    if (!file) {
        return;
    }
    // The builder's defaults: tab indentation, 17 significant digits.
    const Json::StreamWriterBuilder builder;
    std::unique_ptr<Json::StreamWriter> writer(builder.newStreamWriter());
    writer->write(document, &file);
    file << '\n';
}

void Timer::printSections(CategoryTag /*category*/) {}

void Timer::createTracingFile(std::string const& /*path*/) {}

std::vector<TimerEvent> Timer::events() {
    // The copy is taken under the lock so callers can walk it without holding the mutex.
    std::lock_guard<std::mutex> lock(_staticAccess);
    return _events;
}

}  // namespace ovrix::common_code
