#pragma once

#include "common/core/Error.h"
#include "sdk/tracking/ImageRecognitionRangeExtension.h"
#include "sdk/tracking/state/BaseTrackerConfiguration.h"
#include "sdk/tracking/state/IrStateExchange.h"
#include "sdk/tracking/state/TrackerInternalHandlers.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace ovrix::universal_sdk {

// The base of the image, object and instant trackers: which kind of tracking module serves the
// tracker (its engine identifier), whether the tracker coordination lets it run (its internal
// enabled state) and the handler through which a change of that state reaches the coordinator.
//
// The internal enabled state changes on the thread that adds trackers and on the app's thread
// (callers serialise those) and is read on the update thread, so it is atomic; so is the load
// state, which loader callbacks set.
class BaseTracker : public IrStateExchange {
public:
    // Load states.
    static constexpr std::int32_t kLoadStateInitial = 0;
    static constexpr std::int32_t kLoadStateFailed = 2;

    // Throws std::runtime_error for an empty engine identifier.
    BaseTracker(std::string engineIdentifier, const BaseTrackerConfiguration& configuration);
    ~BaseTracker() override = default;
    BaseTracker(const BaseTracker&) = delete;
    BaseTracker& operator=(const BaseTracker&) = delete;

    // The tracker kind's identifier.
    virtual std::string getIdentifier() const = 0;

    const std::string& getCVEngineIdentifier() const { return _engineIdentifier; }
    // Replaces the installed handlers.
    void setHandlers(TrackerInternalHandlers handlers);
    // The installed handlers, for an owner that wraps them.
    const TrackerInternalHandlers& getHandlers() const { return _handlers; }
    // Marks the tracker's targets as failed to load.
    void errorLoading(const ovrix::sdk::Error& error);
    std::int32_t getLoadState() const { return _loadState.load(); }

    // A change runs the tracker kind's reaction (doEnabledInternal) and then the installed
    // handler; setting the state it already has does nothing.
    void setEnabledInternal(bool enabled);
    bool isEnabledInternal() const { return _enabledInternal.load(); }

    // Whether image recognition reaches farther on a colour camera frame of this size: only on
    // frames wider than 720 pixels, and not when the range extension is Off (or unknown).
    bool getExtendedRangeImageRecognitionActive(int width, int height) const;

protected:
    // The tracker kind's reaction to a change of its internal enabled state.
    virtual void doEnabledInternal(bool enabled) = 0;

private:
    const std::string _engineIdentifier;
    TrackerInternalHandlers _handlers;
    std::atomic<std::int32_t> _loadState{kLoadStateInitial};
    std::atomic<bool> _enabledInternal;
    const ovrix::sdk::ImageRecognitionRangeExtension _rangeExtension;
};

}  // namespace ovrix::universal_sdk
