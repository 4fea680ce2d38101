/*
 * Collects each tracker's bounding box into a map kept on the command, rescales the boxes from
 * key-frame to camera-frame pixels, and hands the map to the completion. Map nodes are recycled
 * between executions through stockNodes and entryFromStock. The scale comes from the first key
 * frame, read under the service's frame lock.
 */
#include "engine/commands/GetBoundingBoxesCommand.h"

#include "engine/foundation/NodeStock.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/KeyFrame.h"
#include "engine/service/PaviskIr3dService.h"

#include <cmath>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

namespace keldra {

namespace {

// v x factor in float, truncated toward zero; beyond the range of int, its nearest end.
int scaled(int v, float factor) {
    // Example: 100 x 1.5 gives 150. 2e9 x 2 gives 4e9, which is at or beyond 2^31, so the result
    // is int's maximum.
    const float product = static_cast<float>(v) * factor;
    constexpr float kIntEnd = 2147483648.0f;  // 2^31
    // Converting a float outside int's range to int is undefined, so both ends are clamped before
    // the cast.
    if (product >= kIntEnd) {
        return std::numeric_limits<int>::max();
    }
    if (product <= -kIntEnd) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(product);
}

}  // namespace

GetBoundingBoxesCommand::GetBoundingBoxesCommand(PvBaseCommandFactory::BoundingBoxesCompletion completion,
                                                 PaviskIr3dService* service)
    : completion(std::move(completion)), service(service) {}

void GetBoundingBoxesCommand::execute() {
    stockNodes(boxes, spareNodes);
    for (const std::shared_ptr<TrackerBase>& tracker : service->trackerManager.trackers) {
        entryFromStock(boxes, spareNodes, tracker->trackerName, [](ovrix::sdk::Rectangle<int>&) {}) =
            tracker->getBoundingBox();
    }
    const float factor = cameraFrameFactor();
    // A factor of exactly 1 skips the loop. For example, a frameScale of 0.5 gives a factor of 2,
    // which doubles every field of every box.
    if (factor != 1.0f) {
        for (auto& [name, box] : boxes) {
            box.x = scaled(box.x, factor);
            box.y = scaled(box.y, factor);
            box.width = scaled(box.width, factor);
            box.height = scaled(box.height, factor);
        }
    }
    completion(boxes);
}

float GetBoundingBoxesCommand::cameraFrameFactor() const {
    float frameScale = 1.0f;
    {
        // Only the read of the scale is done under the lock; the division happens after the lock
        // is released.
        std::lock_guard<std::mutex> lock(service->frameLock);
        const std::list<KeyFrame>& keyFrames = service->trackerManager.multiFrame.keyFrames;
        if (keyFrames.empty()) {
            return 1.0f;
        }
        frameScale = keyFrames.front()->frameScale;
    }
    // A zero scale gives infinity and a negative scale a negative factor; both fall back to 1.
    const float factor = 1.0f / frameScale;
    // Without a usable scale the boxes stay in key-frame pixels.
    return std::isfinite(factor) && factor > 0.0f ? factor : 1.0f;
}

}  // namespace keldra
