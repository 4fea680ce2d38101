/*
 * Runs the OpenGL ES side of the camera copy. It compiles a textured-quad program and uploads a
 * fixed quad, then for each camera image draws the luma texture and then the chroma texture into
 * the storage's drawable frame. The storage is created in the constructor with separate per-frame
 * framebuffers turned off, and with one-component textures only when the delegate's extension
 * manager reports that extension. Set-up must come before copies. Take-down deletes the frames,
 * buffers, vertex array and program, and setupOpenGLESResources rebuilds them at the last size.
 */
#include "platform/ios/camera/textures/OXCameraFrameRendererOpenGLES.h"

#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/foundation/message.h"

#include <map>
#include <string>

using ovrix::compat::gles;

namespace {

constexpr NSUInteger kNumberOfStorageFrames = 5;

}  // namespace

std::shared_ptr<OXCameraFrameRendererOpenGLES> OXCameraFrameRendererOpenGLES::initWithDelegate(
    const std::shared_ptr<OXCameraFrameRendererOpenGLESDelegate>& delegate) {
    std::shared_ptr<OXCameraFrameRendererOpenGLES> renderer(new OXCameraFrameRendererOpenGLES(delegate));
    // The delegate is set after construction because it needs the renderer's shared pointer.
    renderer->_cameraFrameStorage->setDelegate(renderer);
    return renderer;
}

OXCameraFrameRendererOpenGLES::OXCameraFrameRendererOpenGLES(
    const std::shared_ptr<OXCameraFrameRendererOpenGLESDelegate>& delegate)
    : _delegate(delegate) {
    // With no delegate or no extension manager, the storage uses full RGB textures.
    const std::shared_ptr<OXOpenGLESExtensionManager> extensions =
        delegate ? delegate->openGLESExtensionManagerForCameraFrameRenderer(this) : nullptr;
    const bool oneComponent =
        extensions && extensions->isOpenGLESExtensionAvailable(kOXOpenGLESExtension_OneComponentTextureFormat);
    _cameraFrameStorage = std::make_shared<OXCameraFrameStorageOpenGLES>(std::map<std::string, bool>{
        {kOXCameraFrameStoragePropertyUseSeperateFramebufferForEachCameraFrame, false},
        {kOXCameraFrameStoragePropertyUseOneComponentTextures, oneComponent}});
}

OXCameraFrameRendererOpenGLES::~OXCameraFrameRendererOpenGLES() = default;

bool OXCameraFrameRendererOpenGLES::setupRenderingForSize(CGSize size) {
    // Cleared first, so a failed compile leaves the renderer reported as not set up.
    _isCameraFrameRenderingSetup = false;
    _rendererSize = size;
    // The camera context is asked for again at every set-up; it is kept weakly and locked only
    // when handed to the storage.
    _eaglCameraContext = ovrix::compat::message(_delegate, [this](OXCameraFrameRendererOpenGLESDelegate& d) {
        return d.eaglContextForCameraFrameRenderer(this);
    });
    if (!compileShaderAndLinkProgram()) {
        return false;
    }
    // The vertex array is bound while the buffers are created, so the attribute pointers and the
    // element buffer binding are recorded in it; it is unbound before the storage makes its
    // frames.
    createVertexArrayObject();
    gles().glBindVertexArray(_vertexArrayObject);
    createVertexBufferObjects();
    gles().glBindVertexArray(0);
    _cameraFrameStorage->createCameraFrames(kNumberOfStorageFrames, size, _eaglCameraContext.lock());
    // Lookups of the former ring say nothing about the new one: its first copy must land in frame 0.
    _storageDelivered = false;
    // Left bound after set-up, because copies draw the quad without binding it again.
    gles().glBindVertexArray(_vertexArrayObject);
    _isCameraFrameRenderingSetup = true;
    return true;
}

bool OXCameraFrameRendererOpenGLES::compileShaderAndLinkProgram() {
    // The old shaders and program are deleted first, so a repeated set-up does not pile them up.
    deleteProgramAndShader();
    _vertexShader = compileShader(kVertexShader, GL_VERTEX_SHADER);
    _fragmentShader = compileShader(kFragmentShader, GL_FRAGMENT_SHADER);
    _program = gles().glCreateProgram();
    gles().glAttachShader(_program, _vertexShader);
    gles().glAttachShader(_program, _fragmentShader);
    gles().glLinkProgram(_program);
    GLint linked = GL_FALSE;
    gles().glGetProgramiv(_program, GL_LINK_STATUS, &linked);
    // On link failure the program and shaders stay allocated until the next compile or take-down
    // deletes them.
    if (linked != GL_TRUE) {
        char log[256] = {};
        gles().glGetProgramInfoLog(_program, sizeof log, nullptr, log);
        return false;
    }
    gles().glUseProgram(_program);
    // These names must match the shader source; in GL a name that is not found yields -1.
    _positionSlot = gles().glGetAttribLocation(_program, "Position");
    _texCoordSlot = gles().glGetAttribLocation(_program, "TexCoordIn");
    _textureUniform = gles().glGetUniformLocation(_program, "Texture");
    return true;
}

unsigned OXCameraFrameRendererOpenGLES::compileShader(const char* source, unsigned type) {
    const GLuint shader = gles().glCreateShader(type);
    gles().glShaderSource(shader, 1, &source, nullptr);
    gles().glCompileShader(shader);
    GLint compiled = GL_FALSE;
    gles().glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    if (compiled != GL_TRUE) {
        // The link that follows fails and reports it; the log is read for a debugger's eyes.
        char log[256] = {};
        gles().glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    }
    // The shader name is returned even when compilation failed.
    return shader;
}

void OXCameraFrameRendererOpenGLES::createVertexArrayObject() {
    GLuint vertexArray = 0;
    gles().glGenVertexArrays(1, &vertexArray);
    _vertexArrayObject = vertexArray;
}

void OXCameraFrameRendererOpenGLES::deleteVertexArrayObject() {
    // A zero name means there is no vertex array, so a repeated deletion does nothing.
    if (_vertexArrayObject != 0) {
        GLuint vertexArray = _vertexArrayObject;
        gles().glDeleteVertexArrays(1, &vertexArray);
        _vertexArrayObject = 0;
    }
}

void OXCameraFrameRendererOpenGLES::createVertexBufferObjects() {
    GLuint buffers[2] = {0, 0};
    gles().glGenBuffers(2, buffers);
    _vertexBuffer = buffers[0];
    _indexBuffer = buffers[1];
    gles().glBindBuffer(GL_ARRAY_BUFFER, _vertexBuffer);
    gles().glBufferData(GL_ARRAY_BUFFER, sizeof VerticesCam, VerticesCam, GL_STATIC_DRAW);
    // Positions start at offset 0 and texture coordinates after three floats (12 bytes with 4-byte
    // floats), both with a stride of one vertex.
    gles().glVertexAttribPointer(static_cast<GLuint>(_positionSlot), 3, GL_FLOAT, GL_FALSE, sizeof(OXCameraCopyVertex),
                                 nullptr);
    gles().glEnableVertexAttribArray(static_cast<GLuint>(_positionSlot));
    gles().glVertexAttribPointer(static_cast<GLuint>(_texCoordSlot), 2, GL_FLOAT, GL_FALSE, sizeof(OXCameraCopyVertex),
                                 reinterpret_cast<const void*>(sizeof(float) * 3));
    gles().glEnableVertexAttribArray(static_cast<GLuint>(_texCoordSlot));
    // The element buffer binding is recorded in the bound vertex array.
    gles().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    gles().glBufferData(GL_ELEMENT_ARRAY_BUFFER, sizeof IndicesCam, IndicesCam, GL_STATIC_DRAW);
}

void OXCameraFrameRendererOpenGLES::deleteVertexBufferObjects() {
    // Each name is zeroed after deletion, so a repeated take-down deletes nothing twice.
    for (unsigned* buffer : {&_vertexBuffer, &_indexBuffer}) {
        if (*buffer != 0) {
            GLuint name = *buffer;
            gles().glDeleteBuffers(1, &name);
            *buffer = 0;
        }
    }
}

void OXCameraFrameRendererOpenGLES::deleteProgramAndShader() {
    for (unsigned* shader : {&_vertexShader, &_fragmentShader}) {
        if (*shader != 0) {
            gles().glDeleteShader(*shader);
            *shader = 0;
        }
    }
    if (_program != 0) {
        gles().glDeleteProgram(_program);
        _program = 0;
    }
}

void OXCameraFrameRendererOpenGLES::startCameraFrameRendering() {
    // Clears the bound framebuffer to opaque black and sets the viewport to the renderer size,
    // truncated to whole pixels.
    gles().glClearColor(0, 0, 0, 1);
    gles().glClear(GL_COLOR_BUFFER_BIT);
    gles().glViewport(0, 0, static_cast<GLsizei>(_rendererSize.width), static_cast<GLsizei>(_rendererSize.height));
}

void OXCameraFrameRendererOpenGLES::takeDownRendering() {
    // Cleared first, so copies that arrive after take-down draw nothing.
    _isCameraFrameRenderingSetup = false;
    _cameraFrameStorage->removeAllCameraFrames();
    deleteVertexBufferObjects();
    deleteVertexArrayObject();
    deleteProgramAndShader();
}

void OXCameraFrameRendererOpenGLES::drawPlane(unsigned cameraTexture) {
    gles().glActiveTexture(GL_TEXTURE0);
    gles().glBindTexture(GL_TEXTURE_2D, cameraTexture);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gles().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gles().glUniform1i(_textureUniform, 0);
    // Six unsigned-short indices, the quad as two triangles, read from the element buffer bound by
    // the caller.
    gles().glDrawElements(GL_TRIANGLES, 6, GL_UNSIGNED_SHORT, nullptr);
}

void OXCameraFrameRendererOpenGLES::renderCameraFrameForLumaTexture(unsigned lumaTexture, unsigned chromaTexture,
                                                                    std::int64_t frameId) {
    // Without set-up there is no program and no quad, so nothing is drawn and no frame id is
    // registered.
    if (!_isCameraFrameRenderingSetup) {
        return;
    }
    gles().glUseProgram(_program);
    // Type 0 comes before the luma draw and type 1 before the chroma draw, matching the frame's
    // luma and chroma texture indices.
    _cameraFrameStorage->bindDrawableCameraFrameWithTextureType(0, true);
    // The glDrawElements call in drawPlane reads its indices from this buffer at offset 0.
    gles().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, _indexBuffer);
    drawPlane(lumaTexture);
    _cameraFrameStorage->bindDrawableCameraFrameWithTextureType(1, true);
    drawPlane(chromaTexture);
    // The flush submits both draws before the frame id is registered for the rendering side.
    gles().glFlush();

    // The delivery flag is read and cleared in one step; the last argument is true only while
    // _hasCameraFrame was still false.
    const bool lookedUp = _storageDelivered.exchange(false);
    _cameraFrameStorage->completeCopyForFrameId(frameId, lookedUp, !_hasCameraFrame.exchange(true));
}

void OXCameraFrameRendererOpenGLES::cameraFrameStorageDidDeliverPresentableCameraFrame(OXCameraFrameStorage*) {
    _storageDelivered = true;
}

void OXCameraFrameRendererOpenGLES::releaseOpenGLESResources() {
    // Together with setupOpenGLESResources, this lets every GL object be dropped and rebuilt at
    // the same renderer size.
    _cameraFrameStorage->removeAllCameraFrames();
    stopCameraFrameRendering();
    takeDownRendering();
}

void OXCameraFrameRendererOpenGLES::setupOpenGLESResources() {
    // Reuses the size stored by the last set-up; startCameraFrameRendering then clears and sets
    // the viewport whether or not set-up succeeded.
    setupRenderingForSize(_rendererSize);
    startCameraFrameRendering();
}
