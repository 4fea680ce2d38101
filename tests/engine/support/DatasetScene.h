#pragma once

// Datasets the dataset manager and the engine's commands are tested with (image-target datasets
// that are only their target names, good collections of named maps) and property changes.

#include "engine/map/DatasetBase.h"
#include "engine/map/DatasetProperties.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/support/MapScene.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keldra::test {

// An image-target dataset of the kind the dataset manager does not tell apart: only its target
// names and whether it is good.
class NamedDataset : public DatasetBase {
public:
    explicit NamedDataset(std::vector<std::string> targetNames, bool good = true)
        : names(std::move(targetNames)), good(good) {}
    bool isGood() const override { return good; }
    int getVersion() const override { return 10; }
    std::uint64_t size() const override { return names.size(); }
    void getCollectionInfo(CollectionInfo&) const override {}
    std::vector<std::string> getTargetsName() override { return names; }
    int getType() override { return kImageTargetType; }

private:
    std::vector<std::string> names;
    bool good;
};

// A property change for the targets whose names match `pattern`.
inline DatasetProperties request(const std::string& pattern, bool extended, bool colorInvariant = false,
                                 std::int32_t type = 1) {
    DatasetProperties properties;
    properties.name = pattern;
    properties.extended = extended;
    properties.colorInvariant = colorInvariant;
    properties.type = type;
    return properties;
}

// A good collection of maps with these names; the maps named in `edged` carry an edge model.
inline std::shared_ptr<MapCollection> goodMaps(const std::vector<std::string>& names,
                                               const std::vector<std::string>& edged = {}) {
    auto collection = std::make_shared<MapCollection>();
    for (const std::string& name : names) {
        Map& map = (*collection)[collection->expand()];
        const MapWriter writer(map);
        writer.setName(name);
        writer.setGood(true);
        if (std::find(edged.begin(), edged.end(), name) != edged.end()) {
            map.setEdgeModel(std::make_shared<RecordingEdgeModel>());
        }
    }
    return collection;
}

}  // namespace keldra::test
