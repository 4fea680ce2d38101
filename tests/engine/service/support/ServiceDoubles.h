#pragma once

// Stand-ins for what the engine service drives: commands that run a given body and say when they
// are destroyed, trackers and an initialiser that record the calls the tracker manager forwards,
// and a plane reconstruction that records what the service asks of it.

#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/State.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/planes/ReconstructionDebugInterface.h"
#include "engine/service/PvBaseCommand.h"
#include "engine/slam_init/Initializer.h"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// Runs `body` when executed; calls `onDestroyed` when it goes, executed or not.
class TestCommand : public PvBaseCommand {
public:
    // onDestroyed defaults to empty and the destructor checks it first, so a command without one
    // is fine; body is called unchecked by execute.
    explicit TestCommand(std::function<void()> body, std::function<void()> onDestroyed = {})
        : body(std::move(body)), onDestroyed(std::move(onDestroyed)) {}
    // Running on destruction, whether or not execute ran, lets a test see that a command was
    // dropped unexecuted, for example when a pool discards it.
    ~TestCommand() override {
        if (onDestroyed) {
            onDestroyed();
        }
    }
    void execute() override { body(); }

    std::function<void()> body;
    std::function<void()> onDestroyed;
};

// A tracker of kind `type` that records the calls it gets, in one journal shared with the test,
// as "<tag> <call>".
class RecordingTracker : public TrackerBase {
public:
    // journal is held by reference, so the test's vector must outlive the tracker; running becomes
    // the initial active flag.
    RecordingTracker(std::string tag, TrackerType type, std::int64_t datasetId, bool running,
                     std::vector<std::string>& journal)
        : TrackerBase(type, datasetId), tag(std::move(tag)), journal(journal) {
        active = running;
    }
    void initTracking(const CameraModel_<float>&, InitResult&) override { note("initTracking"); }
    // run does not change active, so a tracker started with running false reports false on every
    // run until something else sets the flag.
    bool run(MultiFrame&) override {
        note("run");
        return active;
    }
    void reset() override { note("reset"); }
    void updateInternalStats(InternalStats&) override { note("updateInternalStats"); }
    TargetState& getTargetState() override { return state; }
    // Only the pointer is kept, so orientation is valid only while the caller's matrix lives.
    void updateOrientation(float* matrix) override {
        note("updateOrientation");
        orientation = matrix;
    }
    // stopTracking is the one recorded call here that changes active.
    void stopTracking() override {
        note("stopTracking");
        active = false;
    }
    bool isTrackerActive() const override { return active; }
    ovrix::sdk::Rectangle<int> getBoundingBox() override { return {}; }
    void prepareForNextFrame(const Layer<unsigned char>&) override { note("prepareForNextFrame"); }
    void pauseRender() override { note("pauseRender"); }
    void resumeRender() override { note("resumeRender"); }

    // With tag "a", a run call appends "a run"; a journal shared by several trackers therefore
    // interleaves their tagged calls in call order.
    void note(const std::string& call) { journal.push_back(tag + " " + call); }

    std::string tag;
    std::vector<std::string>& journal;
    TargetState state;
    float* orientation = nullptr;
};

// An initialiser in a fixed state whose result has `initKind`; records like RecordingTracker.
class RecordingInitializer : public Initializer {
public:
    // Entries carry the fixed prefix "initializer" rather than a tag, so two initialisers on one
    // journal cannot be told apart.
    RecordingInitializer(std::int64_t datasetId, std::int32_t initKind, std::vector<std::string>& journal)
        : Initializer(datasetId), journal(journal) {
        result.initKind = initKind;
    }
    void initialize() override { journal.push_back("initializer initialize"); }
    // process returns state unchanged, default 1; a test sets the state field to script what every
    // frame reports, and getState agrees.
    int process(KeyFrame&) override {
        journal.push_back("initializer process");
        return state;
    }
    InitResult& getResult() override { return result; }
    void reset() override { journal.push_back("initializer reset"); }
    void updateOrientation(float* matrix) override {
        journal.push_back("initializer updateOrientation");
        orientation = matrix;
    }
    int getState() override { return state; }
    void updateInternalStats(InternalStats&) override { journal.push_back("initializer updateInternalStats"); }
    TargetState& getTargetState() override { return targetState; }
    // Returns a reference to name, so a caller that writes through it renames this initialiser.
    std::string& getUniqueTargetName() override { return name; }

    std::vector<std::string>& journal;
    InitResult result;
    TargetState targetState;
    std::string name = "instant";
    int state = 1;
    float* orientation = nullptr;
};

// Plane reconstruction that keeps what it is told and answers with set values.
class RecordingReconstruction : public ReconstructionDebugInterface {
public:
    // Only the target's name is kept, one entry per call in call order.
    void update(const TargetState& targetState) override { updated.push_back(targetState.targetProperties.name); }
    bool getSceneHitPoint(float, float, const MeasuredPointCloud&, Eigen::Vector3f&) override { return false; }
    bool getDepthMapHitPoint(float, float, Eigen::Vector3f&, std::optional<Eigen::Vector3f>&) override {
        return false;
    }
    // Each entry argument is appended, so repeated calls with the same entry all appear.
    void updateInternalStats(InternalStats&, int entry) override { statisticsEntries.push_back(entry); }
    void updateMapInfo(CachedMapInfo&) override { ++mapInfoUpdates; }
    // state.planes is resized to the planes field: with planes = 3 it ends with three elements,
    // cut or default-filled from whatever it held.
    void updateState(State& state) override { state.planes.resize(planes); }
    // Always answers ok and stores the mode, so getPlaneDetectionMode returns the last value set,
    // Off before any call.
    ReturnStatus setPlaneDetectionMode(PlaneDetection::Mode value) override {
        mode = value;
        return ReturnStatus::ok();
    }
    void setPlaneFilter(PlaneType value) override { filter = value; }
    PlaneDetection::Mode getPlaneDetectionMode() const override { return mode; }
    PlaneType getPlaneFilter() const override { return filter; }
    void setGravity(const Eigen::Vector3f& value) override { gravity = value; }
    void reset() override { ++resets; }
    void setEppConfiguration(bool externalPose) override { eppConfigurations.push_back(externalPose); }
    void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame&) override { ++frames; }
    // depthAndPose is false unless the test sets it.
    bool hasDepthAndPose() override { return depthAndPose; }
    // The diagnostic view answers with nothing.
    std::int32_t detectPlanes(const std::vector<PointXYZ>&, const std::vector<std::int32_t>&, std::uint16_t,
                              const std::vector<float>&, const std::vector<bool>&, float, PlaneType,
                              const Eigen::Vector3f*) override {
        return 0;
    }
    void updatePose(const Eigen::Vector3f&, const Eigen::Vector3f&) override {}
    std::vector<recon::Plane> getPlanes() override { return {}; }
    void setDebugSelection(std::int32_t, std::int32_t) override {}
    void setDebugCounter(std::int32_t) override {}
    std::vector<PointXYZ> getDebugLines() override { return {}; }
    Eigen::Vector3f getViewDir() override { return Eigen::Vector3f::Zero(); }
    Eigen::Vector3f getCameraPos() override { return Eigen::Vector3f::Zero(); }
    Eigen::Vector3f getClosestPoint() override { return Eigen::Vector3f::Zero(); }
    recon::Ray3 getSelectedRay() override { return {}; }
    bool saveMapInfoInput(const std::string&) const override { return false; }

    // Starting values that the getters report until a setter is called.
    PlaneDetection::Mode mode = PlaneDetection::Off;
    PlaneType filter = PlaneTypeAll;
    // Defaults to pointing down the negative z axis; setGravity overwrites it.
    Eigen::Vector3f gravity{0.0f, 0.0f, -1.0f};
    bool depthAndPose = false;
    std::size_t planes = 0;
    std::vector<std::string> updated;
    std::vector<int> statisticsEntries;
    std::vector<bool> eppConfigurations;
    int mapInfoUpdates = 0;
    int resets = 0;
    int frames = 0;
};

// The same seen only through the interface: it offers no diagnostic view.
class PlainReconstruction : public ReconstructionInterface {
public:
    // Every call is ignored, so setters leave no trace: after setPlaneDetectionMode or
    // setPlaneFilter, the getters still return Off and PlaneTypeAll.
    void update(const TargetState&) override {}
    bool getSceneHitPoint(float, float, const MeasuredPointCloud&, Eigen::Vector3f&) override { return false; }
    bool getDepthMapHitPoint(float, float, Eigen::Vector3f&, std::optional<Eigen::Vector3f>&) override {
        return false;
    }
    void updateInternalStats(InternalStats&, int) override {}
    void updateMapInfo(CachedMapInfo&) override {}
    void updateState(State&) override {}
    // Always ok, yet the mode is not stored.
    ReturnStatus setPlaneDetectionMode(PlaneDetection::Mode) override { return ReturnStatus::ok(); }
    void setPlaneFilter(PlaneType) override {}
    PlaneDetection::Mode getPlaneDetectionMode() const override { return PlaneDetection::Off; }
    PlaneType getPlaneFilter() const override { return PlaneTypeAll; }
    void setGravity(const Eigen::Vector3f&) override {}
    void reset() override {}
    void setEppConfiguration(bool) override {}
    void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame&) override {}
    bool hasDepthAndPose() override { return false; }
};

}  // namespace keldra::test
