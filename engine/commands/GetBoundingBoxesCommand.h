#pragma once

#include "engine/service/PvBaseCommandFactory.h"

namespace keldra {

class PaviskIr3dService;

// Every tracker's bounding box in camera-frame pixels, by tracker name (a later tracker of the
// same name wins): the key-frame boxes divided by the first key frame's scale. Without a key frame,
// or with a scale that is not finite and positive, the boxes are handed on unscaled.
class GetBoundingBoxesCommand : public PvBaseCommand {
public:
    GetBoundingBoxesCommand(PvBaseCommandFactory::BoundingBoxesCompletion completion, PaviskIr3dService* service);

    void execute() override;

private:
    // 1 over the first key frame's scale; 1 when there is no usable one.
    float cameraFrameFactor() const;

    PvBaseCommandFactory::BoundingBoxesCompletion completion;
    PaviskIr3dService* service;
};

}  // namespace keldra
