#include "engine/service/TrackerCreator.h"

#include "engine/image_tracking/InitResult.h"
#include "engine/image_tracking/MultiFrame.h"
#include "engine/image_tracking/ServiceStatus.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/map/MapCollection.h"
#include "engine/planes/ReconstructionInterface.h"
#include "engine/slam_init/Initializer.h"
#include "engine/slam_tracking/ExtPoseTracker.h"
#include "engine/slam_tracking/SlamDescriptorTracker.h"

#include <utility>

namespace keldra {

TrackerCreator::TrackerCreator(ServiceStatus& status, std::shared_ptr<CollectionManager>& collectionManager,
                               std::shared_ptr<ReconstructionInterface>& reconstructionService)
    : serviceStatus(&status), collectionManager(&collectionManager), reconstructionService(&reconstructionService) {}

std::shared_ptr<TrackerBase> TrackerCreator::createTrackerFromInitializer(
    MultiFrame& frames, const std::shared_ptr<Initializer>& initializer,
    const std::shared_ptr<MapCollection>& collection, TrackMode mode) {
    // Nothing to build from: no frame, no initialiser, or no map to track.
    if (frames.keyFrames.empty() || !initializer || !collection || collection->getActive() < 0 ||
        static_cast<std::uint64_t>(collection->getActive()) >= collection->size()) {
        return nullptr;
    }
    const KeyFrame& keyFrame = frames.keyFrames.front();
    initializer->getResult().thumbnail = prepareThumbnail(keyFrame.getLevel(0).image);
    InitResult result = initializer->getResult();
    const std::int64_t id = initializer->datasetId;
    Map& map = collection->getActiveMap();
    const bool synchronous = serviceStatus->synchronous.load();
    const bool lowPower = serviceStatus->lowPower.load();
    const bool hdProcessing = serviceStatus->hdProcessing.load();

    std::shared_ptr<TrackerBase> tracker;
    if (mode == TrackMode::ExternalPose || mode == TrackMode::ExternalPoseGeneric ||
        mode == TrackMode::InstantAlternative) {
        const int number = trackerCounter.fetch_add(1);
        tracker = std::make_shared<ExtPoseTracker>(TrackerType::ExternalPose, id, map, synchronous, number);
        // A second camera's key frame may join the map's start.
        if (mode == TrackMode::InstantAlternative) {
            for (const KeyFrame& other : frames.keyFrames) {
                if (other.getSharedData() != keyFrame.getSharedData()) {
                    result.secondKeyFrame = other;
                    break;
                }
            }
        }
    } else if (mode == TrackMode::ImageTargetExtended) {
        // The image tracker's own number goes on with the map that grows around its target.
        tracker = std::make_shared<SlamDescriptorTracker>(TrackerType::InitializedMap, id, map, synchronous, true,
                                                          lowPower, mode, result.trackerNumber, hdProcessing);
    } else {
        const int number = trackerCounter.fetch_add(1);
        tracker = std::make_shared<SlamDescriptorTracker>(TrackerType::InitializedMap, id, map, synchronous, true,
                                                          lowPower, mode, number, hdProcessing);
    }
    tracker->initTracking(keyFrame->cameraModel, result);
    // The mapper's worker calls this; it must not reach a reconstruction (or a service) that has gone.
    std::weak_ptr<ReconstructionInterface> reconstruction = *reconstructionService;
    tracker->registerMapInfoCallback([reconstruction](CachedMapInfo& info) {
        if (const std::shared_ptr<ReconstructionInterface> target = reconstruction.lock()) {
            target->updateMapInfo(info);
        }
    });
    return tracker;
}

std::vector<unsigned char> TrackerCreator::prepareThumbnail(const Image<unsigned char>& image) const {
    const int width = image.width;
    const int height = image.height;
    std::vector<unsigned char> bytes;
    if (width > 1280 && height > 960) {
        Image<unsigned char> scaled;
        Image<unsigned char>::scaleImage(image, scaled, width / 3, height / 3);
        Image<unsigned char>::toStream(bytes, scaled);
    } else if (width > 640 && height > 480) {
        Image<unsigned char> scaled;
        Image<unsigned char>::scaleImage(image, scaled, width / 2, height / 2);
        Image<unsigned char>::toStream(bytes, scaled);
    } else {
        Image<unsigned char>::toStream(bytes, image);
    }
    return bytes;
}

}  // namespace keldra
