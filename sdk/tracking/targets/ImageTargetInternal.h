#pragma once

#include "common/core/Unit.h"
#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/state/ExtendableTarget.h"
#include "sdk/tracking/state/FixedRotations.h"
#include "sdk/tracking/state/ImageTargetState.h"
#include "sdk/tracking/state/RecognizedTarget.h"

#include <array>
#include <functional>

namespace ovrix::universal_sdk {

// One image target of a frame as an image tracker hands it to the app: built from the frame's
// image target state record, with the camera rendering parameters of that frame. Two image
// targets are the same target when their names, trackers, dataset ids and unique ids are
// equal; they are ordered by name, then unique id.
//
// Lives on the update thread, in the tracker's known-target lists; the change handlers are the
// app's and travel with the target when a newer frame updates it.
class ImageTargetInternal : public ovrix::sdk::ImageTarget, public RecognizedTarget, public ExtendableTarget {
public:
    using DistanceChangedHandler = std::function<void(int, ovrix::sdk::ImageTarget&, ovrix::sdk::ImageTarget&)>;
    using VectorChangedHandler =
        std::function<void(std::array<float, 3>, ovrix::sdk::ImageTarget&, ovrix::sdk::ImageTarget&)>;

    ImageTargetInternal(const ovrix::sdk::ImageTracker& tracker, const ImageTargetState& state,
                        const ovrix::sdk::CameraRenderingParameters& parameters);
    ImageTargetInternal(const ImageTargetInternal&) = default;
    ImageTargetInternal& operator=(const ImageTargetInternal&) = default;
    ~ImageTargetInternal() override = default;

    const std::string& getName() const override { return name; }
    const ovrix::sdk::ImageTracker& getTracker() const override { return *_tracker; }
    long getUniqueId() const override { return _uniqueId; }
    float getDepthFactor() const override { return depthFactor; }
    ovrix::sdk::Size<int> getTargetSize() const override { return _targetSize; }
    ovrix::sdk::Scale2D<float> getTargetScale() const override { return _targetScale; }
    int getPhysicalTargetHeight() const override { return _physicalTargetHeight.getValue(); }
    int getDistanceToTarget() const override { return _distanceToTarget.getValue(); }
    // -1 with the target itself or when either physical height is negative.
    int getDistanceTo(const ovrix::sdk::ImageTarget& other) const override;
    void setDistanceToTargetChangedHandler(DistanceChangedHandler handler) override;
    ovrix::sdk::Vector3 getRotationTo(const ovrix::sdk::ImageTarget& other, bool rotated) const override;
    void setRotationToTargetChangedHandler(VectorChangedHandler handler) override;
    ovrix::sdk::Vector3 getTranslationTo(const ovrix::sdk::ImageTarget& other, bool rotated) const override;
    void setTranslationToTargetChangedHandler(VectorChangedHandler handler) override;
    ovrix::sdk::Rectangle<int> getTargetAreaInCameraFrame() const override { return _targetAreaInCameraFrame; }
    ovrix::sdk::Rectangle<int> getTargetAreaInScreenSpace(ovrix::sdk::Size<int> cameraFrameSize,
                                                          ovrix::sdk::Size<int> surfaceSize,
                                                          const ovrix::sdk::Matrix4& matrix,
                                                          float cameraToSurfaceAngle) const override;
    ovrix::sdk::Matrix4 getMatrix() const override;
    const ovrix::sdk::Matrix4& getModelMatrix() const override { return modelMatrix; }
    const ovrix::sdk::Matrix4& getViewMatrix() const override { return viewMatrix; }
    ovrix::sdk::CameraRenderingParameters getCameraRenderingParameters() const override {
        return _cameraRenderingParameters;
    }
    ovrix::sdk::Matrix4 getAdjustedModelViewMatrix() const override;
    int getImageTargetType() const override { return _imageTargetType; }
    int getCircumferenceBase() const override { return _circumferenceBase.getValue(); }
    int getCircumferenceTop() const override { return _circumferenceTop.getValue(); }

    // False for a recognized target of another kind.
    bool operator==(const RecognizedTarget& other) const override;
    bool operator==(const ImageTargetInternal& other) const;
    bool operator<(const ImageTargetInternal& other) const;
    // Physical height x the distance of the adjusted model-view matrix's translation, when the
    // target has a physical height; otherwise the distance stays as it is (-1 at first).
    void calculateDistanceToTarget() override;
    ImageTargetInternal* clone() const override;

    void setCameraRenderingParameters(const ovrix::sdk::CameraRenderingParameters& parameters) {
        _cameraRenderingParameters = parameters;
    }

    // Takes the newer target's pose, camera rendering parameters, distance, area and quality
    // (the current quality becomes the previous one); the identity, sizes, extended flag and
    // handlers stay.
    void updateTrackingData(const ImageTargetInternal& newer);

    // Call the app's handler, if set. Each calls a copy, so a handler may replace or clear its
    // own or its partner's handlers while it runs.
    void distanceToTargetChanged(int distance, ovrix::sdk::ImageTarget& target, ovrix::sdk::ImageTarget& other) const;
    void rotationToTargetChanged(std::array<float, 3> rotation, ovrix::sdk::ImageTarget& target,
                                 ovrix::sdk::ImageTarget& other) const;
    void translationToTargetChanged(std::array<float, 3> translation, ovrix::sdk::ImageTarget& target,
                                    ovrix::sdk::ImageTarget& other) const;

    // The pose of `second` in the frame of `first`: inverse(first's adjusted model-view) x
    // second's, both turned by Rx(-90) when `rotated`. When both targets have a physical
    // height, second's translation is first scaled by the ratio of their physical sizes (the
    // length of the longer side), so that it is measured in first's model units.
    template <typename First, typename Second>
    static ovrix::sdk::Matrix4 getTransformationBetweenTargets(const First& first, const Second& second, bool rotated);

private:
    // The physical length of the longer side: the height, times width / height when the image
    // is wider than high (a target size with a side <= 0 counts as square).
    static float physicalSize(ovrix::sdk::Size<int> size, int physicalHeight);

    const ovrix::sdk::ImageTracker* _tracker;
    std::int64_t _datasetId;
    long _uniqueId;
    ovrix::sdk::Size<int> _targetSize;
    ovrix::sdk::Unit<int>::Millimeter _physicalTargetHeight;
    ovrix::sdk::Scale2D<float> _targetScale;
    DistanceChangedHandler _distanceToTargetChangedHandler;
    VectorChangedHandler _rotationToTargetChangedHandler;
    VectorChangedHandler _translationToTargetChangedHandler;
    ovrix::sdk::Unit<int>::Millimeter _distanceToTarget{-1};
    ovrix::sdk::Rectangle<int> _targetAreaInCameraFrame;
    int _imageTargetType;
    ovrix::sdk::Unit<int>::Millimeter _circumferenceBase;
    ovrix::sdk::Unit<int>::Millimeter _circumferenceTop;
    ovrix::sdk::CameraRenderingParameters _cameraRenderingParameters;
};

template <typename First, typename Second>
ovrix::sdk::Matrix4 ImageTargetInternal::getTransformationBetweenTargets(const First& first, const Second& second,
                                                                         bool rotated) {
    ovrix::sdk::Matrix4 firstPose = first.getAdjustedModelViewMatrix();
    ovrix::sdk::Matrix4 secondPose = second.getAdjustedModelViewMatrix();
    if (rotated) {
        firstPose = firstPose * rotationXMinus90();
        secondPose = secondPose * rotationXMinus90();
    }
    firstPose.invert();
    const int firstHeight = first.getPhysicalTargetHeight();
    const int secondHeight = second.getPhysicalTargetHeight();
    if (firstHeight > 0 && secondHeight > 0) {
        const float scale = physicalSize(second.getTargetSize(), secondHeight) /
                            physicalSize(first.getTargetSize(), firstHeight);
        secondPose(0, 3) *= scale;
        secondPose(1, 3) *= scale;
        secondPose(2, 3) *= scale;
    }
    return firstPose * secondPose;
}

}  // namespace ovrix::universal_sdk
