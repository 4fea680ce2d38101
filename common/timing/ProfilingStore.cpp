/*
 * Keeps one process-wide store of event counters and timed intervals, all guarded by a single
 * mutex. Single events of types 0 and 2 bump per-name counts in two separate tables, while timed
 * events keep the begin and end tick of the latest run of each name. Ticks come from
 * mach_absolute_time and become nanoseconds through the timebase read once at construction. Report
 * generators receive the store and read it through the copying accessors, each of which takes the
 * lock itself.
 */
#include "common/timing/ProfilingStore.h"

#include "platform/compat/mach/mach_time.h"

namespace ovrix::sdk_core {

namespace {

constexpr uint64_t kProcessingIntervalNanos = 1000000000ull;

}  // namespace

ProfilingStore& ProfilingStore::getInstance() {
    // A function-local static is built on the first call, and its initialisation is thread-safe.
    static ProfilingStore store;
    return store;
}

ProfilingStore::ProfilingStore() : _creationTick(mach_absolute_time()) {
    mach_timebase_info_data_t timebase{};
    // If the query fails or reports a zero term, both stay 1 and ticks are taken as nanoseconds; a
    // zero denominator would otherwise divide by zero in getDuration.
    if (mach_timebase_info(&timebase) == KERN_SUCCESS && timebase.numer != 0 && timebase.denom != 0) {
        _timebaseNumer = timebase.numer;
        _timebaseDenom = timebase.denom;
    }
}

uint64_t ProfilingStore::getTimestamp() const {
    return mach_absolute_time();
}

void ProfilingStore::init() {
    std::lock_guard<std::mutex> lock(_lock);
    _initTick = getTimestamp();
}

void ProfilingStore::registerSingleEventOfType(std::string const& name, ProfilingStoreEventType type) {
    std::lock_guard<std::mutex> lock(_lock);
    if (type == SingleEvent) {
        setCounterForEventInHashmap(name, _countersType0, false);
    } else if (type == SingleEventAlternate) {
        setCounterForEventInHashmap(name, _countersType2, false);
    }
}

void ProfilingStore::setCounterForEventInHashmap(std::string const& name, Counters& counters, bool reset) {
    if (reset) {
        counters[name] = 0;
    } else {
        // operator[] inserts 0 for a new name, so its first registration counts 1.
        ++counters[name];
    }
}

void ProfilingStore::beginEventOfType(std::string const& name, ProfilingStoreEventType type) {
    if (type != TimedEvent) {
        return;
    }
    std::lock_guard<std::mutex> lock(_lock);
    // Beginning a name again reuses its entry: the begin tick is replaced and the event stays open
    // until the next end.
    ProfilingStoreDuration& event = _timedEvents[name];
    event.beginTick = getTimestamp();
    event.thread = std::thread::id();
    event.completed = false;
}

void ProfilingStore::endEventOfType(std::string const& name, ProfilingStoreEventType type) {
    if (type != TimedEvent) {
        return;
    }
    std::lock_guard<std::mutex> lock(_lock);
    const auto it = _timedEvents.find(name);
    // An end with no earlier begin is dropped.
    if (it == _timedEvents.end()) {
        return;
    }
    it->second.endTick = getTimestamp();
    it->second.thread = std::this_thread::get_id();
    it->second.completed = true;
}

void ProfilingStore::clearAllEvents() {
    std::lock_guard<std::mutex> lock(_lock);
    _countersType2.clear();
    _countersType0.clear();
    _timedEvents.clear();
}

void ProfilingStore::processRegisteredEvents() {
    std::lock_guard<std::mutex> lock(_lock);
    const uint64_t now = getTimestamp();
    if (getDuration(_lastProcessingTick, now) >= kProcessingIntervalNanos) {
        _lastProcessingTick = now;
    }
}

uint64_t ProfilingStore::getDuration(unsigned long long beginTick, unsigned long long endTick) const {
    // Multiplies before dividing to keep precision: with a timebase of 125/3, 300 ticks give 300 ×
    // 125 / 3 = 12500 ns.
    return (static_cast<uint64_t>(endTick) - static_cast<uint64_t>(beginTick)) * _timebaseNumer / _timebaseDenom;
}

std::string ProfilingStore::generateProfilingReportUsingGenerator(ProfileReportGenerator const& generator) const {
    // No lock is held here, so the generator may call the locking accessors without deadlock.
    return generator.generateReport(*this);
}

ProfilingStore::Counters ProfilingStore::countersOfType(ProfilingStoreEventType type) const {
    std::lock_guard<std::mutex> lock(_lock);
    if (type == SingleEvent) {
        return _countersType0;
    }
    if (type == SingleEventAlternate) {
        return _countersType2;
    }
    return {};
}

std::unordered_map<std::string, ProfilingStore::ProfilingStoreDuration> ProfilingStore::timedEvents() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _timedEvents;
}

uint64_t ProfilingStore::lastProcessingTick() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _lastProcessingTick;
}

uint64_t ProfilingStore::initTick() const {
    std::lock_guard<std::mutex> lock(_lock);
    return _initTick;
}

}  // namespace ovrix::sdk_core
