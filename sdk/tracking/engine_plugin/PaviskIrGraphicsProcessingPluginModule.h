#pragma once

namespace ovrix::universal_sdk {

class PaviskIrPlugin;

// The engine plug-in's bracket around the engine's render hooks, chosen by the app's rendering
// API. The plug-in calls, on the update thread, prepareContext, the processing step,
// prepareGraphicsProcessing(false) and revertContext in its prepareUpdate, and
// executeGraphicsProcessing after its modules' update. This base has no rendering context and
// stands for an API the engine has no module for.
class PaviskIrGraphicsProcessingPluginModule {
public:
    explicit PaviskIrGraphicsProcessingPluginModule(PaviskIrPlugin& plugin) : _plugin(plugin) {}
    virtual ~PaviskIrGraphicsProcessingPluginModule() = default;
    PaviskIrGraphicsProcessingPluginModule(const PaviskIrGraphicsProcessingPluginModule&) = delete;
    PaviskIrGraphicsProcessingPluginModule& operator=(const PaviskIrGraphicsProcessingPluginModule&) = delete;

    // The engine's startRender, inside the module's context when `withContext`.
    virtual void prepareGraphicsProcessing(bool withContext);
    // The engine's endRender, inside the module's context.
    virtual void executeGraphicsProcessing();
    // Make the module's rendering context current, and put back the one that was.
    virtual void prepareContext() {}
    virtual void revertContext() {}
    virtual bool isImplemented() const { return false; }

protected:
    PaviskIrPlugin& plugin() const { return _plugin; }

private:
    PaviskIrPlugin& _plugin;
};

}  // namespace ovrix::universal_sdk
