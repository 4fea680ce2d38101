#pragma once

// The description of a media format as CoreMedia gives it: what kind of data a capture format
// or a sample carries (its media subtype, for video the pixel format) and, for video, its
// dimensions. Descriptions are immutable and shared by reference.

#include <cstdint>
#include <memory>

using FourCharCode = uint32_t;

struct CMVideoDimensions {
    int32_t width = 0;
    int32_t height = 0;
};

struct opaqueCMFormatDescription;
using CMFormatDescriptionRef = std::shared_ptr<const opaqueCMFormatDescription>;
using CMVideoFormatDescriptionRef = CMFormatDescriptionRef;

// The media subtype (for video, the pixel format's four-character code); 0 for a nil description.
FourCharCode CMFormatDescriptionGetMediaSubType(const CMFormatDescriptionRef& description);
// The width and height in pixels; 0 x 0 for a nil description.
CMVideoDimensions CMVideoFormatDescriptionGetDimensions(const CMVideoFormatDescriptionRef& description);

namespace ovrix::compat {

// A video format description, as the capture stand-ins make them for their formats.
CMVideoFormatDescriptionRef makeVideoFormatDescription(FourCharCode subtype, int32_t width, int32_t height);

}  // namespace ovrix::compat
