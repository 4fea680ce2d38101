#pragma once

#include "platform/ios/rendering/OpenGLESRenderingSystem.h"
#include "platform/ios/rendering/gles/ExternalOpenGLESRenderDestination.h"

#include <functional>
#include <memory>

namespace ovrix::ios {
class ExternalOpenGLESRenderingSystemInternal;
}

namespace ovrix::sdk {

// The app's handle on an external OpenGL ES rendering system: the handlers its render loop calls,
// where the camera image goes, and the notices of its context going and coming. Nothing once the
// system is gone.
class ExternalOpenGLESRenderingSystem : public OpenGLESRenderingSystem {
public:
    explicit ExternalOpenGLESRenderingSystem(const std::shared_ptr<ios::ExternalOpenGLESRenderingSystemInternal>& system);

    // Handlers that do nothing once the system is gone or while it is not connected.
    std::function<void()> getExternalUpdateHandler();
    std::function<void()> getExternalDrawHandler();
    void setRenderDestination(ExternalOpenGLESRenderDestination destination);
    void currentContextDies();
    void newContextAvailable();

private:
    const std::weak_ptr<ios::ExternalOpenGLESRenderingSystemInternal> _system;
};

}  // namespace ovrix::sdk
