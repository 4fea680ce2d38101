#include "sdk/tracking/state/BaseTracker.h"

#include "sdk/runtime/support/DeferredRelease.h"

#include <stdexcept>
#include <utility>

namespace ovrix::universal_sdk {

namespace {

// Camera frames up to this width gain nothing from the extended recognition range.
constexpr int kExtendedRangeMinimumWidth = 720;

}  // namespace

BaseTracker::BaseTracker(std::string engineIdentifier, const BaseTrackerConfiguration& configuration)
    : _engineIdentifier(std::move(engineIdentifier)),
      _enabledInternal(configuration.getEnabled().isOn()),
      _rangeExtension(configuration.getBaseImageRecognitionRangeExtension()) {
    if (_engineIdentifier.empty()) {
        throw std::runtime_error("cv engine identifier is empty. This is not allowed!");
    }
}

void BaseTracker::setHandlers(TrackerInternalHandlers handlers) {
    _handlers = std::move(handlers);
}

void BaseTracker::errorLoading(const ovrix::sdk::Error& /*error*/) {
    _loadState.store(kLoadStateFailed);
}

void BaseTracker::setEnabledInternal(bool enabled) {
    // The reaction may report to the app, which may release this tracker or another one the
    // handler is about to change: the release waits until the change has gone round.
    const DeferredRelease::Scope scope;
    if (_enabledInternal.exchange(enabled) == enabled) {
        return;
    }
    doEnabledInternal(enabled);
    if (_handlers.enabledInternalChanged) {
        // Handlers may change other trackers' states from here; the nesting ends at the first
        // call that changes nothing.
        _handlers.enabledInternalChanged(this, enabled);
    }
}

bool BaseTracker::getExtendedRangeImageRecognitionActive(int width, int /*height*/) const {
    if (width <= kExtendedRangeMinimumWidth) {
        return false;
    }
    return _rangeExtension == ovrix::sdk::ImageRecognitionRangeExtension::Auto ||
           _rangeExtension == ovrix::sdk::ImageRecognitionRangeExtension::On;
}

}  // namespace ovrix::universal_sdk
