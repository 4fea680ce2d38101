#pragma once

#include "engine/planes/ReconstructionInterface.h"

namespace keldra {

// The diagnostic view of plane reconstruction: what tools that inspect a detection (its camera,
// the selected ray, the pipeline's debug output) reach beyond the engine's own interface. The
// engine service hands it out when its reconstruction offers it.
class ReconstructionDebugInterface : public ReconstructionInterface {
public:
    ~ReconstructionDebugInterface() override = default;
};

}  // namespace keldra
