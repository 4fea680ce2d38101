#pragma once

// Small ARKit scenes for the plug-in's tests: poses as simd matrices, frames whose hit tests
// answer from a list of plane and feature-point hits, and the comparison of SDK matrices.

#include "common/math/Matrix4.h"
#include "platform/compat/arkit/ARAnchor.h"
#include "platform/compat/arkit/ARCamera.h"
#include "platform/compat/arkit/ARFrame.h"
#include "platform/compat/arkit/ARHitTestResult.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::ios::test {

// A 64 x 48 camera with a focal length of 50 pixels, its principal point at the image centre.
inline ARCameraScript smallCameraScript() {
    ARCameraScript camera;
    camera.intrinsics.columns[0] = {50, 0, 0};
    camera.intrinsics.columns[1] = {0, 50, 0};
    camera.intrinsics.columns[2] = {32, 24, 1};
    return camera;
}

inline simd_float4x4 translation(float x, float y, float z) {
    simd_float4x4 m = matrix_identity_float4x4;
    m.columns[3] = simd_float4{x, y, z, 1};
    return m;
}

// A turn about y by `radians`, then moved to (x, y, z).
inline simd_float4x4 turnedY(float radians, float x = 0, float y = 0, float z = 0) {
    simd_float4x4 m = translation(x, y, z);
    m.columns[0] = simd_float4{std::cos(radians), 0, -std::sin(radians), 0};
    m.columns[2] = simd_float4{std::sin(radians), 0, std::cos(radians), 0};
    return m;
}

inline ovrix::sdk::Matrix4 toMatrix4(const simd_float4x4& m) {
    ovrix::sdk::Matrix4 out;
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            out(r, c) = m.columns[c][static_cast<std::size_t>(r)];
        }
    }
    return out;
}

// What a frame's hit tests find: plane hits answer type 16, feature points type 1.
struct HitScript {
    std::vector<simd_float4x4> planes;
    std::vector<simd_float4x4> featurePoints;
    // The detected plane's own anchor transform; none leaves the hits without an anchor.
    std::optional<simd_float4x4> planeAnchor = matrix_identity_float4x4;
};

struct FrameSetup {
    double timestamp = 0;
    std::optional<ARCameraScript> camera = ARCameraScript{};
    HitScript hits;
    std::optional<std::vector<simd_float3>> featurePoints;
};

inline std::shared_ptr<ARFrame> makeFrame(const FrameSetup& setup) {
    ARFrameScript script;
    script.timestamp = setup.timestamp;
    script.camera = setup.camera;
    script.featurePoints = setup.featurePoints;
    const HitScript hits = setup.hits;
    script.hitTest = [hits](CGPoint, ARHitTestResultType types) {
        ARHitTestResults results;
        const auto anchor = hits.planeAnchor ? std::make_shared<ARAnchor>(*hits.planeAnchor) : nullptr;
        if ((types & ARHitTestResultTypeExistingPlaneUsingExtent) != 0) {
            for (const simd_float4x4& hit : hits.planes) {
                results.push_back(std::make_shared<ARHitTestResult>(ARHitTestResultTypeExistingPlaneUsingExtent, hit,
                                                                    anchor));
            }
        }
        if ((types & ARHitTestResultTypeFeaturePoint) != 0) {
            for (const simd_float4x4& hit : hits.featurePoints) {
                results.push_back(std::make_shared<ARHitTestResult>(ARHitTestResultTypeFeaturePoint, hit, nullptr));
            }
        }
        return results;
    };
    return std::make_shared<ARFrame>(script);
}

inline ::testing::AssertionResult matricesNear(const ovrix::sdk::Matrix4& actual, const ovrix::sdk::Matrix4& expected,
                                               float tolerance = 1e-5f) {
    for (int i = 0; i < 16; ++i) {
        if (!(std::fabs(actual[i] - expected[i]) <= tolerance)) {
            return ::testing::AssertionFailure() << "element " << i << ": " << actual[i] << " vs " << expected[i]
                                                 << "\nactual\n" << actual << "\nexpected\n" << expected;
        }
    }
    return ::testing::AssertionSuccess();
}

}  // namespace ovrix::ios::test
