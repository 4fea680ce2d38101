#pragma once

#include "common/camera/CameraFramePlane.h"
#include "common/camera/RenderableCameraFrame.h"
#include "common/core/Size.h"
#include "platform/ios/camera/textures/frames/OpenGLESFrameShaderSourceObject.h"

#include <cstdint>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {

// A camera image held as OpenGL ES textures, one per image plane, drawn by the camera-frame
// renderer through the program its shader source object describes. Every operation needs an
// OpenGL ES context current on the calling thread (the rendering thread of the update tick);
// textures are made in that context and its share group.
class OpenGLESRenderableCameraFrame : public common_code::RenderableCameraFrame {
public:
    OpenGLESRenderableCameraFrame() = default;
    explicit OpenGLESRenderableCameraFrame(ovrix::sdk::Size<int> frameSize)
        : common_code::RenderableCameraFrame(frameSize) {}

    const OpenGLESFrameShaderSourceObject* getFrameShaderSourceObject() const override = 0;
    // Nothing: an OpenGL ES frame binds for a program.
    void bind() override {}
    // Binds the frame's textures to their units and sets the program's per-frame uniforms; the
    // program is the one in use.
    virtual void bind(unsigned program) = 0;

    // The current context's largest texture side (GL_MAX_TEXTURE_SIZE); 0 without a context.
    static int largestTextureSide();

protected:
    // A new texture, bound on unit 0 (which is left active), filtered linearly and clamped to its
    // edges; no storage yet.
    static unsigned createTexture();
    // The same with storage of width x height (level 0, bytes), without data; without storage
    // when a side is not positive or beyond the largest texture (such a frame is never updated).
    static unsigned createTexture(unsigned internalFormat, int width, int height, unsigned format);
    // Replaces the whole of `texture` (width x height, bytes of `format`) from rows packed one
    // after another; binds the texture on the active unit.
    static void replaceTexture(unsigned texture, int width, int height, unsigned format, const void* data);
    // Gives `texture` new storage of width x height filled from `data`, packed as above.
    static void specifyTexture(unsigned texture, unsigned internalFormat, int width, int height, unsigned format,
                               const void* data);
    // Binds `texture` to texture unit `unit`, leaving that unit active.
    static void bindTexture(unsigned unit, unsigned texture);
    static void deleteTexture(unsigned texture);
    // Around the uploads of one update: forgetErrors() takes the errors earlier calls left (so
    // that they are not taken for the upload's), uploadsFailed() whether OpenGL ES reported one
    // since, taking it too. A frame whose upload failed is left not updated.
    static void forgetErrors();
    static bool uploadsFailed();

    // Bytes of `rows` rows of `rowBytes` each, 0 for a dimension that is not positive.
    static std::uint64_t bytesOf(std::int64_t rowBytes, std::int64_t rows);
    // Whether the plane has data and at least `bytes` of it.
    static bool holds(const ovrix::sdk::CameraFramePlane& plane, std::uint64_t bytes);
    // The message of a frame given too few planes or too short a one: "<frame>: plane <index>
    // needs <bytes> bytes, ..." saying what it was given instead.
    static std::string planeMissingText(const char* frame, const std::vector<ovrix::sdk::CameraFramePlane>& planes,
                                        std::size_t index, std::uint64_t bytes);

    int width() const { return getFrameSize().width; }
    int height() const { return getFrameSize().height; }
};

}  // namespace ovrix::universal_sdk
