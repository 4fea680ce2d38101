#pragma once

#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/camera/capture/OXCaptureManager.h"
#include "platform/ios/camera/capture/OXVideoCameraSystem.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLESDelegate.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerOpenGLES.h"
#include "platform/ios/camera/textures/OXCaptureDataOutputHandlerOpenGLESDelegate.h"
#include "platform/ios/camera/textures/OXVideoCameraSystemOpenGLESDelegate.h"

#include <atomic>
#include <memory>
#include <mutex>

// The OpenGL ES video camera system: uploads every sample through its data output handler's
// texture cache and copies it with the texture-copy renderer into the camera-frame storage, all
// in the camera context it takes from its delegate at each start. Lifecycle steps and samples
// arrive on the camera lifecycle queue; setupOpenGLESResources and releaseOpenGLESResources come
// from the app's thread. All of them run under the system's lock with the camera context current
// (the thread's context put back afterwards), so a release never races a sample.
class OXVideoCameraSystemOpenGLES : public OXVideoCameraSystem,
                                    public OXCaptureDataOutputHandlerOpenGLESDelegate,
                                    public OXCameraFrameRendererOpenGLESDelegate {
public:
    static std::shared_ptr<OXVideoCameraSystemOpenGLES> initWithDelegate(
        const std::shared_ptr<OXVideoCameraSystemOpenGLESDelegate>& delegate);

    std::shared_ptr<OXCameraFrameRenderer> cameraFrameRenderer() override { return _cameraFrameRenderer; }
    std::shared_ptr<OXCaptureDataOutputHandler> captureDataOutputHandler() override { return _captureDataOutputHandler; }
    const std::shared_ptr<OXCameraFrameRendererOpenGLES>& openGLESCameraFrameRenderer() const {
        return _cameraFrameRenderer;
    }
    const std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES>& openGLESCaptureDataOutputHandler() const {
        return _captureDataOutputHandler;
    }

    // Takes the camera and the camera context (the delegate's; raises as it does when there is
    // none) and becomes initialised.
    void videoCameraWillStartCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidStartCapturing(OXVideoCamera*) override {}
    void videoCameraDidPrepareCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidOutputNextCameraImageBuffer(const CVPixelBufferRef& imageBuffer, int64_t frameId,
                                                   CMTime time) override;
    // Takes rendering down when initialised; then, always, uninitialised without context.
    void videoCameraWillStopCapturing(OXVideoCamera* videoCamera) override;
    void videoCameraDidStopCapturing(OXVideoCamera*) override {}

    // Renderer, then handler; nothing while not initialised (no camera context).
    void setupOpenGLESResources();
    void releaseOpenGLESResources();

    bool isOpenGLESVideoCameraSystemInitialized() const { return _initialized; }
    std::shared_ptr<EAGLContext> videoCameraSystemContext() const;

    // OXCaptureDataOutputHandlerOpenGLESDelegate and OXCameraFrameRendererOpenGLESDelegate.
    std::shared_ptr<EAGLContext> eaglContextForCaptureDataOutputHandler(OXCaptureDataOutputHandler*) override;
    OXCaptureDataOutputHandlerOpenGLESBlock openGLESCaptureDataOutputHandlerForCaptureDataOutputHandler(
        OXCaptureDataOutputHandler*) override;
    std::shared_ptr<EAGLContext> eaglContextForCameraFrameRenderer(OXCameraFrameRendererOpenGLES*) override;
    std::shared_ptr<OXOpenGLESExtensionManager> openGLESExtensionManagerForCameraFrameRenderer(
        OXCameraFrameRendererOpenGLES*) override;

private:
    explicit OXVideoCameraSystemOpenGLES(const std::shared_ptr<OXVideoCameraSystemOpenGLESDelegate>& delegate)
        : _delegate(delegate) {}

    const std::weak_ptr<OXVideoCameraSystemOpenGLESDelegate> _delegate;
    std::weak_ptr<OXVideoCameraSystemOpenGLES> _self;
    std::shared_ptr<OXCameraFrameRendererOpenGLES> _cameraFrameRenderer;
    std::shared_ptr<OXCaptureDataOutputHandlerOpenGLES> _captureDataOutputHandler;

    // The started camera's capture manager (whose session state decides whether a sample is
    // copied), the camera context and the GL work of the renderer and handler, under _mutex; the
    // flag is read without it.
    mutable std::recursive_mutex _mutex;
    std::atomic<bool> _initialized{false};
    std::shared_ptr<OXCaptureManager> _captureManager;
    std::shared_ptr<EAGLContext> _videoCameraSystemContext;
};
