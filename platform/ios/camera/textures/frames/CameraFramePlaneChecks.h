#pragma once

#include "common/camera/CameraFramePlane.h"
#include "common/camera/CameraFramePlaneLayout.h"
#include "common/camera/ColorSpace.h"
#include "common/core/Size.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {

// What the renderable frames of every graphics API check before an upload reads a plane, and what
// the managed-frame converters check before they make a frame's textures. Samples lie where the
// shared plane layout (common_code::CameraFramePlaneLayout) finds them, so that a frame draws the
// colours tracking and the JPEG conversion read.
struct CameraFramePlaneChecks {
    // Where the samples of a two-plane YUV 4:2:0 frame lie: luma, and chroma pairs of 2 x 2
    // blocks (the last column and row of an odd size included).
    struct TwoPlaneLayouts {
        common_code::CameraFramePlaneLayout luma;
        common_code::CameraFramePlaneLayout::Shape lumaShape;
        common_code::CameraFramePlaneLayout chroma;
        common_code::CameraFramePlaneLayout::Shape chromaShape;
    };

    // Bytes of `rows` rows of `rowBytes` each, 0 for a dimension that is not positive.
    static std::uint64_t bytesOf(std::int64_t rowBytes, std::int64_t rows);
    // Whether the plane has data and at least `bytes` of it.
    static bool holds(const ovrix::sdk::CameraFramePlane& plane, std::uint64_t bytes);
    // The message of a frame given too few planes or too short a one: "<frame>: plane <index>
    // needs <bytes> bytes, ..." saying what it was given instead.
    static std::string planeMissingText(const char* frame, const std::vector<ovrix::sdk::CameraFramePlane>& planes,
                                        std::size_t index, std::uint64_t bytes);

    // Whether a texture of width x height can be made: both sides positive and, when
    // `largestSide` is positive, neither beyond it.
    static bool sidesFit(int width, int height, int largestSide);
    // The chroma texture of a two-plane YUV frame: a Cb/Cr pair for each 2 x 2 block of pixels,
    // rounded up (the frame's last column and row of an odd size have chroma of their own).
    static ovrix::sdk::Size<int> chromaSizeOf(ovrix::sdk::Size<int> frameSize);
    // The samples of a two-plane YUV frame of `frameSize`: luma in plane 0, chroma in plane 1 or,
    // with a single plane, in plane 0 right after its luma rows (read with plane 0's strides).
    // Empty for a side that is not positive, no planes or more than two, or a plane that lacks a
    // sample.
    static std::optional<TwoPlaneLayouts> twoPlaneLayoutsOf(ovrix::sdk::Size<int> frameSize,
                                                           const std::vector<ovrix::sdk::CameraFramePlane>& planes);
    // Why `planes` cannot fill a frame of `colorSpace` and `frameSize` whose textures may be no
    // wider or higher than `largestTextureSide` (no limit when it is not positive), or empty when
    // they can. RGB and RGBA frames read plane 0 by the shared layout; two-plane YUV frames as
    // twoPlaneLayoutsOf; YV12 frames one packed plane (Y, then V, then U at half size). Other
    // colour spaces have no renderable frame.
    static std::string refusal(ovrix::sdk::ColorSpace colorSpace, ovrix::sdk::Size<int> frameSize,
                               const std::vector<ovrix::sdk::CameraFramePlane>& planes, int largestTextureSide);
    // The bytes plane 0 of a YV12 frame holds: Y, V and U, each packed.
    static std::uint64_t yv12BytesOf(ovrix::sdk::Size<int> frameSize);
};

}  // namespace ovrix::universal_sdk
