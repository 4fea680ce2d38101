/*
 * Supplies fake instant trackers, instant-tracker configurations, poses and planes for the API
 * tests. The tracker and the configuration each keep a vector `calls` of text lines. The
 * configuration objects they pass to callbacks write into that same vector through a reference, so
 * a nested call shows up right after the line of the call that opened it. Numbers go through
 * std::to_string, so a float 1.5 appears as "1.500000" and an enum as its integer value. Callbacks
 * run synchronously inside the call, apart from conversions a test chooses to hold back.
 */
#pragma once

// Stand-ins for the SDK's instant-tracking interfaces: each answers what a test set and records
// what it was asked, one line per call.

#include "common/core/Error.h"
#include "common/math/Matrix4.h"
#include "sdk/tracking/InitializationPose.h"
#include "sdk/tracking/InstantTarget.h"
#include "sdk/tracking/InstantTracker.h"
#include "sdk/tracking/InstantTrackerConfiguration.h"
#include "sdk/tracking/Plane.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::api::test {

// Answers conversions and point clouds with what the test set; records every call.
class FakeInstantTracker : public ovrix::sdk::InstantTracker {
public:
    // Each setter logs one line and changes nothing the getters report; canStartTracking answers
    // only from startable.
    void setEnabled(bool enabled) override { calls.push_back(std::string("setEnabled ") + (enabled ? "1" : "0")); }
    void setDeviceHeightAboveGround(float height) override {
        calls.push_back("setDeviceHeightAboveGround " + std::to_string(height));
    }
    void setTrackingPlaneOrientation(float angle) override {
        calls.push_back("setTrackingPlaneOrientation " + std::to_string(angle));
    }
    bool canStartTracking() const override { return startable; }
    void setActiveInstantTrackingState(ovrix::sdk::InstantTrackingState state) override {
        calls.push_back("setActiveInstantTrackingState " + std::to_string(static_cast<int>(state)));
    }
    // Exactly one callback runs, before return. A set failure wins over answer, and success
    // receives answer, which is empty unless the test set it.
    void saveCurrentInstantTarget(const std::string& path, std::function<void(const std::string&)> success,
                                  std::function<void(const ovrix::sdk::Error&)> error) override {
        calls.push_back("save " + path);
        if (failure) {
            error(*failure);
        } else {
            success(answer);
        }
    }
    void loadExistingInstantTarget(std::shared_ptr<ovrix::sdk::TargetCollectionResource> resource,
                                   std::function<void(ovrix::sdk::InstantTargetRestorationConfiguration&)> configure,
                                   std::function<void(const std::string&)> success,
                                   std::function<void(const ovrix::sdk::Error&)> error) override {
        // Logs "load resource" or "load none" depending on whether a resource was passed, before
        // configure runs, so restoration lines follow it.
        calls.push_back(std::string("load ") + (resource ? "resource" : "none"));
        // Restoration writes into calls, so it must not outlive this tracker; it lives only for
        // the configure call.
        Restoration restoration(calls);
        // configure must be set, because it is called unchecked.
        configure(restoration);
        if (failure) {
            error(*failure);
        } else {
            success(answer);
        }
    }
    void convertScreenCoordinate(ovrix::sdk::Point<float> point,
                                 std::function<void(bool, ovrix::sdk::Point3D<float>)> callback) override {
        // Coordinates are written with six decimals: the point (10, 2.5) logs "convert 10.000000
        // 2.500000".
        calls.push_back("convert " + std::to_string(point.x) + " " + std::to_string(point.y));
        // One of three outcomes: answer now with found and corePoint, keep the callback in
        // unanswered, or drop it without ever calling it.
        if (answersConversions) {
            callback(found, corePoint);
        } else if (keepsUnanswered) {
            unanswered.push_back(std::move(callback));
        }
    }
    void requestCurrentPointCloud(std::function<void(const std::vector<ovrix::sdk::Point3D<float>>&)> callback) override {
        calls.push_back("requestCurrentPointCloud");
        // Answers at once with cloud, which is empty unless a test fills it.
        callback(cloud);
    }

    // Logs the expansion policy as its integer value into the tracker's calls, through a
    // reference.
    class Restoration : public ovrix::sdk::InstantTargetRestorationConfiguration {
    public:
        explicit Restoration(std::vector<std::string>& lines) : _lines(lines) {}
        void setInstantTargetExpansionPolicy(ovrix::sdk::InstantTargetExpansionPolicy policy) override {
            _lines.push_back("setInstantTargetExpansionPolicy " + std::to_string(static_cast<int>(policy)));
        }

    private:
        std::vector<std::string>& _lines;
    };

    std::vector<std::string> calls;
    // startable starts false, so canStartTracking says no until a test sets it. found starts true,
    // so an answered conversion reports a hit at corePoint.
    bool startable = false;
    bool found = true;
    // A conversion the fake does not answer is let go of at once (the SDK's refusal while
    // initializing), or kept in `unanswered` (a module that answers later).
    bool answersConversions = true;
    bool keepsUnanswered = false;
    // Kept in call order; the test runs them later, or never, to make an answer arrive late.
    std::vector<std::function<void(bool, ovrix::sdk::Point3D<float>)>> unanswered;
    ovrix::sdk::Point3D<float> corePoint{};
    std::vector<ovrix::sdk::Point3D<float>> cloud;
    std::string answer;
    std::optional<ovrix::sdk::Error> failure;
};

// Records the configuration calls; plane detection's function is run at once on a recorder.
class FakeInstantTrackerConfiguration : public ovrix::sdk::InstantTrackerConfiguration {
public:
    void setTESSELEnabled(bool enabled) override { calls.push_back(std::string("TESSEL ") + (enabled ? "1" : "0")); }
    void setDeviceHeightAboveGround(float height) override { calls.push_back("height " + std::to_string(height)); }
    void setTrackingPlaneOrientation(float angle) override { calls.push_back("orientation " + std::to_string(angle)); }
    void setTrackerEfficiencyMode(ovrix::sdk::TrackerEfficiencyMode mode) override {
        calls.push_back("efficiency " + std::to_string(static_cast<int>(mode)));
    }
    // The line is logged before configure runs, so plane filter and convex hull lines follow
    // "enablePlaneDetection". An empty configure is allowed and adds nothing more.
    void enablePlaneDetection(std::function<void(ovrix::sdk::PlaneDetectionConfiguration&)> configure) override {
        calls.push_back("enablePlaneDetection");
        PlaneDetection planes(calls);
        if (configure) {
            configure(planes);
        }
    }
    // The resource and the restoration function are neither kept nor run; only the call is logged.
    void preloadExistingInstantTarget(std::shared_ptr<ovrix::sdk::TargetCollectionResource>,
                                      std::function<void(ovrix::sdk::InstantTargetRestorationConfiguration&)>) override {
        calls.push_back("preloadExistingInstantTarget");
    }

    // Logs into the owning configuration's calls through a reference, so it must not outlive that
    // configuration.
    class PlaneDetection : public ovrix::sdk::PlaneDetectionConfiguration {
    public:
        explicit PlaneDetection(std::vector<std::string>& lines) : _lines(lines) {}
        void setPlaneFilter(ovrix::sdk::PlaneFilter filter) override {
            _lines.push_back("planeFilter " + std::to_string(static_cast<int>(filter)));
        }
        void enableConvexHull() override { _lines.push_back("enableConvexHull"); }

    private:
        std::vector<std::string>& _lines;
    };

    std::vector<std::string> calls;
};

// A pose, target or plane whose adjusted model-view matrix is `pose`.
template <typename Interface>
class FakePosed : public Interface {
public:
    // Every matrix getter returns pose. The reference getters return the member itself, so they
    // stay valid while the fake lives and follow later changes to pose.
    ovrix::sdk::Matrix4 getMatrix() const override { return pose; }
    const ovrix::sdk::Matrix4& getModelMatrix() const override { return pose; }
    const ovrix::sdk::Matrix4& getViewMatrix() const override { return pose; }
    ovrix::sdk::CameraRenderingParameters getCameraRenderingParameters() const override { return {}; }
    ovrix::sdk::Matrix4 getAdjustedModelViewMatrix() const override { return pose; }

    ovrix::sdk::Matrix4 pose;
};

using FakeInitializationPose = FakePosed<ovrix::sdk::InitializationPose>;
using FakeInstantTarget = FakePosed<ovrix::sdk::InstantTarget>;

// Adds a plane's id, type, extents and hull to a posed fake; confidence is fixed at 1.
class FakePlane : public FakePosed<ovrix::sdk::Plane> {
public:
    long getUniqueId() const override { return uniqueId; }
    ovrix::sdk::PlaneType getPlaneType() const override { return type; }
    float getConfidence() const override { return 1.0f; }
    const std::pair<float, float>& getExtentX() const override { return extentX; }
    const std::pair<float, float>& getExtentY() const override { return extentY; }
    const std::vector<ovrix::sdk::Point<float>>& getConvexHull() const override { return hull; }

    long uniqueId = 0;
    ovrix::sdk::PlaneType type = ovrix::sdk::PlaneType::HorizontalUpward;
    // Default extents run from -1 to 1 on x and from -2 to 2 on y, spans of 2 and 4, so the axes
    // differ unless a test sets them.
    std::pair<float, float> extentX{-1.0f, 1.0f};
    std::pair<float, float> extentY{-2.0f, 2.0f};
    // The hull starts empty.
    std::vector<ovrix::sdk::Point<float>> hull;
};

}  // namespace ovrix::api::test
