/*
 * Builds a capture format's description from its format description, its first frame rate range
 * and its zoom limits.
 */
#include "platform/compat/avfoundation/AVCaptureDeviceFormat.h"

#include "platform/compat/avfoundation/AVFrameRateRange.h"

#include <cstdio>

namespace {

// The code's four characters when all are printable, else its number.
std::string fourCharacters(FourCharCode code) {
    // Walks the bytes from most to least significant, so the first character shown is the code's
    // top byte.
    std::string text;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const char c = static_cast<char>((code >> shift) & 0xFF);
        // A single byte outside printable ASCII makes the whole code print as its decimal number
        // instead.
        if (c < 0x20 || c > 0x7E) {
            return std::to_string(code);
        }
        text.push_back(c);
    }
    return "'" + text + "'";
}

}  // namespace

std::string AVCaptureDeviceFormat::description() const {
    const CMVideoDimensions dimensions = CMVideoFormatDescriptionGetDimensions(_formatDescription);
    // Only the first range is read; a format with no range shows 0 fps.
    const double maxRate = _ranges.empty() ? 0.0 : _ranges.front()->maxFrameRate();
    char text[256];
    std::snprintf(text, sizeof text,
                  " %dx%d, up to %g fps, binned: %s, fov: %.3f, zoom: up to %.2f, upscaled from %.2f>",
                  dimensions.width, dimensions.height, maxRate, _binned ? "YES" : "NO",
                  static_cast<double>(_fieldOfView), _maxZoom, _upscaleThreshold);
    return "<AVCaptureDeviceFormat: " + fourCharacters(CMFormatDescriptionGetMediaSubType(_formatDescription)) + text;
}
