#pragma once

// What the plane detection service meets in a session: a camera (640 x 480, f = 500) tracked at
// a pose, a seeded floor and wall as a mapper's snapshot, a depth frame, and the pipeline's
// shared state put back before and after a test.

#include "common/camera/CameraFrame.h"
#include "common/camera/ManagedCameraFrame.h"
#include "engine/camera/CameraModel.h"
#include "engine/foundation/OXRandGen.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/ReconstructionService.h"
#include "tests/engine/planes/support/PlaneScenes.h"

#include <Eigen/Core>
#include <Eigen/Geometry>

#include <array>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

namespace keldra::plane_service_test {

// The camera of every test: 640 x 480 pixels, f = 500, principal point at the centre.
inline CameraModel_<float> camera() {
    CameraModel_<float> model;
    model.setupCameraWithParams(640, 480, {500.0f, 500.0f, 320.0f, 240.0f}, static_cast<DistortionMode>(0));
    return model;
}

inline Eigen::Matrix4f projection() {
    return Eigen::Map<const Eigen::Matrix4f>(camera().oglProjectionMatrix.data());
}

// Camera from world for a camera at `position` looking along `view`, its image x axis
// horizontal (world z up) and y pointing down.
inline Eigen::Matrix4f cameraFromWorld(const Eigen::Vector3f& position, const Eigen::Vector3f& view) {
    const Eigen::Vector3f z = view.normalized();
    const Eigen::Vector3f x = z.cross(Eigen::Vector3f::UnitZ()).normalized();
    const Eigen::Vector3f y = z.cross(x);
    Eigen::Matrix4f pose = Eigen::Matrix4f::Identity();
    pose.block<1, 3>(0, 0) = x.transpose();
    pose.block<1, 3>(1, 0) = y.transpose();
    pose.block<1, 3>(2, 0) = z.transpose();
    pose.block<3, 1>(0, 3) = -(pose.block<3, 3>(0, 0) * position);
    return pose;
}

// The session's camera: at (0, -2, 1.5), looking down at the floor and the wall ahead.
inline Eigen::Matrix4f sessionPose() {
    return cameraFromWorld({0.0f, -2.0f, 1.5f}, {0.0f, 0.8f, -0.6f});
}

// A tracked target state with the given model-view, an identity external pose and the camera's
// projection.
inline TargetState trackedState(const Eigen::Matrix4f& modelView, const Eigen::Matrix4f& projectionMatrix = projection()) {
    TargetState state;
    Eigen::Map<Eigen::Matrix4f>(state.poseMatrix.data()) = modelView;
    Eigen::Map<Eigen::Matrix4f>(state.externalPoseMatrix.data()) = Eigen::Matrix4f::Identity();
    Eigen::Map<Eigen::Matrix4f>(state.projectionMatrix.data()) = projectionMatrix;
    state.isTracked = true;
    state.isValid = true;
    return state;
}

// A floor z = 0 (x, y in [-1, 1]) and a wall y = 1 (x in [-1, 1], z in [0, 2]) facing the
// camera, 41 x 41 points each, 5 cm apart, with 2 mm of noise along their normals.
inline recon::test::Cloud floorAndWall(unsigned seed) {
    std::mt19937 random(seed);
    recon::test::Cloud cloud;
    recon::test::addPatch(cloud, {{-1, -1, 0}, {1, 0, 0}, {0, 1, 0}, 2.0f, 2.0f}, 0.05f, 0.002f, 0, random);
    recon::test::addPatch(cloud, {{-1, 1, 0}, {1, 0, 0}, {0, 0, 1}, 2.0f, 2.0f}, 0.05f, 0.002f, 1, random);
    return cloud;
}

// The cloud as a mapper's snapshot: every point initialised, parallax 10 degrees, 5 measurements.
inline void fillSnapshot(CachedMapInfo& info, const recon::test::Cloud& cloud, long ownerId = 7) {
    info.pointPositions.clear();
    for (const recon::test::Position& p : cloud.points) {
        info.pointPositions.push_back({p[0], p[1], p[2]});
    }
    info.pointInitialized.assign(cloud.points.size(), true);
    info.pointMaxParallax.assign(cloud.points.size(), 10.0f);
    info.pointMeasurementCount.assign(cloud.points.size(), 5);
    info.keyFrameCount = 12;
    info.pointCount = static_cast<int>(cloud.points.size());
    info.mapInitialized = true;
    info.meanSceneDepth = 2.5f;
    info.ownerId = ownerId;
}

// Puts back the pipeline's shared state and seeds its random source; a fixture calls it before
// and after each test, so that no test sees another's.
inline void resetPipeline(std::uint32_t seed = 5) {
    std::lock_guard<std::mutex> lock(ReconstructionService::detectionLock());
    recon::Reconstruction::_config = ReconstructionConfiguration(false);
    recon::Reconstruction::_counter = -1;
    recon::Reconstruction::setDebugSelection(-1, -1);
    recon::Reconstruction::_previousPlanes.clear();
    recon::Reconstruction::_debugLines.clear();
    OXRandGen::seed(seed);
}

// A camera frame with a width x height depth map (and confidence bytes when given) and a device
// pose, its data in the caller's buffers; the colour image is the camera's.
inline ovrix::sdk::ManagedCameraFrame depthFrame(int width, int height, const std::vector<float>& depth,
                                                 const std::vector<std::uint8_t>* confidence, bool withPose = true,
                                                 unsigned depthBytes = 0) {
    const ovrix::sdk::ColorCameraFrameMetadata color(
        ovrix::sdk::IntrinsicsCalibration(ovrix::sdk::DistortionMode::None, {320.0, 240.0}, {500.0, 500.0}, {}),
        ovrix::sdk::Size<int>{640, 480}, ovrix::sdk::CameraPosition::Back, ovrix::sdk::ColorSpace::Rgb, 1000000000);
    const unsigned stated = depthBytes != 0 ? depthBytes : static_cast<unsigned>(depth.size() * sizeof(float));
    const ovrix::sdk::DepthCameraFrameMetadata metadata(
        60.0f, ovrix::sdk::Size<int>{width, height}, stated,
        confidence != nullptr ? static_cast<unsigned>(confidence->size()) : 0u,
        ovrix::sdk::DepthDataFormat::Float32Depth, false, 1000000000);
    const auto* depthData = reinterpret_cast<const std::uint8_t*>(depth.data());
    const std::uint8_t* confidenceData = confidence != nullptr ? confidence->data() : nullptr;
    ovrix::sdk::Matrix4 pose;
    if (withPose) {
        return ovrix::sdk::ManagedCameraFrame(ovrix::sdk::CameraFrame(1, "depth", 3, ovrix::sdk::CameraType::WideAngle,
                                                                      10, color, {}, 10, metadata, depthData,
                                                                      confidenceData, pose));
    }
    return ovrix::sdk::ManagedCameraFrame(
        ovrix::sdk::CameraFrame(1, 10, color, {}, 10, metadata, depthData, confidenceData));
}

// The end of a delivery: the frame's data is copied for the consumers that asked for it.
inline void endDelivery(ovrix::sdk::ManagedCameraFrame& frame) {
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();
}

}  // namespace keldra::plane_service_test
