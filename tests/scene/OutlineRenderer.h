#pragma once

// How an app draws a picture target's outline over the camera image: a closed line of the four
// corners of the target in its model plane, green, through the model-view-projection matrix the
// app makes of the target's projection and model-view, in whatever OpenGL ES context is current
// (2 or 3). The GL objects are made on the first draw in a context and made anew when the
// current context changes (a restarted render loop brings a new one); drawing allocates nothing
// once they exist.

#include <array>
#include <memory>

class EAGLContext;

namespace ovrix::test {

class OutlineRenderer {
public:
    // The target's model-plane corners, (x, y, z) each, in drawing order.
    explicit OutlineRenderer(const std::array<float, 12>& corners);
    OutlineRenderer(const OutlineRenderer&) = delete;
    OutlineRenderer& operator=(const OutlineRenderer&) = delete;

    // Draws the outline through the column-major `modelViewProjection`; false (nothing drawn)
    // without a current context or when the program cannot be made.
    bool draw(const std::array<float, 16>& modelViewProjection);

private:
    bool prepare();

    std::array<float, 12> _corners;
    // The context the objects below belong to; they are let go with it.
    std::weak_ptr<EAGLContext> _context;
    unsigned int _program = 0;
    unsigned int _buffer = 0;
    int _matrixLocation = -1;
    bool _failed = false;
};

// The four corners of a picture target of `aspect` (width over height) in the public API's model
// coordinates: centred on the origin in the x-y plane, its longer side one unit, its top edge
// towards +y; top left, top right, bottom right, bottom left.
std::array<float, 12> pictureTargetCorners(double aspect);

// `projection` times `modelView`, both column-major.
std::array<float, 16> multiplyMatrices(const float* projection, const float* modelView);

}  // namespace ovrix::test
