#pragma once

#include "engine/service/PvBaseCommandFactory.h"

#include <map>
#include <string>
#include <vector>

namespace keldra {

class PaviskIr3dService;

// Every tracker's bounding box in camera-frame pixels, by tracker name (a later tracker of the
// same name wins): the key-frame boxes divided by the first key frame's scale. Without a key frame,
// or with a scale that is not finite and positive, the boxes are handed on unscaled. A kept
// command answers each execution with the trackers of that time, refilling the nodes of its last
// answer, so that a query asked every frame allocates nothing.
class GetBoundingBoxesCommand : public PvBaseCommand {
public:
    GetBoundingBoxesCommand(PvBaseCommandFactory::BoundingBoxesCompletion completion, PaviskIr3dService* service);

    void execute() override;

private:
    // 1 over the first key frame's scale; 1 when there is no usable one.
    float cameraFrameFactor() const;

    using Boxes = std::map<std::string, ovrix::sdk::Rectangle<int>>;

    PvBaseCommandFactory::BoundingBoxesCompletion completion;
    PaviskIr3dService* service;
    // The last answer, and the nodes of earlier answers that no tracker's name took again.
    Boxes boxes;
    std::vector<Boxes::node_type> spareNodes;
};

}  // namespace keldra
