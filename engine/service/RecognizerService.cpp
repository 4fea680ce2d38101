/*
 * Runs one recognition pass at a time over the newest camera frame and searches every active
 * dataset that still has room for more targets. newCameraFrameAvailable stores the frame under
 * frameMutex; recognize checks through shouldRunRecognition that some good dataset has room, sets
 * the uses* flags from the active datasets, builds a greyscale, downscaled and possibly cropped
 * keyframe, computes descriptors, and hands it to recognizeSync. Map collections are searched by
 * the localizer or an object model, and other datasets by classification. Results go into
 * results3d and results2d under serviceMutex and reach the callbacks unless recognition is
 * stopped. updateRecognizerService supplies the tracker records and tracking mask the pass reads,
 * and updateInternalStats drains the stored results.
 */
#include "engine/service/RecognizerService.h"

#include "common/core/SoleHolder.h"

#include "common/camera/ColorSpace.h"
#include "engine/camera/CameraModel.h"
#include "engine/diagnostics/InternalStats.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsRecognitionStats.h"
#include "engine/foundation/WrappedLayer.h"
#include "engine/image_tracking/SharedTrackingData.h"
#include "engine/image_tracking/TargetType.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/imaging/FrameProcessor.h"
#include "engine/map/ActiveDatasetsStatus.h"
#include "engine/map/CollectionManager.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/MLResult.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/TFModel.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/optimization/PoseQuaternion.h"

#include <algorithm>
#include <climits>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>

namespace keldra {

namespace {

using ovrix::sdk::ColorSpace;

// Recognition types of a map's properties.
constexpr std::int32_t kAlignmentInitializer = 0;
// A single-map collection whose properties carry this type is searched with the map's TF model
// instead of the localizer.
constexpr std::int32_t kObjectModel = 2;

// The divisor that brings a camera image of width x height down to recognition size, 1 to keep it.
int downscaleDivisor(int width, int height, bool lowPower) {
    // Low power reaches the larger divisors sooner: 1920x1080 gets 4 here but 3 otherwise,
    // 1280x720 gets 2 in both modes, and 640x480 gets 1.
    if (lowPower) {
        if (width >= 1281 && height >= 961) {
            return 4;
        }
        return width >= 641 && height >= 481 ? 2 : 1;
    }
    if (width >= 1921 && height >= 1081) {
        return 4;
    }
    if (width >= 1281 && height >= 961) {
        return 3;
    }
    return width >= 641 && height >= 481 ? 2 : 1;
}

// How much smaller than a recognition image of width x height its colour-invariant image is.
int colorInvariantReduction(int width, int height) {
    // The thresholds are strict, so 1920x1080 gives 3, 1280x720 gives 2 and 640x480 gives 1.
    // frameCropping divides the mask view by this value so that it lines up with the
    // colour-invariant image.
    if (width > 1920 && height > 1080) {
        return 4;
    }
    if (width > 1280 && height > 960) {
        return 3;
    }
    return width > 640 && height > 480 ? 2 : 1;
}

// The active map of a map collection as a search needs it, read under the map's reader guard.
struct ActiveMap {
    std::string name;
    // When set, searchMaps takes the alignment pose as the result and skips the localizer.
    bool hasEdgeModel = false;
    // Stays null when the map has no TF model, and searchMaps then leaves the result invalid.
    // Being shared, the model outlives the reader guard.
    std::shared_ptr<TFModel> objectModel;
};

// False, leaving `out` alone, when the collection's active index names no map.
bool readActiveMap(MapCollection& collection, ActiveMap& out) {
    const int active = collection.getActive();
    // The sign is checked first, so the cast to unsigned cannot turn a negative index into a large
    // one.
    if (active < 0 || static_cast<std::uint64_t>(active) >= collection.size()) {
        return false;
    }
    // Everything the search needs is copied out while the reader is alive, so the caller never
    // touches the map after the guard is gone.
    const MapReader reader(collection.getActiveMap());
    out.name = reader.getName();
    out.hasEdgeModel = reader.get().getEdgeModel() != nullptr;
    out.objectModel = reader.get().getTFModel();
    return true;
}

// `kept` made a new keyframe for this pass: its payload emptied in place, so that its images and
// lists keep their storage, unless a holder from an earlier pass still shares it; then a new one.
void renew(KeyFrame& kept) {
    // Clearing shared data would empty a keyframe that an earlier holder still uses, so a shared
    // payload is replaced instead.
    if (ovrix::common_code::isSoleHolder(kept.getSharedData())) {
        kept->clear();
    } else {
        kept = KeyFrame();
    }
}

// A camera as a new keyframe has it, so that one set up again in place ends as a new one would.
const CameraModel_<float>& defaultCamera() {
    // Built once, on first use, and then only copied from.
    static const CameraModel_<float> camera;
    return camera;
}

// What the pass's frame handle holds between passes.
const ovrix::sdk::ManagedCameraFrame& noFrame() {
    // An empty frame that the pass's handle is copied from, so the handle drops its pixels but
    // keeps its plane storage.
    static const ovrix::sdk::ManagedCameraFrame frame;
    return frame;
}

}  // namespace

// The camera metadata starts with a zero size until newCameraFrameAvailable stores a real frame's
// metadata.
RecognizerService::RecognizerService(std::shared_ptr<CollectionManager>& manager)
    : collectionManager(manager),
      localizer(false),
      cameraMetadata(0.0f, ovrix::sdk::Size<int>{0, 0}, ovrix::sdk::CameraPosition::Unspecified, ColorSpace::Rgb, 0),
      passMetadata(cameraMetadata),
      detectorThresholds(4, 6) {}

RecognizerService::~RecognizerService() = default;

void RecognizerService::newCameraFrameAvailable(ovrix::sdk::ManagedCameraFrame& frame) {
    // createKeyFrameFromCameraFrame copies both members under this same mutex, so a pass never
    // pairs one frame with another frame's metadata.
    std::lock_guard<std::mutex> lock(frameMutex);
    cameraFrame = frame;
    cameraMetadata = frame.getColorMetadata();
}

bool RecognizerService::shouldRunRecognition() {
    // Only an early out: recognize's exchange is what keeps a second pass from starting.
    if (recognitionRunning.load() || recognitionStopped.load()) {
        return false;
    }
    // Each calling thread keeps its own list; it holds no dataset beyond the call.
    thread_local std::vector<DatasetEntry> datasets;
    collectionManager->copyActiveDatasets(datasets);
    struct Release {
        std::vector<DatasetEntry>& list;
        ~Release() { list.clear(); }
    } release{datasets};
    bool anyGood = false;
    for (const auto& entry : datasets) {
        anyGood = anyGood || (entry.second != nullptr && entry.second->isGood());
    }
    if (!anyGood) {
        return false;
    }
    // trackerRecords is rewritten by updateRecognizerService under this mutex, and
    // trackerCountPerDataset is read by recognizeSync.
    std::lock_guard<std::mutex> lock(serviceMutex);
    trackerCountPerDataset.clear();
    bool room = false;
    for (const auto& [id, dataset] : datasets) {
        if (dataset == nullptr) {
            continue;
        }
        const std::int32_t maximum = dataset->maxNumberOfTargets.load();
        unsigned int count = 0;
        for (const TrackerRecord& tracker : trackerRecords) {
            if (tracker.datasetId != id || !tracker.active) {
                continue;
            }
            // A tracker that follows a target's surroundings takes its dataset's whole allowance.
            count = tracker.extended ? static_cast<unsigned int>(maximum) : count + 1;
        }
        trackerCountPerDataset.emplace_back(id, count);
        // The subtraction is done in 64 bits, so a count above the maximum gives a negative room
        // rather than wrapping.
        room = room || static_cast<std::int64_t>(maximum) - count > 0;
    }
    return room;
}

void RecognizerService::recognize() {
    // exchange claims the pass atomically: if another thread set the flag between the check and
    // here, this call returns without running.
    if (!shouldRunRecognition() || recognitionRunning.exchange(true)) {
        return;
    }
    // However the pass ends, the next one may start.
    struct RunningFlag {
        std::atomic<bool>& flag;
        // Clears the flag on every exit, including the empty-image return and exceptions, so one
        // failed pass does not block the later ones.
        ~RunningFlag() { flag.store(false); }
    } running{recognitionRunning};

    // The further keyframes view the pass keyframe's images: let go of the last pass's views
    // first, so that the pass keyframe refills its own pixels in place.
    renew(passImageFrame);
    renew(passColorInvariantFrame);
    // Must run before the keyframe is built, because prepareFrame and
    // createKeyFrameFromCameraFrame read the uses* flags it sets.
    analyzeDatasetToRecognize();
    const KeyFrame keyFrame = createKeyFrameFromCameraFrame();
    const Image<unsigned char>& image = keyFrame.getLevel(0).image;
    // An empty level 0 means that no frame plane was found or no frame has arrived, and the pass
    // ends without searching.
    if (image.height == 0 || image.stride == 0 || image.channels == 0) {
        return;
    }
    const ActiveDatasetsStatus* status = collectionManager->getActiveDatasetsStatus();
    const bool colorInvariant = status != nullptr && status->anyColorInvariant.load();
    if (colorInvariant) {
        Image<unsigned char>::removeColor(image, keyFrame.getColorInvariantLevel(0).image);
    }

    const KeyFrame& imageFrame = passImageFrame;
    const KeyFrame& colorInvariantFrame = passColorInvariantFrame;
    // The budget is based on the downscaled recognition image. A 1920x1080 frame reduced to
    // 640x360 gets 512, and one kept at full size in HD gets 2048.
    int budget = keypointBudget(image.width, image.height);
    // frameCropping leaves the mask width at zero when no valid tracking mask matches the image,
    // and descriptors are then computed unmasked.
    Mask* mask = maskView.width == 0 ? nullptr : &maskView;
    if (usesMapDatasets) {
        if (hdRecognitionCycle.load()) {
            // HD cycling caps the budget at 512 and raises every detector threshold to 12, except
            // on scaled full frames.
            budget = 512;
            if (preProcessing != SCALED_FULL_FRAME) {
                std::fill(detectorThresholds.begin(), detectorThresholds.end(), 12);
            }
        }
        // A full-frame region starts at x 0 and gets radius 4, and a centre crop starts at w/4 and
        // gets radius 2.
        const int radius = recognitionRegion.x <= 0 ? 4 : 2;
        keyFrame.calculateDescriptorsWithPyramid(false, radius, budget, false, detectorThresholds, SubSampling::Half,
                                                 &recognitionRegion, mask, true, -1.0);
    }
    // Collection datasets only need the shared images and camera. On-device datasets also need the
    // descriptors computed below.
    if (usesOnDeviceDatasets || usesCollectionDatasets) {
        // The further keyframes share the recognition images; target collections detect their
        // own features.
        imageFrame.setCameraModel(keyFrame->cameraModel);
        imageFrame.getLevel(0).image = image;
        if (colorInvariant) {
            colorInvariantFrame.setCameraModel(keyFrame->cameraModel);
            colorInvariantFrame.getLevel(0).image = keyFrame.getColorInvariantLevel(0).image;
        }
        if (usesOnDeviceDatasets) {
            imageFrame.calculateDescriptorsWithPyramid(false, 4, budget, false, detectorThresholds, SubSampling::Half,
                                                       &recognitionRegion, mask, false, -1.0);
            if (colorInvariant) {
                const Image<unsigned char>& reduced = colorInvariantFrame.getLevel(0).image;
                // The colour-invariant image is always searched whole, with a fixed budget of 512.
                const Region whole{0, 0, reduced.width, reduced.height};
                Mask* reducedMask = colorInvariantMaskView.width == 0 ? nullptr : &colorInvariantMaskView;
                colorInvariantFrame.calculateDescriptorsWithPyramid(false, 4, 512, false, detectorThresholds,
                                                                    SubSampling::Half, &whole, reducedMask, false, -1.0);
            }
        }
    }
    // searchTargets runs its colour-invariant search only when this frame's level 0 has a width,
    // which only the colour-invariant branch above gives it in this pass.
    recognizeSync(keyFrame, imageFrame, colorInvariantFrame);
}

void RecognizerService::setLowPowerMode(bool on) {
    lowPowerMode.store(on);
    // The pass reads lowPowerMode when choosing the downscale divisor, and the localizer gets the
    // same setting.
    localizer.setLowPowerMode(on);
}

void RecognizerService::setHDRecognition(bool hd, bool cycle) {
    hdRecognition.store(hd);
    // Both flags are read by the next pass that starts, not by one already running.
    hdRecognitionCycle.store(cycle);
}

void RecognizerService::updateRecognizerService(const std::vector<std::shared_ptr<TrackerBase>>& trackers,
                                                bool maskValid) {
    const Image<unsigned char>& shared = SharedTrackingData::get_instance().mask;
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        // The previous tracker list moves to retiredTrackers, so that its release happens after
        // the lock is let go.
        retiredTrackers.swap(activeTrackers);
        activeTrackers.assign(trackers.begin(), trackers.end());
        trackerRecords.clear();
        for (const std::shared_ptr<TrackerBase>& tracker : trackers) {
            if (tracker != nullptr) {
                // Only the dataset id, extended flag and active state are kept, so
                // shouldRunRecognition can count trackers without touching them.
                trackerRecords.push_back({tracker->datasetId, tracker->extendedTracking, tracker->isTrackerActive()});
            }
        }
        // A pass may still read trackingMask's pixels through viewedMask, so the resize goes into
        // the spare buffer instead of those pixels.
        if (viewedMask.sharesPixelsWith(trackingMask)) {
            std::swap(trackingMask, spareMask);
        }
        trackingMask.resize(shared.width, shared.height, shared.data, shared.stride * shared.channels,
                            FrameColorSpace::Grey);
        trackingMaskValid.exchange(maskValid);
    }
    // This may be the last reference to a tracker the engine removed. Its destructor waits for
    // the pool tasks of its number, and the recognition pass owns number 1: the pass must not
    // find serviceMutex held meanwhile.
    retiredTrackers.clear();
}

void RecognizerService::updateInternalStats(InternalStats& stats) {
    // Without a frame entry there is nowhere to put the records, and the stored results stay for a
    // later call.
    if (stats.frameData.empty()) {
        return;
    }
    std::unordered_map<long, Result3D> maps;
    std::unordered_map<long, std::vector<RecognizedTargetResult>> targets;
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        // Swapping empties the service's results, so each result is reported once, and the
        // formatting below runs without the lock.
        maps.swap(results3d);
        targets.swap(results2d);
    }
    std::vector<InternalStats::RecognitionStats>& records = stats.frameData.back().recoStats;
    for (const auto& [id, result] : maps) {
        std::string name;
        const auto collection = std::dynamic_pointer_cast<MapCollection>(collectionManager->getDatasetForId(id));
        if (collection != nullptr && result.mapIndex >= 0 &&
            static_cast<std::uint64_t>(result.mapIndex) < collection->size()) {
            // The name stays empty when the dataset is not a map collection or the index is out of
            // range, giving a target name such as "7_".
            name = MapReader(collection->getMapForIndex(result.mapIndex)).getName();
        }
        InternalStats::RecognitionStats& record = records.emplace_back();
        record.valid.current = result.valid ? 1 : 0;
        writeTranslationAndQuaternion(result.pose, record.pose.current);
        record.targetName = std::to_string(id) + "_" + name;
        record.recoRunTime.current = result.recoRunTime;
        record.matches.current = result.matches;
        record.inlierRatio.current = result.inlierRatio;
        record.matchesRatio.current = result.matchesRatio;
    }
    for (const auto& [id, results] : targets) {
        for (const RecognizedTargetResult& result : results) {
            InternalStats::RecognitionStats& record = records.emplace_back();
            record.valid.current = result.recognized ? 1 : 0;
            writeTranslationAndQuaternion(result.pose, record.pose.current);
            // Target results are reported by model name, with one record for each kept result.
            record.targetName = std::to_string(id) + "_" + result.model->name;
            record.recoRunTime.current = result.recoRunTime;
            record.matches.current = static_cast<int>(result.matches);
            record.inlierRatio.current = result.inlierRatio;
            record.matchesRatio.current = result.matchesRatio;
        }
    }
}

void RecognizerService::analyzeDatasetToRecognize() {
    // The flags are rebuilt from scratch on each pass, so a dataset removed since the last pass no
    // longer affects the preprocessing.
    usesMapDatasets = false;
    usesCollectionDatasets = false;
    usesOnDeviceDatasets = false;
    usesObjectModel = false;
    collectionManager->copyActiveDatasets(passDatasets);
    for (const auto& [id, dataset] : passDatasets) {
        if (dataset == nullptr) {
            continue;
        }
        try {
            analyzeDataset(id, dataset);
        } catch (const std::exception&) {
            // Its search fails too and leaves it out; the others are still searched.
        }
    }
    // The list is emptied so the pass holds no dataset between analysis and search.
    passDatasets.clear();
}

void RecognizerService::analyzeDataset(long id, const std::shared_ptr<DatasetBase>& dataset) {
    if (const auto maps = std::dynamic_pointer_cast<MapCollection>(dataset); maps != nullptr && maps->isGood()) {
        usesMapDatasets = true;
        ActiveMap active;
        // The object-model flag is set only for a collection with exactly one map whose properties
        // have type kObjectModel. It makes the pass extract a colour image.
        if (maps->size() == 1 && readActiveMap(*maps, active) &&
            collectionManager->getDatasetPropertiesForName(id, active.name).type == kObjectModel) {
            usesObjectModel = true;
        }
        return;
    }
    const bool goodCollection = std::dynamic_pointer_cast<OXC>(dataset) != nullptr && dataset->isGood();
    // A dataset with a non-empty extended collection is sorted by that collection: a good one
    // counts as maps, and otherwise by whether the dataset itself is a good collection.
    if (const auto extended = collectionManager->getExtendedCollection(id); extended != nullptr && !extended->empty()) {
        if (extended->isGood()) {
            usesMapDatasets = true;
        } else if (goodCollection) {
            usesCollectionDatasets = true;
        } else {
            usesOnDeviceDatasets = true;
        }
        return;
    }
    if (goodCollection) {
        usesCollectionDatasets = true;
    } else if (std::dynamic_pointer_cast<OXMTClassification>(dataset) != nullptr && dataset->isGood()) {
        usesOnDeviceDatasets = true;
    }
}

KeyFrame RecognizerService::createKeyFrameFromCameraFrame() {
    {
        // The pass keeps its own handle on the frame's copied pixels, so the camera need not
        // wait while the recognition image is made.
        std::lock_guard<std::mutex> lock(frameMutex);
        // The copies let the camera replace cameraFrame while this pass converts its own frame.
        passFrame = cameraFrame;
        passMetadata = cameraMetadata;
    }
    struct FrameRelease {
        ovrix::sdk::ManagedCameraFrame& frame;
        // Copied from an empty frame rather than replaced by one: the plane list keeps its storage
        // for the next pass's copy.
        ~FrameRelease() { frame = noFrame(); }
    } release{passFrame};

    WrappedLayer<unsigned char> view(0, 0, nullptr, FrameColorSpace::Grey);
    // Returns null when the frame has no usable plane, and the pass then gets an empty keyframe
    // and stops.
    BaseLayer<unsigned char>* image = FrameProcessor::firstPlane(passFrame, view, passPacked);
    if (image == nullptr) {
        return KeyFrame();
    }
    KeyFrame keyFrame = prepareFrame(*image);
    if (usesObjectModel) {
        // Only the object model search uses the colour image, so other passes skip the extraction.
        keyFrame->colorImage = FrameProcessor::extractColorImageFromSDKFrame(passFrame);
    }
    return keyFrame;
}

KeyFrame RecognizerService::prepareFrame(BaseLayer<unsigned char>& image) {
    // Wraps from INT_MAX to 1, so c stays positive. With HD cycling, c 1, 2, 3 and 4 give scaled,
    // crop, full and scaled. Otherwise, odd counts give a centre crop and even counts the full
    // frame.
    frameCounter = frameCounter == INT_MAX ? 1 : frameCounter + 1;
    const int c = frameCounter;
    FramePreProcessing mode = FULL_FRAME;
    if (hdRecognitionCycle.load()) {
        mode = c % 3 == 2 ? CENTER_CROP : (c % 3 == 1 ? SCALED_FULL_FRAME : FULL_FRAME);
    } else {
        mode = c % 2 != 0 ? CENTER_CROP : FULL_FRAME;
    }
    const bool onDeviceOnly = usesOnDeviceDatasets && !usesMapDatasets && !usesCollectionDatasets;
    // A valid tracking mask, or datasets that are all on-device, always get the whole frame.
    if (trackingMaskValid.load() || onDeviceOnly) {
        mode = FULL_FRAME;
    }
    // Read later by recognize, frameCropping and searchTargets during the same pass.
    preProcessing = mode;

    renew(passKeyFrame);
    // keyFrame shares passKeyFrame's payload, so level 0 below is filled in the kept keyframe's
    // storage.
    KeyFrame keyFrame = passKeyFrame;
    Image<unsigned char>& level0 = keyFrame.getLevel(0).image;
    const bool keepSize =
        hdRecognition.load() && mode != SCALED_FULL_FRAME && (!usesMapDatasets || hdRecognitionCycle.load());
    const int divisor = keepSize ? 1 : downscaleDivisor(image.width, image.height, lowPowerMode.load());
    const BaseLayer<unsigned char>* input = &image;
    if (image.colorSpace == FrameColorSpace::RGB || image.colorSpace == FrameColorSpace::RGBA) {
        // Grey straight into level 0 unless it is to be downscaled.
        Image<unsigned char>& grey = divisor > 1 ? passGrey : level0;
        Image<unsigned char>::convertToGreyscale(image, grey);
        input = &grey;
    }
    if (divisor > 1) {
        // The size uses integer division, so 1920x1080 divided by 3 becomes 640x360.
        Image<unsigned char>::scaleImage(*input, level0, input->width / divisor, input->height / divisor);
    }
    // Level 0 is still empty only when the frame was already grey and kept its size; it is then
    // filled from that plane.
    if (level0.data == nullptr) {
        level0.resize(input->width, input->height, input->data, input->stride * input->channels,
                      FrameColorSpace::Grey);
    }
    frameCropping(level0, keyFrame);
    return keyFrame;
}

void RecognizerService::frameCropping(BaseLayer<unsigned char>& image, KeyFrame& keyFrame) {
    const int w = image.width;
    const int h = image.height;
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        const bool hasMask = trackingMask.data != nullptr && trackingMask.width > 0 && trackingMask.height > 0;
        const float s = w > 0 ? static_cast<float>(trackingMask.width) / static_cast<float>(w) : 0.0f;
        const bool sameShape =
            w > 0 && h > 0 && s == static_cast<float>(trackingMask.height) / static_cast<float>(h);
        // The mask is used only when it has the image's aspect: a 320x180 mask on a 640x360 image
        // gives s 0.5 for both sides. The floats are compared exactly.
        if (trackingMaskValid.load() && hasMask && sameShape) {
            // viewedMask keeps the mask pixels in view, which is what makes
            // updateRecognizerService switch to spareMask.
            viewedMask = trackingMask;
            maskView = Mask(viewedMask, s, 0, 0, w, h);
            const int k = colorInvariantReduction(w, h);
            // For a 1280x720 image, k is 2, so the view is 640x360 and scaled by s times 2.
            colorInvariantMaskView = Mask(viewedMask, s * static_cast<float>(k), 0, 0, w / k, h / k);
        } else {
            viewedMask = Image<unsigned char>();
            maskView = Mask();
            colorInvariantMaskView = Mask();
        }
    }
    // Set up in place: the keyframe's parameter list keeps its storage.
    CameraModel_<float>& camera = keyFrame->cameraModel;
    camera = defaultCamera();
    // Resetting to the default first makes a reused camera end up as a freshly built one would,
    // before the frame metadata is applied.
    camera.setupCameraWithMetadata(w, h, passMetadata);
    // A centre crop of a 640x360 image is the middle quarter, {160, 90, 320, 180}.
    recognitionRegion = preProcessing == CENTER_CROP ? Region{w / 4, h / 4, w / 2, h / 2} : Region{0, 0, w, h};
}

void RecognizerService::recognizeSync(const KeyFrame& keyFrame, const KeyFrame& imageFrame,
                                      const KeyFrame& colorInvariantFrame) {
    collectionManager->copyActiveDatasets(passDatasets);
    // The pass holds no dataset beyond its search.
    struct Release {
        std::vector<DatasetEntry>& list;
        ~Release() { list.clear(); }
    } release{passDatasets};
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        // The counts come from this pass's shouldRunRecognition. A dataset added since then has no
        // entry, and countOf gives it a count of 0.
        passTrackerCounts = trackerCountPerDataset;
    }
    for (const auto& [id, dataset] : passDatasets) {
        if (dataset == nullptr) {
            continue;
        }
        try {
            const std::int64_t room = roomOf(*dataset, countOf(passTrackerCounts, id));
            // A dataset whose trackers already use its whole allowance is not searched.
            if (room <= 0) {
                continue;
            }
            std::shared_ptr<MapCollection> maps = std::dynamic_pointer_cast<MapCollection>(dataset);
            if (maps == nullptr) {
                // A non-map dataset with an extended collection is searched as maps when that
                // collection is good.
                maps = collectionManager->getExtendedCollection(id);
            }
            if (maps != nullptr && maps->isGood()) {
                searchMaps(id, maps, keyFrame);
            } else if (dataset->isGood()) {
                searchTargets(id, dataset, room, imageFrame, colorInvariantFrame);
            }
        } catch (const std::exception&) {
            // A dataset that cannot be searched is left out of this pass; the others still are.
        }
    }
}

int RecognizerService::keypointBudget(int width, int height) {
    // 1280x720 gets 1024 because the width must reach 1281, and 640x480 gets 512 because the
    // height must exceed 480.
    if (width >= 1281 && height > 720) {
        return 2048;
    }
    return width >= 641 && height > 480 ? 1024 : 512;
}

std::int64_t RecognizerService::roomOf(const DatasetBase& dataset, unsigned int count) {
    // Negative when the count exceeds the maximum, for example 5 minus 6 gives -1.
    return static_cast<std::int64_t>(dataset.maxNumberOfTargets.load()) - count;
}

unsigned int RecognizerService::countOf(const TrackerCounts& counts, long id) {
    for (const auto& [dataset, count] : counts) {
        if (dataset == id) {
            return count;
        }
    }
    // Datasets with no recorded trackers are treated as having none.
    return 0;
}

void RecognizerService::searchMaps(long id, const std::shared_ptr<MapCollection>& collection,
                                   const KeyFrame& keyFrame) {
    const bool extended = collectionManager->isDatasetExtended(id, "*");
    Result3D result;
    ActiveMap active;
    if (collection->size() == 1 && readActiveMap(*collection, active)) {
        const DatasetProperties properties = collectionManager->getDatasetPropertiesForName(id, active.name);
        if (properties.type == kObjectModel) {
            if (active.objectModel != nullptr) {
                MLResult found;
                active.objectModel->recognize(keyFrame, found);
                result.valid = found.found;
                result.pose = found.pose;
                result.mapIndex = 0;
            }
        } else if (properties.type == kAlignmentInitializer) {
            TooN::SE3<float> pose;
            if (alignmentPoseProvider) {
                // Without a provider, the pose stays as it was default-constructed.
                alignmentPoseProvider(pose);
            }
            if (active.hasEdgeModel) {
                // The object is where the alignment says; its edges take over from there.
                result.valid = true;
                result.mapIndex = 0;
                result.pose = pose;
            } else {
                result = localizer.localize(keyFrame, collection, maskView, extended, pose);
            }
        } else {
            result = localizer.localize(keyFrame, collection, maskView, extended, std::nullopt);
        }
    } else {
        result = localizer.localize(keyFrame, collection, maskView, extended, std::nullopt);
    }
    {
        std::lock_guard<std::mutex> lock(serviceMutex);
        // Only the latest result per dataset is kept, and updateInternalStats drains it.
        results3d[id] = result;
    }
    // Stopping recognition suppresses delivery even for a search that was already under way.
    if (result.valid && !recognitionStopped.load() && onMapRecognized) {
        onMapRecognized(DatasetEntry(id, collection), result);
    }
}

void RecognizerService::searchTargets(long id, const std::shared_ptr<DatasetBase>& dataset, std::int64_t room,
                                      const KeyFrame& imageFrame, const KeyFrame& colorInvariantFrame) {
    // The room is clamped so it fits the classifier's int count.
    const int wanted = room > INT_MAX ? INT_MAX : static_cast<int>(room);
    found.clear();
    const bool classified =
        classification.classify(dataset, imageFrame, found, maskView, wanted, passMetadata, preProcessing);
    bool colorInvariantFirst = false;
    if (colorInvariantFrame.getLevel(0).image.width > 0) {
        foundColorInvariant.clear();
        // The colour-invariant result counts only when the target is marked colour-invariant for
        // this id.
        if (classification.classify(dataset, colorInvariantFrame, foundColorInvariant, colorInvariantMaskView, 1,
                                    passMetadata, SCALED_FULL_FRAME) &&
            collectionManager->isDatasetColorInvariant(id, foundColorInvariant.front().model->name)) {
            delivered.clear();
            delivered.push_back(foundColorInvariant.front());
            for (const RecognizedTargetResult& result : found) {
                // The colour-invariant target comes first and counts against the room: with a room
                // of 3, it is followed by at most two ordinary results.
                if (static_cast<std::int64_t>(delivered.size()) >= room) {
                    break;
                }
                delivered.push_back(result);
            }
            found.swap(delivered);
            colorInvariantFirst = true;
        }
    }
    // Returns when neither search produced a result.
    if (!(classified && !found.empty()) && !colorInvariantFirst) {
        return;
    }
    const DatasetEntry entry(id, dataset);
    for (std::size_t k = 0; k < found.size(); ++k) {
        RecognizedTargetResult& result = found[k];
        // The model is the dataset's, shared by every id the dataset is set under and by the
        // trackers that follow it: the id's extended and colour-invariant settings go to the
        // tracker made for the id, never into the model.
        if (result.recognized && result.model->targetType == static_cast<int>(TargetType::Planar)) {
            // Judged on the frame it was found in: the colour-invariant one comes first.
            const KeyFrame& seenIn = colorInvariantFirst && k == 0 ? colorInvariantFrame : imageFrame;
            // A planar result that fails the pose check is stored and reported as not recognized.
            result.recognized = poseCheck.holds(seenIn, result.model, result.pose);
        }
        {
            std::lock_guard<std::mutex> lock(serviceMutex);
            std::vector<RecognizedTargetResult>& kept = results2d[id];
            // Each id keeps at most kKeptTargetResults, dropping the oldest first.
            if (kept.size() >= kKeptTargetResults) {
                kept.erase(kept.begin());
            }
            kept.push_back(result);
        }
        // A result that failed the pose check is stored but never delivered.
        if (result.recognized && !recognitionStopped.load() && onTargetRecognized) {
            onTargetRecognized(entry, result.pose, result.model);
        }
    }
}

}  // namespace keldra
