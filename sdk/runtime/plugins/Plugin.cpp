/*
 * Holds a plug-in's identifier, its atomic enabled flag and up to eight owned modules, one slot
 * per kind, and gives every lifecycle and data hook an empty default. A single mutex guards every
 * slot read, slot write and walk over the enabled modules. A module installed on one thread is
 * therefore never half-visible to a getter or a walk on another.
 */
#include "sdk/runtime/plugins/Plugin.h"

#include <utility>

namespace ovrix::sdk {

Plugin::Plugin(std::string identifier) : _identifier(std::move(identifier)) {}

// The slots go in the reverse order of their declaration: Metal rendering first, image
// tracking last.
Plugin::~Plugin() = default;

// These defaults do not reach the modules, so a plug-in that wants its modules to get these hooks
// must override them and forward the calls itself.
void Plugin::initialize(const std::string& /*temporaryDirectory*/, PluginParameterCollection& /*parameters*/) {}
void Plugin::setSDKEdition(SDKEdition /*edition*/) {}
void Plugin::pause() {}
void Plugin::resume(unsigned int /*argument*/) {}
void Plugin::destroy() {}
void Plugin::cameraFrameAvailable(ManagedCameraFrame& /*frame*/) {}
void Plugin::cameraFramesAvailable(std::vector<ManagedCameraFrame>& /*frames*/) {}
void Plugin::deviceRotationEventAvailable(const DeviceRotationEvent& /*event*/) {}
void Plugin::deviceOrientationEventAvailable(const DeviceOrientationEvent& /*event*/) {}
void Plugin::prepareUpdate() {}
void Plugin::update(const RecognizedTargetsBucket& /*bucket*/) {}

const std::string& Plugin::getIdentifier() const {
    return _identifier;
}

void Plugin::setEnabled(bool enabled) {
    _enabled.store(enabled);
}

bool Plugin::isEnabled() const {
    return _enabled.load();
}

// A plug-in that does not override this reports type 0.
int Plugin::getPluginType() const {
    return 0;
}

// Both answers default to true, so a plug-in that overrides neither puts no limit on the tracker
// coordination.
bool Plugin::canPerformTrackingOperationsAlongOtherPlugins() {
    return true;
}

bool Plugin::canUpdateMultipleTrackingInterfacesSimultaneously() {
    return true;
}

// The lock makes a swap wait for any running iterateEnabledPluginModules, and std::mutex is not
// recursive. A callback that calls a setter or getter on the same plug-in would therefore block
// forever.
template <typename Module>
void Plugin::install(std::unique_ptr<Module>& slot, std::unique_ptr<Module> module) {
    std::lock_guard<std::mutex> guard(_moduleMutex);
    // The module replaced here is destroyed now, under the lock, so no iteration can reach it.
    slot = std::move(module);
}

// The lock covers only the read, and the returned pointer stays valid until the next set of the
// same kind replaces that slot.
template <typename Module>
Module* Plugin::get(const std::unique_ptr<Module>& slot) const {
    std::lock_guard<std::mutex> guard(_moduleMutex);
    return slot.get();
}

ImageTrackingPluginModule* Plugin::getImageTrackingPluginModule() const {
    return get(_imageTrackingModule);
}
InstantTrackingPluginModule* Plugin::getInstantTrackingPluginModule() const {
    return get(_instantTrackingModule);
}
ObjectTrackingPluginModule* Plugin::getObjectTrackingPluginModule() const {
    return get(_objectTrackingModule);
}
ARBridgePluginModule* Plugin::getARBridgePluginModule() const {
    return get(_arBridgeModule);
}
CameraFrameInputPluginModule* Plugin::getCameraFrameInputPluginModule() const {
    return get(_cameraFrameInputModule);
}
// Returns the slot filled by setDeviceMotionInputPluginModule, even though the name differs.
DeviceMotionInputPluginModule* Plugin::getDeviceIMUInpputPluginModule() const {
    return get(_deviceMotionInputModule);
}
OpenGLESRenderingPluginModule* Plugin::getOpenGLESRenderingPluginModule() const {
    return get(_openGLESRenderingModule);
}
MetalRenderingPluginModule* Plugin::getMetalRenderingPluginModule() const {
    return get(_metalRenderingModule);
}

void Plugin::setImageTrackingPluginModule(std::unique_ptr<ImageTrackingPluginModule> module) {
    install(_imageTrackingModule, std::move(module));
}
void Plugin::setObjectTrackingPluginModule(std::unique_ptr<ObjectTrackingPluginModule> module) {
    install(_objectTrackingModule, std::move(module));
}
void Plugin::setInstantTrackingPluginModule(std::unique_ptr<InstantTrackingPluginModule> module) {
    install(_instantTrackingModule, std::move(module));
}
void Plugin::setARBridgePluginModule(std::unique_ptr<ARBridgePluginModule> module) {
    install(_arBridgeModule, std::move(module));
}
void Plugin::setCameraFrameInputPluginModule(std::unique_ptr<CameraFrameInputPluginModule> module) {
    install(_cameraFrameInputModule, std::move(module));
}
void Plugin::setDeviceMotionInputPluginModule(std::unique_ptr<DeviceMotionInputPluginModule> module) {
    install(_deviceMotionInputModule, std::move(module));
}
void Plugin::setOpenGLESRenderingPluginModule(std::unique_ptr<OpenGLESRenderingPluginModule> module) {
    install(_openGLESRenderingModule, std::move(module));
}
void Plugin::setMetalRenderingPluginModule(std::unique_ptr<MetalRenderingPluginModule> module) {
    install(_metalRenderingModule, std::move(module));
}

// The lock is held through every callback, so no slot can change mid-walk. Example: with only
// camera input and OpenGL ES installed and the camera module disabled, function runs once, on the
// OpenGL ES module.
void Plugin::iterateEnabledPluginModules(const std::function<void(PluginModule&)>& function) {
    std::lock_guard<std::mutex> guard(_moduleMutex);
    // A fixed order, so that what modules do to shared state never depends on where they live.
    PluginModule* const modules[] = {
        _imageTrackingModule.get(),     _objectTrackingModule.get(),     _instantTrackingModule.get(),
        _arBridgeModule.get(),          _cameraFrameInputModule.get(),   _deviceMotionInputModule.get(),
        _openGLESRenderingModule.get(), _metalRenderingModule.get(),
    };
    for (PluginModule* module : modules) {
        // Empty slots appear as null and are skipped, and only the module's own flag is checked,
        // never the plug-in's.
        if (module != nullptr && module->isEnabled()) {
            function(*module);
        }
    }
}

}  // namespace ovrix::sdk
