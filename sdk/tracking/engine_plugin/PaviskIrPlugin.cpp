/*
 * Implements the engine plug-in. The constructor registers it as the service's state receiver.
 * initialize makes the tracking modules through the makers and keeps their engine sides in
 * atomics, which every forward reads, so calls with no module of a kind skip it. prepareUpdate and
 * update form one tick around the engine's processSync, bracketed by startRender and endRender
 * through a graphics module copied from under its mutex. The destructor undoes all this in
 * reverse: state receiver, frame-size handler, graphics module, tracking modules, then the
 * service.
 */
#include "sdk/tracking/engine_plugin/PaviskIrPlugin.h"

#include "engine/service/PaviskIr3dInterface.h"
#include "sdk/tracking/engine_plugin/PaviskIrD3DGraphicsProcessingPluginModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrMetalGraphicsProcessingPluginModule.h"
#include "sdk/tracking/engine_plugin/PaviskIrOpenGLGraphicsProcessingPluginModule.h"

#include <cstdint>
#include <sstream>

namespace ovrix::universal_sdk {

// Delegates with null so the two-argument constructor makes the default service.
PaviskIrPlugin::PaviskIrPlugin(ModuleMakers makers) : PaviskIrPlugin(std::move(makers), nullptr) {}

PaviskIrPlugin::PaviskIrPlugin(ModuleMakers makers, std::unique_ptr<keldra::PaviskIr3dInterface> service)
    : Plugin("com.ovrix.paviskir"),
      _makers(std::move(makers)),
      // The SDK always runs the engine asynchronously: its background work goes to the pool.
      _service(service ? std::move(service) : keldra::PaviskIr3dInterface::createPaviskIr3dService(false)) {
    // From here the service hands each step's state to PaviskIr_onUpdate; the destructor must undo
    // this before the modules go.
    _service->registerCallback(this);
}

PaviskIrPlugin::~PaviskIrPlugin() {
    // Unregistered first, so the service stops handing states to this plug-in before the modules
    // it forwards them to are destroyed.
    _service->registerCallback(nullptr);
    if (_cameraParameters != nullptr) {
        // The parameters outlive the plug-in; their handlers run under their lock, so none
        // is running once this returns.
        _cameraParameters->removeCameraFrameSizeChangedHandler(frameSizeHandlerId());
    }
    {
        // Reset under the lock, so a concurrent graphicsModule() sees either the module or null; a
        // tick holding its own copy keeps the module alive until that tick ends.
        std::lock_guard<std::mutex> guard(_graphicsMutex);
        _graphicsModule.reset();
    }
    // The modules go while the engine is still there: they reach it from their destructors
    // and from the loader callbacks those wait for.
    _imageEngineModule.store(nullptr);
    _objectEngineModule.store(nullptr);
    _instantEngineModule.store(nullptr);
    setObjectTrackingPluginModule(nullptr);
    setInstantTrackingPluginModule(nullptr);
    setImageTrackingPluginModule(nullptr);
    // Last, since the module destructors above may still reach the engine.
    _service.reset();
}

void PaviskIrPlugin::initialize(const std::string& temporaryDirectory,
                                ovrix::sdk::PluginParameterCollection& parameters) {
    // Trackers hold their modules, so modules once made stay for the plug-in's life.
    if (_initialized.exchange(true)) {
        return;
    }
    ovrix::sdk::RuntimeParameters& runtime = parameters.getRuntimeParameters();
    ovrix::sdk::CameraParameters& camera = parameters.getCameraParameters();
    if (_makers.image) {
        ModulePointer<ovrix::sdk::ImageTrackingPluginModule> made = _makers.image(*this, temporaryDirectory);
        // made.engineModule was taken from the same object before the move, so it stays valid
        // after the base takes ownership.
        _imageEngineModule.store(made.engineModule);
        setImageTrackingPluginModule(std::move(made.module));
    }
    if (_makers.object) {
        ModulePointer<ovrix::sdk::ObjectTrackingPluginModule> made = _makers.object(*this);
        _objectEngineModule.store(made.engineModule);
        setObjectTrackingPluginModule(std::move(made.module));
    }
    if (_makers.instant) {
        ModulePointer<ovrix::sdk::InstantTrackingPluginModule> made = _makers.instant(*this, runtime, camera);
        _instantEngineModule.store(made.engineModule);
        setInstantTrackingPluginModule(std::move(made.module));
    }
    // Kept so the destructor can remove the handler; it is set only after all three modules exist.
    _cameraParameters = &camera;
    // The handler reads the atomic each time, so a size arriving after the destructor cleared it
    // reaches no module.
    camera.addCameraFrameSizeChangedHandler(frameSizeHandlerId(), [this](const ovrix::sdk::Size<int>& size) {
        if (PaviskIrEngineModule* module = _imageEngineModule.load()) {
            module->cameraFrameSizeChanged(size);
        }
    });
}

void PaviskIrPlugin::setSDKEdition(ovrix::sdk::SDKEdition edition) {
    // The instant tracking module is deliberately absent: it gets no edition.
    for (PaviskIrEngineModule* module : {_imageEngineModule.load(), _objectEngineModule.load()}) {
        if (module != nullptr) {
            module->setSDKEdition(edition);
        }
    }
}

void PaviskIrPlugin::pause() {
    iterateEnabledPluginModules([](ovrix::sdk::PluginModule& module) { module.pause(); });
}

void PaviskIrPlugin::resume(unsigned int argument) {
    iterateEnabledPluginModules([argument](ovrix::sdk::PluginModule& module) { module.resume(argument); });
}

void PaviskIrPlugin::cameraFramesAvailable(std::vector<ovrix::sdk::ManagedCameraFrame>& frames) {
    iterateEnabledPluginModules([&frames](ovrix::sdk::PluginModule& module) { module.cameraFramesAvailable(frames); });
    // The engine gets the same frames only after every enabled module has seen them.
    _service->newCameraFramesAvailable(frames);
}

void PaviskIrPlugin::deviceRotationEventAvailable(const ovrix::sdk::DeviceRotationEvent& event) {
    if (PaviskIrEngineModule* module = _instantEngineModule.load()) {
        module->deviceRotationEventAvailable(event);
    }
}

void PaviskIrPlugin::prepareUpdate() {
    // Copied once, so both halves of the bracket use the same module even if
    // initializeRenderingAPI swaps it meanwhile; null before initializeRenderingAPI, and then only
    // processSync runs.
    const std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> graphics = graphicsModule();
    if (graphics) {
        graphics->prepareContext();
    }
    // The engine's step, inside the module's context; the states reach the tracking modules during
    // this call.
    _service->processSync();
    if (graphics) {
        // false because the context made current above is still current; revertContext then
        // restores the app's.
        graphics->prepareGraphicsProcessing(false);
        graphics->revertContext();
    }
}

void PaviskIrPlugin::update(const ovrix::sdk::RecognizedTargetsBucket& /*bucket*/) {
    // The bucket is not used; each module reads what it needs from its own state.
    iterateEnabledPluginModules([](ovrix::sdk::PluginModule& module) { module.update(); });
    // Taken again, so if the module was replaced between the two calls this tick ends with the new
    // one.
    if (const std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> graphics = graphicsModule()) {
        graphics->executeGraphicsProcessing();
    }
}

void PaviskIrPlugin::PaviskIr_onUpdate(keldra::State& state) {
    // Null entries, kinds not made, are skipped; enabled state is not checked here.
    for (PaviskIrEngineModule* module :
         {_imageEngineModule.load(), _objectEngineModule.load(), _instantEngineModule.load()}) {
        if (module != nullptr) {
            module->PaviskIr_onUpdate(state);
        }
    }
}

long PaviskIrPlugin::getNextDatasetId() {
    // fetch_add returns the old value: the first call returns 1 and leaves 2, which getDatasetId
    // then reports.
    return _nextDatasetId.fetch_add(1);
}

long PaviskIrPlugin::getDatasetId() const {
    return _nextDatasetId.load();
}

std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> PaviskIrPlugin::getGraphicsProcessingPluginModule() const {
    return graphicsModule();
}

void PaviskIrPlugin::initializeRenderingAPI(ovrix::sdk::RenderingAPI api) {
    // Built outside the lock, so making a context never holds up graphicsModule().
    std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> module;
    switch (api) {
    case ovrix::sdk::RenderingAPI::OpenGLES2:
    case ovrix::sdk::RenderingAPI::OpenGLES3:
        module = std::make_shared<PaviskIrOpenGLGraphicsProcessingPluginModule>(*this, api);
        break;
    case ovrix::sdk::RenderingAPI::Metal:
        module = std::make_shared<PaviskIrMetalGraphicsProcessingPluginModule>(*this);
        break;
    default:
        module = std::make_shared<PaviskIrD3DGraphicsProcessingPluginModule>(*this, api);
        break;
    }
    {
        std::lock_guard<std::mutex> guard(_graphicsMutex);
        // After the swap `module` holds the old module, null on the first call, so nothing is
        // destroyed then.
        _graphicsModule.swap(module);
    }
    // The replaced module goes here, outside the lock, unless a tick still holds it.
}

ovrix::sdk::CallStatus PaviskIrPlugin::setCustomTrackerConfiguration(const std::string& configuration) {
    // Static and stateless: the text is read as a stream, and no plug-in instance is needed.
    std::istringstream stream(configuration);
    return keldra::PaviskIr3dInterface::loadConfigurationFile(stream);
}

std::shared_ptr<PaviskIrGraphicsProcessingPluginModule> PaviskIrPlugin::graphicsModule() const {
    std::lock_guard<std::mutex> guard(_graphicsMutex);
    return _graphicsModule;
}

unsigned long PaviskIrPlugin::frameSizeHandlerId() const {
    // The plug-in's address serves as its handler id, so initialize and the destructor add and
    // remove the handler with the same value.
    return static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this));
}

}  // namespace ovrix::universal_sdk
