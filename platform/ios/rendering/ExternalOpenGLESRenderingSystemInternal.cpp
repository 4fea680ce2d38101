/*
 * Drives OpenGL ES camera and plug-in rendering for an app with its own render loop. connect runs
 * the base connect, builds the renderer and gives the video camera system a handler that returns a
 * copy context in the share group of the app's current camera context. render picks the
 * destination each frame: the texture path draws the camera image through a framebuffer made on
 * first use in the camera-to-texture context, the other path deletes that framebuffer and draws
 * into what the app has bound; both then run the plug-in pass. stop, currentContextDies and
 * newContextAvailable tear down and rebuild the context-bound objects.
 */
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystemInternal.h"

#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLES.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESConnector.h"
#include "platform/ios/camera/textures/OpenGLESCameraFrameRenderer.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderer.h"
#include "platform/ios/rendering/gles/CurrentEAGLContextHandler.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"

#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>

namespace ovrix::ios {

using ovrix::compat::gles;

namespace {

// The context the video camera system copies the camera's images with, on the camera's queue: one
// of the system's own in the share group of the app's camera context, made again when that
// context is in another share group. The app draws with its context on its own thread, and
// usually keeps it current there; a context current on one thread cannot be made current on
// another, and sharing one would mix the copy's bindings with the app's. In one share group the
// copied textures still reach the app's draw.
class CameraCopyContext {
public:
    std::shared_ptr<EAGLContext> contextFor(const std::shared_ptr<EAGLContext>& appContext) {
        // No app context gives no copy context; the handler's caller then gets null.
        if (!appContext) {
            return nullptr;
        }
        // The mutex keeps the check and the replacement of _context one step for concurrent
        // callers.
        const std::lock_guard<std::mutex> lock(_mutex);
        // A context is made only on first use or when the app's context is in another share group;
        // for example, after the app moves to a context in a new share group, the next call makes
        // a fresh copy context and drops this object's hold on the old one.
        if (!_context || _context->getSharegroup() != appContext->getSharegroup()) {
            _context = EAGLContext::initWithAPI(appContext->getAPI(), appContext->getSharegroup());
        }
        return _context;
    }

private:
    std::mutex _mutex;
    std::shared_ptr<EAGLContext> _context;
};

}  // namespace

ExternalOpenGLESRenderingSystemInternal::ExternalOpenGLESRenderingSystemInternal(
    sdk::OpenGLESRenderingAPI api, std::shared_ptr<sdk::ExternalOpenGLESRenderingDataSource> dataSource)
    : OpenGLESRenderingSystemInternal(api), _dataSource(std::move(dataSource)), _parameters(api) {
    if (!_dataSource) {
        throw std::invalid_argument("An external OpenGL ES rendering system needs a data source.");
    }
}

ExternalOpenGLESRenderingSystemInternal::~ExternalOpenGLESRenderingSystemInternal() = default;

void ExternalOpenGLESRenderingSystemInternal::connect(sdk::OvrixPlatformComponent& component,
                                                      apple::AppleSystemResourceManager& manager,
                                                      apple::AppleCameraModuleInternal& appleCamera,
                                                      sdk::CameraParameters& camera, sdk::RuntimeParameters& runtime,
                                                      sdk::TrackingParameters& tracking) {
    setConnected(false);
    OpenGLESRenderingSystemInternal::connect(component, manager, appleCamera, camera, runtime, tracking);
    _renderer = std::make_shared<ExternalOpenGLESRenderer>(component, _parameters);
    if (videoCameraSystemConnector()) {
        // The handler copies the data source pointer rather than capturing this object; each
        // connect makes a new copy context, so a reconnect starts without one.
        std::shared_ptr<sdk::ExternalOpenGLESRenderingDataSource> dataSource = _dataSource;
        auto copyContext = std::make_shared<CameraCopyContext>();
        videoCameraSystemConnector()->setEAGLContextTransferHandler([dataSource, copyContext] {
            // The data source is asked on every call, so a replaced app context is picked up at
            // the next copy.
            return copyContext->contextFor(dataSource->getEAGLContextForCameraRendering());
        });
    }
    setConnected(true);
}

void ExternalOpenGLESRenderingSystemInternal::render() {
    universal_sdk::OpenGLESCameraFrameRenderer* cameraRenderer = cameraFrameRenderer();
    // Without a camera frame renderer nothing is drawn, the plug-in modules included.
    if (cameraRenderer == nullptr) {
        return;
    }
    if (_parameters.getRenderDestination() == sdk::ExternalOpenGLESRenderDestination::Texture) {
        // An incomplete framebuffer ends the frame before the plug-in pass; a missing
        // camera-to-texture context does not.
        if (!renderCameraFrameIntoTexture()) {
            return;
        }
    } else {
        // Leaving the texture destination frees its framebuffer; this returns at once when there
        // is none.
        deleteCameraToTextureFramebuffer();
        cameraRenderer->render(processedFrameId(), false);
    }
    renderPluginModules();
}

bool ExternalOpenGLESRenderingSystemInternal::renderCameraFrameIntoTexture() {
    const std::shared_ptr<EAGLContext> context = _dataSource->getEAGLContextForCameraToTextureRendering();
    if (!context) {
        // No context to draw the texture in: the camera image is left out of this frame.
        return true;
    }
    const auto& gl = gles();
    apple::CurrentEAGLContextHandler contextScope(context, false);
    // The states are stored right after the context scope begins and loaded back on both exits
    // below, so the failure path leaves them as the success path does.
    storeCameraFrameRenderingOpenGLStates();
    // The framebuffer is made once and reused; its completeness is checked only in the frame that
    // made it.
    const bool framebufferIsNew = _framebuffer == 0;
    if (framebufferIsNew) {
        gl.glGenFramebuffers(1, &_framebuffer);
    }
    // The viewport takes the runtime's surface size, not a size asked of the texture.
    const sdk::Size<int> surface = runtimeParameters()->getSurfaceSize();
    gl.glViewport(0, 0, surface.width, surface.height);
    const GLuint texture = _dataSource->getCameraFrameRenderingTargetTextureId();
    gl.glBindFramebuffer(GL_FRAMEBUFFER, _framebuffer);
    gl.glBindTexture(GL_TEXTURE_2D, texture);
    // The texture name is read from the data source and attached every frame, so a new texture
    // takes effect at the next draw.
    gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    if (framebufferIsNew) {
        const GLenum status = gl.glCheckFramebufferStatus(GL_FRAMEBUFFER);
        if (status != GL_FRAMEBUFFER_COMPLETE) {
            std::printf("Failed to create framebuffer. OpenGL error 0x%04X occured\n", static_cast<unsigned>(status));
            std::fflush(stdout);
            // An incomplete framebuffer is of no further use: the next frame makes a new one.
            gl.glDeleteFramebuffers(1, &_framebuffer);
            _framebuffer = 0;
            loadCameraFrameRenderingOpenGLStates();
            return false;
        }
    }
    // Clearing first leaves the clear colour wherever the camera image does not cover the texture.
    gl.glClearColor(kTextureClearColor[0], kTextureClearColor[1], kTextureClearColor[2], kTextureClearColor[3]);
    gl.glClear(GL_COLOR_BUFFER_BIT);
    cameraFrameRenderer()->render(processedFrameId(), false);
    loadCameraFrameRenderingOpenGLStates();
    return true;
}

void ExternalOpenGLESRenderingSystemInternal::deleteCameraToTextureFramebuffer() {
    // With no framebuffer there is nothing to delete, so repeated calls do nothing.
    if (_framebuffer == 0) {
        return;
    }
    // A framebuffer belongs to the context that made it, not to its share group.
    const std::shared_ptr<EAGLContext> context = _dataSource->getEAGLContextForCameraToTextureRendering();
    // Without the context the name is only forgotten; zeroing it lets the next texture frame make
    // a new framebuffer.
    if (context) {
        apple::CurrentEAGLContextHandler contextScope(context, false);
        gles().glDeleteFramebuffers(1, &_framebuffer);
    }
    _framebuffer = 0;
}

void ExternalOpenGLESRenderingSystemInternal::stop() {
    // Without a camera frame renderer there is nothing to stop and the method returns at once.
    if (cameraFrameRenderer() == nullptr) {
        return;
    }
    {
        // Without the context its objects went with it: destroy then only forgets their names.
        std::optional<apple::CurrentEAGLContextHandler> contextScope;
        // The optional lets destroy run without any context switch when the data source has no
        // camera context; the braces end that scope before the framebuffer is deleted in its own
        // context.
        if (std::shared_ptr<EAGLContext> context = _dataSource->getEAGLContextForCameraRendering()) {
            contextScope.emplace(std::move(context), false);
        }
        cameraFrameRenderer()->destroy();
    }
    deleteCameraToTextureFramebuffer();
}

std::function<void()> ExternalOpenGLESRenderingSystemInternal::getExternalUpdateHandler() {
    std::weak_ptr<RenderingSystemInternal> weakSystem = weak_from_this();
    return [weakSystem] {
        // The cast only restores the type of the weak pointer that weak_from_this made for this
        // same object.
        const auto system = std::static_pointer_cast<ExternalOpenGLESRenderingSystemInternal>(weakSystem.lock());
        if (system && system->isConnected() && system->_renderer) {
            system->_renderer->update();
        }
    };
}

std::function<void()> ExternalOpenGLESRenderingSystemInternal::getExternalDrawHandler() {
    std::weak_ptr<RenderingSystemInternal> weakSystem = weak_from_this();
    return [weakSystem] {
        const auto system = std::static_pointer_cast<ExternalOpenGLESRenderingSystemInternal>(weakSystem.lock());
        if (system && system->isConnected() && system->_renderer) {
            system->_renderer->draw();
        }
    };
}

void ExternalOpenGLESRenderingSystemInternal::setRenderDestination(sdk::ExternalOpenGLESRenderDestination destination) {
    // Only stored; render reads it each frame and newContextAvailable picks its context by it, so
    // set the destination before announcing a new context.
    _parameters.setRenderDestination(destination);
}

void ExternalOpenGLESRenderingSystemInternal::currentContextDies() {
    // Runs in whatever context is current on the calling thread, unlike stop, which switches to
    // the data source's camera context.
    if (cameraFrameRenderer() != nullptr) {
        cameraFrameRenderer()->destroy();
    }
    if (getVideoCameraSystem()) {
        getVideoCameraSystem()->releaseOpenGLESResources();
    }
}

void ExternalOpenGLESRenderingSystemInternal::newContextAvailable() {
    // With the texture destination the camera-to-texture context becomes the parameters' context,
    // otherwise the camera context; a destination set after this call does not change the choice
    // made here.
    _parameters.setEAGLContext(_parameters.getRenderDestination() == sdk::ExternalOpenGLESRenderDestination::Texture
                                   ? _dataSource->getEAGLContextForCameraToTextureRendering()
                                   : _dataSource->getEAGLContextForCameraRendering());
    if (getVideoCameraSystem()) {
        getVideoCameraSystem()->setupOpenGLESResources();
    }
}

}  // namespace ovrix::ios
