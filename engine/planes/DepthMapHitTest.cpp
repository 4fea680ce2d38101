/*
 * Finds the world point, and where possible the surface normal, under a normalised image position
 * on one camera frame. The frame's buffers are first checked for presence and size. The view
 * matrix is made orthonormal and becomes the keyframe's camera pose. The frame's depth and
 * confidence samples are copied into the member keyframe, which the depth-sampling helpers then
 * read. The point comes from `get3dPositionFromDepth` and the normal from
 * `extractPointNormalFromDepth`, both called on that keyframe.
 */
#include "engine/planes/DepthMapHitTest.h"

#include "common/camera/ManagedCameraFrame.h"
#include "engine/planes/PoseMatrices.h"
#include "engine/slam_init/DepthSampling.h"

#include <cmath>
#include <cstdint>
#include <utility>

namespace keldra {

bool DepthMapHitTest::hitPoint(ovrix::sdk::ManagedCameraFrame& frame, const Eigen::Matrix4f& modelView, float x,
                               float y, Eigen::Vector3f& point, std::optional<Eigen::Vector3f>& normal) {
    // These checks read nothing from the depth buffers, so a frame without depth or pose is
    // rejected before any buffer is touched.
    if (!std::isfinite(x) || !std::isfinite(y) || frame.getDepth() == nullptr || !frame.hasPose()) {
        return false;
    }
    // The producer's buffers end with the delivery: only the frame's copy is read.
    const std::uint8_t* depthBytes = frame.getRequestedDepthData();
    const ovrix::sdk::DepthCameraFrameMetadata& depthMetadata = frame.getDepthMetadata();
    const int width = depthMetadata.getPixelSize().width;
    const int height = depthMetadata.getPixelSize().height;
    if (depthBytes == nullptr || width <= 0 || height <= 0) {
        return false;
    }
    // The pixel count is formed in 64 bits so that large sizes cannot overflow `int`. For example,
    // 640 × 480 gives 307200 pixels, which need 1228800 bytes of float depth.
    const unsigned long long pixels = static_cast<unsigned long long>(width) * static_cast<unsigned long long>(height);
    if (depthMetadata.getDataSize() < pixels * sizeof(float)) {
        return false;
    }
    const std::uint8_t* confidenceBytes = nullptr;
    if (frame.getConfidenceDepth() != nullptr) {
        confidenceBytes = frame.getRequestedConfidenceDepthData();
        // Confidence is one byte per depth pixel, so its data must hold at least `pixels` bytes.
        if (confidenceBytes == nullptr || depthMetadata.getConfidenceDataSize() < pixels) {
            return false;
        }
    }

    // The pose is orthonormalised on a copy because the caller's matrix is const. A pose that
    // cannot be made orthonormal ends the test with nothing written.
    Eigen::Matrix4f camFromWorld = modelView;
    if (!orthonormalisePose(camFromWorld)) {
        return false;
    }
    TooN::SE3<float> pose;
    TooN::Matrix<3, 3, float> rotation;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            rotation(r, c) = camFromWorld(r, c);
        }
    }
    pose.get_rotation() = TooN::SO3<float>(rotation);
    pose.get_translation() = TooN::makeVector(camFromWorld(0, 3), camFromWorld(1, 3), camFromWorld(2, 3));
    keyFrame.setCamFromWorld(pose);

    const ovrix::sdk::ColorCameraFrameMetadata& colorMetadata = frame.getColorMetadata();
    const int cameraWidth = colorMetadata.getPixelSize().width;
    const int cameraHeight = colorMetadata.getPixelSize().height;
    // The camera model is built from the colour camera's size and metadata, not from the depth
    // grid. The two grids can therefore differ, and the hit pixel below is measured in colour
    // pixels.
    keyFrame->cameraModel.setupCameraWithMetadata(cameraWidth, cameraHeight, colorMetadata);
    // Samples are copied bytewise, whatever the buffer's alignment.
    keyFrame->depth.resize(width, height, reinterpret_cast<const float*>(depthBytes), 0, FrameColorSpace::Grey);
    if (confidenceBytes != nullptr) {
        keyFrame->depthConfidence.resize(width, height, confidenceBytes, 0, FrameColorSpace::Grey);
    } else {
        // The confidence image is emptied when the frame has none, so confidence from an earlier
        // frame is never read against this depth map.
        keyFrame->depthConfidence.resize(0, 0, nullptr, 0, FrameColorSpace::Grey);
    }

    // The normalised position is scaled by the colour size: x = 0.5 on a 1920-wide camera gives
    // pixel column 960.
    const TooN::Vector<2, float> pixel =
        TooN::makeVector(x * static_cast<float>(cameraWidth), y * static_cast<float>(cameraHeight));
    TooN::Vector<3, float> world;
    float confidence = 0.0f;
    // On failure `point` and `normal` are still untouched, although the keyframe now holds this
    // frame's data.
    if (!get3dPositionFromDepth(keyFrame, pixel, world, confidence)) {
        return false;
    }
    point = Eigen::Vector3f(world[0], world[1], world[2]);
    std::pair<TooN::Vector<3, float>, float> surface;
    if (extractPointNormalFromDepth(pixel, keyFrame, surface)) {
        normal = Eigen::Vector3f(surface.first[0], surface.first[1], surface.first[2]);
    } else {
        // A found point with no usable normal clears `normal`, so a value from an earlier call
        // does not survive.
        normal.reset();
    }
    return true;
}

}  // namespace keldra
