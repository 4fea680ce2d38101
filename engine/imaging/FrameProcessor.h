#pragma once

#include "engine/foundation/Image.h"
#include "engine/foundation/PlanarGeometry.h"
#include "engine/foundation/WrappedLayer.h"

#include <vector>

namespace ovrix::sdk {
class ManagedCameraFrame;
}

namespace keldra {

// Between SDK camera frames and engine images: the RGB image of a frame for colour
// recognition, and the filled polygons and squares the recognizer and the image tracker build
// their masks from. No state.
class FrameProcessor {
public:
    // The frame's requested (deep-copied) planes as a w x h RGB image, by pixel layout: NV21 and
    // three-plane YUV 4:2:0 are converted, grey is repeated into the three channels, RGB is
    // copied. Each plane's row and pixel stride are honoured; a stride of 0 means the plane's
    // rows (and samples) are packed as the conversion expects: luma and grey rows w bytes, RGB
    // rows 3w bytes, NV21 chroma rows w bytes of Cb/Cr pairs, three-plane chroma rows w bytes
    // with one sample every 2 bytes. Grey and RGB planes shorter than the frame fill what they
    // hold, the rest stays black. Other layouts (YV12, RGBA, ...), YUV frames whose planes are
    // missing or shorter than the frame size needs, and frames without a positive size give
    // an empty image (0 x 0, grey).
    static Image<unsigned char> extractColorImageFromSDKFrame(ovrix::sdk::ManagedCameraFrame& frame);

    // The frame's pixels as the engine reads them, from the first of its requested (deep-copied)
    // planes: three channels for RGB, four for RGBA, one for every other layout (grey, or the
    // luma plane of the YUV layouts); rows at the plane's row stride, 0 meaning packed. `view` is
    // set over the plane, or, when its rows do not start on a whole pixel, `packed` receives the
    // rows packed; the one to read is returned. Null when the frame has no positive size or no
    // first plane, or the plane does not hold its rows (a stride below a row of pixels, fewer
    // bytes than the rows need).
    static BaseLayer<unsigned char>* firstPlane(ovrix::sdk::ManagedCameraFrame& frame,
                                                WrappedLayer<unsigned char>& view, Image<unsigned char>& packed);

    // Scan-converts a convex polygon given in boundary order (pixel coordinates, truncated toward
    // zero) into the layer: on each row from the top vertex's down to the bottom vertex's, the
    // span from the decreasing-index boundary chain's x up to, not including, the
    // increasing-index chain's x is set to `value`. Fewer than two vertices, vertices all on one
    // height, or any coordinate that is not finite or beyond +-2^29 draw nothing; pixels
    // outside the layer are clipped. Made for unsigned char.
    template <typename T>
    static void drawFilledConvexPolygon(Layer<T>& layer, const std::vector<PlanarPoint>& vertices, T value);

    // Sets the square of side `size` whose top-left corner is (x - size / 2, y - size / 2),
    // moved inside at the top and left and cut short so that it never reaches the layer's last
    // row or last column. Made for one-channel masks: each row gets one byte per pixel of the
    // side, from the first byte of its first pixel.
    static void drawPoint(Layer<unsigned char>& layer, int x, int y, unsigned char value, int size);
};

}  // namespace keldra
