// The hand-over from recognition: the creation check, the trackers of 2-D and 3-D results, the
// start of extended tracking, the adoption of pending trackers and the stop of a dataset's
// trackers.
#include "engine/service/TrackerManager.h"

#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/recognition/Model2d.h"
#include "engine/slam_init/ExtendedInitializer.h"
#include "engine/slam_init/Result3D.h"

#include <TooN/so3.h>

#include <algorithm>
#include <cmath>

namespace keldra {

namespace {

// A second tracker of a planar image target is refused within this squared distance of one that
// runs, and a second tracker of a map within this squared logarithm of the relative pose.
constexpr float kPlanarDistanceSquared = 0.25f;
constexpr float kPoseLogSquared = 0.5f;

// Tracker names are the target's name, '_' and a number: the name cut before its last '_' (the
// whole name when it has none) is the target.
bool isTrackerOf(const std::string& trackerName, const std::string& target) {
    const std::size_t cut = trackerName.rfind('_');
    return trackerName.compare(0, cut == std::string::npos ? trackerName.size() : cut, target) == 0;
}

// The rigid transform of a column-major pose matrix, its rotation columns made orthonormal in
// order; false when a column has no length to speak of.
bool rigidPoseOf(const std::array<float, 16>& matrix, TooN::SE3<float>& pose) {
    TooN::Matrix<3, 3, float> rotation;
    for (int j = 0; j < 3; ++j) {
        TooN::Vector<3, float> column = TooN::makeVector(matrix[4 * j], matrix[4 * j + 1], matrix[4 * j + 2]);
        for (int k = 0; k < j; ++k) {
            const TooN::Vector<3, float> earlier = rotation.T()[k];
            column -= (earlier * column) * earlier;
        }
        const float length = std::sqrt(column * column);
        if (!(length > 1e-6f)) {
            return false;
        }
        rotation.T()[j] = column / length;
    }
    pose = TooN::SE3<float>(TooN::SO3<float>(rotation), TooN::makeVector(matrix[12], matrix[13], matrix[14]));
    return true;
}

// Whether a tracker whose target state has `trackedPose` already follows the target recognised
// at `pose`: by distance for a planar image target, not at all for a cylinder, and by the
// relative pose for a map (no target type).
bool followsRecognisedPose(const std::array<float, 16>& trackedPose, const TooN::SE3<float>& pose,
                           const TargetType* type) {
    if (type != nullptr) {
        if (*type != TargetType::Planar) {
            return false;
        }
        const TooN::Vector<3, float>& t = pose.get_translation();
        const float dx = t[0] - trackedPose[12];
        const float dy = t[1] - trackedPose[13];
        const float dz = t[2] - trackedPose[14];
        return dx * dx + dy * dy + dz * dz < kPlanarDistanceSquared;
    }
    TooN::SE3<float> tracked;
    if (!rigidPoseOf(trackedPose, tracked)) {
        return false;
    }
    const TooN::Vector<6, float> difference = (tracked.inverse() * pose).ln();
    return difference * difference < kPoseLogSquared;
}

template <typename Entries>
void eraseOfDataset(Entries& entries, std::int64_t datasetId) {
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [datasetId](const auto& entry) { return entry.first == datasetId; }),
                  entries.end());
}

void eraseTrackersOfDataset(TrackerManager::TrackerList& trackers, std::int64_t datasetId) {
    trackers.erase(std::remove_if(trackers.begin(), trackers.end(),
                                  [datasetId](const std::shared_ptr<TrackerBase>& tracker) {
                                      return tracker->datasetId == datasetId;
                                  }),
                   trackers.end());
}

}  // namespace

bool TrackerManager::shouldAbortCreationTracker(std::int64_t datasetId, const std::string& name,
                                                const TooN::SE3<float>& pose, const TargetType* type) {
    if (serviceStatus->recognitionOnly.load()) {
        return true;
    }
    // All rules read one snapshot of the records; the dataset is asked for after `mutex` is
    // released.
    std::int64_t running = 0;
    bool alreadyFollowed = false;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (const TrackerRecord& record : trackerRecords) {
            if (record.datasetId != datasetId || !record.active) {
                continue;
            }
            // While the dataset's extended tracker runs, nothing else of it may start.
            if (record.extended) {
                return true;
            }
            ++running;
            alreadyFollowed =
                alreadyFollowed || (isTrackerOf(record.name, name) && followsRecognisedPose(record.pose, pose, type));
        }
    }
    const std::shared_ptr<DatasetBase> dataset = (*collectionManager)->getDatasetForId(datasetId);
    if (!dataset) {
        return false;
    }
    if (running >= dataset->maxNumberOfTargets.load()) {
        return true;
    }
    return alreadyFollowed;
}

void TrackerManager::createPatchTracker(const DatasetEntry& dataset, const TooN::SE3<float>& pose,
                                        const Model2d& model) {
    if (!model.hasData()) {
        return;
    }
    const auto type = static_cast<TargetType>(model->targetType);
    if (shouldAbortCreationTracker(dataset.first, model->name, pose, &type)) {
        return;
    }
    std::shared_ptr<PatchTracker> tracker = creator.createPatchTracker(
        dataset, model, [this](std::int64_t datasetId, int trackerNumber, Model2d& target, const TooN::SE3<float>& at) {
            createExtendedInitializer(datasetId, trackerNumber, target, at);
        });
    if (!tracker) {
        return;
    }
    Model2d started = model;
    tracker->startTracking(started, pose);
    const std::lock_guard<std::mutex> lock(mutex);
    trackModes[dataset.first] = TrackMode::ImageTargetExtended;
    newlyRecognizedTargets.emplace_back(dataset.first, std::move(tracker));
}

void TrackerManager::createSlamTracker(const DatasetEntry& dataset, const Result3D& recognised) {
    const std::int64_t id = dataset.first;
    if (!(*collectionManager)->isDatasetActive(id)) {
        return;
    }
    Map* map = TrackerCreator::recognisedMap(dataset, recognised);
    if (map == nullptr) {
        return;
    }
    const std::string name = MapReader(*map).getName();
    if (shouldAbortCreationTracker(id, name, recognised.pose, nullptr)) {
        return;
    }
    const DatasetProperties properties = (*collectionManager)->getDatasetPropertiesForName(id, name);
    const bool extended = (*collectionManager)->isDatasetExtended(id, name);

    InitResult result;
    result.initKind = properties.type == 0 ? 4 : 3;
    result.pose = recognised.pose;
    TrackMode mode{};
    {
        // The frame the trackers last ran on, as the step published it with the records.
        const std::lock_guard<std::mutex> lock(mutex);
        result.firstKeyFrame.setCameraModel(publishedCameraModel);
        if (publishedExternalPose) {
            result.firstKeyFrame.setExternalPose(*publishedExternalPose);
        }
        // A lost extended tracker of the dataset is set up again rather than replaced; that
        // changes the run list, so the step does it.
        const bool datasetTracked =
            std::any_of(trackerRecords.begin(), trackerRecords.end(),
                        [id](const TrackerRecord& record) { return record.datasetId == id; });
        if (extended && datasetTracked) {
            relocalisations.emplace_back(id, std::move(result));
            return;
        }
        const auto found = trackModes.find(id);
        if (found == trackModes.end()) {
            return;
        }
        mode = found->second;
    }
    std::shared_ptr<TrackerBase> tracker = creator.createSlamTracker(dataset, recognised, mode);
    if (!tracker) {
        return;
    }
    tracker->initTracking(result.firstKeyFrame->cameraModel, result);
    const std::lock_guard<std::mutex> lock(mutex);
    newlyRecognizedTargets.emplace_back(id, std::move(tracker));
}

void TrackerManager::createExtendedInitializer(std::int64_t datasetId, int trackerNumber, Model2d& model,
                                               const TooN::SE3<float>& pose) {
    const std::shared_ptr<MapCollection> collection = (*collectionManager)->getExtendedCollection(datasetId);
    Map* map = TrackerCreator::activeMapOf(collection.get());
    if (map == nullptr || !model.hasData()) {
        return;
    }
    auto extended = std::make_shared<ExtendedInitializer>(datasetId, model->name, pose, trackerNumber);
    extended->result.targetWidth = model->width;
    extended->result.targetHeight = model->height;
    initializer = std::move(extended);
    MapWriter(*map).setName(model->name);
}

void TrackerManager::updateNewlyRecognizedTargets() {
    {
        const std::lock_guard<std::mutex> lock(mutex);
        if (newlyRecognizedTargets.empty() && relocalisations.empty()) {
            return;
        }
        adoptedTargets.swap(newlyRecognizedTargets);
        adoptedRelocalisations.swap(relocalisations);
    }
    CollectionManager& datasets = **collectionManager;
    // Relocalisations first: like the recognition that asked for them, they concern the trackers
    // that ran before this step.
    for (auto& [datasetId, result] : adoptedRelocalisations) {
        const auto first = std::find_if(trackers.begin(), trackers.end(), [id = datasetId](const auto& tracker) {
            return tracker->datasetId == id;
        });
        if (!datasets.isDatasetActive(datasetId) || first == trackers.end()) {
            continue;
        }
        std::shared_ptr<TrackerBase> tracker = *first;
        eraseTrackersOfDataset(trackers, datasetId);
        tracker->initTracking(result.firstKeyFrame->cameraModel, result);
        trackers.push_back(std::move(tracker));
    }
    for (auto& [datasetId, tracker] : adoptedTargets) {
        if (datasets.isDatasetActive(datasetId)) {
            trackers.push_back(std::move(tracker));
        }
    }
    // Trackers of datasets no longer active go here, outside `mutex`.
    adoptedTargets.clear();
    adoptedRelocalisations.clear();
    publishTrackerRecords();
}

void TrackerManager::stopTrackersForId(std::int64_t datasetId) {
    TrackerList pending;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        for (auto& [id, tracker] : newlyRecognizedTargets) {
            if (id == datasetId) {
                pending.push_back(std::move(tracker));
            }
        }
        eraseOfDataset(newlyRecognizedTargets, datasetId);
        eraseOfDataset(relocalisations, datasetId);
    }
    // Stopping a SLAM tracker waits for the pool tasks of its number, which may be a recognition
    // pass waiting for `mutex`: never under it.
    for (const std::shared_ptr<TrackerBase>& tracker : pending) {
        tracker->stopTracking();
    }
    for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
        if (tracker->datasetId == datasetId) {
            tracker->stopTracking();
        }
    }
    eraseTrackersOfDataset(trackers, datasetId);
    publishTrackerRecords();
}

}  // namespace keldra
