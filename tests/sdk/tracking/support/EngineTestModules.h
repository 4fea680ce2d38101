#pragma once

// Tracking modules for the engine plug-in that log every call they get as "<name> <call>" (to a
// shared log, unless it is null) and copy each engine state into their per-frame record as the
// real modules do; and the makers that make them.

#include "common/math/Matrix4.h"
#include "engine/image_tracking/State.h"
#include "engine/service/PaviskIr3dInterface.h"
#include "sdk/runtime/plugins/ImageTrackingPluginModule.h"
#include "sdk/runtime/plugins/InstantTrackingPluginModule.h"
#include "sdk/runtime/plugins/ObjectTrackingPluginModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrEngineModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"
#include "sdk/tracking/state/ImageState.h"
#include "sdk/tracking/state/InstantState.h"
#include "sdk/tracking/state/ObjectState.h"
#include "tests/sdk/tracking/support/EnginePluginCallLog.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk::test {

// Kind is the SDK plug-in module interface being stood in for; PaviskIrEngineModule is the
// interface through which the plug-in hands over engine states.
template <typename Kind>
class EngineTestModule : public Kind, public PaviskIrEngineModule {
public:
    // log may be null. plugin is held by reference and must outlive the module, because the
    // destructor reads it.
    EngineTestModule(std::string name, PaviskIrPlugin& plugin, EnginePluginCallLog* log)
        : _name(std::move(name)), _plugin(plugin), _log(log) {}
    // Says what of the plug-in it still finds: a real module stops its engine work here.
    ~EngineTestModule() override {
        // By now the plug-in may already have dropped its engine or its graphics module; the log
        // line says which, for example "image destroyed, engine live, graphics gone".
        keldra::PaviskIr3dInterface* engine = _plugin.getInterface();
        if (engine != nullptr) {
            engine->getCommandFactory();
        }
        const std::string seen = std::string("destroyed, engine ") + (engine != nullptr ? "live" : "gone") +
                                 ", graphics " + (_plugin.getGraphicsProcessingPluginModule() ? "live" : "gone");
        note(seen.c_str());
    }

    std::string getIdentifier() const override { return _name; }
    // These modules keep no trackers: adding or removing one is neither logged nor stored.
    void addTracker(BaseTracker&) override {}
    void removeTracker(BaseTracker&) override {}

    void pause() override { note("pause"); }
    // Logs the number after the call, so resume(3) on "image" gives "image resume 3".
    void resume(unsigned int argument) override { note("resume", argument); }
    void cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) override {
        note("frames", static_cast<long long>(frames.size()));
    }
    void update() override { note("update"); }

    // Logs the engine state's id. Each subclass calls this first and then updates its record.
    void PaviskIr_onUpdate(keldra::State& state) override { note("state", state.id); }
    void setSDKEdition(ovrix::sdk::SDKEdition edition) override { note("edition", static_cast<int>(edition)); }
    void deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent&) override { note("rotation"); }
    // A size of 64 by 48 logs "frame size 64x48".
    void cameraFrameSizeChanged(ovrix::sdk::Size<int> size) override {
        const std::string call = "frame size " + std::to_string(size.width) + "x" + std::to_string(size.height);
        note(call.c_str());
    }

private:
    // Without a log, no string is made: a benchmark runs these modules too.
    void note(const char* call) {
        if (_log != nullptr) {
            _log->add(_name + " " + call);
        }
    }
    template <typename Number>
    void note(const char* call, Number number) {
        if (_log != nullptr) {
            _log->add(_name + " " + call + " " + std::to_string(number));
        }
    }

    std::string _name;
    PaviskIrPlugin& _plugin;
    EnginePluginCallLog* _log;
};

class ImageEngineTestModule : public EngineTestModule<ovrix::sdk::ImageTrackingPluginModule> {
public:
    using EngineTestModule::EngineTestModule;
    void PaviskIr_onUpdate(keldra::State& state) override {
        EngineTestModule::PaviskIr_onUpdate(state);
        // areas is passed along so that the record uses whatever target areas the test placed
        // there before the state arrived.
        record.update(state, areas);
    }
    // Both overloads give the same record whichever tracker asks, so every image tracker sees one
    // shared state.
    ImageState getTrackingState(ovrix::sdk::ImageTracker&) const override { return record; }
    void getTrackingState(ovrix::sdk::ImageTracker&, ImageState& state) const override { state = record; }
    ovrix::sdk::Matrix4 getViewMatrix() const override { return {}; }

    ImageState record;
    ImageState::TargetAreas areas;
};

class ObjectEngineTestModule : public EngineTestModule<ovrix::sdk::ObjectTrackingPluginModule> {
public:
    using EngineTestModule::EngineTestModule;
    void PaviskIr_onUpdate(keldra::State& state) override {
        EngineTestModule::PaviskIr_onUpdate(state);
        record.update(state);
    }
    ObjectState getTrackingState(ovrix::sdk::ObjectTracker&) const override { return record; }
    ovrix::sdk::Matrix4 getViewMatrix() const override { return {}; }

    ObjectState record;
};

class InstantEngineTestModule : public EngineTestModule<ovrix::sdk::InstantTrackingPluginModule> {
public:
    using EngineTestModule::EngineTestModule;
    void PaviskIr_onUpdate(keldra::State& state) override {
        EngineTestModule::PaviskIr_onUpdate(state);
        record.update(state);
    }
    InstantState getInitializationState() const override { return record; }
    // The initialisation state and the tracking state are the same record.
    InstantState getTrackingState() const override { return record; }

    InstantState record;
};

// The modules the makers made, with what the makers were handed.
struct MadeEngineTestModules {
    // Not owning: each pointer is null until its maker runs, and dangles once the plug-in destroys
    // that module.
    ImageEngineTestModule* image = nullptr;
    ObjectEngineTestModule* object = nullptr;
    InstantEngineTestModule* instant = nullptr;
    // The directory handed to the image maker; runtime and camera point at the parameters handed
    // to the instant maker.
    std::string directory;
    ovrix::sdk::RuntimeParameters* runtime = nullptr;
    ovrix::sdk::CameraParameters* camera = nullptr;
};

// Makers of the three modules "image", "object" and "instant"; each logs "<name> made".
inline PaviskIrPlugin::ModuleMakers engineTestMakers(MadeEngineTestModules& made, EnginePluginCallLog* log) {
    // Copies the log pointer, so with a null log the makers log nothing.
    auto note = [log](const std::string& call) {
        if (log != nullptr) {
            log->add(call);
        }
    };
    PaviskIrPlugin::ModuleMakers makers;
    // made is captured by reference and must outlive every call to the makers. Each maker logs
    // "<name> made" before it builds its module.
    makers.image = [&made, log, note](PaviskIrPlugin& plugin, const std::string& directory) {
        note("image made");
        auto module = std::make_unique<ImageEngineTestModule>("image", plugin, log);
        made.image = module.get();
        made.directory = directory;
        // The unique_ptr goes back to the plug-in, which owns the module from then on.
        return module;
    };
    makers.object = [&made, log, note](PaviskIrPlugin& plugin) {
        note("object made");
        auto module = std::make_unique<ObjectEngineTestModule>("object", plugin, log);
        made.object = module.get();
        return module;
    };
    makers.instant = [&made, log, note](PaviskIrPlugin& plugin, ovrix::sdk::RuntimeParameters& runtime,
                                        ovrix::sdk::CameraParameters& camera) {
        note("instant made");
        auto module = std::make_unique<InstantEngineTestModule>("instant", plugin, log);
        made.instant = module.get();
        made.runtime = &runtime;
        made.camera = &camera;
        return module;
    };
    return makers;
}

}  // namespace ovrix::universal_sdk::test
