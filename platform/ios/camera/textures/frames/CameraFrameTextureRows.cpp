/*
 * Hands an upload the rows of one plane as packed samples. When the samples are already adjacent
 * and the row padding is acceptable to the upload, the plane's own bytes are used. Otherwise the
 * samples are copied, row by row, into a buffer the object keeps and reuses.
 */
#include "platform/ios/camera/textures/frames/CameraFrameTextureRows.h"

#include <cstring>

namespace ovrix::universal_sdk {

CameraFrameTextureRows::Rows CameraFrameTextureRows::rowsOf(const common_code::CameraFramePlaneLayout& layout,
                                                            const common_code::CameraFramePlaneLayout::Shape& shape,
                                                            bool uploadSkipsPadding) {
    const std::uint64_t packedRow = shape.samples * shape.sampleBytes;
    // Rows with padding can be passed in place only to an upload that takes a row stride.
    if (layout.sampleStride() == shape.sampleBytes && (uploadSkipsPadding || layout.rowStride() == packedRow)) {
        return {layout.row(0), layout.rowStride()};
    }
    // The buffer only grows, so frames of one size stop allocating after the first.
    if (_gathered.size() < packedRow * shape.rows) {
        _gathered.resize(packedRow * shape.rows);
    }
    for (std::uint64_t y = 0; y < shape.rows; ++y) {
        const unsigned char* source = layout.row(y);
        unsigned char* target = _gathered.data() + y * packedRow;
        // Adjacent samples are copied a row at a time; spaced-out samples are copied one by one.
        if (layout.sampleStride() == shape.sampleBytes) {
            std::memcpy(target, source, packedRow);
            continue;
        }
        for (std::uint64_t x = 0; x < shape.samples; ++x) {
            std::memcpy(target + x * shape.sampleBytes, source + x * layout.sampleStride(), shape.sampleBytes);
        }
    }
    // Gathered rows are packed, so the stride is the packed row length.
    return {_gathered.data(), packedRow};
}

}  // namespace ovrix::universal_sdk
