#pragma once

#include "engine/foundation/Size.h"

#include <atomic>
#include <map>
#include <vector>

namespace keldra {

// The engine service's status record, one per service, shared by reference with the multi-frame,
// the tracker manager and the tracker creator.
//
// Threads: the flags are written by commands (update thread, or a caller of executeCommandSync)
// and by the frame intake (camera thread) and read on both, hence atomics. The processing sizes,
// the mask size and `sizeChanged` are written by the frame intake under the service's frame lock,
// and by the service's reset under the same lock; `detectionThresholds` belongs to the tracker
// manager's step and to the reset, which the service's command lock keeps apart.
struct ServiceStatus {
    std::atomic<bool> skipToggle{false};           // low-power frame skipping: skip the next step
    std::atomic<bool> hdProcessing{false};         // frames are processed at their full size
    std::atomic<bool> hdTrackingRequested{false};  // set by setHDTracking
    std::atomic<bool> lowPower{false};             // set by setLowPowerMode
    std::atomic<float> planeOrientation{0.0f};     // instant-tracking plane orientation, degrees
    std::atomic<bool> recognitionOnly{false};      // set by setRecognitionOnly
    std::atomic<bool> colorInvariant{false};       // some active dataset has a colour-invariant target
    // The service has prepared frames of a known processing size; commands run from then on.
    std::atomic<bool> initialized{false};
    std::atomic<bool> synchronous{false};          // background work runs on the calling thread

    // Per camera device id, the processing size of its frames.
    std::map<long, Size> processingSizes;
    // Per camera device id, the tracker manager's four per-level feature-detection thresholds.
    std::map<long, std::vector<int>> detectionThresholds;
    // Some device's processing size changed in the last camera-model preparation.
    bool sizeChanged = false;
    // Size of the shared tracking mask.
    int maskWidth = 0;
    int maskHeight = 0;
};

}  // namespace keldra
