#pragma once

#include <memory>
#include <string>
#include <vector>

namespace keldra {

class DatasetBase;
struct CollectionInfo;
struct MapCollectionInfo;
struct MeshRenderingData;

// Answers about collection files without handing a dataset to the engine: the summary of a
// target collection (oxc) or of a map collection (oxo), a map collection's stored map summaries
// and its meshes. Every call loads what it needs and lets it go before returning; a failure
// leaves the output untouched.
class CollectionInterface {
public:
    // A new extractor over the engine's resource loader; the caller owns and deletes it.
    static CollectionInterface* createCollection();

    virtual ~CollectionInterface();

    // Appends the targets of the target collection file at `path` and sets the version it
    // names.
    virtual void getCollectionInfo(const std::string& path, CollectionInfo& info) = 0;
    // Appends the maps of the map-collection file at `path`, when it loads and is good.
    virtual void getCollectionInfo3D(const std::string& path, CollectionInfo& info) = 0;
    // The stored map summaries of the map-collection file at `path`; false when it cannot be
    // read.
    virtual bool getMapCollectionInfo(const std::string& path, MapCollectionInfo& info) = 0;
    // The stored map summaries of a loaded dataset; false unless it is a good map collection.
    virtual bool getMapCollectionInfo(const std::shared_ptr<DatasetBase>& dataset, MapCollectionInfo& info) = 0;
    // Appends one rendering record per map of the map-collection file at `path`.
    virtual void getMeshDataForCollection(const std::string& path, std::vector<MeshRenderingData>& meshes) = 0;
};

}  // namespace keldra
