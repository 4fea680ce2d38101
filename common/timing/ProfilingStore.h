#pragma once

#include "common/timing/ProfileReportGenerator.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>

namespace ovrix::sdk_core {

// Process-wide counters of single events and begin/end ticks of timed events, stamped
// with the monotonic tick counter.
class ProfilingStore {
public:
    enum ProfilingStoreEventType : int32_t {
        SingleEvent = 0,
        TimedEvent = 1,
        SingleEventAlternate = 2,
    };

    struct ProfilingStoreDuration {
        uint64_t beginTick = 0;
        uint64_t endTick = 0;
        std::thread::id thread;  // the thread that ended the event; none until then
        bool completed = false;
    };

    using Counters = std::unordered_map<std::string, unsigned int>;

    static ProfilingStore& getInstance();

    ProfilingStore();
    ProfilingStore(const ProfilingStore&) = delete;
    ProfilingStore& operator=(const ProfilingStore&) = delete;

    uint64_t getTimestamp() const;
    void init();

    // Types 0 and 2 count; any other type is ignored.
    void registerSingleEventOfType(std::string const& name, ProfilingStoreEventType type);
    // Works on the table it is given; the caller holds whatever lock guards it.
    void setCounterForEventInHashmap(std::string const& name, Counters& counters, bool reset);
    // Timed events (type 1) only.
    void beginEventOfType(std::string const& name, ProfilingStoreEventType type);
    void endEventOfType(std::string const& name, ProfilingStoreEventType type);
    void clearAllEvents();
    void processRegisteredEvents();

    // Nanoseconds between two ticks.
    uint64_t getDuration(unsigned long long beginTick, unsigned long long endTick) const;

    std::string generateProfilingReportUsingGenerator(ProfileReportGenerator const& generator) const;

    // Copies under the lock, for report generators.
    Counters countersOfType(ProfilingStoreEventType type) const;
    std::unordered_map<std::string, ProfilingStoreDuration> timedEvents() const;
    uint64_t lastProcessingTick() const;
    uint64_t creationTick() const { return _creationTick; }
    uint64_t initTick() const;

private:
    Counters _countersType2;
    Counters _countersType0;
    std::unordered_map<std::string, ProfilingStoreDuration> _timedEvents;
    uint64_t _lastProcessingTick = 0;
    uint64_t _creationTick = 0;
    uint64_t _initTick = 0;
    mutable std::mutex _lock;
    uint32_t _timebaseNumer = 1;
    uint32_t _timebaseDenom = 1;
};

}  // namespace ovrix::sdk_core
