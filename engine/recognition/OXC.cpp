/*
 * Holds an image-target collection's lifecycle and queries: configure() clears earlier contents
 * and takes the settings, unload() clears them again, and queries answer only while the collection
 * is both configured and loaded. The target, keypoint-record and image lists are matched by index
 * but may differ in length, so lookups check bounds. Classification settings and kept tracking
 * models each have their own mutex.
 */
#include "engine/recognition/OXC.h"

#include "engine/map/CollectionInfo.h"
#include "engine/recognition/RandomForestOXMT.h"

#include <utility>

namespace keldra {

namespace {

constexpr dType kCollectionDescriptorType = 16;
constexpr unsigned kCollectionTrees = 16;

}  // namespace

OXC::OXC() : _randomForest(std::make_shared<RandomForestOXMT>(kCollectionDescriptorType, kCollectionTrees)) {}

OXC::~OXC() = default;

bool OXC::isGood() const {
    return _configured && _loaded;
}

int OXC::getVersion() const {
    // Packs the version as tens and units: major 5 and minor 0 give 50, major 1 and minor 1 give
    // 11.
    return _major * 10 + _minor;
}

std::uint64_t OXC::size() const {
    return isGood() ? _targets.size() : 0;
}

void OXC::getCollectionInfo(CollectionInfo& info) const {
    // Returning before any write means a collection that is not good or has no targets leaves the
    // caller's targetCount and list unchanged.
    if (!isGood() || _targets.empty()) {
        return;
    }
    info.targetCount = static_cast<std::int32_t>(_targets.size());
    for (std::size_t i = 0; i < _targets.size(); ++i) {
        TargetProperties properties;
        properties.name = _targets[i].name;
        // A target past the end of the records or images keeps a new TargetProperties' sizes or
        // empty image bytes.
        if (i < _keypointRecords.size()) {
            properties.width = _keypointRecords[i].width;
            properties.height = _keypointRecords[i].height;
        }
        properties.physicalHeight = _targets[i].physicalHeight;
        if (i < _images.size()) {
            properties.imageBytes = *_images[i];
        }
        info.targetProperties.push_back(std::move(properties));
    }
}

std::vector<std::string> OXC::getTargetsName() {
    std::vector<std::string> names;
    // size() is 0 unless good, so no name is read from a collection that failed to load.
    const std::uint64_t count = size();
    for (std::uint64_t i = 0; i < count; ++i) {
        names.push_back(_targets[i].name);
    }
    return names;
}

int OXC::getType() {
    return kImageTargetType;
}

void OXC::configure(CCfg& cfg) {
    // Clearing first keeps targets from an earlier read from surviving under a new configuration.
    unload();
    _config = cfg;
    _configured = true;
}

void OXC::setLocation(const std::string& dir, const std::string& name) {
    _config.dir = dir;
    _config.name = name;
}

void OXC::setClassificationSettings(std::int32_t reserved0, std::int32_t numCandidates, std::int32_t reserved2) {
    const std::lock_guard<std::mutex> lock(_settingsMutex);
    _config.reserved0 = reserved0;
    _config.numCandidates = numCandidates;
    _config.reserved2 = reserved2;
}

std::int32_t OXC::classificationCandidates() const {
    const std::lock_guard<std::mutex> lock(_settingsMutex);
    return _config.numCandidates;
}

void OXC::unload() {
    _targets.clear();
    _keypointRecords.clear();
    // Images belong to the targets: a collection never mixes two reads.
    _images.clear();
    {
        // Locked because trackingModel may be filling the cache on another thread; dropping the
        // kept models makes the next recognition of each entry call make() again.
        const std::lock_guard<std::mutex> lock(_trackingModelsMutex);
        _trackingModels.clear();
    }
    _loaded = false;
}

TargetProperties OXC::getPropertiesForTarget(std::string name) {
    TargetProperties properties;
    if (!isGood()) {
        return properties;
    }
    // Every target is compared, so the last of several with the name wins.
    for (std::size_t i = 0; i < _targets.size(); ++i) {
        if (_targets[i].name != name) {
            continue;
        }
        properties.physicalHeight = _targets[i].physicalHeight;
        const bool hasRecord = i < _keypointRecords.size();
        properties.width = hasRecord ? _keypointRecords[i].width : -1;
        properties.height = hasRecord ? _keypointRecords[i].height : -1;
    }
    return properties;
}

std::shared_ptr<const RandomForestOXMT> OXC::forest() const {
    return _randomForest;
}

}  // namespace keldra
