// Camera-frame JPEG conversion: the input describes a frame (colour space, size, planes with
// their strides and byte counts) over real buffers of exactly the stated sizes, filled from the
// rest of the input, and the JPEG size asked for. The frame goes through the delivery the
// camera service runs; both conversions run, and a JPEG they make must decode at the size
// asked for.
#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFrameConverter.h"
#include "common/camera/ManagedCameraFrame.h"
#include "common/core/FreeImageLifetime.h"
#include "common/logging/Logger.h"
#include "fuzz/support/FuzzBytes.h"
#include "fuzz/support/FuzzPlanes.h"

#include <FreeImage.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

using namespace ovrix;

// Mostly small sizes, sometimes the edges: none, negative, past what JPEG holds, the largest int.
int takeSide(fuzz::FuzzBytes& input) {
    static const int kEdges[] = {0, -1, 65535, 65536, 100000, INT_MAX};
    const auto choice = input.take<std::uint8_t>();
    if (choice < 8) {
        return kEdges[choice % (sizeof(kEdges) / sizeof(kEdges[0]))];
    }
    return static_cast<int>(input.takeInRange(1, 300));
}

// Whether `jpeg` decodes to width x height.
bool decodesAt(const std::uint8_t* jpeg, long size, int width, int height) {
    FIMEMORY* memory = FreeImage_OpenMemory(const_cast<BYTE*>(jpeg), static_cast<DWORD>(size));
    FIBITMAP* bitmap = FreeImage_LoadFromMemory(FIF_JPEG, memory, 0);
    const bool right = bitmap != nullptr && static_cast<int>(FreeImage_GetWidth(bitmap)) == width &&
                       static_cast<int>(FreeImage_GetHeight(bitmap)) == height;
    FreeImage_Unload(bitmap);
    FreeImage_CloseMemory(memory);
    return right;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    common_code::InitializeFreeImageIfNeeded();
    // A refused frame logs its error; millions of those lines would only slow the run.
    common_code::Logger::_params &= ~common_code::Logger::Enabled;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::FuzzBytes input(data, size);
    const auto colorSpace = static_cast<sdk::ColorSpace>(input.takeInRange(0, 7));
    const int frameWidth = static_cast<int>(input.takeInRange(-1, 96));
    const int frameHeight = static_cast<int>(input.takeInRange(-1, 96));
    const int outWidth = takeSide(input);
    const int outHeight = takeSide(input);
    const std::size_t planeCount = static_cast<std::size_t>(input.takeInRange(0, 3));

    std::vector<std::vector<std::uint8_t>> buffers(planeCount);
    std::vector<std::pair<int, int>> strides(planeCount);
    for (std::size_t i = 0; i < planeCount; ++i) {
        buffers[i].resize(static_cast<std::size_t>(input.takeInRange(0, 40000)));
        strides[i] = {static_cast<int>(input.takeInRange(-2, 9)), static_cast<int>(input.takeInRange(-2, 1200))};
    }
    const std::vector<sdk::CameraFramePlane> planes = fuzz::filledPlanes(buffers, strides, input.rest());

    sdk::ManagedCameraFrame frame(sdk::CameraFrame(
        1, 0, sdk::ColorCameraFrameMetadata(60.0f, sdk::Size<int>{frameWidth, frameHeight}, sdk::CameraPosition::Back,
                                            colorSpace, 0),
        planes));
    frame.addRequestor();
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();

    for (int conversion = 0; conversion < 2; ++conversion) {
        common_code::CameraFrameConverter converter;
        long jpegSize = 0;
        const std::uint8_t* jpeg = conversion == 0
                                       ? converter.convertToJPEGData(frame, jpegSize, outHeight, outWidth)
                                       : converter.convertYUVToRGBJPEGData(frame, jpegSize, outHeight, outWidth);
        if (jpeg != nullptr && !decodesAt(jpeg, jpegSize, outWidth, outHeight)) {
            std::abort();
        }
    }
    return 0;
}
