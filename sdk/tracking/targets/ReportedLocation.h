#pragma once

#include "common/camera/CameraRenderingParameters.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/state/RecognizedLocation.h"
#include "sdk/tracking/targets/RenderingMatrices.h"

#include <utility>

namespace ovrix::universal_sdk {

// What the instant tracker's initialization pose, instant target and planes share: a location
// that the app sees through `Interface`, with the camera rendering parameters of the frame that
// made or last updated it.
template <typename Interface>
class ReportedLocation : public Interface, public RecognizedLocation {
public:
    ovrix::sdk::Matrix4 getMatrix() const override { return renderingMatrix(getAdjustedModelViewMatrix()); }
    const ovrix::sdk::Matrix4& getModelMatrix() const override { return modelMatrix; }
    const ovrix::sdk::Matrix4& getViewMatrix() const override { return viewMatrix; }
    ovrix::sdk::CameraRenderingParameters getCameraRenderingParameters() const override {
        return cameraRenderingParameters;
    }
    ovrix::sdk::Matrix4 getAdjustedModelViewMatrix() const override {
        return adjustedModelViewMatrix(viewMatrix, modelMatrix, cameraRenderingParameters);
    }
    void setCameraRenderingParameters(const ovrix::sdk::CameraRenderingParameters& parameters) {
        cameraRenderingParameters = parameters;
    }

    ovrix::sdk::CameraRenderingParameters cameraRenderingParameters;

protected:
    template <typename Record>
    ReportedLocation(const Record& record, const ovrix::sdk::CameraRenderingParameters& parameters)
        : RecognizedLocation(record), cameraRenderingParameters(parameters) {}
    ReportedLocation(const ReportedLocation&) = default;
    ReportedLocation& operator=(const ReportedLocation&) = default;
};

}  // namespace ovrix::universal_sdk
