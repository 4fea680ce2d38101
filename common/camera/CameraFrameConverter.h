#pragma once

#include "common/camera/BoxRescaler.h"
#include "common/camera/JpegEncoder.h"
#include "common/core/Error.h"
#include "common/camera/ManagedCameraFrame.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ovrix::common_code {

// Turns a managed camera frame's requested (deep-copied) data into JPEG bytes, e.g. for the
// cloud recognition request. The bytes live in the converter: they stay valid until its next
// conversion or its destruction. One thread uses a converter at a time.
//
// The JPEG is the image library's: the frame's pixels rescaled with its box filter and encoded
// with its default JPEG settings, byte for byte. The converter keeps its pixel buffers, rescaling
// tables and JPEG compressor from one conversion to the next, so converting frames of one size
// again and again allocates nothing once they have grown.
//
// A conversion that cannot be made returns null with a size of 0 and keeps the reason as
// getLastError() (error domain "com.ovrix.camera_frame_converter"):
//   1001 the frame has no (or too few) requested planes: no requestor was added in time;
//   1002 a plane holds fewer bytes than the frame's size and strides require;
//   1003 the frame size or the requested output size is not positive, or the output is larger
//        than a JPEG can be made (kMaxOutputSide per side, kMaxOutputPixels in all);
//   1004 memory ran out while gathering, rescaling or encoding the pixels.
class CameraFrameConverter {
public:
    static constexpr const char* kErrorDomain = "com.ovrix.camera_frame_converter";
    // The largest JPEG a conversion makes: what the JPEG coder holds per side, and a pixel
    // count that keeps the rescaled bitmap to a few hundred megabytes.
    static constexpr int kMaxOutputSide = 65500;
    static constexpr long long kMaxOutputPixels = 64LL * 1024 * 1024;

    CameraFrameConverter();
    virtual ~CameraFrameConverter();
    CameraFrameConverter(const CameraFrameConverter&) = delete;
    CameraFrameConverter& operator=(const CameraFrameConverter&) = delete;

    // JPEG of `width` x `height` pixels made from plane 0. Rgb and Rgba frames give a colour
    // image (alpha dropped); every other colour space gives a greyscale image of the luma.
    // Note the argument order: height before width.
    const uint8_t* convertToJPEGData(ovrix::sdk::ManagedCameraFrame& frame, long& outSize, int height, int width);
    // Colour JPEG of a three-plane YUV 4:2:0 frame: luma in plane 0, Cb in plane 1 and Cr in
    // plane 2, each read with its own row and pixel stride (interleaved chroma included).
    const uint8_t* convertYUVToRGBJPEGData(ovrix::sdk::ManagedCameraFrame& frame, long& outSize, int height,
                                           int width);

    // Why the last conversion failed; code 0 after a successful one.
    const ovrix::sdk::Error& getLastError() const { return _lastError; }

private:
    const uint8_t* fail(int code, const char* message, long& outSize);
    // The frame's requested planes, or null (after fail()) when a size is not positive or
    // there are fewer than `minimumPlanes`.
    const std::vector<ovrix::sdk::CameraFramePlane>* requestedPlanes(ovrix::sdk::ManagedCameraFrame& frame,
                                                                     int height, int width, size_t minimumPlanes,
                                                                     long& outSize);
    // Rescales width x height pixels of `channels` bytes (rows `stride` bytes apart, top row
    // first) to the requested size when it differs, and encodes them.
    const uint8_t* encode(const uint8_t* pixels, int width, int height, std::size_t stride, int channels,
                          int outWidth, int outHeight, long& outSize);

    std::vector<uint8_t> _frame;   // the frame's pixels when they must be gathered or converted
    std::vector<uint8_t> _scaled;  // the rescaled pixels
    BoxRescaler _rescaler;
    JpegEncoder _encoder;
    ovrix::sdk::Error _lastError;
};

}  // namespace ovrix::common_code
