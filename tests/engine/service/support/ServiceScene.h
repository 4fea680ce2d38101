#pragma once

// What the recognizer service's tests feed it: camera frames delivered with their deep copy
// made, trackers that only say which dataset they follow and whether they run, map collections
// of one map found without a search (an edge model under the alignment initialiser), on-device
// datasets made from target images, and a recorder of what the callbacks deliver.

#include "common/camera/CameraFrame.h"
#include "common/camera/CameraFramePlane.h"
#include "common/camera/ColorCameraFrameMetadata.h"
#include "common/camera/IntrinsicsCalibration.h"
#include "common/camera/ManagedCameraFrame.h"
#include "engine/foundation/Image.h"
#include "engine/image_tracking/TargetState.h"
#include "engine/image_tracking/TrackerBase.h"
#include "engine/loader/MapManager.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/MapCollection.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/service/RecognizerService.h"
#include "tests/engine/support/MapScene.h"

#include <TooN/se3.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace keldra::test {

using ovrix::sdk::ColorSpace;

// A pinhole camera of focal length f at centre (cx, cy) for frames of width x height.
inline ovrix::sdk::ColorCameraFrameMetadata pinholeMetadata(int width, int height, float f, float cx, float cy,
                                                            ColorSpace colorSpace) {
    namespace sdk = ovrix::sdk;
    return sdk::ColorCameraFrameMetadata(sdk::IntrinsicsCalibration(sdk::DistortionMode::None,
                                                                    sdk::Point<double>{cx, cy},
                                                                    sdk::Point<double>{f, f}, {}),
                                         sdk::Size<int>{width, height}, sdk::CameraPosition::Back, colorSpace, 1);
}

// One plane of a frame: its bytes and row stride (0: packed).
struct PlaneBytes {
    std::vector<unsigned char> bytes;
    int rowStride = 0;
};

// A frame as the camera delivers it to a consumer that keeps it: the planes' deep copy is made,
// so the bytes given here may go once it returns.
inline ovrix::sdk::ManagedCameraFrame deliveredFrame(const std::vector<PlaneBytes>& planes,
                                                     const ovrix::sdk::ColorCameraFrameMetadata& metadata,
                                                     long id = 1) {
    std::vector<ovrix::sdk::CameraFramePlane> described;
    for (const PlaneBytes& plane : planes) {
        described.emplace_back(plane.bytes.data(), static_cast<unsigned>(plane.bytes.size()), 1, plane.rowStride);
    }
    ovrix::sdk::ManagedCameraFrame frame(ovrix::sdk::CameraFrame(id, 0, metadata, described));
    frame.addRequestor();
    frame.lockForCopy();
    frame.copyIfNeeded();
    frame.unlockAfterCopy();
    return frame;
}

// The rows of a grey image, `stride` bytes apart (the padding filled with 7).
inline PlaneBytes greyPlane(const Image<unsigned char>& image, int stride) {
    PlaneBytes plane;
    plane.rowStride = stride;
    plane.bytes.assign(static_cast<std::size_t>(stride) * static_cast<std::size_t>(image.height), 7);
    for (int y = 0; y < image.height; ++y) {
        std::copy(image.ptr(0, y), image.ptr(0, y) + image.width,
                  plane.bytes.begin() + static_cast<std::ptrdiff_t>(y) * stride);
    }
    return plane;
}

// A grey frame of `image` with rows `stride` bytes apart, seen through a pinhole camera of
// focal length f centred in the frame.
inline ovrix::sdk::ManagedCameraFrame greyFrame(const Image<unsigned char>& image, int stride, float f = 500.0f) {
    return deliveredFrame({greyPlane(image, stride)},
                          pinholeMetadata(image.width, image.height, f, 0.5f * static_cast<float>(image.width),
                                          0.5f * static_cast<float>(image.height), ColorSpace::Grayscale));
}

// A tracker that follows a target of `datasetId`; the run rule reads only these fields.
class StubTracker : public TrackerBase {
public:
    StubTracker(std::int64_t datasetId, bool running, bool extended) : TrackerBase(TrackerType::ImageTarget, datasetId) {
        active = running;
        extendedTracking = extended;
    }
    void initTracking(const CameraModel_<float>&, InitResult&) override {}
    bool run(MultiFrame&) override { return active; }
    void reset() override {}
    void updateInternalStats(InternalStats&) override {}
    TargetState& getTargetState() override { return state; }
    void updateOrientation(float*) override {}
    void stopTracking() override { active = false; }
    bool isTrackerActive() const override { return active; }
    ovrix::sdk::Rectangle<int> getBoundingBox() override { return {}; }

    TargetState state;
};

// A map collection of one good map named `name`, with an edge model when asked.
inline std::shared_ptr<MapCollection> oneMapCollection(const std::string& name, bool edgeModel) {
    auto collection = std::make_shared<MapCollection>();
    Map& map = collection->getMapForIndex(collection->expand());
    map.setName(name);
    map.setGood(true);
    if (edgeModel) {
        map.setEdgeModel(std::make_shared<RecordingEdgeModel>());
    }
    return collection;
}

// Holds and activates `dataset` under `id`, which may track `maxTargets` of its targets at once.
inline void activate(MapManager& manager, long id, const std::shared_ptr<DatasetBase>& dataset, int maxTargets = 1) {
    dataset->maxNumberOfTargets = maxTargets;
    manager.setCollection(id, dataset);
    manager.activateDataset(id);
}

// Sets the recognition type and flags of the targets whose names match `pattern`.
inline void setProperties(MapManager& manager, long id, const std::string& pattern, std::int32_t type,
                          bool extended = false, bool colorInvariant = false) {
    DatasetProperties properties;
    properties.name = pattern;
    properties.type = type;
    properties.extended = extended;
    properties.colorInvariant = colorInvariant;
    manager.changeDatasetPropertiesForDataset(id, properties);
}

// An on-device dataset of the grey target images, named in order.
inline std::shared_ptr<OXMTClassification> onDeviceDataset(const std::vector<Image<unsigned char>>& images,
                                                           const std::vector<std::string>& names) {
    auto dataset = std::make_shared<OXMTClassification>();
    std::vector<Model2d> models(images.size());
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (!dataset->processImage(images[i], names[i], models[i])) {
            return nullptr;
        }
    }
    return dataset->createTargetsFromModel2d(models, SDKVersion{1}) ? dataset : nullptr;
}

// What the callbacks delivered, on which thread.
struct Deliveries {
    struct Target {
        long id;
        std::shared_ptr<DatasetBase> dataset;
        TooN::SE3<float> pose;
        Model2d model;
        std::thread::id thread;
    };
    struct MapResult {
        long id;
        std::shared_ptr<DatasetBase> dataset;
        Result3D result;
        std::thread::id thread;
    };

    // Installs both callbacks into the service.
    void record(RecognizerService& service) {
        service.onTargetRecognized = [this](const RecognizerService::DatasetEntry& entry,
                                            const TooN::SE3<float>& pose, const Model2d& model) {
            std::lock_guard<std::mutex> lock(mutex);
            targets.push_back({entry.first, entry.second, pose, model, std::this_thread::get_id()});
        };
        service.onMapRecognized = [this](const RecognizerService::DatasetEntry& entry, const Result3D& result) {
            std::lock_guard<std::mutex> lock(mutex);
            maps.push_back({entry.first, entry.second, result, std::this_thread::get_id()});
        };
    }
    std::vector<Target> targetsSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return targets;
    }
    std::vector<MapResult> mapsSoFar() {
        std::lock_guard<std::mutex> lock(mutex);
        return maps;
    }

    std::mutex mutex;
    std::vector<Target> targets;
    std::vector<MapResult> maps;
};

}  // namespace keldra::test
