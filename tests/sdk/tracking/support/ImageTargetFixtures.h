#pragma once

// Image targets made from hand-made state records, all of one test tracker unless a test names
// another, with a view matrix of the identity: the model matrix is the pose the app sees.

#include "common/math/Matrix4.h"
#include "sdk/tracking/state/ImageTargetState.h"
#include "sdk/tracking/targets/ImageTargetInternal.h"
#include "tests/sdk/tracking/FakeTargets.h"

#include <string>

namespace ovrix::sdk::test {

inline const ImageTracker& testImageTracker() {
    static const FakeImageTracker tracker;
    return tracker;
}

struct ImageTargetSetup {
    std::string name = "A";
    Matrix4 model;
    int physicalHeight = -1;
    Size<int> size{640, 480};
    long uniqueId = 1;
    std::int64_t datasetId = 1;
    CameraRenderingParameters parameters{0.0f, CameraPosition::Back};
};

inline universal_sdk::ImageTargetState imageTargetState(const ImageTargetSetup& setup) {
    universal_sdk::ImageTargetState state;
    state.modelMatrix = setup.model;
    state.name = setup.name;
    state.datasetId = setup.datasetId;
    state.uniqueId = static_cast<std::int32_t>(setup.uniqueId);
    state.targetSize = setup.size;
    state.physicalTargetHeight = Unit<int>::Millimeter(setup.physicalHeight);
    return state;
}

inline universal_sdk::ImageTargetInternal imageTarget(const ImageTargetSetup& setup,
                                                      const ImageTracker& tracker = testImageTracker()) {
    return universal_sdk::ImageTargetInternal(tracker, imageTargetState(setup), setup.parameters);
}

}  // namespace ovrix::sdk::test
