/*
 * Keeps the datasets of each id, the subset that is active, per-target property records and saved
 * "extended" collections, all under one mutex. Public methods take the lock and call private
 * helpers (activate, deactivate, changeProperties, getDatasetProperties, matchedFlag, hybrid) that
 * expect it held. Every change to the active set or to properties recomputes the shared
 * ActiveDatasetsStatus from the active datasets. An extended collection saved by changeProperties
 * is the baseline resetActiveMap later restores from.
 */
#include "engine/loader/MapManager.h"

#include "common/core/CLibraryWrappers.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/OXMTClassification.h"

#include <utility>

namespace keldra {

namespace {

// A zero result from ox_fnmatch is taken as a match; `pattern` may hold wildcards such as "*".
bool matches(const std::string& pattern, const std::string& text) {
    return ox_fnmatch(pattern.c_str(), text.c_str()) == 0;
}

// A new collection of one empty, active map.
std::shared_ptr<MapCollection> oneEmptyMap() {
    auto collection = std::make_shared<MapCollection>();
    collection->setActive(collection->expand());
    return collection;
}

// Resets every map of a collection that was replaced, so that whoever still holds it sees its
// maps reset rather than a collection changing under it.
void resetMaps(const std::shared_ptr<MapCollection>& replaced) {
    if (replaced == nullptr) {
        return;
    }
    // The maps are reset outside the manager's lock, because resetActiveMap calls this only after
    // releasing it.
    for (Map& map : *replaced) {
        MapWriter(map).reset();
    }
}

}  // namespace

MapManager::MapManager() = default;

MapManager::~MapManager() = default;

ReturnStatus MapManager::setCollection(long id, const std::shared_ptr<DatasetBase>& dataset) {
    const std::lock_guard<std::mutex> lock(mutex);
    // An id is never overwritten here, and null or not-good datasets are refused; startMap is the
    // one path that replaces a held id.
    if (datasets.count(id) != 0) {
        return ReturnStatus::failure("Already existing dataset for this id");
    }
    if (dataset == nullptr || !dataset->isGood()) {
        return ReturnStatus::failure("Dataset invalid");
    }
    datasets[id] = dataset;
    return ReturnStatus::ok();
}

ReturnStatus MapManager::activateDataset(long id) {
    const std::lock_guard<std::mutex> lock(mutex);
    return activate(id);
}

// Caller holds the lock. The active entry shares the same pointer as `datasets`, so both see one
// collection.
ReturnStatus MapManager::activate(long id) {
    if (activeDatasets.count(id) != 0) {
        return ReturnStatus::failure("Already active dataset for id");
    }
    const auto held = datasets.find(id);
    if (held == datasets.end() || held->second == nullptr) {
        return ReturnStatus::failure("active collection not valid");
    }
    activeDatasets[id] = held->second;
    changeActiveDatasetsStatus();
    return ReturnStatus::ok();
}

ReturnStatus MapManager::deactivateDataset(long id) {
    const std::lock_guard<std::mutex> lock(mutex);
    return deactivate(id);
}

ReturnStatus MapManager::deactivate(long id) {
    if (activeDatasets.erase(id) == 0) {
        return ReturnStatus::failure("collection to deactivate was not active");
    }
    changeActiveDatasetsStatus();
    return ReturnStatus::ok();
}

ReturnStatus MapManager::destroyDataset(long id) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto held = datasets.find(id);
    if (held == datasets.end()) {
        return ReturnStatus::failure("collection to destroy was not valid / already deleted");
    }
    // The result is ignored: destroying an inactive dataset is not an error.
    deactivate(id);
    datasets.erase(held);
    return ReturnStatus::ok();
}

void MapManager::startMap(long id) {
    const std::lock_guard<std::mutex> lock(mutex);
    // Replaces whatever the id held with a fresh single-map collection, then marks every target
    // ("*") extended. This also saves an empty baseline for resetActiveMap before the map is
    // activated.
    datasets[id] = oneEmptyMap();
    DatasetProperties everyTarget;
    everyTarget.name = "*";
    everyTarget.extended = true;
    bool extendedChanged = false;
    changeProperties(id, everyTarget, extendedChanged);
    activate(id);
}

std::map<long, std::shared_ptr<DatasetBase>> MapManager::getActiveDatasets() {
    const std::lock_guard<std::mutex> lock(mutex);
    return activeDatasets;
}

bool MapManager::hasActiveDatasets() {
    const std::lock_guard<std::mutex> lock(mutex);
    return !activeDatasets.empty();
}

bool MapManager::isDatasetActive(long id) {
    const std::lock_guard<std::mutex> lock(mutex);
    return activeDatasets.count(id) != 0;
}

void MapManager::copyActiveDatasets(std::vector<std::pair<long, std::shared_ptr<DatasetBase>>>& into) {
    const std::lock_guard<std::mutex> lock(mutex);
    into.assign(activeDatasets.begin(), activeDatasets.end());
}

std::shared_ptr<DatasetBase> MapManager::getDatasetForId(long id) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto held = datasets.find(id);
    return held == datasets.end() ? nullptr : held->second;
}

ReturnStatus MapManager::changeDatasetPropertiesForDataset(long id, const DatasetProperties& request,
                                                           PropertiesChanged done) {
    bool extendedChanged = false;
    ReturnStatus result;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        result = changeProperties(id, request, extendedChanged);
    }
    // The callback runs after the lock is released, so it may call back into the manager without
    // deadlocking on the non-recursive mutex. Its second argument is true only when the change
    // succeeded and some target's extended flag flipped.
    if (done) {
        done(result.success, result.success && extendedChanged);
    }
    return result;
}

// Caller holds the lock. `request.name` is a pattern over the dataset's target names, and each
// match gets its own record overwritten. For example, "*" over targets "a" and "b" updates both
// records, and "x*" over them matches none and fails.
ReturnStatus MapManager::changeProperties(long id, const DatasetProperties& request, bool& extendedChanged) {
    extendedChanged = false;
    ReturnStatus result;
    const auto held = datasets.find(id);
    const std::shared_ptr<DatasetBase> dataset = held == datasets.end() ? nullptr : held->second;
    if (held == datasets.end()) {
        result = ReturnStatus::failure("collection does not exist");
    } else if (request.type == 0 && dataset != nullptr && dataset->size() >= 2) {
        result = ReturnStatus::failure("if alignment initializer is used mapcollection size has to be 1");
    } else {
        const std::vector<std::string> names = dataset != nullptr ? dataset->getTargetsName() : std::vector<std::string>{};
        for (const std::string& name : names) {
            if (!matches(request.name, name)) {
                continue;
            }
            DatasetProperties& record = getDatasetProperties(id, name);
            // Set once any matched record's extended flag differs from the request, and never
            // cleared by later matches.
            extendedChanged = extendedChanged || record.extended != request.extended;
            record.colorInvariant = request.colorInvariant;
            record.extended = request.extended;
            record.spareFlag = request.spareFlag;
            record.type = request.type;
            result = ReturnStatus::ok();
        }
        if (!result.success) {
            result = ReturnStatus::failure("target in the collection doesn't exist");
        }
    }
    // Runs even when the change failed, so the status always reflects the current records.
    changeActiveDatasetsStatus();
    if (result.success && request.extended) {
        // A successful extended request saves a baseline: a copy of a map collection, or one empty
        // map for target collections. A later resetActiveMap restores from it.
        if (const auto maps = std::dynamic_pointer_cast<MapCollection>(dataset)) {
            auto copy = std::make_shared<MapCollection>();
            copy->copyFrom(*maps);
            extendedCollections[id] = std::move(copy);
        } else if (std::dynamic_pointer_cast<OXC>(dataset) || std::dynamic_pointer_cast<OXMTClassification>(dataset)) {
            extendedCollections[id] = oneEmptyMap();
        }
    }
    return result;
}

DatasetProperties MapManager::getDatasetPropertiesForName(long id, const std::string& name) {
    const std::lock_guard<std::mutex> lock(mutex);
    return getDatasetProperties(id, name);
}

// Caller holds the lock. Finds a record by exact name or appends a default one; the reference
// stays valid only until the next append to the same id's records.
DatasetProperties& MapManager::getDatasetProperties(long id, const std::string& name) {
    std::vector<DatasetProperties>& records = properties[id];
    for (DatasetProperties& record : records) {
        if (record.name == name) {
            return record;
        }
    }
    DatasetProperties record;
    record.name = name;
    records.push_back(std::move(record));
    return records.back();
}

bool MapManager::isDatasetExtended(long id, const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return matchedFlag(id, name, &DatasetProperties::extended);
}

bool MapManager::isDatasetColorInvariant(long id, const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return matchedFlag(id, name, &DatasetProperties::colorInvariant);
}

// Caller holds the lock. Patterns are tried both ways, so a record "car*" answers for "car1", and
// a record "car1" answers for a query "car*". The first matching record in insertion order
// decides, and none gives false.
bool MapManager::matchedFlag(long id, const std::string& name, bool DatasetProperties::*flag) const {
    const auto records = properties.find(id);
    if (records == properties.end()) {
        return false;
    }
    for (const DatasetProperties& record : records->second) {
        if (matches(record.name, name) || matches(name, record.name)) {
            return record.*flag;
        }
    }
    return false;
}

bool MapManager::isDatasetHybrid(long id, const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex);
    return hybrid(id, name);
}

// The first map whose name, used as a pattern, matches `name` decides: the target is hybrid when
// that map has an edge model. Ids without properties or without a MapCollection are never hybrid.
bool MapManager::hybrid(long id, const std::string& name) const {
    const auto held = datasets.find(id);
    if (properties.count(id) == 0 || held == datasets.end()) {
        return false;
    }
    const auto maps = std::dynamic_pointer_cast<MapCollection>(held->second);
    if (maps == nullptr) {
        return false;
    }
    for (const Map& map : *maps) {
        const MapReader reader(map);
        if (matches(reader.getName(), name)) {
            return map.getEdgeModel() != nullptr;
        }
    }
    return false;
}

TargetProperties MapManager::getPropertiesForTarget(long id, const std::string& name) const {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto held = datasets.find(id);
    if (held != datasets.end()) {
        // Only target collections carry per-target properties; any other id gets a default
        // TargetProperties.
        if (const auto collection = std::dynamic_pointer_cast<OXC>(held->second)) {
            return collection->getPropertiesForTarget(name);
        }
    }
    return TargetProperties();
}

ReturnStatus MapManager::resetActiveMap(long id) {
    std::shared_ptr<MapCollection> replaced;
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto held = datasets.find(id);
        if (held == datasets.end()) {
            return ReturnStatus::failure("collection does not exist");
        }
        if (properties.count(id) == 0) {
            return ReturnStatus::failure("collection not extended");
        }
        const auto extended = extendedCollections.find(id);
        const std::shared_ptr<MapCollection> saved = extended == extendedCollections.end() ? nullptr : extended->second;
        if (saved == nullptr) {
            return ReturnStatus::failure("");
        }
        // A map collection is swapped for a fresh copy of the baseline, keeping its active map
        // index, in both `datasets` and `activeDatasets`. The old collection's maps are then reset
        // for anyone still holding it.
        if (const auto maps = std::dynamic_pointer_cast<MapCollection>(held->second)) {
            auto restored = std::make_shared<MapCollection>();
            restored->copyFrom(*saved);
            restored->setActive(maps->getActive());
            held->second = restored;
            const auto active = activeDatasets.find(id);
            if (active != activeDatasets.end()) {
                active->second = restored;
            }
            replaced = maps;
        } else {
            // Target collections keep their dataset; instead the extended collection itself starts
            // over as one empty map, and the previous one is reset.
            extended->second = oneEmptyMap();
            replaced = saved;
        }
    }
    resetMaps(replaced);
    return ReturnStatus::ok();
}

std::shared_ptr<MapCollection> MapManager::getExtendedCollection(long id) {
    const std::lock_guard<std::mutex> lock(mutex);
    const auto extended = extendedCollections.find(id);
    return extended == extendedCollections.end() ? nullptr : extended->second;
}

const ActiveDatasetsStatus* MapManager::getActiveDatasetsStatus() const {
    // Returned without the lock; readers rely on the fields being stored only after the whole
    // summary is computed.
    return &status;
}

void MapManager::changeActiveDatasetsStatus() {
    bool anyExtended = false;
    bool anyColorInvariant = false;
    bool anyHybrid = false;
    // Each flag is true when at least one target of any active dataset has it; with nothing
    // active, all three end false.
    for (const auto& [id, dataset] : activeDatasets) {
        for (const std::string& name : dataset->getTargetsName()) {
            anyColorInvariant = anyColorInvariant || matchedFlag(id, name, &DatasetProperties::colorInvariant);
            anyExtended = anyExtended || matchedFlag(id, name, &DatasetProperties::extended);
            anyHybrid = anyHybrid || hybrid(id, name);
        }
    }
    // Stored once computed, so that a reader sees the old summary or the new one, never a
    // cleared one in between.
    status.anyExtended = anyExtended;
    status.anyColorInvariant = anyColorInvariant;
    status.anyHybrid = anyHybrid;
}

}  // namespace keldra
