#pragma once

#include "common/core/CallStatus.h"
#include "engine/service/UpdateCallback.h"
#include "sdk/runtime/platform/RenderingAPI.h"
#include "sdk/runtime/plugins/Plugin.h"
#include "sdk/tracking/engine_plugin/PaviskIrEngineModule.h"

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace keldra {
class PaviskIr3dInterface;
}

namespace ovrix::universal_sdk {

class PaviskIrGraphicsProcessingPluginModule;

// The plug-in "com.ovrix.paviskir", through which the SDK runs the computer-vision engine. It
// owns the engine service and its receiver of the steps' states, makes the image, object and
// instant tracking modules when it is initialised, feeds camera frames to them and to the
// engine, runs one processing step per update tick and hands each step's state to the three
// modules, image, object, instant. The modules reach the engine through getInterface() and
// draw their dataset ids from getNextDatasetId().
//
// Threads: frames come on the camera thread, rotations on the device-motion thread, ticks
// (prepareUpdate, update, and the states during prepareUpdate) on the update thread, the rest
// on app threads. The modules are made once, by the first initialize, and live until the
// plug-in goes; a call that finds no module of a kind (before initialize, or when a maker gave
// none) skips it. The graphics module is replaced under a lock while ticks run: a tick keeps
// the module it started with.
class PaviskIrPlugin : public ovrix::sdk::Plugin, public keldra::UpdateCallback {
public:
    // What a module maker returns: a tracking module of kind `Module` that is also the engine
    // module the plug-in hands states to. Converts implicitly from the maker's pointer to the
    // module's own class, or from null for none, so a maker returns what it made.
    template <typename Module>
    struct ModulePointer {
        ModulePointer() = default;
        ModulePointer(std::nullptr_t) {}
        template <typename Made, typename = std::enable_if_t<std::is_base_of_v<Module, Made> &&
                                                             std::is_base_of_v<PaviskIrEngineModule, Made>>>
        ModulePointer(std::unique_ptr<Made> made) : engineModule(made.get()), module(std::move(made)) {}

        PaviskIrEngineModule* engineModule = nullptr;
        std::unique_ptr<Module> module;
    };

    // Make the tracking modules at initialisation; an empty maker makes none.
    struct ModuleMakers {
        // With the SDK's directory for plug-in files.
        std::function<ModulePointer<ovrix::sdk::ImageTrackingPluginModule>(PaviskIrPlugin&, const std::string&)>
            image;
        std::function<ModulePointer<ovrix::sdk::ObjectTrackingPluginModule>(PaviskIrPlugin&)> object;
        // With the runtime and camera parameters, which outlive the plug-in.
        std::function<ModulePointer<ovrix::sdk::InstantTrackingPluginModule>(
            PaviskIrPlugin&, ovrix::sdk::RuntimeParameters&, ovrix::sdk::CameraParameters&)>
            instant;
    };

    // Runs a new engine service, which does its background work on the compute engine's pool.
    explicit PaviskIrPlugin(ModuleMakers makers);
    // Runs the given engine service (a new one when null).
    PaviskIrPlugin(ModuleMakers makers, std::unique_ptr<keldra::PaviskIr3dInterface> service);
    // Stops the states, removes the frame-size handler, destroys the graphics module and the
    // tracking modules (which may still use the engine) and then the engine service.
    ~PaviskIrPlugin() override;

    // Makes the image, object and instant tracking modules, in that order, and hands the image
    // tracking module every camera frame size from now on. Later calls do nothing.
    void initialize(const std::string& temporaryDirectory, ovrix::sdk::PluginParameterCollection& parameters) override;
    // To the image and the object tracking modules.
    void setSDKEdition(ovrix::sdk::SDKEdition edition) override;
    // To every enabled module.
    void pause() override;
    void resume(unsigned int argument) override;
    // To every enabled module, then to the engine.
    void cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override;
    // To the instant tracking module.
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) override;
    // One processing step of the engine, inside the graphics module's context when it has one;
    // then the engine's startRender.
    void prepareUpdate() override;
    // Every enabled module's update, then the engine's endRender through the graphics module.
    void update(const ovrix::sdk::RecognizedTargetsBucket& bucket) override;

    // A state of the engine's step, to the image, object and instant tracking modules in that
    // order, disabled ones included.
    void PaviskIr_onUpdate(keldra::State& state) override;

    // The engine service, owned by the plug-in.
    keldra::PaviskIr3dInterface* getInterface() const { return _service.get(); }
    // Dataset ids 1, 2, 3 ... from any thread; never one twice.
    long getNextDatasetId();
    // The id getNextDatasetId will return next.
    long getDatasetId() const;
    // Null until initializeRenderingAPI; shared, so a caller may keep using it while it is
    // replaced.
    std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> getGraphicsProcessingPluginModule() const;
    // Replaces the graphics module: OpenGL ES for OpenGLES2 and OpenGLES3, Metal for Metal, the
    // Direct3D module for any other value.
    void initializeRenderingAPI(ovrix::sdk::RenderingAPI api);

    // Loads a tracker configuration text into the engine: the engine's own outcome, failures in
    // the domain "ConfigurationInterface" with every section at its defaults.
    static ovrix::sdk::CallStatus setCustomTrackerConfiguration(const std::string& configuration);

private:
    std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> graphicsModule() const;
    unsigned long frameSizeHandlerId() const;

    const ModuleMakers _makers;
    std::atomic<long> _nextDatasetId{1};
    std::unique_ptr<keldra::PaviskIr3dInterface> _service;
    mutable std::mutex _graphicsMutex;
    // Guarded by _graphicsMutex.
    std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> _graphicsModule;
    std::atomic<bool> _initialized{false};
    // The engine side of the modules the base holds; set once by initialize.
    std::atomic<PaviskIrEngineModule*> _imageEngineModule{nullptr};
    std::atomic<PaviskIrEngineModule*> _objectEngineModule{nullptr};
    std::atomic<PaviskIrEngineModule*> _instantEngineModule{nullptr};
    // Where the frame-size handler is registered; set by initialize.
    ovrix::sdk::CameraParameters* _cameraParameters = nullptr;
};

}  // namespace ovrix::universal_sdk
