#pragma once

#include "common/core/MapCollectionMetadata.h"
#include "common/core/SafeCallbackData.h"
#include "engine/loader/PaviskIrResourceLoader.h"
#include "engine/map/EdgeModel.h"
#include "engine/map/MapCollection.h"
#include "engine/map/Mesh.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/ZipBinOutputStream.h"
#include "tests/engine/map/support/CollectionScene.h"
#include "tests/support/RunOnOwnThread.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace keldra::test {

// A collection of one good map per name, each of `points` points seen by one keyframe, with a
// thumbnail of its own.
inline std::shared_ptr<MapCollection> collectionOf(const std::vector<std::string>& names, std::size_t points = 40,
                                                   unsigned seed = 1) {
    auto collection = std::make_shared<MapCollection>();
    std::mt19937 random(seed);
    for (const std::string& name : names) {
        Map& map = (*collection)[collection->expand()];
        fillMap(map, name, points, random);
        map.setThumbnail({0x89, 'P', 'N', 'G', static_cast<unsigned char>(name.size())});
    }
    return collection;
}

// Saves `collection` to `path` and returns the file's bytes; a failed save fails the test.
inline std::string saved(const std::shared_ptr<MapCollection>& collection, const std::string& path) {
    std::shared_ptr<DatasetBase> dataset = collection;
    if (!PaviskIrResourceLoader::saveMapCollection(dataset, path)) {
        ADD_FAILURE() << "the collection was not saved to " << path;
    }
    return ovrix::test::readFile(path);
}

// A collection's record as written, changed by `edit`: archives a saver would not make.
class EditedCollection : public Serializable {
public:
    EditedCollection(const MapCollection& collection, std::function<void(std::map<std::string, Variant>&)> edit)
        : _collection(collection), _edit(std::move(edit)) {}
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        _collection.toCompositeData(composite, cache);
        _edit(composite);
    }
    void fromCompositeData(std::map<std::string, Variant>&, SerializerCache&) override {}

private:
    const MapCollection& _collection;
    std::function<void(std::map<std::string, Variant>&)> _edit;
};

inline std::string writeArchive(const Serializable& record, const std::string& path) {
    ZipBinOutputStream stream(path);
    stream << record;
    if (!stream.good()) {
        ADD_FAILURE() << "the archive was not written to " << path;
    }
    return ovrix::test::readFile(path);
}

// An edge model whose record holds its edge point count and, when it has one, its mesh.
class StoredEdgeModel : public EdgeModel {
public:
    std::shared_ptr<Mesh> getMesh() const override { return mesh; }
    std::size_t getNbOfEdgeTrackingPts() const override { return edgePoints; }
    void applyGlobalTransformationToEdgeModel(const TooN::SE3<float>&) override {}
    void applyGlobalScaleToEdgeModel(double) override {}
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        putMember(composite, "edgePoints", static_cast<int>(edgePoints), cache);
        putMember(composite, "hasMesh", mesh != nullptr, cache);
        putMember(composite, "mesh", mesh ? *mesh : Mesh(), cache);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        int stored = 0;
        bool hasMesh = false;
        Mesh read;
        takeMember(composite, "edgePoints", stored, cache);
        takeMember(composite, "hasMesh", hasMesh, cache);
        takeMember(composite, "mesh", read, cache);
        edgePoints = static_cast<std::size_t>(stored);
        mesh = hasMesh ? std::make_shared<Mesh>(read) : nullptr;
    }

    static std::shared_ptr<EdgeModel> make() { return std::make_shared<StoredEdgeModel>(); }

    std::shared_ptr<Mesh> mesh;
    std::size_t edgePoints = 0;
};

// Edge models read back as StoredEdgeModel while the object lives.
struct StoredEdgeModels {
    StoredEdgeModels() { EdgeModel::setMaker(&StoredEdgeModel::make); }
    ~StoredEdgeModels() { EdgeModel::setMaker(nullptr); }
};

// Everything the callbacks of one asynchronous load said.
struct LoadReport {
    int loadedCalls = 0;
    int errorCalls = 0;
    int code = 0;
    std::string message;
    std::shared_ptr<DatasetBase> dataset;
    bool hasEdgeModel = false;
    ovrix::common_code::MapCollectionMetadata metadata;

    std::shared_ptr<MapCollection> collection() const { return std::dynamic_pointer_cast<MapCollection>(dataset); }
};

// Loads the file through a loader's thread and waits for it (a minute at most).
inline LoadReport loadFile(const std::string& path, SDKVersion version) {
    LoadReport report;
    ovrix::test::runOnOwnThread([&] {
        PaviskIrResourceLoader loader;
        loader.loadMapCollection(
            path,
            [&report](std::shared_ptr<DatasetBase> dataset, bool hasEdgeModel) {
                ++report.loadedCalls;
                report.dataset = std::move(dataset);
                report.hasEdgeModel = hasEdgeModel;
            },
            [&report](int code, const std::string& message) {
                ++report.errorCalls;
                report.code = code;
                report.message = message;
            },
            version);
    });
    return report;
}

// The callback owners of a load from memory, recording into a report.
struct MemoryCallbacks {
    explicit MemoryCallbacks(LoadReport& report) {
        loaded.set([&report](std::shared_ptr<DatasetBase> dataset, ovrix::common_code::MapCollectionMetadata metadata,
                             bool hasEdgeModel) {
            ++report.loadedCalls;
            report.dataset = std::move(dataset);
            report.metadata = std::move(metadata);
            report.hasEdgeModel = hasEdgeModel;
        });
        error.set([&report](int code, const std::string& message) {
            ++report.errorCalls;
            report.code = code;
            report.message = message;
        });
    }
    PaviskIrResourceLoader::MemoryLoadedCallback loadedHandle() const {
        return PaviskIrResourceLoader::MemoryLoadedCallback(loaded);
    }
    PaviskIrResourceLoader::MemoryErrorCallback errorHandle() const {
        return PaviskIrResourceLoader::MemoryErrorCallback(error);
    }

    ovrix::common_code::SafeCallbackData<PaviskIrResourceLoader::MemoryLoadedFunction> loaded;
    ovrix::common_code::SafeCallbackData<PaviskIrResourceLoader::ErrorCallback> error;
};

// Pointers to the archives' bytes, which stay where they are while the strings live.
inline std::vector<unsigned char*> imagesOf(std::vector<std::string>& archives) {
    std::vector<unsigned char*> images;
    for (std::string& archive : archives) {
        images.push_back(reinterpret_cast<unsigned char*>(archive.data()));
    }
    return images;
}

inline std::vector<unsigned int> sizesOf(const std::vector<std::string>& archives) {
    std::vector<unsigned int> sizes;
    for (const std::string& archive : archives) {
        sizes.push_back(static_cast<unsigned int>(archive.size()));
    }
    return sizes;
}

// Loads the images through a loader's thread and waits for it, on the calling thread: a caller
// guards against a hang itself (see runOnOwnThread).
inline LoadReport loadMemoryUnguarded(const std::vector<unsigned char*>& images, const std::vector<unsigned int>& sizes,
                                      SDKVersion version) {
    LoadReport report;
    {
        MemoryCallbacks callbacks(report);
        PaviskIrResourceLoader loader;
        loader.loadMapCollectionFromMemory(images, sizes, callbacks.loadedHandle(), callbacks.errorHandle(), version);
    }
    return report;
}

inline LoadReport loadMemoryUnguarded(std::vector<std::string>& archives, SDKVersion version) {
    return loadMemoryUnguarded(imagesOf(archives), sizesOf(archives), version);
}

// Loads the images through a loader's thread and waits for it (a minute at most).
inline LoadReport loadMemory(const std::vector<unsigned char*>& images, const std::vector<unsigned int>& sizes,
                             SDKVersion version) {
    LoadReport report;
    ovrix::test::runOnOwnThread([&] { report = loadMemoryUnguarded(images, sizes, version); });
    return report;
}

inline LoadReport loadMemory(std::vector<std::string>& archives, SDKVersion version) {
    return loadMemory(imagesOf(archives), sizesOf(archives), version);
}

}  // namespace keldra::test
