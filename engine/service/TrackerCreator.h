#pragma once

#include "engine/foundation/Image.h"
#include "engine/image_tracking/TrackMode.h"
#include "engine/image_tracking/TrackerType.h"

#include <TooN/se3.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace keldra {

class CollectionManager;
class DatasetBase;
class Initializer;
class Map;
class MapCollection;
class Model2d;
class MultiFrame;
class PatchTracker;
class ReconstructionInterface;
class TrackerBase;
struct Result3D;
struct ServiceStatus;

// Builds the tracker that follows a recognition or a finished map initialisation: the class by
// the kind of result and track mode, with the service's settings, and a number unique within the
// service. Image trackers are named after their target and that number. A member of the tracker
// manager; besides the counter it keeps a few image trackers that lost their target (retire), and
// restarts one of them for the next recognised target of the same configuration instead of making
// a new one: recognition passes that keep finding a target that does not hold then allocate
// nothing for it. Image trackers are made and retired on any thread.
class TrackerCreator {
public:
    using DatasetEntry = std::pair<long, std::shared_ptr<DatasetBase>>;
    // What an image tracker of an extended target calls to start extended tracking: dataset id,
    // tracker number, target model, pose.
    using ExtendedTrackingCallback =
        std::function<void(std::int64_t datasetId, int trackerNumber, Model2d& model, const TooN::SE3<float>& pose)>;
    // Builds the tracker of a map with an edge model: kind, dataset id, map, synchronous flag,
    // tracker number, extended flag.
    using HybridTrackerFactory = std::function<std::shared_ptr<TrackerBase>(
        TrackerType type, std::int64_t datasetId, Map& map, bool synchronous, int number, bool extended)>;

    // Over the service's status, collection manager and reconstruction, which outlive it.
    TrackerCreator(ServiceStatus& status, std::shared_ptr<CollectionManager>& collectionManager,
                   std::shared_ptr<ReconstructionInterface>& reconstructionService);
    TrackerCreator(const TrackerCreator&) = delete;
    TrackerCreator& operator=(const TrackerCreator&) = delete;

    // Each builder answers null, quietly, when there is nothing it can build: a model without a
    // payload, a result naming no map of a map collection, an object map without
    // `hybridTrackerFactory`, an initialiser without frames or its collection without an active
    // map.
    //
    // The image tracker of a recognised target, not yet initialised: a kept one restarted when
    // one of the same configuration is kept, else a new one.
    std::shared_ptr<PatchTracker> createPatchTracker(const DatasetEntry& dataset, const Model2d& model,
                                                     ExtendedTrackingCallback callback);
    // Keeps `tracker` for a later createPatchTracker when it is an image tracker that nothing else
    // holds and fewer than kRetiredTrackers are kept; true when kept (`tracker` is then empty).
    bool retire(std::shared_ptr<TrackerBase>& tracker);
    static constexpr std::size_t kRetiredTrackers = 4;
    // The tracker of a recognised map, not yet initialised; like a new map's, it hands its map
    // snapshots to plane detection.
    std::shared_ptr<TrackerBase> createSlamTracker(const DatasetEntry& dataset, const Result3D& result, TrackMode mode);
    // The tracker that continues a finished initialisation, initialised.
    std::shared_ptr<TrackerBase> createTrackerFromInitializer(MultiFrame& frames,
                                                              const std::shared_ptr<Initializer>& initializer,
                                                              const std::shared_ptr<MapCollection>& collection,
                                                              TrackMode mode);
    // Hands the tracker's map snapshots to the reconstruction service while the service has one.
    void reportMapInfo(TrackerBase& tracker) const;
    // The thumbnail bytes of a frame's level-0 image: a third of the size above 1280 x 960, half
    // above 640 x 480, else the image itself.
    std::vector<unsigned char> prepareThumbnail(const Image<unsigned char>& image) const;

    // The map a 3-D result names; null when the dataset is no map collection or holds no map at
    // the result's index.
    static Map* recognisedMap(const DatasetEntry& dataset, const Result3D& result);
    // The collection's active map; null without a collection or a map at its active index.
    static Map* activeMapOf(MapCollection* collection);

    ServiceStatus* serviceStatus;
    std::shared_ptr<CollectionManager>* collectionManager;
    std::shared_ptr<ReconstructionInterface>* reconstructionService;
    // The number of the next tracker; the service's reset sets it back to 0.
    std::atomic<std::int32_t> trackerCounter{0};
    HybridTrackerFactory hybridTrackerFactory;

private:
    std::mutex _retiredMutex;
    std::vector<std::shared_ptr<PatchTracker>> _retired;  // under _retiredMutex
};

}  // namespace keldra
