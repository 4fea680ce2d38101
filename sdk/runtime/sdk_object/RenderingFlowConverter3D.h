#pragma once

#include "sdk/runtime/sdk_object/EyePosition.h"
#include "sdk/runtime/sdk_object/RenderingFlowConverter2D.h"
#include "sdk/tracking/TrackingTypes.h"

#include <memory>
#include <vector>

namespace ovrix::universal_sdk {

// The rendering flow of glasses in 3-D mode: one pass per eye over the recognized targets of
// the tick, kept in two lists.
class RenderingFlowConverter3D : public RenderingFlowConverter2D {
public:
    RenderingFlowConverter3D();

    // The per-eye adaptation of the kept targets; nothing to adapt yet, since the tracking
    // layer's targets carry no per-eye conversion.
    void updateTracking(EyePosition eye);

    const std::vector<std::shared_ptr<RecognizedTarget>>& getRecognizedTargets() const { return _recognizedTargets; }
    const std::vector<std::shared_ptr<RecognizedTarget>>& getUpdatedTargets() const { return _updatedTargets; }

private:
    std::vector<std::shared_ptr<RecognizedTarget>> _recognizedTargets;
    std::vector<std::shared_ptr<RecognizedTarget>> _updatedTargets;
};

}  // namespace ovrix::universal_sdk
