/*
 * Builds the trackers that follow recognitions and finished map initialisations, and keeps a few
 * retired image trackers for reuse. createPatchTracker first looks for a kept tracker with an
 * equal ImageTrackerConfiguration and restarts it; only when there is none does it allocate a new
 * one. retire fills that store, up to kRetiredTrackers, with image trackers nobody else holds. Map
 * trackers come from createSlamTracker or createTrackerFromInitializer, both of which register
 * reportMapInfo. Tracker numbers come from one atomic counter, so trackers built concurrently get
 * distinct numbers.
 */
#include "engine/service/TrackerCreator.h"

#include "common/core/SoleHolder.h"
#include "engine/image_tracking/ImageTrackerConfiguration.h"
#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/PatchTracker.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/TargetType.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/Map.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/recognition/Model2d.h"
#include "engine/slam_init/Initializer.h"
#include "engine/slam_init/Result3D.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include <algorithm>
#include <string>
#include <typeinfo>
#include <utility>

namespace keldra {

namespace {

// These modes follow the new map with ExtPoseTracker instead of SlamDescriptorTracker.
bool tracksExternalPoses(TrackMode mode) {
    return mode == TrackMode::ExternalPose || mode == TrackMode::ExternalPoseGeneric ||
           mode == TrackMode::InstantAlternative;
}

}  // namespace

TrackerCreator::TrackerCreator(ServiceStatus& status, std::shared_ptr<CollectionManager>& collectionManager,
                               std::shared_ptr<ReconstructionInterface>& reconstructionService)
    : serviceStatus(&status), collectionManager(&collectionManager), reconstructionService(&reconstructionService) {
    // retire never holds more than kRetiredTrackers, so this reservation means push_back under the
    // lock never reallocates.
    _retired.reserve(kRetiredTrackers);
}

Map* TrackerCreator::recognisedMap(const DatasetEntry& dataset, const Result3D& result) {
    auto* collection = dynamic_cast<MapCollection*>(dataset.second.get());
    // The negative test comes before the unsigned cast, so an index of -1 cannot wrap into a large
    // valid-looking value.
    if (collection == nullptr || result.mapIndex < 0 ||
        static_cast<std::uint64_t>(result.mapIndex) >= collection->size()) {
        return nullptr;
    }
    return &collection->getMapForIndex(result.mapIndex);
}

Map* TrackerCreator::activeMapOf(MapCollection* collection) {
    if (collection == nullptr || collection->getActive() < 0 ||
        static_cast<std::uint64_t>(collection->getActive()) >= collection->size()) {
        return nullptr;
    }
    return &collection->getActiveMap();
}

std::shared_ptr<PatchTracker> TrackerCreator::createPatchTracker(const DatasetEntry& dataset, const Model2d& model,
                                                                ExtendedTrackingCallback callback) {
    if (!model.hasData()) {
        return nullptr;
    }
    // fetch_add returns the previous value, so the first tracker after a reset gets number 0.
    const int number = trackerCounter.fetch_add(1);
    const std::string& target = model->name;
    // The settings of the target under this dataset id: a dataset set under several ids shares
    // its models, which carry none of them.
    const bool extended = (*collectionManager)->isDatasetExtended(dataset.first, target);
    const bool colorInvariant = (*collectionManager)->isDatasetColorInvariant(dataset.first, target);
    // This configuration is the only key used to match kept trackers, so a kept tracker is reused
    // only for the same low-power setting and cylinder or flat shape.
    const ImageTrackerConfiguration configuration(serviceStatus->lowPower.load(),
                                                  model->targetType == static_cast<std::int32_t>(TargetType::Cylinder));
    // Only the tracker of an extended target may start a map around it.
    ExtendedTrackingCallback started = extended ? std::move(callback) : ExtendedTrackingCallback{};
    std::shared_ptr<PatchTracker> kept;
    {
        const std::lock_guard<std::mutex> lock(_retiredMutex);
        // Only the first equal tracker is taken, and it is erased under the lock, so two threads
        // cannot restart the same tracker.
        const auto same = std::find_if(_retired.begin(), _retired.end(), [&](const std::shared_ptr<PatchTracker>& t) {
            return t->configuration == configuration;
        });
        if (same != _retired.end()) {
            kept = std::move(*same);
            _retired.erase(same);
        }
    }
    // A kept tracker already has the matching configuration, so restart only sets its identity and
    // callback anew.
    if (kept) {
        kept->restart(TrackerType::ImageTarget, dataset.first, target, number, dataset.first, std::move(started));
    } else {
        // A new tracker is named after its target and number; for example, target "poster" with
        // number 7 becomes "poster_7".
        kept = std::make_shared<PatchTracker>(TrackerType::ImageTarget, dataset.first,
                                              target + "_" + std::to_string(number), number, dataset.first,
                                              configuration, std::move(started));
    }
    // This is set on both paths because a kept tracker still carries the flag of its previous
    // target.
    kept->colorInvariantTarget = colorInvariant;
    return kept;
}

bool TrackerCreator::retire(std::shared_ptr<TrackerBase>& tracker) {
    // The sole-holder check orders this thread after every other holder's release.
    if (!ovrix::common_code::isSoleHolder(tracker)) {
        return false;
    }
    const TrackerBase& base = *tracker;
    // The type must match exactly, so classes derived from PatchTracker are never kept.
    if (typeid(base) != typeid(PatchTracker)) {
        return false;
    }
    auto* patch = static_cast<PatchTracker*>(tracker.get());
    const std::lock_guard<std::mutex> lock(_retiredMutex);
    // When the store is full, the tracker is refused and is freed when the caller lets it go.
    if (_retired.size() >= kRetiredTrackers) {
        return false;
    }
    // Clearing the caller's pointer leaves the store as the tracker's only holder.
    patch->retire();
    _retired.push_back(std::static_pointer_cast<PatchTracker>(tracker));
    tracker.reset();
    return true;
}

std::shared_ptr<TrackerBase> TrackerCreator::createSlamTracker(const DatasetEntry& dataset, const Result3D& result,
                                                              TrackMode mode) {
    Map* map = recognisedMap(dataset, result);
    if (map == nullptr) {
        return nullptr;
    }
    std::string name;
    bool withEdgeModel = false;
    {
        // The reader lives only in this block, so it is gone before the tracker is built over the
        // same map.
        const MapReader reader(*map);
        name = reader.getName();
        withEdgeModel = reader.get().getEdgeModel() != nullptr;
    }
    // Object maps need the object tracker, which the object-tracking module provides.
    if (withEdgeModel && !hybridTrackerFactory) {
        return nullptr;
    }
    const std::int64_t id = dataset.first;
    const bool extended = (*collectionManager)->isDatasetExtended(id, name);
    const bool synchronous = serviceStatus->synchronous.load();
    const int number = trackerCounter.fetch_add(1);
    if (withEdgeModel) {
        return hybridTrackerFactory(TrackerType::Object, id, *map, synchronous, number, extended);
    }
    auto tracker = std::make_shared<SlamDescriptorTracker>(TrackerType::RecognizedMap, id, *map, synchronous, extended,
                                                           serviceStatus->lowPower.load(), mode, number,
                                                           serviceStatus->hdProcessing.load());
    // A restored map's planes and hit tests come from the same snapshots as a new map's.
    reportMapInfo(*tracker);
    return tracker;
}

void TrackerCreator::reportMapInfo(TrackerBase& tracker) const {
    // The mapper calls this from the pool, possibly after the service has let its reconstruction go.
    const std::weak_ptr<ReconstructionInterface> reconstruction = *reconstructionService;
    tracker.registerMapInfoCallback([reconstruction](CachedMapInfo& info) {
        if (const std::shared_ptr<ReconstructionInterface> target = reconstruction.lock()) {
            target->updateMapInfo(info);
        }
    });
}

std::shared_ptr<TrackerBase> TrackerCreator::createTrackerFromInitializer(
    MultiFrame& frames, const std::shared_ptr<Initializer>& initializer,
    const std::shared_ptr<MapCollection>& collection, TrackMode mode) {
    Map* map = activeMapOf(collection.get());
    // Any of these conditions yields null before the counter is touched.
    if (frames.keyFrames.empty() || !initializer || map == nullptr) {
        return nullptr;
    }
    const KeyFrame& keyFrame = frames.keyFrames.front();
    // The thumbnail is stored in the initialiser's own result before it is copied, so both the
    // initialiser and this copy carry it.
    initializer->getResult().thumbnail = prepareThumbnail(keyFrame.getLevel(0).image);
    InitResult result = initializer->getResult();
    const std::int64_t id = initializer->datasetId;
    const bool synchronous = serviceStatus->synchronous.load();

    std::shared_ptr<TrackerBase> tracker;
    if (tracksExternalPoses(mode)) {
        tracker = std::make_shared<ExtPoseTracker>(TrackerType::ExternalPose, id, *map, synchronous,
                                                   trackerCounter.fetch_add(1));
        if (mode == TrackMode::InstantAlternative) {
            // The map starts from two cameras of the same moment.
            for (const KeyFrame& other : frames.keyFrames) {
                // The first keyframe with different shared data becomes the second camera; if
                // every keyframe shares the front's data, secondKeyFrame stays as the initialiser
                // left it.
                if (other.getSharedData() != keyFrame.getSharedData()) {
                    result.secondKeyFrame = other;
                    break;
                }
            }
        }
    } else {
        // A map grown around an image target goes on under the image tracker's number.
        const int number =
            mode == TrackMode::ImageTargetExtended ? result.trackerNumber : trackerCounter.fetch_add(1);
        // Every initialised map tracker is built as extended, whatever the dataset's setting.
        tracker = std::make_shared<SlamDescriptorTracker>(TrackerType::InitializedMap, id, *map, synchronous, true,
                                                          serviceStatus->lowPower.load(), mode, number,
                                                          serviceStatus->hdProcessing.load());
    }
    // The tracker is initialised with the front keyframe's camera, the same keyframe the thumbnail
    // came from.
    tracker->initTracking(keyFrame->cameraModel, result);
    reportMapInfo(*tracker);
    return tracker;
}

std::vector<unsigned char> TrackerCreator::prepareThumbnail(const Image<unsigned char>& image) const {
    std::vector<unsigned char> bytes;
    int divisor = 1;
    // Both sides must exceed the bound. For example, 1920 x 1080 gives divisor 3 and 640 x 360.
    // 1600 x 900 fails the first test because 900 is not above 960, so it gives divisor 2 and 800
    // x 450.
    if (image.width > 1280 && image.height > 960) {
        divisor = 3;
    } else if (image.width > 640 && image.height > 480) {
        divisor = 2;
    }
    if (divisor == 1) {
        Image<unsigned char>::toStream(bytes, image);
        return bytes;
    }
    Image<unsigned char> scaled;
    // Integer division truncates odd sizes; for example, 1281 / 3 gives 427.
    Image<unsigned char>::scaleImage(image, scaled, image.width / divisor, image.height / divisor);
    Image<unsigned char>::toStream(bytes, scaled);
    return bytes;
}

}  // namespace keldra
