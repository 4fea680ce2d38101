#pragma once

// A layer that OpenGL ES draws into: a context gives a renderbuffer the layer's storage
// (EAGLContext::renderbufferStorage, bounds times contents scale in pixels) and presents it here.
// The stand-in keeps the last presented image, 8-bit RGBA with rows top down, and counts the
// presents, for tests and hosts that look at what was shown.

#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/quartzcore/CALayer.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace ovrix::compat {

struct PresentedImage {
    int width = 0;
    int height = 0;
    // width x height x 4 bytes, rows top down.
    std::vector<uint8_t> rgba;
};

}  // namespace ovrix::compat

class CAEAGLLayer : public CALayer {
public:
    NSDictionary drawableProperties() const;
    void setDrawableProperties(NSDictionary properties);

    // The last presented image (empty before the first present) and the number of presents.
    ovrix::compat::PresentedImage presentedImage() const;
    unsigned long presentCount() const;

    // The context's side of a present: `bottomUpRows` holds width x height RGBA pixels as OpenGL ES
    // reads them back, last row first. Reuses the image's storage for an image of the same size.
    void presentPixels(int width, int height, const uint8_t* bottomUpRows);

private:
    mutable std::mutex _drawableMutex;
    NSDictionary _drawableProperties;
    ovrix::compat::PresentedImage _presented;
    unsigned long _presentCount = 0;
};
