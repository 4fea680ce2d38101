#pragma once

#include "common/core/MapCollectionMetadata.h"
#include "common/core/SafeCallback.h"
#include "engine/foundation/RandomStream.h"
#include "engine/map/SDKVersion.h"

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ovrix::universal_sdk {
class CloudRecognitionData;
}

namespace keldra {

class DatasetBase;

// The engine's resource loader. For map collections (oxo files: a zip archive of one deflated
// entry per member of the collection's record) it saves a collection, loads one from a file or
// from archive images in memory, on a thread of its own with callbacks or synchronously, and
// reads a file's stored map summaries alone. It also turns target collection files, buffers and
// images into image-target datasets, synchronously (below).
//
// An asynchronous load reports once, on its thread: the loaded callback with the collection, or
// the error callback with one of the codes below and its message. isLoading() is true from the
// start of a load until its report; cancel() suppresses every report that has not begun, and a
// cancelled load calls nothing at all. A load from memory reports through safe callbacks, so
// the owner of its callbacks may go away at any time.
//
// A loader runs one load at a time: a second load waits for the thread of the first. Its
// destructor waits for the load, except for a cancelled load from a file, whose thread is let go
// and ends on its own copies of its arguments. A load from memory reads the caller's bytes in
// place (they must live until the loader is destroyed or the load has reported) and stops at
// the next input once cancelled, so its destructor always waits.
class PaviskIrResourceLoader {
public:
    // The state a load shares with its thread.
    struct Status {
        std::atomic<bool> loading{true};
        std::atomic<bool> cancelled{false};
    };

    // Error codes of the loads.
    static constexpr int kInvalidFormat = 1001;
    static constexpr int kNoInputStream = 1002;
    static constexpr int kEdgeModelNeedsFullEdition = 1003;
    static constexpr int kInputSizesMismatch = 1004;
    static constexpr int kNullInput = 1005;
    static constexpr int kDifferentVersions = 1006;

    // The collection, and whether some map holds an edge model.
    using FileLoadedCallback = std::function<void(std::shared_ptr<DatasetBase>, bool)>;
    // Error code and message.
    using ErrorCallback = std::function<void(int, const std::string&)>;
    // The merged collection, the map names of each input, whether some map holds an edge model.
    using MemoryLoadedFunction =
        std::function<void(std::shared_ptr<DatasetBase>, ovrix::common_code::MapCollectionMetadata, bool)>;
    using MemoryLoadedCallback = ovrix::common_code::SafeCallback<MemoryLoadedFunction>;
    using MemoryErrorCallback = ovrix::common_code::SafeCallback<ErrorCallback>;

    PaviskIrResourceLoader() = default;
    ~PaviskIrResourceLoader();
    PaviskIrResourceLoader(const PaviskIrResourceLoader&) = delete;
    PaviskIrResourceLoader& operator=(const PaviskIrResourceLoader&) = delete;

    // Writes the map collection to `path`. The active map is named after the file (its name up to
    // the last ".oxo") unless it has a name, checked and stamped with the collection's date,
    // version, summaries and id; the archive is written to a new file beside `path` that replaces
    // it only once complete. False, with no file changed, for no dataset, one that is no map
    // collection or holds no map, an active map without map points and edge tracking points, or
    // an archive that cannot be written whole. The entries are deflated on the engine's pool and
    // the calling thread together; the calling thread never waits for a worker that has not
    // taken a share, so busy workers only slow the save. A failure says why in `reason`, when
    // given: the path and the system's reason where the file system refused.
    static bool saveMapCollection(std::shared_ptr<DatasetBase>& dataset, std::string path,
                                  std::string* reason = nullptr);

    // Loads the oxo file at `path` on the loader's thread. An empty callback is skipped.
    void loadMapCollection(const std::string& path, FileLoadedCallback loaded, ErrorCallback error,
                           SDKVersion version);
    // The same, waiting for it: true with the collection in `out`, else `out` untouched.
    static bool loadMapCollection(std::string path, std::shared_ptr<DatasetBase>& out, SDKVersion version);

    // Loads one archive per image (images[i] holding sizes[i] bytes) on the loader's thread and
    // merges them, in order, into one collection. No inputs give an empty collection.
    void loadMapCollectionFromMemory(const std::vector<unsigned char*>& images, const std::vector<unsigned int>& sizes,
                                     MemoryLoadedCallback loaded, MemoryErrorCallback error, SDKVersion version);
    // The same, waiting for it: true with the merged collection in `out`, else `out` untouched.
    static bool loadMapCollectionFromMemory(const std::vector<unsigned char*>& images,
                                            const std::vector<unsigned int>& sizes, std::shared_ptr<DatasetBase>& out,
                                            SDKVersion version);

    // Reads only the stored map summaries, the version and the flag that says the summaries were
    // made at the last save, into a new collection without maps. True, with it in `out`, only
    // when that flag is set; false for a file that cannot be opened or has no summaries.
    static bool loadMapCollectionInfo(std::string path, std::shared_ptr<DatasetBase>& out);

    // Image-target datasets, made on the caller's thread: target collection files and buffers
    // (an OXC), and on-device datasets built from images (an OXMTClassification). The image
    // builds take a reference on the image library for their duration.

    // Reads the target collection file at `path`, decompressed into a temporary file of
    // `temporaryDirectory` named by a random token (another token when that name is taken) and
    // removed before the call returns; the collection's directory and name are then that
    // directory and token. A file that is no readable collection is built as an on-device
    // dataset instead (createOXCFromFile).
    static bool loadOXC(std::string path, std::string temporaryDirectory, std::shared_ptr<DatasetBase>& out,
                        SDKVersion version);
    // An on-device dataset of the zip of images or the image at `path`, handed out also when
    // nothing was built.
    static bool createOXCFromFile(const std::string& path, std::shared_ptr<DatasetBase>& out, SDKVersion version);
    // A target collection from LZMA-alone data: false with `out` untouched for data that is not
    // LZMA-alone; otherwise the collection is handed out and true when it is good.
    static bool loadOXCFromMemory(const unsigned char* data, unsigned int size, std::string workingDirectory,
                                  std::shared_ptr<DatasetBase>& out);
    // createOXCFromImageMemory for SDK version 1; the directory is not used.
    static bool loadOXCFromImageMemory(const std::vector<unsigned char*>& images, const std::vector<unsigned int>& sizes,
                                       const std::vector<std::string>& names,
                                       const std::vector<std::pair<unsigned long, unsigned long>>& pairs,
                                       std::string workingDirectory, std::shared_ptr<DatasetBase>& out);
    // An on-device dataset of the images (OXMTClassification::createDatasetFromImageMemory); an
    // empty pointer in `out` when none was built.
    static bool createOXCFromImageMemory(const std::vector<unsigned char*>& images,
                                         const std::vector<unsigned int>& sizes, const std::vector<std::string>& names,
                                         const std::vector<std::pair<unsigned long, unsigned long>>& pairs,
                                         std::shared_ptr<DatasetBase>& out, SDKVersion version);
    // An on-device dataset of a cloud recognition's target image; an empty pointer in `out` when
    // none was built.
    static bool loadDatasetFromStream(const ovrix::universal_sdk::CloudRecognitionData& data,
                                      std::shared_ptr<DatasetBase>& out);
    // One on-device dataset of the targets of good on-device datasets, in order, the first target
    // of each name kept (its entry shared with the input's); null for no inputs or any input that
    // is empty, of another kind or not good.
    static std::shared_ptr<DatasetBase> mergeDatasets(const std::vector<std::shared_ptr<DatasetBase>>& datasets);

    // Whether the current load has not reported yet (cancelled loads stay loading); false before
    // the first load. Both may be called from any thread.
    bool isLoading() const;
    void cancel();

private:
    enum class LoadKind { File, Memory };

    // Makes a new status and runs `load` with it on a new thread, after the previous one ended.
    void start(LoadKind kind, std::function<void(const std::shared_ptr<Status>&)> load);

    std::shared_ptr<Status> _status;
    std::thread _thread;
    // Seeds each load's own stream (the collection forest's trees), in the order loads start.
    RandomStream _random;
    LoadKind _kind = LoadKind::File;
};

}  // namespace keldra
