#pragma once

#include "sdk/tracking/engine_plugin/PaviskIrGraphicsProcessingPluginModule.h"

namespace ovrix::universal_sdk {

// The graphics module of apps that draw with Metal: the engine needs no context of its own
// there, so only the render hooks run.
class PaviskIrMetalGraphicsProcessingPluginModule : public PaviskIrGraphicsProcessingPluginModule {
public:
    explicit PaviskIrMetalGraphicsProcessingPluginModule(PaviskIrPlugin& plugin)
        : PaviskIrGraphicsProcessingPluginModule(plugin) {}

    bool isImplemented() const override { return true; }
};

}  // namespace ovrix::universal_sdk
