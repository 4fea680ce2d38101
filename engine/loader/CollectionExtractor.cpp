/*
 * Answers questions about collection files by loading what each call needs and dropping it before
 * returning, so the extractor keeps no state between calls. Target collections are decoded here
 * into an OXC, first through the LZMA stream and then as a plain file. Map collections come from
 * the resource loader at the full edition and are accepted only when they cast to MapCollection.
 * The summary and mesh calls then read what they need from the loaded collection.
 */
#include "engine/loader/CollectionExtractor.h"

#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/CollectionInfo.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapCollectionInfo.h"
#include "engine/map/MeshRenderingData.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/ilzmastream.h"

#include <fstream>
#include <ios>

namespace keldra {

CollectionInterface::~CollectionInterface() = default;

CollectionInterface* CollectionInterface::createCollection() {
    return new CollectionExtractor();
}

// Splits at the last separator of either kind: "maps/city.oxc" gives dir "maps" and name
// "city.oxc", and "a\b/c" gives "a\b" and "c". "city.oxc" has no separator and leaves both empty.
CCfg CollectionExtractor::collectionConfiguration(const std::string& path) {
    CCfg cfg;
    const std::string::size_type separator = path.find_last_of("/\\");
    if (separator == std::string::npos) {
        cfg.dir.clear();
        cfg.name.clear();
    } else {
        cfg.dir = path.substr(0, separator);
        cfg.name = path.substr(separator + 1);
    }
    return cfg;
}

void CollectionExtractor::getCollectionInfo(const std::string& path, CollectionInfo& info) {
    CCfg cfg = collectionConfiguration(path);
    OXC collection;
    collection.configure(cfg);
    bool read = false;
    {
        ilzmastream compressed(path.c_str(), std::ios::in | std::ios::binary);
        if (compressed.stream().good()) {
            compressed.stream() >> collection;
            compressed.close();
            read = true;
        }
    }
    // The plain retry runs whenever the collection is not good, even after the LZMA stream opened
    // the file; `read` then stays true from the first attempt.
    if (!collection.isGood()) {
        std::ifstream plain(path, std::ios::in | std::ios::binary);
        if (plain.is_open()) {
            plain >> collection;
            read = true;
        }
    }
    // Only when neither read opened the file is `info` left untouched. Otherwise the targets and
    // version are written even from a collection that is not good, since the version records why
    // it was refused.
    if (!read) {
        return;
    }
    collection.getCollectionInfo(info);
    info.version = collection.getVersion();
}

void CollectionExtractor::getCollectionInfo3D(const std::string& path, CollectionInfo& info) {
    std::shared_ptr<DatasetBase> dataset;
    if (PaviskIrResourceLoader::loadMapCollection(path, dataset, kMapCollectionEdition) && dataset && dataset->isGood()) {
        dataset->getCollectionInfo(info);
    }
}

bool CollectionExtractor::getMapCollectionInfo(const std::string& path, MapCollectionInfo& info) {
    std::shared_ptr<DatasetBase> dataset;
    bool fullyLoaded = false;
    // The summaries-only load is tried first; the full load runs only when it fails, and then the
    // summaries are rebuilt below.
    if (!PaviskIrResourceLoader::loadMapCollectionInfo(path, dataset)) {
        if (!PaviskIrResourceLoader::loadMapCollection(path, dataset, kMapCollectionEdition)) {
            return false;
        }
        fullyLoaded = true;
    }
    // Any other kind of dataset gives false with `info` untouched.
    const auto collection = std::dynamic_pointer_cast<MapCollection>(dataset);
    if (!collection) {
        return false;
    }
    // Summaries stored with a file that does not vouch for them are made afresh from its maps.
    if (fullyLoaded && collection->isGood()) {
        collection->setMapCollectionInfo();
    }
    collection->getMapCollectionInfo(info);
    return true;
}

bool CollectionExtractor::getMapCollectionInfo(const std::shared_ptr<DatasetBase>& dataset, MapCollectionInfo& info) {
    const auto collection = std::dynamic_pointer_cast<MapCollection>(dataset);
    if (!collection || !collection->isGood()) {
        return false;
    }
    collection->getMapCollectionInfo(info);
    return true;
}

void CollectionExtractor::getMeshDataForCollection(const std::string& path, std::vector<MeshRenderingData>& meshes) {
    std::shared_ptr<DatasetBase> dataset;
    // A failed load, a dataset that is not a MapCollection or one that is not good leaves `meshes`
    // as it was.
    if (!PaviskIrResourceLoader::loadMapCollection(path, dataset, kMapCollectionEdition)) {
        return;
    }
    const auto collection = std::dynamic_pointer_cast<MapCollection>(dataset);
    if (collection && collection->isGood()) {
        collection->getMeshDataForCollection(meshes);
    }
}

}  // namespace keldra
