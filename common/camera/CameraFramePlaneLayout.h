#pragma once

#include "common/camera/CameraFramePlane.h"
#include "common/camera/ColorSpace.h"

#include <cstddef>
#include <cstdint>
#include <optional>

namespace ovrix::common_code {

// Where the samples of one camera-frame plane lie in its bytes. Every reader of camera planes
// (JPEG conversion, the engine's colour extraction, the textures the camera image is drawn from)
// walks them by these rules, so one frame always reads the same:
// - a pixel stride of 0 or less is the packed layout of the plane's kind: samples one after
//   another, except the Cb and Cr planes of three-plane YUV frames, which hold one sample every
//   second byte;
// - a positive pixel stride below the sample's size counts as the sample's size;
// - a row stride of 0, or one too small for a row, means rows of samples one after another at
//   the pixel stride.
// Strides and sizes are worked out in 64 bits; the products that span the whole plane are checked
// for overflow, so no stated stride or size can wrap into a plane that seems to hold its samples.
class CameraFramePlaneLayout {
public:
    // What a plane must hold: rows x samples of sampleBytes each.
    struct Shape {
        std::uint64_t samples = 0;
        std::uint64_t rows = 0;
        std::uint64_t sampleBytes = 1;
        std::uint64_t packedSampleStride = 1;
    };

    // The shape of plane `planeIndex` of a width x height frame: luma, grey and RGB(A) planes
    // hold a sample per pixel; the chroma plane of NV21 frames holds a Cb/Cr pair per 2 x 2
    // block; the chroma planes of three-plane frames one sample per 2 x 2 block. A plane the
    // colour space does not have gets an empty shape.
    static Shape shapeOf(ovrix::sdk::ColorSpace colorSpace, std::size_t planeIndex, std::uint64_t width,
                         std::uint64_t height);

    CameraFramePlaneLayout(const ovrix::sdk::CameraFramePlane& plane, const Shape& shape);

    // Whether the plane has data and every sample of every row lies within its bytes.
    bool holdsAllSamples() const;
    // The bytes from the plane's first byte through its last sample, as the strides place them
    // (0 for an empty shape); none when that count does not fit in 64 bits.
    std::optional<std::uint64_t> bytesSpanned() const;
    // How many leading samples of row y lie within the plane's bytes (at most the shape's).
    std::uint64_t samplesHeldInRow(std::uint64_t y) const;

    const std::uint8_t* row(std::uint64_t y) const { return _data + y * _rowStride; }
    std::uint64_t sampleStride() const { return _sampleStride; }
    std::uint64_t rowStride() const { return _rowStride; }

private:
    const std::uint8_t* _data;
    std::uint64_t _dataSize;
    Shape _shape;
    std::uint64_t _sampleStride;
    std::uint64_t _rowStride;
};

}  // namespace ovrix::common_code
