#pragma once

#include "engine/map/ActiveDatasetsStatus.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/ReturnStatus.h"
#include "engine/map/TargetProperties.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keldra {

class DatasetBase;
class MapCollection;

// The engine's datasets by the 64-bit id their caller chose: which are held, which are active
// (searched by recognition and used for tracking), the per-target properties the engine's
// commands set, and for each extended dataset the map collection that extended tracking fills.
//
// An id is not held, held (setCollection, startMap), active (activateDataset), held again
// (deactivateDataset) and not held (destroyDataset). Properties and extended collections outlive
// that cycle: they are made on demand and never removed, so a dataset set again under its old id
// finds its old properties.
//
// The engine's update thread changes the manager through commands while recognition passes on
// pool threads read it; every operation may be called from any thread.
class CollectionManager {
public:
    // Told whether a property change succeeded and whether it changed any target's extended flag.
    using PropertiesChanged = std::function<void(bool success, bool extendedChanged)>;

    virtual ~CollectionManager() = default;

    // "Already active dataset for id"; "active collection not valid" for an id not held.
    virtual ReturnStatus activateDataset(long id) = 0;
    // "collection to deactivate was not active".
    virtual ReturnStatus deactivateDataset(long id) = 0;
    // Deactivates and drops the dataset; "collection to destroy was not valid / already deleted".
    virtual ReturnStatus destroyDataset(long id) = 0;
    // Stores a new map collection of one empty, active map under the id (replacing what was
    // there), marks all its targets extended and activates it. An id that was active already
    // stays active with the dataset it had.
    virtual void startMap(long id) = 0;
    // Holds a good dataset under a new id, not yet active; "Already existing dataset for this
    // id", or "Dataset invalid" for an empty pointer or a dataset that is not good.
    virtual ReturnStatus setCollection(long id, const std::shared_ptr<DatasetBase>& dataset) = 0;
    // A copy of the active datasets by id.
    virtual std::map<long, std::shared_ptr<DatasetBase>> getActiveDatasets() = 0;
    // The same in id order into `into`, which is replaced: a caller that keeps the list from
    // call to call allocates nothing once it has grown.
    virtual void copyActiveDatasets(std::vector<std::pair<long, std::shared_ptr<DatasetBase>>>& into) {
        const std::map<long, std::shared_ptr<DatasetBase>> active = getActiveDatasets();
        into.assign(active.begin(), active.end());
    }
    // Whether any dataset is active, and whether the id's is, without copying the list.
    virtual bool hasActiveDatasets() { return !getActiveDatasets().empty(); }
    virtual bool isDatasetActive(long id) { return getActiveDatasets().count(id) != 0; }
    // The dataset held under the id, or null.
    virtual std::shared_ptr<DatasetBase> getDatasetForId(long id) = 0;
    // Copies the request's flags and type to every target whose name its `name` matches as a
    // pattern, then tells `done`. "collection does not exist"; "if alignment initializer is used
    // mapcollection size has to be 1" for type 0 on a dataset of several targets; "target in the
    // collection doesn't exist" when no name matched. With extended set, the dataset's extended
    // collection is made anew: a copy of its maps for a map collection, one empty map for an
    // image-target dataset.
    virtual ReturnStatus changeDatasetPropertiesForDataset(long id, const DatasetProperties& properties,
                                                           PropertiesChanged done = [](bool, bool) {}) = 0;
    // The properties of the target `name` (exactly), made with the defaults when missing. A copy:
    // commands change the stored record on another thread.
    virtual DatasetProperties getDatasetPropertiesForName(long id, const std::string& name) = 0;
    // The flag of the first record of the id that matches `name` either way round as a pattern
    // (so "*" is answered by the first record); false without a match.
    virtual bool isDatasetExtended(long id, const std::string& name) const = 0;
    virtual bool isDatasetColorInvariant(long id, const std::string& name) const = 0;
    // For a map collection with properties: whether the first map whose name matches `name` as
    // a pattern carries an edge model; false otherwise.
    virtual bool isDatasetHybrid(long id, const std::string& name) const = 0;
    // A target collection's own answer for the target; the default record for other datasets.
    virtual TargetProperties getPropertiesForTarget(long id, const std::string& name) const = 0;
    // Returns an extended dataset to its saved state: a map collection to the copy of its maps
    // taken when it became extended, an image-target dataset's map to a new empty one.
    // "collection does not exist"; "collection not extended" for an id without properties; an
    // empty message when there is no saved state.
    virtual ReturnStatus resetActiveMap(long id) = 0;
    // The extended collection of the id, or null.
    virtual std::shared_ptr<MapCollection> getExtendedCollection(long id) = 0;
    // The manager's own summary, valid as long as the manager; read without a lock.
    virtual const ActiveDatasetsStatus* getActiveDatasetsStatus() const = 0;
};

}  // namespace keldra
