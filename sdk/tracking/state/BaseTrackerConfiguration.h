#pragma once

#include "sdk/tracking/ImageRecognitionRangeExtension.h"
#include "sdk/tracking/TrackerOptions.h"

namespace ovrix::universal_sdk {

// The part of every tracker kind's configuration that the base tracker starts from: whether it
// starts enabled and its image recognition range; the three report switches stay with the
// configurations of the tracker kinds.
class BaseTrackerConfiguration {
public:
    BaseTrackerConfiguration(ovrix::sdk::Enabled enabled, ovrix::sdk::OnLoadedTriggerState onLoaded,
                             ovrix::sdk::OnErrorTriggerState onError, ovrix::sdk::OnDisabledTriggerState onDisabled,
                             ovrix::sdk::ImageRecognitionRangeExtension rangeExtension)
        : _enabled(enabled),
          _onLoaded(onLoaded),
          _onError(onError),
          _onDisabled(onDisabled),
          _rangeExtension(rangeExtension) {}
    virtual ~BaseTrackerConfiguration() = default;

    ovrix::sdk::Enabled getEnabled() const { return _enabled; }
    ovrix::sdk::OnLoadedTriggerState getOnLoadedTriggerState() const { return _onLoaded; }
    ovrix::sdk::OnErrorTriggerState getOnErrorTriggerState() const { return _onError; }
    ovrix::sdk::OnDisabledTriggerState getOnDisabledTriggerState() const { return _onDisabled; }
    ovrix::sdk::ImageRecognitionRangeExtension getBaseImageRecognitionRangeExtension() const {
        return _rangeExtension;
    }

private:
    ovrix::sdk::Enabled _enabled;
    ovrix::sdk::OnLoadedTriggerState _onLoaded;
    ovrix::sdk::OnErrorTriggerState _onError;
    ovrix::sdk::OnDisabledTriggerState _onDisabled;
    ovrix::sdk::ImageRecognitionRangeExtension _rangeExtension;
};

}  // namespace ovrix::universal_sdk
