#pragma once

#include "common/camera/CameraFramePlaneLayout.h"

#include <cstdint>
#include <vector>

namespace ovrix::universal_sdk {

// The rows one texture of a renderable camera frame is filled from: the samples of a plane where
// the shared plane layout finds them, handed to an upload that reads rows of packed samples. When
// the plane's samples already lie so (and its rows are packed too, for an upload that cannot skip
// row padding), the plane's own bytes are used; otherwise they are gathered into a buffer the
// object keeps, which grows to the largest image and stays, so refilling a frame of one size
// allocates nothing.
class CameraFrameTextureRows {
public:
    struct Rows {
        const unsigned char* data;
        // Bytes between the starts of two rows.
        std::uint64_t rowStride;
    };

    // The `shape.rows` rows of `shape.samples` samples of `layout`, which must hold them all;
    // `uploadSkipsPadding` when the upload takes rows any stride apart (Metal's bytes per row),
    // not only packed ones.
    Rows rowsOf(const common_code::CameraFramePlaneLayout& layout,
                const common_code::CameraFramePlaneLayout::Shape& shape, bool uploadSkipsPadding);

private:
    std::vector<unsigned char> _gathered;
};

}  // namespace ovrix::universal_sdk
