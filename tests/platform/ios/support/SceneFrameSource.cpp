/*
 * Produces moving camera frames for the capture tests and the luma hashes they should have. The
 * constructor loads two grey photographs, falling back to generated pictures, sizes a pinhole
 * camera to the frame and builds a renderer that places the target in front of the backdrop. Each
 * index maps to a fixed pose, so render and expectedLumaHash draw the same image for the same
 * index. A mutex serialises the shared renderer between capture threads and the test thread.
 */
#include "tests/platform/ios/support/SceneFrameSource.h"

#include "tests/platform/ios/support/CaptureEventLog.h"
#include "tests/scene/CameraPaths.h"
#include "tests/scene/SyntheticPictures.h"

#include <cmath>
#include <cstring>
#include <string>

namespace ovrix::test {

namespace {

constexpr char kSamples[] = "/usr/share/doc/opencv-doc/examples/data/";

GreyImage photographOr(const char* name, GreyImage (*fallback)()) {
    GreyImage photograph = loadGreyImage(std::string(kSamples) + name);
    // A file that fails to load comes back empty, and the generated picture is used instead.
    return photograph.empty() ? fallback() : photograph;
}

PinholeCamera cameraOf(int width, int height) {
    PinholeCamera camera;
    camera.width = width;
    camera.height = height;
    // Focal length is 0.9 × width: a 1280x720 frame gets fx = fy = 1152 and a principal point of
    // (640, 360).
    camera.fx = camera.fy = 0.9 * width;
    camera.cx = 0.5 * width;
    camera.cy = 0.5 * height;
    return camera;
}

}  // namespace

SceneFrameSource::SceneFrameSource(int width, int height)
    : _target(photographOr("box.png", syntheticTarget)),
      _backdrop(photographOr("box_in_scene.png", syntheticBackdrop)),
      _camera(cameraOf(width, height)),
      _renderer(_camera, _backdrop, {pictureSurface(_target)}),
      _scratch(static_cast<std::size_t>(width) * static_cast<std::size_t>(height)) {}

Pose SceneFrameSource::poseOf(std::size_t index) const {
    const double t = static_cast<double>(index);
    // Depends only on the index; frame 0 gives (cx, cy + 25), 1.6, 0.2, 0 and 0.
    return pictureShot(_camera, _camera.cx + 40.0 * std::sin(0.7 * t), _camera.cy + 25.0 * std::cos(0.5 * t),
                       1.6 + 0.05 * std::sin(0.3 * t), 0.2, 0.4 * t, 0.05 * t);
}

void SceneFrameSource::render(std::size_t index, const CVPixelBufferRef& pixelBuffer) {
    auto* luma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixelBuffer, 0));
    auto* chroma = static_cast<uint8_t*>(CVPixelBufferGetBaseAddressOfPlane(pixelBuffer, 1));
    {
        std::lock_guard<std::mutex> lock(_mutex);
        // The luma plane is written at its own row stride, which may be wider than the image
        // because of padding.
        _renderer.render(poseOf(index), FrameLook{}, static_cast<std::uint32_t>(index), luma,
                         static_cast<int>(CVPixelBufferGetBytesPerRowOfPlane(pixelBuffer, 0)));
    }
    // 128 is neutral chroma; the whole plane is filled, row padding included.
    std::memset(chroma, 128,
                CVPixelBufferGetBytesPerRowOfPlane(pixelBuffer, 1) * CVPixelBufferGetHeightOfPlane(pixelBuffer, 1));
}

uint64_t SceneFrameSource::expectedLumaHash(std::size_t index) {
    std::lock_guard<std::mutex> lock(_mutex);
    // Renders into the tightly packed scratch buffer (stride = width), so hashing width bytes of
    // each row gives the same value as hashing the padded buffer.
    _renderer.render(poseOf(index), FrameLook{}, static_cast<std::uint32_t>(index), _scratch.data(), _camera.width);
    const auto width = static_cast<std::size_t>(_camera.width);
    return lumaHash(_scratch.data(), width, static_cast<std::size_t>(_camera.height), width);
}

compat::CaptureRig::FrameSource SceneFrameSource::frameSource() {
    // Captures this by pointer, which is why the source must outlive the rig's use of the
    // callback.
    return [this](std::size_t index, const CVPixelBufferRef& pixelBuffer) { render(index, pixelBuffer); };
}

}  // namespace ovrix::test
