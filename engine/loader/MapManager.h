#pragma once

#include "engine/map/CollectionManager.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace keldra {

// The engine's dataset manager. It tells the kinds of dataset apart (map collections, target
// collection files, on-device datasets), hence it sits above recognition; its users see it as a
// CollectionManager.
//
// One mutex guards every member but the status, whose flags are atomic. Completion callbacks
// run after the mutex is released, so they may call the manager again. Lock order: the manager's
// mutex before a map's guard (the manager reads map names and copies maps under it); no thread
// calls the manager while it holds a map's guard.
//
// A reset never changes a collection that a recognition pass or tracker may hold: it installs a
// new collection and resets the old one's maps under their writer guards, so a holder keeps a
// valid collection whose maps say they were reset.
class MapManager : public CollectionManager {
public:
    MapManager();
    ~MapManager() override;
    MapManager(const MapManager&) = delete;
    MapManager& operator=(const MapManager&) = delete;

    ReturnStatus activateDataset(long id) override;
    ReturnStatus deactivateDataset(long id) override;
    ReturnStatus destroyDataset(long id) override;
    void startMap(long id) override;
    ReturnStatus setCollection(long id, const std::shared_ptr<DatasetBase>& dataset) override;
    std::map<long, std::shared_ptr<DatasetBase>> getActiveDatasets() override;
    bool hasActiveDatasets() override;
    bool isDatasetActive(long id) override;
    void copyActiveDatasets(std::vector<std::pair<long, std::shared_ptr<DatasetBase>>>& into) override;
    std::shared_ptr<DatasetBase> getDatasetForId(long id) override;
    ReturnStatus changeDatasetPropertiesForDataset(long id, const DatasetProperties& properties,
                                                   PropertiesChanged done = [](bool, bool) {}) override;
    DatasetProperties getDatasetPropertiesForName(long id, const std::string& name) override;
    bool isDatasetExtended(long id, const std::string& name) const override;
    bool isDatasetColorInvariant(long id, const std::string& name) const override;
    bool isDatasetHybrid(long id, const std::string& name) const override;
    TargetProperties getPropertiesForTarget(long id, const std::string& name) const override;
    ReturnStatus resetActiveMap(long id) override;
    std::shared_ptr<MapCollection> getExtendedCollection(long id) override;
    const ActiveDatasetsStatus* getActiveDatasetsStatus() const override;

private:
    // The forms below expect the caller to hold the mutex.
    ReturnStatus activate(long id);
    ReturnStatus deactivate(long id);
    ReturnStatus changeProperties(long id, const DatasetProperties& request, bool& extendedChanged);
    // The record of the target `name` (exactly), appended with the defaults when missing.
    DatasetProperties& getDatasetProperties(long id, const std::string& name);
    bool matchedFlag(long id, const std::string& name, bool DatasetProperties::*flag) const;
    bool hybrid(long id, const std::string& name) const;
    void changeActiveDatasetsStatus();

    std::map<long, std::vector<DatasetProperties>> properties;
    std::map<long, std::shared_ptr<DatasetBase>> datasets;
    std::map<long, std::shared_ptr<MapCollection>> extendedCollections;
    std::map<long, std::shared_ptr<DatasetBase>> activeDatasets;
    mutable std::mutex mutex;
    ActiveDatasetsStatus status;
};

}  // namespace keldra
