#pragma once

// The object through which the app side installs the one rendering system of a platform
// component while the component is built: each create operation makes a system with its facade
// and selects it, releasing the system selected before (whose facade then does nothing).

#include "platform/ios/camera/textures/frames/OpenGLESRenderingAPI.h"

#include <memory>

namespace ovrix::apple {
class RenderingSystemInternal;
}

namespace ovrix::sdk {
class ExternalMetalRenderingDataSource;
class ExternalMetalRenderingSystem;
class ExternalOpenGLESRenderingDataSource;
class ExternalOpenGLESRenderingSystem;
class InternalMetalRenderingDataSource;
class InternalMetalRenderingSystem;
class InternalOpenGLESRenderingDataSource;
class InternalOpenGLESRenderingSystem;
}  // namespace ovrix::sdk

namespace ovrix::ios {

class iOSComponentConfigurationInternal {
public:
    // The frame rate an internal system starts with, until the app sets its own.
    static constexpr unsigned kDefaultPreferredFramesPerSecond = 30;

    // Each raises std::invalid_argument for a missing data source (the selection unchanged).
    std::shared_ptr<sdk::ExternalMetalRenderingSystem> createExternalMetalRenderingSystem(
        std::shared_ptr<sdk::ExternalMetalRenderingDataSource> dataSource);
    std::shared_ptr<sdk::InternalMetalRenderingSystem> createInternalMetalRenderingSystem(
        std::shared_ptr<sdk::InternalMetalRenderingDataSource> dataSource);
    std::shared_ptr<sdk::ExternalOpenGLESRenderingSystem> createExternalOpenGLESRenderingSystem(
        sdk::OpenGLESRenderingAPI api, std::shared_ptr<sdk::ExternalOpenGLESRenderingDataSource> dataSource);
    std::shared_ptr<sdk::InternalOpenGLESRenderingSystem> createInternalOpenGLESRenderingSystem(
        sdk::OpenGLESRenderingAPI api, std::shared_ptr<sdk::InternalOpenGLESRenderingDataSource> dataSource);

    // Empty until a create operation ran.
    std::shared_ptr<apple::RenderingSystemInternal> getSelectedInternalRenderingSystem() const { return _selected; }

private:
    std::shared_ptr<apple::RenderingSystemInternal> _selected;
};

}  // namespace ovrix::ios
