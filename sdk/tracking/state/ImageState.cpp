#include "sdk/tracking/state/ImageState.h"

#include "engine/image_tracking/State.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/tracking/state/RecordSlots.h"

namespace ovrix::universal_sdk {

void ImageState::update(const keldra::State& state, const TargetAreas& areas) {
    frameId = state.id;
    timestamp = {state.timestamp, state.timescale};
    static const ovrix::sdk::Rectangle<int> noArea{};
    std::size_t count = 0;
    // The engine's maps are ordered by dataset id and by name already.
    for (const auto& [datasetId, targets] : state.targets) {
        for (const auto& [name, target] : targets) {
            const auto area = areas.find(name);
            recordSlot(targetStates, count++).set(datasetId, target, area == areas.end() ? noArea : area->second);
        }
    }
    trimRecords(targetStates, count);
}

}  // namespace ovrix::universal_sdk

namespace ovrix::sdk {

// The image module interface's refilling query, defined beside the record it fills: the
// installed interface header knows the record by name only.
void ImageTrackingPluginModule::getTrackingState(ImageTracker& tracker, universal_sdk::ImageState& state) const {
    state = getTrackingState(tracker);
}

}  // namespace ovrix::sdk
