/*
 * Turns what an image tracker reports and asks for into lines of one shared TrackerEventLog, so
 * tests can check their order and wait for a line. The observer logs each report and then runs the
 * test's optional hook. The module's handlers log each call. Its dataset-creation handler either
 * answers at once or keeps the completion in a mutex-guarded queue that takeCompletion empties
 * oldest first. The free functions build target and frame records to feed processState, and read
 * target names back from its result.
 */
#include "tests/sdk/tracking/support/ImageTrackerRecorders.h"

#include "common/camera/CloudRecognitionData.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/TrackingInfo.h"
#include "sdk/tracking/cloud/TargetInformationsInternal.h"
#include "sdk/tracking/targets/ImageTargetInternal.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace ovrix::universal_sdk::test {

using ovrix::sdk::CallStatus;

// The hook finds this begin line already in the log; an unset hook is skipped.
void RecordingImageTrackerObserver::trackingUpdatesBegin(const ovrix::sdk::TrackingInfo& info) {
    _log.add("begin " + std::to_string(info.getProcessedFrameId()));
    if (onBegin) {
        onBegin(info);
    }
}

void RecordingImageTrackerObserver::recognizedTarget(ovrix::sdk::ImageTarget& target) {
    _log.add("recognized " + target.getName());
    if (onRecognized) {
        onRecognized(target);
    }
}

void RecordingImageTrackerObserver::trackedTarget(ovrix::sdk::ImageTarget& target) {
    _log.add("tracked " + target.getName());
    if (onTracked) {
        onTracked(target);
    }
}

void RecordingImageTrackerObserver::lostTarget(ovrix::sdk::ImageTarget& target) {
    _log.add("lost " + target.getName());
    if (onLost) {
        onLost(target);
    }
}

// Qualities are logged as their integer enum values, previous first: a change from 1 to 0 logs
// "quality A 1 0". This report has no hook.
void RecordingImageTrackerObserver::updatedExtendedTrackingQuality(ovrix::sdk::ImageTarget& target,
                                                                   ovrix::sdk::ExtendedTrackingQuality previous,
                                                                   ovrix::sdk::ExtendedTrackingQuality current) {
    _log.add("quality " + target.getName() + " " + std::to_string(static_cast<int>(previous)) + " " +
             std::to_string(static_cast<int>(current)));
}

// The six handlers, in the order passed: create dataset, destroy dataset, dataset state, cloud
// initialized, create from stream, stop extended tracking.
ImageTrackerInternalHandlers RecordingImageModule::handlers() {
    return ImageTrackerInternalHandlers(
        [this](ImageTrackerInternal&, const std::string& path, std::function<void(CallStatus)> completion) {
            // With answerAtOnce set, the completion runs on the calling thread before the handler
            // returns and nothing is queued, so takeCompletion stays empty.
            if (answerAtOnce) {
                _log.add("createDataset " + path);
                completion(answerAtOnce());
                return;
            }
            // Kept before it is logged: a test that waits for the entry then takes the
            // completion, from another thread than the one the tracker loads on.
            {
                const std::lock_guard<std::mutex> lock(_mutex);
                _completions.push_back(std::move(completion));
            }
            _log.add("createDataset " + path);
        },
        [this](ImageTrackerInternal&) { _log.add("destroyDataset"); },
        [this](ImageTrackerInternal&, bool active) { _log.add(active ? "datasetState on" : "datasetState off"); },
        [this] { _log.add("cloudInitialized"); },
        [this](const CloudRecognitionServiceInternal&, const CloudRecognitionData& data) {
            // With no streamResult, the answer is a success carrying a null conflict pointer.
            _log.add("createFromStream " + data.getTargetName());
            return streamResult ? streamResult() : StreamResult::SuccessCallValue(nullptr);
        },
        [this] { _log.add("stopExtendedTracking"); });
}

std::function<void(CallStatus)> RecordingImageModule::takeCompletion() {
    const std::lock_guard<std::mutex> lock(_mutex);
    // An empty queue yields an empty std::function, which a test can check as false.
    if (_completions.empty()) {
        return nullptr;
    }
    // The front is moved out and then erased, so each completion is handed out once, in call
    // order: after two createDataset calls, the first take returns the first call's completion.
    std::function<void(CallStatus)> completion = std::move(_completions.front());
    _completions.erase(_completions.begin());
    return completion;
}

// Counted under the same mutex as the pushes. A count read after a createDataset line has appeared
// therefore includes that call's completion.
size_t RecordingImageModule::pendingCompletions() const {
    const std::lock_guard<std::mutex> lock(_mutex);
    return _completions.size();
}

// Both TargetInformations records are made fresh on each call, so two conflicts never share
// objects.
std::unique_ptr<RecordingImageModule::Conflict> RecordingImageModule::conflict(CallStatus status) {
    auto made = std::make_unique<Conflict>();
    made->currentTarget = std::make_shared<TargetInformationsInternal>("current", 10, 100);
    made->recognizedTarget = std::make_shared<TargetInformationsInternal>("recognized", 90, 120);
    // solve logs "nothing" for a null chosen target, else that target's name, and returns the
    // status fixed when the conflict was made.
    made->solve = [this, status](std::shared_ptr<ovrix::sdk::TargetInformations> chosen) {
        _log.add("solve " + (chosen ? chosen->getName() : std::string("nothing")));
        return status;
    };
    return made;
}

// Targets differ only in x: at x 0 and x 1 they sit one unit apart at depth -2. Each has datasetId
// 1 and size 640x480, and uniqueId is narrowed to 32 bits.
ImageTargetState targetState(const std::string& name, long uniqueId, float x, int physicalHeight) {
    ImageTargetState state;
    state.modelMatrix = ovrix::sdk::Matrix4().translate(x, 0.0f, -2.0f);
    state.name = name;
    state.datasetId = 1;
    state.uniqueId = static_cast<std::int32_t>(uniqueId);
    state.targetSize = {640, 480};
    state.physicalTargetHeight = ovrix::sdk::Unit<int>::Millimeter(physicalHeight);
    return state;
}

ImageState imageState(long frameId, std::vector<ImageTargetState> targets) {
    ImageState state;
    state.frameId = frameId;
    // Frame 3 gets timestamp {3000, 1000000000}, so timestamps rise with the frame id.
    state.timestamp = {frameId * 1000, 1000000000};
    state.targetStates = std::move(targets);
    return state;
}

// Names keep the list's order, so a test can compare them with an expected vector in tracker
// order.
std::vector<std::string> namesOf(const std::list<ImageTargetInternal>& targets) {
    std::vector<std::string> names;
    for (const ImageTargetInternal& target : targets) {
        names.push_back(target.getName());
    }
    return names;
}

}  // namespace ovrix::universal_sdk::test
