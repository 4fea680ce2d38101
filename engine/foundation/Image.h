#pragma once

#include "engine/foundation/Layer.h"

#include <string>
#include <vector>

namespace keldra {

// A layer used as an image; its serialized form is the layer's.
template <typename T>
class Image : public Layer<T> {
public:
    using Layer<T>::Layer;
    Image() = default;
};

// The engine's 8-bit image: a layer with the operations that bring pictures into and out of
// the engine, between colour spaces and between sizes. Copies share pixels as layers do.
//
// Every operation is class-wide and takes its input and output images as arguments. The output
// is resized by the operation (Layer::resize: its block is kept where it fits). An output that
// shares its pixels with the input is safe: the result is made aside and then handed to the
// output, so the input's other copies keep their pixels.
//
// Rows are kept top-down and pixels red first. JPEG and PNG are decoded; JPEG is encoded.
// Unreadable, unsupported or empty input yields an empty image (0 x 0, grey); nothing is
// reported. The codec library must be initialised (FreeImageLifetime) while these run.
//
// Decoding reads the picture's header first and refuses, like unreadable input, a picture
// larger than the decode budget below, before any pixel memory is asked for: a few hundred
// bytes of header must not be able to claim gigabytes.
//
// The type sits with the other pixel containers, below the compute engine, because pyramid
// levels hold it and the kernels fill those levels. The operations run kernels and codecs, so
// they are defined above the compute engine, in engine/imaging/Image.cpp.
//
// Serialized form: one blob "JPG", the image encoded by toStream (empty for an empty image).
// Images read back from it are one-channel grey. A blob beyond the decode budget fails the
// read (fromCompositeData throws std::length_error).
template <>
class Image<unsigned char> : public Layer<unsigned char> {
public:
    using Layer<unsigned char>::Layer;
    Image() = default;

    // The decode budget: the largest side and the most pixels a decoded picture may have. It
    // covers every camera frame, target image and keyframe the SDK handles.
    static constexpr long long kMaxDecodedSide = 32768;
    static constexpr long long kMaxDecodedPixels = 64LL * 1024 * 1024;
    static constexpr bool withinDecodeBudget(long long width, long long height) {
        return width <= kMaxDecodedSide && height <= kMaxDecodedSide && width * height <= kMaxDecodedPixels;
    }

    // Decodes a JPEG or PNG file; the format comes from the content, else from the file name.
    static void loadFromFile(const std::string& path, Image& image);
    // Decodes JPEG or PNG data. Data of no recognised format is taken as raw RGB pixels of
    // width x height, rows bottom-up and packed; it must hold width x height x 3 bytes or the
    // image becomes empty.
    static void loadFromMemory(const unsigned char* data, unsigned int byteCount, unsigned long width,
                               unsigned long height, Image& image);
    // Decodes JPEG or PNG bytes; `grey` asks the JPEG decoder for one grey channel.
    static void fromStream(const std::vector<unsigned char>& bytes, Image& image, bool grey);
    // Encodes the image as JPEG with the codec library's defaults; `bytes` becomes empty when
    // the image has no pixels or cannot be encoded. Four-channel images lose their alpha.
    static void toStream(std::vector<unsigned char>& bytes, const Image& image);

    // Resizes to newWidth x newHeight. Exact halving, thirding, quartering and two-thirds
    // reductions of packed one-channel images run on the engine's kernels; everything else is
    // resampled bilinearly when shrinking the width and bicubically otherwise.
    static void scaleImage(const BaseLayer<unsigned char>& source, Image& output, int newWidth, int newHeight);
    // One grey channel: (4899 R + 9617 G + 1868 B) >> 14 for RGB and RGBA (alpha ignored); a
    // one-channel source is copied.
    static void convertToGreyscale(const BaseLayer<unsigned char>& source, Image& output);
    // The alpha channel of a four-channel source as a grey image. Any other source empties the
    // output; a fully opaque source leaves it as it was.
    static void extractTransparency(const BaseLayer<unsigned char>& source, Image& output);
    // A mask of the source's size: 0 on the white (exactly 255) background connected to the
    // border, 255 everywhere else.
    static void extractTransparencyWhite(const Image& source, Image& output);

    // Cheap smoothing of a one-channel image with an odd kernel size k of at least 3: each
    // pixel at least (k - 1) / 2 from the border becomes the mean of its k x k window without
    // the corners, the inner (k - 2) x (k - 2) block counted twice; the border is copied. A
    // source below 3 x 3, or k below 3, gives an all-zero output of the source's size.
    static void blur(const BaseLayer<unsigned char>& source, Image& output, int kernelSize);
    // The colour-invariant image of a one-channel source: pixels that stand out above all
    // eight neighbours by a threshold that grows with the image's Laplacian variance, marked
    // and smoothed. Sources above 640 x 480 are worked on reduced (by 2, 3 or 4), so the output
    // can be smaller than the source.
    static void removeColor(const Image& source, Image& output);

    // The region of width x height pixels at (x, y), each pixel repeated into a zoom x zoom
    // block: a new image of (width * zoom) x (height * zoom) in this image's colour space.
    // Pixels of the region outside this image read as 0; a zoom below 1 gives an empty image.
    Image subImage(int x, int y, int width, int height, int zoom) const;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;
};

}  // namespace keldra
