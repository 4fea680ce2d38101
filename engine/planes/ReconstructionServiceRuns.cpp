#include "engine/planes/ReconstructionService.h"

#include "common/logging/Logger.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/PoolTask.h"
#include "engine/compute/pool/TaskPriority.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/mapping/CachedMapInfo.h"
#include "engine/planes/DepthMapHitTest.h"
#include "engine/planes/Reconstruction.h"
#include "engine/planes/ReconstructionConfiguration.h"

#include <array>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <limits>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Scheduling, running and publishing detection runs.

namespace keldra {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

// The runs of one service that are queued or executing. Tasks hold it through their tickets, so
// that the last ticket can signal after the service has stopped waiting and gone.
struct ReconstructionService::RunCounter {
    std::mutex mutex;
    std::condition_variable changed;
    int pending = 0;
};

namespace {

// One pending run's share of the counter: counted while it lives, whether its task runs or is
// dropped unrun.
template <typename Counter>
class RunTicket {
public:
    explicit RunTicket(std::shared_ptr<Counter> counter) : _counter(std::move(counter)) {
        std::lock_guard<std::mutex> lock(_counter->mutex);
        ++_counter->pending;
    }
    ~RunTicket() {
        std::lock_guard<std::mutex> lock(_counter->mutex);
        --_counter->pending;
        _counter->changed.notify_all();
    }
    RunTicket(const RunTicket&) = delete;
    RunTicket& operator=(const RunTicket&) = delete;

private:
    std::shared_ptr<Counter> _counter;
};

// A snapshot waiting for its run, with its ticket (released last).
template <typename Counter>
struct QueuedRun {
    QueuedRun(std::shared_ptr<Counter> counter, SerializedMapInfo&& snapshot)
        : ticket(std::move(counter)), map(std::move(snapshot)) {}

    RunTicket<Counter> ticket;
    SerializedMapInfo map;
};

bool isPlaneDetection(const PoolTask& task) {
    return task.data->type == ReconstructionService::kPlaneDetectionTaskType;
}

// Removes the queued plane detection runs; they are destroyed once the queue is unlocked.
void dropQueuedRuns(ThreadPool& pool) {
    std::vector<PoolTask> dropped;
    BlockingPriorityQueue<PoolTask>& queue = pool.queues[static_cast<std::size_t>(TaskPriority::Low)];
    std::lock_guard<std::mutex> lock(queue.mutex);
    queue.queue.filter(isPlaneDetection, dropped);
}

// Points the map has not initialised get parallax -1, so that the pipeline's parallax minimum
// rejects them; flags that do not fit the parallaxes are not used.
void markUninitialised(std::vector<float>& parallaxes, const std::vector<bool>& initialized) {
    if (parallaxes.empty() || parallaxes.size() != initialized.size()) {
        return;
    }
    for (std::size_t i = 0; i < initialized.size(); ++i) {
        if (!initialized[i]) {
            parallaxes[i] = -1.0f;
        }
    }
}

// The snapshot as the pipeline takes it.
SerializedMapInfo snapshotRecord(const CachedMapInfo& snapshot) {
    SerializedMapInfo map;
    map.mapPoints = snapshot.pointPositions;
    map.nMeasurements = snapshot.pointMeasurementCount;
    map.maxParallax = snapshot.pointMaxParallax;
    map.nKeyFrames = snapshot.keyFrameCount.load();
    map.medianSceneDepthMean = snapshot.meanSceneDepth.load();
    map.nPoints = static_cast<std::int32_t>(map.mapPoints.size());
    map.mapInitialized = !map.mapPoints.empty();
    markUninitialised(map.maxParallax, snapshot.pointInitialized);
    return map;
}

std::array<float, 3> asArray(const Eigen::Vector3f& v) {
    return {v.x(), v.y(), v.z()};
}

// `to` becomes a copy of `from` whose hypothesis chains are its own.
void copyPlanes(const std::vector<recon::Plane>& from, std::vector<recon::Plane>& to) {
    recon::Reconstruction::deletePlanes(to);
    to.reserve(from.size());
    // A copied link is cut at once: `to` frees its chains, and must never free those of `from`.
    for (const recon::Plane& plane : from) {
        to.push_back(plane);
        recon::Plane* tail = &to.back();
        tail->next = nullptr;
        for (const recon::Plane* source = plane.next; source != nullptr; source = source->next) {
            tail->next = new recon::Plane(*source);
            tail = tail->next;
            tail->next = nullptr;
        }
    }
}

}  // namespace

ReconstructionService::ReconstructionService(bool synchronous)
    : ReconstructionService(synchronous, cmp::ComputeEngine::get_instance().getThreadPool()) {}

ReconstructionService::ReconstructionService(bool synchronous, ThreadPool& pool)
    : pool(pool),
      synchronous(synchronous),
      runs(std::make_shared<RunCounter>()),
      closestPoint(Eigen::Vector3f::Constant(std::numeric_limits<float>::quiet_NaN())) {}

ReconstructionService::~ReconstructionService() {
    // A run queued behind the calling task on this very worker would never start.
    if (pool.isWorkerOf(TaskPriority::Low)) {
        dropQueuedRuns(pool);
    }
    std::unique_lock<std::mutex> lock(runs->mutex);
    runs->changed.wait(lock, [this] { return runs->pending == 0; });
}
void ReconstructionService::updateMapInfo(CachedMapInfo& info) {
    if (planeDetectionMode.load() == PlaneDetection::Off || busy.load()) {
        return;
    }
    // The mapper refreshes its record on the thread that calls here: this copy is consistent, and
    // the run reads it however long it waits.
    SerializedMapInfo map = snapshotRecord(info);
    dropQueuedRuns(pool);
    if (synchronous) {
        processSnapshot(map);
        return;
    }
    queueRun(std::move(map), info.ownerId.load());
}

void ReconstructionService::queueRun(SerializedMapInfo&& map, long ownerId) {
    auto queued = std::make_unique<QueuedRun<RunCounter>>(runs, std::move(map));
    // The snapshot goes with the run's end, not with the task record, which outlives the run
    // for as long as any handle holds it.
    PoolTask task = PoolTask::create([this, held = std::move(queued)]() mutable {
        const std::unique_ptr<QueuedRun<RunCounter>> run = std::move(held);
        processSnapshot(run->map);
    });
    task.data->type = kPlaneDetectionTaskType;
    task.data->ownerId = ownerId;
    // The mapper's thread must not meet an exception; a refused run is dropped with its ticket.
    try {
        if (!pool.enqueue(task, TaskPriority::Low)) {
            Logger::log(LoggerLevelTag::Warning, CategoryTag::Reconstruction,
                        "plane detection: map snapshot dropped, the worker pool is stopping");
        }
    } catch (const std::exception& error) {
        Logger::log(LoggerLevelTag::Warning, CategoryTag::Reconstruction,
                    "plane detection: map snapshot dropped: %s", error.what());
    }
}

void ReconstructionService::processMap(CachedMapInfo& snapshot) {
    if (planeDetectionMode.load() == PlaneDetection::Off) {
        return;
    }
    SerializedMapInfo map = snapshotRecord(snapshot);
    processSnapshot(map);
}

void ReconstructionService::processSnapshot(SerializedMapInfo& map) {
    if (planeDetectionMode.load() == PlaneDetection::Off) {
        return;
    }
    // Cleared however the run ends: a flag left set would drop every later snapshot.
    struct Busy {
        explicit Busy(std::atomic<bool>& flag) : flag(flag) { flag.store(true); }
        ~Busy() { flag.store(false); }
        std::atomic<bool>& flag;
    };
    // Busy and the reset count are taken together: a reset seen after the flag is up discards
    // this run even when it comes before the run reads anything.
    std::unique_lock<std::mutex> lock(serviceMutex);
    const std::uint64_t resetsAtStart = resets;
    Busy busyWhileRunning(busy);
    lock.unlock();
    run(map, RunSource::Snapshot, getPlaneFilter(), std::nullopt, resetsAtStart);
}
void ReconstructionService::run(SerializedMapInfo& map, RunSource source, PlaneType filter,
                                const std::optional<Eigen::Vector3f>& suppliedGravity,
                                std::optional<std::uint64_t> resetsAtStart) {
    const auto mode = static_cast<PlaneDetection::Mode>(planeDetectionMode.load());
    const bool detect = mode != PlaneDetection::Off;
    recon::PlaneDetectionContext work;
    // The pipeline leaves the plane positions of a run over too few points unwritten: the last
    // run's stay then.
    std::vector<std::int32_t> planePositions;
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        if (!resetsAtStart) {
            resetsAtStart = resets;
        }
        if (source == RunSource::Snapshot) {
            work.setGravity(asArray(gravity));
            // Without a pose the run has no camera.
            if (cameraPos && viewDir) {
                work.setCamera(asArray(*cameraPos), asArray(*viewDir));
            }
        } else {
            if (suppliedGravity) {
                gravity = *suppliedGravity;
                work.setGravity(asArray(*suppliedGravity));
            }
            work.cameraPosition = detectionContext.cameraPosition;
            work.cameraDirection = detectionContext.cameraDirection;
        }
        if (detect) {
            copyPlanes(detectionContext.planes, work.planes);
            planePositions = pointPlaneIds;
        }
    }

    std::vector<float> weights;
    float spacing = 0.0f;
    recon::PlaneDetectionStats counters;
    if (detect) {
        std::lock_guard<std::mutex> lock(detectionLock());
        recon::Reconstruction::_config = ReconstructionConfiguration(externalPoseConfiguration.load());
        recon::Reconstruction::detectPlanes(work, map, filter, mode, &planePositions, &weights, &spacing, &counters);
    }

    // The planes replaced here go with `work`, after the lock.
    std::lock_guard<std::mutex> lock(serviceMutex);
    if (resets != *resetsAtStart) {
        return;
    }
    mapInfo = std::move(map);
    detectionContext.gravity = work.gravity;
    if (source == RunSource::Snapshot) {
        detectionContext.cameraPosition = work.cameraPosition;
        detectionContext.cameraDirection = work.cameraDirection;
    }
    if (detect) {
        detectionContext.planes.swap(work.planes);
        pointPlaneIds.swap(planePositions);
        pointWeights.swap(weights);
        meanKnnDistance = spacing;
        detectionStats = counters;
        detectionTime = 0.0;
    }
}

std::int32_t ReconstructionService::detectPlanes(const std::vector<PointXYZ>& points,
                                                 const std::vector<std::int32_t>& measurementCounts,
                                                 std::uint16_t keyFrameCount, const std::vector<float>& parallaxes,
                                                 const std::vector<bool>& initialized, float medianSceneDepth,
                                                 PlaneType filter, const Eigen::Vector3f* supplied) {
    SerializedMapInfo map;
    map.mapPoints = points;
    map.nMeasurements = measurementCounts;
    map.maxParallax = parallaxes;
    map.nKeyFrames = keyFrameCount;
    map.medianSceneDepthMean = medianSceneDepth;
    map.nPoints = static_cast<std::int32_t>(points.size());
    map.mapInitialized = !points.empty();
    markUninitialised(map.maxParallax, initialized);
    run(map, RunSource::Supplied, filter,
        supplied != nullptr ? std::optional<Eigen::Vector3f>(*supplied) : std::nullopt);
    std::lock_guard<std::mutex> lock(serviceMutex);
    return static_cast<std::int32_t>(detectionContext.planes.size());
}

std::mutex& ReconstructionService::detectionLock() {
    static std::mutex lock;
    return lock;
}

void ReconstructionService::setDebugSelection(std::int32_t first, std::int32_t second) {
    std::lock_guard<std::mutex> lock(detectionLock());
    recon::Reconstruction::setDebugSelection(first, second);
}

void ReconstructionService::setDebugCounter(std::int32_t counter) {
    std::lock_guard<std::mutex> lock(detectionLock());
    recon::Reconstruction::_counter = counter;
}

std::vector<PointXYZ> ReconstructionService::getDebugLines() {
    std::lock_guard<std::mutex> lock(detectionLock());
    return recon::Reconstruction::_debugLines;
}

}  // namespace keldra
