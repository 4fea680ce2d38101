#pragma once

// Camera images for the capture tests, rendered with the end-to-end scenes: a photograph (the
// OpenCV samples' box.png when installed, a synthetic target otherwise) held up in front of
// another (box_in_scene.png, or a synthetic backdrop), seen by a camera that moves a little from
// one frame to the next. The image goes into a pixel buffer's luma plane (with its padded rows);
// the chroma plane is neutral.

#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/corevideo/CVPixelBuffer.h"
#include "tests/scene/GreyImage.h"
#include "tests/scene/SceneGeometry.h"
#include "tests/scene/SceneRenderer.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace ovrix::test {

class SceneFrameSource {
public:
    SceneFrameSource(int width, int height);

    // Frame `index` into `pixelBuffer`, whose planes must be reachable. Any thread.
    void render(std::size_t index, const CVPixelBufferRef& pixelBuffer);
    // The hash (lumaHash) of frame `index`'s luma, rendered on its own.
    uint64_t expectedLumaHash(std::size_t index);
    // render() as the rig's frame source; this object must outlive the rig's use of it.
    compat::CaptureRig::FrameSource frameSource();

private:
    Pose poseOf(std::size_t index) const;

    GreyImage _target;
    GreyImage _backdrop;
    PinholeCamera _camera;
    // The renderer draws one frame at a time.
    std::mutex _mutex;
    SceneRenderer _renderer;
    std::vector<uint8_t> _scratch;
};

}  // namespace ovrix::test
