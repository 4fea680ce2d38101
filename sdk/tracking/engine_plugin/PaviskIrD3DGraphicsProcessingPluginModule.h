#pragma once

#include "sdk/runtime/platform/RenderingAPI.h"
#include "sdk/tracking/engine_plugin/PaviskIrGraphicsProcessingPluginModule.h"

namespace ovrix::universal_sdk {

// The graphics module of every API without a module of its own (Direct3D): the engine needs no
// context there, so only the render hooks run.
class PaviskIrD3DGraphicsProcessingPluginModule : public PaviskIrGraphicsProcessingPluginModule {
public:
    // The API is not kept: every such API is served alike.
    PaviskIrD3DGraphicsProcessingPluginModule(PaviskIrPlugin& plugin, ovrix::sdk::RenderingAPI /*api*/)
        : PaviskIrGraphicsProcessingPluginModule(plugin) {}

    bool isImplemented() const override { return true; }
};

}  // namespace ovrix::universal_sdk
