/*
 * Builds the module set: the directories move into the metadata module, the runtime, camera,
 * device-motion and rendering modules keep a reference to the owning component, and the tracking
 * and resource modules are default-built.
 */
#include "sdk/runtime/platform/UniversalComponentInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

UniversalComponentInternal::UniversalComponentInternal(ovrix::sdk::OvrixPlatformComponent& component,
                                                       std::string temporaryDirectory, std::string documentDirectory,
                                                       const std::string& osName)
    : _metadataModule(std::move(temporaryDirectory), std::move(documentDirectory), osName, "0.0.0", "unknown",
                      "unknown"),
      _runtimeModule(component),
      _cameraModule(component),
      _deviceMotionModule(component),
      _renderingModule(component) {}

}  // namespace ovrix::universal_sdk
