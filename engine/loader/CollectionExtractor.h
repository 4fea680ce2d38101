#pragma once

#include "engine/map/SDKVersion.h"
#include "engine/recognition/CCfg.h"
#include "engine/loader/CollectionInterface.h"

#include <memory>
#include <string>
#include <vector>

namespace keldra {

// The one CollectionInterface. Target collections it reads itself; map collections come from the
// resource loader's synchronous loads (full, or summaries only).
//
// A target collection file is read through the LZMA stream and, when that yields no good
// collection (a file stored uncompressed, or no LZMA stream at all), read again as a plain file.
// The version is set whenever one of the two reads opened the file: 50 for a readable
// collection, 11 after the older magic, the file's own major x 10 + minor after a refused
// version, 0 when no magic was recognised.
//
// Stateless: calls may run on several threads at once.
class CollectionExtractor : public CollectionInterface {
public:
    void getCollectionInfo(const std::string& path, CollectionInfo& info) override;
    void getCollectionInfo3D(const std::string& path, CollectionInfo& info) override;
    bool getMapCollectionInfo(const std::string& path, MapCollectionInfo& info) override;
    bool getMapCollectionInfo(const std::shared_ptr<DatasetBase>& dataset, MapCollectionInfo& info) override;
    void getMeshDataForCollection(const std::string& path, std::vector<MeshRenderingData>& meshes) override;

    // The configuration a target collection file at `path` is read with: its directory and file
    // name, split at the last '/' or '\' (both empty without a separator).
    static CCfg collectionConfiguration(const std::string& path);

private:
    // Map collections are always read as the full edition does.
    static constexpr SDKVersion kMapCollectionEdition{1};
};

}  // namespace keldra
