/*
 * Provides fake image and object trackers and targets for the tracking API tests, plus two helpers
 * for building and reading matrices. The trackers log each call as a text line in `calls` and keep
 * the state a getter reports in a public field. Shared line helpers make both tracker kinds write
 * setEnabled and setExtendedTargets the same way. Each target owns a fake tracker that getTracker
 * returns, and answers its getters from public fields a test sets. The image target also counts
 * and records the screen-area queries and distance handler registrations it receives.
 */
#pragma once

// Small stand-ins for the SDK's tracking interfaces that the public tracking classes wrap: each
// answers what a test set and records what it was asked.

#include "common/core/Error.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/ImageTarget.h"
#include "sdk/tracking/ImageTracker.h"
#include "sdk/tracking/ObjectTarget.h"
#include "sdk/tracking/ObjectTracker.h"

#include <atomic>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace ovrix::api::test {

// The lines the fake trackers record for the calls both kinds take.
inline std::string enabledLine(bool enabled) {
    // Gives "setEnabled 1" for true and "setEnabled 0" for false, the same text the instant
    // tracker fake writes.
    return std::string("setEnabled ") + (enabled ? "1" : "0");
}

// The set is ordered, so names appear sorted whatever order the caller added them in: {"b", "a"}
// gives "setExtendedTargets a b", and an empty set gives the bare name.
inline std::string extendedLine(const std::set<std::string>& targets) {
    std::string line = "setExtendedTargets";
    for (const std::string& name : targets) {
        line += " " + name;
    }
    return line;
}

// Records every call as one line, in order.
class FakeImageTracker : public ovrix::sdk::ImageTracker {
public:
    // The assignment inside the call updates isOn before the line is built, so isEnabled reports
    // the last value set; isOn starts true.
    void setEnabled(bool enabled) override { calls.push_back(enabledLine(isOn = enabled)); }
    bool isEnabled() const override { return isOn; }
    void setExtendedTargets(const std::set<std::string>& targets) override { calls.push_back(extendedLine(targets)); }
    void stopExtendedTracking() override { calls.push_back("stopExtendedTracking"); }
    // Reports only what the test set; stopExtendedTracking logs the call but does not clear it.
    bool isExtendedTrackingActive() override { return extendedTrackingActive; }
    void setDistanceChangedThreshold(unsigned int millimetres) override {
        calls.push_back("setDistanceChangedThreshold " + std::to_string(millimetres));
    }
    // The rotation and translation thresholds log only the call, not the value, unlike the
    // distance threshold.
    void setRotationChangedThreshold(float) override { calls.push_back("setRotationChangedThreshold"); }
    void setTranslationChangedThreshold(float) override { calls.push_back("setTranslationChangedThreshold"); }

    std::vector<std::string> calls;
    bool isOn = true;
    bool extendedTrackingActive = false;
};

class FakeObjectTracker : public ovrix::sdk::ObjectTracker {
public:
    void setEnabled(bool enabled) override { calls.push_back(enabledLine(isOn = enabled)); }
    bool isEnabled() const override { return isOn; }
    void setExtendedTargets(const std::set<std::string>& targets) override { calls.push_back(extendedLine(targets)); }
    void stopExtendedTracking() override { calls.push_back("stopExtendedTracking"); }
    bool isExtendedTrackingActive() override { return extendedTrackingActive; }
    // Logs only the call name; the completion callback is never called.
    void changeRecognitionType(std::string, ovrix::sdk::ObjectTrackerRecognitionType,
                               std::function<void(ovrix::sdk::CallStatus)>) override {
        calls.push_back("changeRecognitionType");
    }
    // The pose is not kept.
    void updateAlignmentPose(ovrix::sdk::Matrix4) override { calls.push_back("updateAlignmentPose"); }

    std::vector<std::string> calls;
    bool isOn = true;
    bool extendedTrackingActive = false;
};

// An image target whose answers the test sets; the pose is its adjusted model-view matrix.
class FakeImageTarget : public ovrix::sdk::ImageTarget {
public:
    // name and uniqueId are set only here and answer getName and getUniqueId.
    FakeImageTarget(std::string targetName, long id) : name(std::move(targetName)), uniqueId(id) {}

    const std::string& getName() const override { return name; }
    const ovrix::sdk::ImageTracker& getTracker() const override { return tracker; }
    long getUniqueId() const override { return uniqueId; }
    float getDepthFactor() const override { return 1.0f; }
    ovrix::sdk::Size<int> getTargetSize() const override { return {}; }
    ovrix::sdk::Scale2D<float> getTargetScale() const override { return scale; }
    int getPhysicalTargetHeight() const override { return physicalHeight; }
    int getDistanceToTarget() const override { return distance; }
    // Looks the other target up by name, so any target with a matching name gets the same answer;
    // a name missing from distances gives -2.
    int getDistanceTo(const ovrix::sdk::ImageTarget& other) const override {
        const auto found = distances.find(other.getName());
        return found != distances.end() ? found->second : -2;
    }
    void setDistanceToTargetChangedHandler(
        std::function<void(int, ovrix::sdk::ImageTarget&, ovrix::sdk::ImageTarget&)> handler) override {
        // The handler is kept for the test to call. Each registration is counted, so a test can
        // check that it was registered once or replaced.
        distanceHandler = std::move(handler);
        ++distanceHandlerSets;
    }
    ovrix::sdk::Vector3 getRotationTo(const ovrix::sdk::ImageTarget&, bool) const override { return {}; }
    // Rotation and translation handlers are dropped, and their getters return default vectors.
    void setRotationToTargetChangedHandler(
        std::function<void(std::array<float, 3>, ovrix::sdk::ImageTarget&, ovrix::sdk::ImageTarget&)>) override {}
    ovrix::sdk::Vector3 getTranslationTo(const ovrix::sdk::ImageTarget&, bool) const override { return {}; }
    void setTranslationToTargetChangedHandler(
        std::function<void(std::array<float, 3>, ovrix::sdk::ImageTarget&, ovrix::sdk::ImageTarget&)>) override {}
    ovrix::sdk::Rectangle<int> getTargetAreaInCameraFrame() const override { return cameraArea; }
    ovrix::sdk::Rectangle<int> getTargetAreaInScreenSpace(ovrix::sdk::Size<int> cameraFrameSize,
                                                          ovrix::sdk::Size<int> surfaceSize, const ovrix::sdk::Matrix4&,
                                                          float cameraToSurfaceAngle) const override {
        // Records the frame size, surface size and angle of the latest query and counts every
        // query, in mutable fields because the method is const. The matrix argument is not
        // recorded.
        ++screenAreaQueries;
        lastCameraFrameSize = cameraFrameSize;
        lastSurfaceSize = surfaceSize;
        lastAngle = cameraToSurfaceAngle;
        return screenArea;
    }
    ovrix::sdk::Matrix4 getMatrix() const override { return pose; }
    const ovrix::sdk::Matrix4& getModelMatrix() const override { return pose; }
    const ovrix::sdk::Matrix4& getViewMatrix() const override { return pose; }
    ovrix::sdk::CameraRenderingParameters getCameraRenderingParameters() const override { return {}; }
    ovrix::sdk::Matrix4 getAdjustedModelViewMatrix() const override { return pose; }
    int getImageTargetType() const override { return 0; }
    int getCircumferenceBase() const override { return 0; }
    int getCircumferenceTop() const override { return 0; }

    FakeImageTracker tracker;
    std::string name;
    long uniqueId;
    // The default scale of 1 by 0.75 has a 4:3 ratio, so a test sees unequal axes without setting
    // it.
    ovrix::sdk::Scale2D<float> scale{1.0f, 0.75f};
    int physicalHeight = 0;
    // Atomic: the tracker writes it on its thread while an app thread reads the target.
    std::atomic<int> distance{0};
    std::map<std::string, int> distances;
    std::function<void(int, ovrix::sdk::ImageTarget&, ovrix::sdk::ImageTarget&)> distanceHandler;
    int distanceHandlerSets = 0;
    ovrix::sdk::Rectangle<int> cameraArea{};
    ovrix::sdk::Rectangle<int> screenArea{};
    mutable int screenAreaQueries = 0;
    mutable ovrix::sdk::Size<int> lastCameraFrameSize{};
    mutable ovrix::sdk::Size<int> lastSurfaceSize{};
    mutable float lastAngle = 0;
    ovrix::sdk::Matrix4 pose;
};

class FakeObjectTarget : public ovrix::sdk::ObjectTarget {
public:
    FakeObjectTarget(std::string targetName, ovrix::sdk::Scale3D<float> targetScale)
        : name(std::move(targetName)), scale(targetScale) {}

    const std::string& getName() const override { return name; }
    // The unique id is always 0.
    long getUniqueId() const override { return 0; }
    const ovrix::sdk::ObjectTracker& getTracker() const override { return tracker; }
    float getDepthFactor() const override { return 1.0f; }
    ovrix::sdk::Scale3D<float> getTargetScale() const override { return scale; }
    ovrix::sdk::Matrix4 getMatrix() const override { return pose; }
    const ovrix::sdk::Matrix4& getModelMatrix() const override { return pose; }
    const ovrix::sdk::Matrix4& getViewMatrix() const override { return pose; }
    ovrix::sdk::CameraRenderingParameters getCameraRenderingParameters() const override { return {}; }
    ovrix::sdk::Matrix4 getAdjustedModelViewMatrix() const override { return pose; }

    FakeObjectTracker tracker;
    std::string name;
    ovrix::sdk::Scale3D<float> scale;
    ovrix::sdk::Matrix4 pose;
};

// A translation pose.
inline ovrix::sdk::Matrix4 translation(float x, float y, float z) {
    ovrix::sdk::Matrix4 pose;
    pose.translate(x, y, z);
    return pose;
}

// The 16 floats at `matrix`; none for NULL.
inline std::vector<float> matrixValues(const float* matrix) {
    // A non-null pointer must address at least 16 floats, all of which are copied; a null pointer
    // gives an empty vector instead of a read.
    return matrix != nullptr ? std::vector<float>(matrix, matrix + 16) : std::vector<float>();
}

}  // namespace ovrix::api::test
