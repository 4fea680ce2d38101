#pragma once

#include "common/camera/ManagedCameraFrame.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/planes/HitTestManager.h"
#include "engine/planes/PlaneDetectionContext.h"
#include "engine/planes/PlaneDetectionStats.h"
#include "engine/planes/Ray3.h"
#include "engine/planes/ReconstructionDebugInterface.h"
#include "engine/planes/SerializedMapInfo.h"

#include <Eigen/Core>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace keldra {

class DepthMapHitTest;
class ThreadPool;

// The engine's plane detection: the engine service owns one for its whole life. Trackers hand
// it the camera pose every frame, mappers their map snapshots, from which it detects planes in
// the background on the worker pool's priority-2 queue; each frame's state gets the planes of
// the last run, and screen hit tests meet planes, map points or the newest depth map.
//
// A snapshot handed over while a run is queued replaces the queued run; one handed over while a
// run executes is dropped: at most one run waits, always on the newest snapshot. A run works on
// a copy of the snapshot and of the planes it refines, and publishes its result at its end, so
// that readers never see half a run; a reset during a run clears the planes and discards the run.
// Runs of every service in the process take turns (the pipeline keeps its state in statics).
//
// Threads: the update thread (poses, state hand-over, hit tests, commands), the camera thread
// (frames), the mappers' workers (snapshots) and the pool's priority-2 worker (runs). One mutex
// guards the pose, the planes and the other run outputs, the gravity and the newest frame; it is
// never held while a run detects. Mode, filter, the busy flag and the configuration choice are
// atomics.
class ReconstructionService : public ReconstructionDebugInterface {
public:
    // The pool task type of a detection run (larger types run first on a queue).
    static constexpr std::int32_t kPlaneDetectionTaskType = 5;
    // How far (in units of the image's size) a map point's projection may lie from the touched
    // position for the scene hit test to take it.
    static constexpr float kSceneHitThreshold = 0.05f;
    // How near the touch something standing in front of a plane hit must show for the touch to
    // meet it rather than the plane (units of the image's size: about 32 pixels across a VGA
    // frame). The answer is where the ray reaches the thing's top, not the point's own depth,
    // so a point a little off the touch still places it.
    static constexpr float kOccluderUnderTouch = 0.05f;
    // Something standing in front of a plane hit this near the touch, but not under it, leaves
    // the touch unanswered: it may meet the plane or what stands on it (about 64 pixels).
    static constexpr float kOccluderNearTouch = 0.1f;
    static constexpr const char* kUnsupportedModeMessage =
        "unsupported plane detection mode set. currently no triangulation is supported by plane detection";

    // Runs go to the compute engine's pool, or run on the caller's thread when `synchronous`.
    // Built with detection off, filter 15, no pose and gravity (0, 0, -1).
    explicit ReconstructionService(bool synchronous);
    ReconstructionService(bool synchronous, ThreadPool& pool);
    // Waits for this service's queued and running runs (queued ones run first; a pool that is
    // stopping drops them).
    ~ReconstructionService() override;
    ReconstructionService(const ReconstructionService&) = delete;
    ReconstructionService& operator=(const ReconstructionService&) = delete;

    // A tracked target state (its target pose, the frame's external pose or the identity, and
    // its projection) becomes the camera pose of hit tests and runs. A state that is not
    // tracked, whose pose has no rotation or whose projection has no inverse (image trackers
    // report a zero one) changes nothing.
    void update(const TargetState& targetState) override;
    // The first plane hit under (x, y) within the plane's extent, unless the map shows something
    // standing in front of it there (HitTestManager::occludingPoint): within kOccluderUnderTouch
    // of the touch the touch meets its top instead, and only within kOccluderNearTouch, or
    // where the plane was never seen behind it, the touch is unanswered (false, point NaN).
    // Without a plane hit, the point of `points` seen nearest to the ray (when its projection
    // lies within kSceneHitThreshold). False without a pose.
    bool getSceneHitPoint(float x, float y, const MeasuredPointCloud& points, Eigen::Vector3f& point) override;
    // The world point the newest frame's depth map shows at (x, y), and the surface normal there
    // when the depth around it gives one. False, nothing written, without a pose, without depth
    // data of the frame's stated size or a device pose, or where the depth is not valid.
    bool getDepthMapHitPoint(float x, float y, Eigen::Vector3f& point,
                             std::optional<Eigen::Vector3f>& normal) override;
    void updateInternalStats(InternalStats& stats, int entry) override;
    // Queues a run over a copy of the snapshot (or runs it at once when synchronous), unless
    // detection is off or a run executes.
    void updateMapInfo(CachedMapInfo& info) override;
    // One record per plane held, in order: its fields with detection on (hulls in mode 3 only),
    // default records with detection off.
    void updateState(State& state) override;
    // Mode 5 is refused and leaves the mode; every other value is kept.
    ReturnStatus setPlaneDetectionMode(PlaneDetection::Mode mode) override;
    void setPlaneFilter(PlaneType filter) override;
    PlaneDetection::Mode getPlaneDetectionMode() const override;
    PlaneType getPlaneFilter() const override;
    void setGravity(const Eigen::Vector3f& gravity) override;
    // Forgets the planes and the counters of the last run; camera and gravity stay.
    void reset() override;
    // Each run starts with the configuration of the latest choice.
    void setEppConfiguration(bool externalPose) override;
    // Keeps the frame; a frame with depth data is kept with a requestor token, so that its
    // depth can be read after the delivery.
    void newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) override;
    bool hasDepthAndPose() override;

    std::int32_t detectPlanes(const std::vector<PointXYZ>& points, const std::vector<std::int32_t>& measurementCounts,
                              std::uint16_t keyFrameCount, const std::vector<float>& parallaxes,
                              const std::vector<bool>& initialized, float medianSceneDepth, PlaneType filter,
                              const Eigen::Vector3f* gravity) override;
    void updatePose(const Eigen::Vector3f& cameraPosition, const Eigen::Vector3f& viewDirection) override;
    std::vector<recon::Plane> getPlanes() override;
    void setDebugSelection(std::int32_t first, std::int32_t second) override;
    void setDebugCounter(std::int32_t counter) override;
    std::vector<PointXYZ> getDebugLines() override;
    Eigen::Vector3f getViewDir() override;
    Eigen::Vector3f getCameraPos() override;
    Eigen::Vector3f getClosestPoint() override;
    recon::Ray3 getSelectedRay() override;
    bool saveMapInfoInput(const std::string& path) const override;

    // One run over the snapshot on the calling thread (nothing with detection off).
    void processMap(CachedMapInfo& snapshot);
    // Whether a run executes now.
    bool isBusy() const { return busy.load(); }

    // Serialises detection runs and every other use of the pipeline's static state in the
    // process; held for a whole run.
    static std::mutex& detectionLock();

    // The statistics of a detection into the planes statistics of the point-cloud evolution
    // entry `index` (negative: the last; none, or an index past the list: nothing is written),
    // under the statistics' frameDataMutex: the points and, where there is one per point, their
    // plane positions, weights and measurement counts, the planes not removed, the number of
    // distinct plane ids, gravity, time, mean neighbour distance, the run's counters (0 without
    // them), and the inlier measures (updateInternalStatsPlaneStatistics).
    static void updateInternalStats(const std::vector<PointXYZ>& points, const std::vector<recon::Plane>& planes,
                                    const std::vector<std::int32_t>& pointPlaneIds,
                                    const std::vector<float>& pointWeights,
                                    const std::vector<std::int32_t>& pointMeasurementCounts,
                                    const Eigen::Vector3f& gravity, float time, float knnDistMean,
                                    const recon::PlaneDetectionStats* runStats, InternalStats& stats,
                                    std::int32_t index);
    // Empty plane statistics into the point-cloud evolution entry `entry` (negative: the last;
    // nothing without one): no planes or points, gravity 0, time -1, every counter 0. Needs no
    // service: the engine service clears the statistics while plane detection is off.
    static void clearInternalStatsPlaneStatistics(InternalStats& stats, int entry);
    // One record per plane not removed, in order, replacing `planeStats`.
    static void updateInternalStatsPlanes(const std::vector<recon::Plane>& planes,
                                          std::vector<InternalStats::PlaneStat>& planeStats);
    // From the entry's points, planes and plane positions: the mean distance of the labelled
    // points from their planes and the share of labelled points, counting only points of
    // positive weight when there is a weight per point; 0 and 0 when the lists do not fit.
    static void updateInternalStatsPlaneStatistics(InternalStats* stats, std::int32_t index);

private:
    struct RunCounter;

    // Which camera and gravity a run takes: a map's snapshot the service's own, a run on
    // supplied data the context's camera and the gravity it is given.
    enum class RunSource { Snapshot, Supplied };

    // A run over `map`: copies the planes, detects without the service's lock, and publishes
    // the outcome unless a reset came after `resetsAtStart` (taken at the run's start when
    // none is given). `suppliedGravity` counts for supplied runs.
    void run(SerializedMapInfo& map, RunSource source, PlaneType filter,
             const std::optional<Eigen::Vector3f>& suppliedGravity,
             std::optional<std::uint64_t> resetsAtStart = std::nullopt);
    // The snapshot's run: busy while it executes.
    void processSnapshot(SerializedMapInfo& map);
    void queueRun(SerializedMapInfo&& map, long ownerId);

    ThreadPool& pool;
    const bool synchronous;
    std::shared_ptr<RunCounter> runs;
    std::atomic<bool> busy{false};
    std::atomic<std::int8_t> planeDetectionMode{PlaneDetection::Off};
    std::atomic<std::int8_t> planeFilter{PlaneTypeAll};
    std::atomic<bool> externalPoseConfiguration{false};
    HitTestManager hitTestManager;

    // Everything below is guarded by serviceMutex.
    mutable std::mutex serviceMutex;
    bool hasPose = false;
    Eigen::Matrix4f modelView = Eigen::Matrix4f::Identity();
    Eigen::Matrix4f inverseModelView = Eigen::Matrix4f::Identity();
    Eigen::Matrix4f cameraMatrix = Eigen::Matrix4f::Zero();
    Eigen::Matrix4f modelViewProjection = Eigen::Matrix4f::Zero();
    Eigen::Matrix4f inverseModelViewProjection = Eigen::Matrix4f::Zero();
    std::optional<Eigen::Vector3f> viewDir;
    std::optional<Eigen::Vector3f> cameraPos;
    Eigen::Vector3f gravity{0.0f, 0.0f, -1.0f};
    Eigen::Vector3f closestPoint;
    recon::Ray3 selectedRay;
    // The outputs of the last run.
    recon::PlaneDetectionContext detectionContext;
    std::vector<std::int32_t> pointPlaneIds;
    std::vector<float> pointWeights;
    SerializedMapInfo mapInfo;
    recon::PlaneDetectionStats detectionStats;
    float meanKnnDistance = 0.0f;
    double detectionTime = 0.0;
    // Counts resets, so that a run can tell one came while it detected.
    std::uint64_t resets = 0;
    ovrix::sdk::ManagedCameraFrame lastCameraFrame;
    // Made at the first depth hit test and refilled by the later ones.
    std::unique_ptr<DepthMapHitTest> depthMapHitTest;
};

}  // namespace keldra
