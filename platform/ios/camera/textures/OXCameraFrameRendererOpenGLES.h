#pragma once

#include "platform/compat/coregraphics/CGGeometry.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/camera/capture/OXCameraFrameRenderer.h"
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLESDelegate.h"
#include "platform/ios/camera/textures/OXCameraFrameStorageDelegate.h"
#include "platform/ios/camera/textures/OXCameraFrameStorageOpenGLES.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr char kOXOpenGLESExtension_OneComponentTextureFormat[] = "GL_EXT_texture_rg";

// One vertex of the copy quad: position (x, y, z) and texture coordinate (u, v).
struct OXCameraCopyVertex {
    float position[3];
    float texCoord[2];
};

// The copy quad maps the camera planes onto the storage textures unrotated and unscaled.
inline constexpr OXCameraCopyVertex VerticesCam[4] = {
    {{-1, 1, 0}, {0, 1}}, {{-1, -1, 0}, {0, 0}}, {{1, -1, 0}, {1, 0}}, {{1, 1, 0}, {1, 1}}};
inline constexpr unsigned short IndicesCam[6] = {0, 1, 2, 2, 3, 0};

// The OpenGL ES texture-copy renderer: draws each camera image's luma and chroma textures into
// the storage's drawable frame (through the storage's framebuffer) in the camera context and
// registers the image's frame id. Set-up, copies and take-down run on the camera queue with the
// camera context current; the storage's lookups on the rendering thread tell it (as the storage's
// delegate) to move on to a fresh frame at the next copy.
class OXCameraFrameRendererOpenGLES : public OXCameraFrameRenderer, public OXCameraFrameStorageDelegate {
public:
    static constexpr char kVertexShader[] =
        "attribute vec4 Position; attribute vec2 TexCoordIn; varying vec2 TexCoordOut; void main(void) { "
        "gl_Position = Position; TexCoordOut = TexCoordIn; }";
    static constexpr char kFragmentShader[] =
        "varying lowp vec2 TexCoordOut; uniform sampler2D Texture; void main() { gl_FragColor = "
        "texture2D(Texture, TexCoordOut); }";

    // initWithDelegate: the storage uses one-component textures when the delegate's extension
    // list has them; the renderer becomes the storage's delegate.
    static std::shared_ptr<OXCameraFrameRendererOpenGLES> initWithDelegate(
        const std::shared_ptr<OXCameraFrameRendererOpenGLESDelegate>& delegate);
    ~OXCameraFrameRendererOpenGLES() override;

    // Builds the copy program and quad and five storage frames of `size`; NO when the program
    // does not link.
    bool setupRenderingForSize(CGSize size) override;
    void startCameraFrameRendering() override;
    void stopCameraFrameRendering() override { _hasCameraFrame = false; }
    void takeDownRendering() override;
    bool hasCameraFrame() override { return _hasCameraFrame; }
    bool isCameraFrameRenderingSetup() override { return _isCameraFrameRenderingSetup; }
    std::shared_ptr<OXCameraFrameStorage> cameraFrameStorage() override { return _cameraFrameStorage; }
    const std::shared_ptr<OXCameraFrameStorageOpenGLES>& openGLESCameraFrameStorage() const {
        return _cameraFrameStorage;
    }

    // renderCameraFrameForLumaTexture:andChromaTexture:withFrameId: (texture names of the camera
    // context). Does nothing unless set up.
    void renderCameraFrameForLumaTexture(unsigned lumaTexture, unsigned chromaTexture, std::int64_t frameId);
    void cameraFrameStorageDidDeliverPresentableCameraFrame(OXCameraFrameStorage* storage) override;
    void releaseOpenGLESResources();
    void setupOpenGLESResources();

    std::shared_ptr<EAGLContext> eaglCameraContext() const { return _eaglCameraContext.lock(); }
    CGSize rendererSize() const { return _rendererSize; }

private:
    explicit OXCameraFrameRendererOpenGLES(const std::shared_ptr<OXCameraFrameRendererOpenGLESDelegate>& delegate);

    bool compileShaderAndLinkProgram();
    unsigned compileShader(const char* source, unsigned type);
    void createVertexArrayObject();
    void deleteVertexArrayObject();
    void createVertexBufferObjects();
    void deleteVertexBufferObjects();
    void deleteProgramAndShader();
    void drawPlane(unsigned cameraTexture);

    std::weak_ptr<OXCameraFrameRendererOpenGLESDelegate> _delegate;
    std::weak_ptr<EAGLContext> _eaglCameraContext;
    std::shared_ptr<OXCameraFrameStorageOpenGLES> _cameraFrameStorage;
    CGSize _rendererSize;
    unsigned _program = 0;
    unsigned _vertexShader = 0;
    unsigned _fragmentShader = 0;
    unsigned _vertexArrayObject = 0;
    unsigned _vertexBuffer = 0;
    unsigned _indexBuffer = 0;
    int _positionSlot = -1;
    int _texCoordSlot = -1;
    int _textureUniform = -1;
    std::atomic<bool> _hasCameraFrame{false};
    std::atomic<bool> _isCameraFrameRenderingSetup{false};
    std::atomic<bool> _storageDelivered{false};
};
