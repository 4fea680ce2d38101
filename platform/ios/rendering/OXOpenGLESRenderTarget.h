#pragma once

// The OpenGL ES render target: a main EAGL context (made at the driver's start, dropped at a stop)
// and a framebuffer over the view's CAEAGLLayer, with a colour renderbuffer that the layer gives
// its storage and a 16-bit depth renderbuffer of the same size. Contexts sharing the main
// context's share group are handed out by identifier (the camera's and the texture copy's).
//
// Every member runs under the target's @synchronized lock. The GL calls run where the driver
// makes the main context current (the render queue, or the caller of a pause once that queue
// has drained).

#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/rendering/OXRenderTarget.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class CAEAGLLayer;

inline constexpr char kOXEAGLContextId_Cam[] = "kOXEAGLContextId_Cam";
inline constexpr char kOXEAGLContextId_ToTexture[] = "kOXEAGLContextId_ToTexture";

class OXOpenGLESRenderTarget : public OXRenderTarget {
public:
    // initWithEAGLRenderingAPI: no context, no framebuffer, not usable.
    explicit OXOpenGLESRenderTarget(EAGLRenderingAPI renderingAPI);

    void setupBasis() override;
    void setLayer(std::shared_ptr<CALayer> layer) override;
    // Builds the framebuffer on a CAEAGLLayer; NO (and nothing changed) while one exists.
    bool setup(std::shared_ptr<CALayer> layer) override;
    void begin() override;
    // Discards the depth buffer; with a capture handler set, hands it the frame's image,
    // presents the frame and rebuilds the surface.
    void end() override;
    void present() override;
    void clear() override;
    void enableBasis() override;
    void disableBasis() override;
    void pauseRendering(bool pause) override;
    void captureImage(std::function<void(std::shared_ptr<UIImage>)> handler) override;
    bool isUsable() override;
    void setIsUsable(bool usable) override;

    // The colour renderbuffer's pixels, upright, at the main screen's scale; nil without a
    // surface.
    std::shared_ptr<UIImage> captureImageFromRenderbuffer();
    std::shared_ptr<EAGLContext> renderingContext() const;
    // A context in the main context's share group, kept under `identifier` (replacing one kept
    // there); nil without an identifier or a main context.
    std::shared_ptr<EAGLContext> createSharedContextWithId(const std::optional<std::string>& identifier);
    std::shared_ptr<EAGLContext> sharedContextForId(const std::optional<std::string>& identifier) const;
    void removeSharedContext(const std::string& identifier);
    // The shared contexts of the camera and of the texture copy, made on first request; a request
    // while there is no main context (before the rendering's start, after its stop) makes that
    // first, and the rendering's next start keeps it.
    std::shared_ptr<EAGLContext> camContext();
    std::shared_ptr<EAGLContext> toTextureContext();
    // Drops the shared contexts and the main context.
    void destroyContext();

    int32_t framebufferWidth() const;
    int32_t framebufferHeight() const;
    EAGLRenderingAPI renderingAPI() const { return _renderingAPI; }
    std::shared_ptr<CAEAGLLayer> eaglLayer() const;

private:
    std::shared_ptr<EAGLContext> sharedContext(const std::string& identifier);
    // Makes the main context current; false without one.
    bool makeContextCurrent();

    uint32_t _discardAttachment = 0;
    uint32_t _framebuffer = 0;
    uint32_t _colorRenderbuffer = 0;
    uint32_t _depthRenderbuffer = 0;
    bool _isUsable = false;
    int32_t _framebufferWidth = 0;
    int32_t _framebufferHeight = 0;
    std::map<std::string, std::shared_ptr<EAGLContext>> _sharedContexts;
    const EAGLRenderingAPI _renderingAPI;
    std::shared_ptr<EAGLContext> _context;
    std::shared_ptr<CAEAGLLayer> _eaglLayer;
    std::function<void(std::shared_ptr<UIImage>)> _imageCaptureCompletionHandler;
    // The frame of a capture was presented in end(): the present that follows shows nothing new.
    bool _framePresented = false;
};
