#pragma once

// What the camera-frame renderer tests share: linked runtime and camera parameters, a ring of
// managed frames fed as the camera service feeds it, the four-quadrant test image and a
// recorder of geometry-handler calls.

#include "common/camera/CameraPosition.h"
#include "common/camera/ColorSpace.h"
#include "common/core/Scale2D.h"
#include "common/core/Size.h"
#include "sdk/runtime/camera/ManagedCameraFrameRingBuffer.h"
#include "sdk/runtime/parameters/CameraParameters.h"
#include "sdk/runtime/parameters/CameraParametersInternal.h"
#include "sdk/runtime/parameters/RuntimeParameters.h"
#include "sdk/runtime/parameters/RuntimeParametersInternal.h"

#include <array>
#include <cstdint>
#include <vector>

namespace ovrix::test {

struct LinkedParameters {
    LinkedParameters() {
        runtime.setInternalRuntimeParameters(&runtimeInternal);
        camera.setInternalCameraParameters(&cameraInternal);
    }
    // Surface, angle, camera frame size and position in one go.
    void set(ovrix::sdk::Size<int> surface, float angle, ovrix::sdk::Size<int> frame,
             ovrix::sdk::CameraPosition position = ovrix::sdk::CameraPosition::Back) {
        runtimeInternal.setSurfaceSize(surface);
        runtimeInternal.setCameraToSurfaceAngle(angle);
        cameraInternal.setCameraFrameSize(frame);
        cameraInternal.setCameraPosition(position);
    }

    universal_sdk::RuntimeParametersInternal runtimeInternal;
    universal_sdk::CameraParametersInternal cameraInternal;
    ovrix::sdk::RuntimeParameters runtime;
    ovrix::sdk::CameraParameters camera;
};

// Wraps `planes` (copied into one buffer per plane) in a managed frame of id `id` and hands it to
// the ring as the camera service does (the ring's deep copy made, then the producer's memory
// overwritten).
void deliverManagedFrame(universal_sdk::ManagedCameraFrameRingBuffer& ring, long id, ovrix::sdk::ColorSpace colorSpace,
                         ovrix::sdk::Size<int> size, const std::vector<std::vector<std::uint8_t>>& planes,
                         ovrix::sdk::CameraPosition position = ovrix::sdk::CameraPosition::Back);

// A width x height image in four quadrants: red top-left, green top-right, blue bottom-left,
// white bottom-right (the first row is the top).
using Rgb = std::array<int, 3>;
inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kWhite{255, 255, 255};
Rgb quadrantColour(int x, int y, int width, int height);
// The image as packed RGB bytes.
std::vector<std::uint8_t> quadrantRgb(int width, int height);
// The image as two-plane YUV 4:2:0 (BT.709, full range): luma, then Cb, Cr pairs.
std::vector<std::vector<std::uint8_t>> quadrantNv21(int width, int height);

// Every call of a geometry handler.
struct GeometryCall {
    float angle;
    ovrix::sdk::Scale2D<float> scale;
    std::array<float, 8> uv;
};

}  // namespace ovrix::test
