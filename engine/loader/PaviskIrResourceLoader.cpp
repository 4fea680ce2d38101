#include "engine/loader/PaviskIrResourceLoader.h"

#include "common/camera/CloudRecognitionData.h"
#include "common/core/FreeImageLifetime.h"
#include "common/core/SafeCallbackData.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/compute/pool/ThreadPool.h"
#include "engine/map/Map.h"
#include "engine/map/MapCollection.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/recognition/OXC.h"
#include "engine/recognition/OXCEntry.h"
#include "engine/recognition/OXMTClassification.h"
#include "engine/recognition/ilzmastream.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "engine/serialization/ZipBinOutputStream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <cstdio>
#include <ios>
#include <mutex>
#include <random>
#include <set>
#include <system_error>
#include <utility>

namespace keldra {

namespace {

using ovrix::common_code::MapCollectionMetadata;
using ovrix::common_code::SafeCallback;
using ovrix::common_code::SafeCallbackData;

const char* const kMissingMembersMessage =
    "Invalid/Unexpected MapCollection format. 'maps/0', 'majorTree' or 'forest' is missing.";
const char* const kUnreadableMessage = "Invalid/Unexpected MapCollection format. The collection could not be read.";
const char* const kNoInputStreamMessage = "Unable to create input stream.";

// The jobs of one run on the pool, shared with its pool tasks, which may start long after the
// run returned: a task that finds every job taken returns without touching `job`.
struct SharedJobs {
    SharedJobs(std::size_t jobs, const std::function<void(std::size_t)>& work) : count(jobs), job(&work) {}

    // Takes and runs jobs until none is left.
    void takeJobs() {
        for (std::size_t i = next++; i < count; i = next++) {
            (*job)(i);
            const std::lock_guard<std::mutex> lock(mutex);
            if (++finished == count) {
                allFinished.notify_all();
            }
        }
    }

    const std::size_t count;
    const std::function<void(std::size_t)>* const job;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable allFinished;
    // Guarded by mutex.
    std::size_t finished = 0;
};

// Runs the deflating jobs of a save on the engine's pool, one task per queue beside the calling
// thread. The caller holds the active map's writer, and a worker may be busy with a task that
// waits for that map: the caller takes jobs itself and waits only for jobs that another thread
// has begun, never for a task that has not started.
void runOnPool(std::size_t count, const std::function<void(std::size_t)>& job) {
    const auto jobs = std::make_shared<SharedJobs>(count, job);
    ThreadPool& pool = cmp::ComputeEngine::get_instance().getThreadPool();
    std::size_t helpers = 0;
    for (const TaskPriority priority : {TaskPriority::Low, TaskPriority::Normal, TaskPriority::High}) {
        if (helpers + 1 >= count) {
            break;
        }
        // A task on the caller's own queue would start only once the caller is done.
        if (pool.isWorkerOf(priority)) {
            continue;
        }
        try {
            if (pool.enqueue(priority, 0, -1, [jobs] { jobs->takeJobs(); }).valid()) {
                ++helpers;
            }
        } catch (const std::exception&) {
            // A pool that cannot take the task leaves its share to the caller.
        }
    }
    jobs->takeJobs();
    std::unique_lock<std::mutex> lock(jobs->mutex);
    jobs->allFinished.wait(lock, [&jobs] { return jobs->finished == jobs->count; });
}
const char* const kEdgeModelMessage = "MapCollection with an edge model needs SDK version 1";
const char* const kSizesMismatchMessage = "Mismatch between sizes of input during loading";
const char* const kNullInputMessage = "Input pointer is invalid";
const char* const kDifferentVersionsMessage = "Input oxos are of different version";

// What reading one archive came to: code 0 and the edge-model flag, or an error.
struct Outcome {
    int code = 0;
    std::string message;
    bool hasEdgeModel = false;

    bool ok() const { return code == 0; }
    static Outcome failure(int code, std::string message) { return Outcome{code, std::move(message), false}; }
};

// Reads the archive of `stream` into `collection`.
Outcome extract(MapCollection& collection, ZipBinInputStream& stream, SDKVersion version) {
    errno = 0;
    if (!stream.good()) {
        const int openError = errno;
        std::string message = kNoInputStreamMessage;
        if (openError > 0) {
            message += " " + std::generic_category().message(openError) + ".";
        }
        return Outcome::failure(PaviskIrResourceLoader::kNoInputStream, message);
    }
    if (!stream.has("majorTree") && !stream.has("forest")) {
        return Outcome::failure(PaviskIrResourceLoader::kInvalidFormat, kMissingMembersMessage);
    }
    stream >> collection;
    bool mapsGood = true;
    bool hasEdgeModel = false;
    for (const Map& map : collection) {
        const MapReader reader(map);
        mapsGood = mapsGood && reader.isGood();
        hasEdgeModel = hasEdgeModel || reader.get().getEdgeModel() != nullptr;
    }
    if (!stream.good() || !mapsGood) {
        return Outcome::failure(PaviskIrResourceLoader::kInvalidFormat, kUnreadableMessage);
    }
    if (hasEdgeModel && version == SDKVersion{0}) {
        return Outcome::failure(PaviskIrResourceLoader::kEdgeModelNeedsFullEdition, kEdgeModelMessage);
    }
    return Outcome{0, std::string(), hasEdgeModel};
}

// Reading data from outside must end in an outcome, never in an exception that ends the
// process from the load's thread.
template <typename Read>
Outcome guarded(Read read) {
    try {
        return read();
    } catch (...) {
        return Outcome::failure(PaviskIrResourceLoader::kInvalidFormat, kUnreadableMessage);
    }
}

// Whether the load may report: not cancelled. A load that reports is no longer loading.
bool claimReport(PaviskIrResourceLoader::Status& status) {
    if (status.cancelled.load()) {
        return false;
    }
    status.loading.exchange(false);
    return true;
}

// Runs a caller's callback on the load's thread; what it throws stays there.
template <typename Call>
void callBack(Call call) {
    try {
        call();
    } catch (...) {
    }
}

// The name a map saved to `path` gets when it has none: the file name up to its last ".oxo".
std::string defaultMapName(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string::size_type extension = name.rfind(".oxo");
    if (extension != std::string::npos) {
        name.erase(extension);
    }
    return name;
}

// The system's reason for the failure whose error number is `error`.
std::string systemReason(int error) {
    return std::error_code(error, std::generic_category()).message();
}

// Creates a new, empty file beside `path` that no one else has opened, with the permissions a
// new file gets; false, with the system's error number in `error`, when the directory refuses it.
bool createSibling(const std::string& path, std::string& sibling, int& error) {
    std::random_device entropy;
    for (int attempt = 0; attempt < 16; ++attempt) {
        char suffix[32];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(entropy()));
        sibling = path + suffix;
        const int fd = ::open(sibling.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            ::close(fd);
            return true;
        }
        if (errno != EEXIST) {
            error = errno;
            return false;
        }
    }
    error = EEXIST;
    return false;
}

}  // namespace

PaviskIrResourceLoader::~PaviskIrResourceLoader() {
    if (!_thread.joinable()) {
        return;
    }
    if (_kind == LoadKind::File && _status->cancelled.load()) {
        _thread.detach();
    } else {
        _thread.join();
    }
}

bool PaviskIrResourceLoader::isLoading() const {
    const std::shared_ptr<Status> status = std::atomic_load(&_status);
    return status && status->loading.load();
}

void PaviskIrResourceLoader::cancel() {
    if (const std::shared_ptr<Status> status = std::atomic_load(&_status)) {
        status->cancelled.exchange(true);
    }
}

void PaviskIrResourceLoader::start(LoadKind kind, std::function<void(const std::shared_ptr<Status>&)> load) {
    if (_thread.joinable()) {
        _thread.join();
    }
    auto status = std::make_shared<Status>();
    std::atomic_store(&_status, status);
    _kind = kind;
    _thread = std::thread([load = std::move(load), status = std::move(status), seed = _random.nextSeed()] {
        RandomStream random(seed);
        const RandomStream::Binding binding(random);
        // Nothing may end the process from here; what fails before a report (memory running
        // out) ends the load without one.
        try {
            load(status);
        } catch (...) {
        }
    });
}

bool PaviskIrResourceLoader::saveMapCollection(std::shared_ptr<DatasetBase>& dataset, std::string path,
                                               std::string* reason) {
    const auto refuse = [&reason](std::string why) {
        if (reason != nullptr) {
            *reason = std::move(why);
        }
        return false;
    };
    const auto collection = std::dynamic_pointer_cast<MapCollection>(dataset);
    if (!collection || collection->empty()) {
        return refuse("there is no map to save");
    }
    Map& active = collection->getActiveMap();
    std::string name;
    {
        const MapReader reader(active);
        name = reader.getName().empty() ? defaultMapName(path) : reader.getName();
        if (reader.getPoints().empty() && reader.get().getNbOfEdgeTrackingPts() == 0) {
            return refuse("the map holds no points");
        }
    }
    // The archive goes to a file of its own first, so that a save that fails part way (a full
    // disk, a size limit) leaves the previous file as it was.
    std::string sibling;
    int error = 0;
    if (!createSibling(path, sibling, error)) {
        return refuse("cannot create a file beside '" + path + "': " + systemReason(error));
    }
    bool written = false;
    {
        const MapWriter writer(active);
        writer.setName(name);
        writer.doSanityCheck();
        collection->setCreationDate();
        collection->setVersion();
        collection->setMapCollectionInfo();
        collection->setId();
        // The system's reason, when a write fails, is the error number the stream leaves.
        errno = 0;
        ZipBinOutputStream stream(sibling, runOnPool);
        stream << *collection;
        written = stream.good();
        error = errno;
    }
    if (!written) {
        std::remove(sibling.c_str());
        return refuse("cannot write '" + path + "' whole" + (error != 0 ? ": " + systemReason(error) : std::string()));
    }
    if (std::rename(sibling.c_str(), path.c_str()) != 0) {
        error = errno;
        std::remove(sibling.c_str());
        return refuse("cannot replace '" + path + "': " + systemReason(error));
    }
    return true;
}

void PaviskIrResourceLoader::loadMapCollection(const std::string& path, FileLoadedCallback loaded,
                                               ErrorCallback error, SDKVersion version) {
    start(LoadKind::File, [path, loaded = std::move(loaded), error = std::move(error),
                           version](const std::shared_ptr<Status>& status) {
        auto collection = std::make_shared<MapCollection>();
        const Outcome outcome = guarded([&] {
            ZipBinInputStream stream(path);
            return extract(*collection, stream, version);
        });
        if (!claimReport(*status)) {
            return;
        }
        if (outcome.ok() && loaded) {
            callBack([&] { loaded(collection, outcome.hasEdgeModel); });
        } else if (!outcome.ok() && error) {
            callBack([&] { error(outcome.code, outcome.message); });
        }
    });
}

bool PaviskIrResourceLoader::loadMapCollection(std::string path, std::shared_ptr<DatasetBase>& out,
                                               SDKVersion version) {
    std::shared_ptr<DatasetBase> result;
    {
        PaviskIrResourceLoader loader;
        loader.loadMapCollection(
            path, [&result](std::shared_ptr<DatasetBase> collection, bool) { result = std::move(collection); },
            nullptr, version);
    }
    if (!result) {
        return false;
    }
    out = std::move(result);
    return true;
}

void PaviskIrResourceLoader::loadMapCollectionFromMemory(const std::vector<unsigned char*>& images,
                                                         const std::vector<unsigned int>& sizes,
                                                         MemoryLoadedCallback loaded, MemoryErrorCallback error,
                                                         SDKVersion version) {
    start(LoadKind::Memory, [images, sizes, loaded, error, version](const std::shared_ptr<Status>& status) {
        const auto fail = [&](int code, const std::string& message) {
            if (claimReport(*status)) {
                callBack([&] { error.call(code, message); });
            }
        };
        if (images.size() != sizes.size()) {
            fail(kInputSizesMismatch, kSizesMismatchMessage);
            return;
        }
        auto result = std::make_shared<MapCollection>();
        MapCollectionMetadata metadata;
        metadata.partialMetadata.resize(images.size());
        bool hasEdgeModel = false;
        for (std::size_t i = 0; i < images.size(); ++i) {
            if (status->cancelled.load()) {
                return;
            }
            if (images[i] == nullptr) {
                fail(kNullInput, kNullInputMessage);
                return;
            }
            MapCollection partial;
            const Outcome outcome = guarded([&] {
                ZipBinInputStream stream(images[i], sizes[i]);
                return extract(partial, stream, version);
            });
            if (!outcome.ok()) {
                fail(outcome.code, outcome.message);
                return;
            }
            hasEdgeModel = hasEdgeModel || outcome.hasEdgeModel;
            metadata.partialMetadata[i].targetNames = partial.getTargetsName();
            if (!result->mergeFrom(partial, false)) {
                fail(kDifferentVersions, kDifferentVersionsMessage);
                return;
            }
        }
        result->prepareForClassification(true);
        if (claimReport(*status)) {
            callBack([&] { loaded.call(std::shared_ptr<DatasetBase>(result), metadata, hasEdgeModel); });
        }
    });
}

bool PaviskIrResourceLoader::loadMapCollectionFromMemory(const std::vector<unsigned char*>& images,
                                                         const std::vector<unsigned int>& sizes,
                                                         std::shared_ptr<DatasetBase>& out, SDKVersion version) {
    std::shared_ptr<DatasetBase> result;
    {
        SafeCallbackData<MemoryLoadedFunction> loaded;
        loaded.set([&result](std::shared_ptr<DatasetBase> collection, MapCollectionMetadata, bool) {
            result = std::move(collection);
        });
        PaviskIrResourceLoader loader;
        loader.loadMapCollectionFromMemory(images, sizes, MemoryLoadedCallback(loaded), MemoryErrorCallback(), version);
    }
    if (!result) {
        return false;
    }
    out = std::move(result);
    return true;
}

bool PaviskIrResourceLoader::loadMapCollectionInfo(std::string path, std::shared_ptr<DatasetBase>& out) {
    ZipBinInputStream stream(path);
    if (!stream.good() || !stream.has("mapCollectionInfo")) {
        return false;
    }
    stream.addNameOfSubZipToExtract("mapCollectionInfo");
    stream.addNameOfSubZipToExtract("collectionVersion");
    stream.addNameOfSubZipToExtract("allowFastInfoLoading");
    auto collection = std::make_shared<MapCollection>();
    stream >> *collection;
    if (!stream.good() || !collection->getAllowFastInfoLoading()) {
        return false;
    }
    out = std::move(collection);
    return true;
}

namespace {

// Holds a reference on the image library for one build.
class ImageLibraryReference {
public:
    ImageLibraryReference() { ovrix::common_code::InitializeFreeImageIfNeeded(); }
    ~ImageLibraryReference() { ovrix::common_code::DeInitialiseFreeImageIfNeeded(); }
    ImageLibraryReference(const ImageLibraryReference&) = delete;
    ImageLibraryReference& operator=(const ImageLibraryReference&) = delete;
};

constexpr unsigned kReadBinary = static_cast<unsigned>(std::ios::in | std::ios::binary);
// Tokens drawn before a temporary name is given up as taken.
constexpr int kTokenAttempts = 8;

// A decimal token for a temporary file name, drawn from the system's entropy.
std::string randomToken() {
    std::random_device entropy;
    const std::uint64_t value = static_cast<std::uint64_t>(entropy()) << 32 | entropy();
    return std::to_string(value);
}

bool exists(const std::string& path) {
    struct stat info;
    return ::lstat(path.c_str(), &info) == 0;
}

}  // namespace

bool PaviskIrResourceLoader::loadOXC(std::string path, std::string temporaryDirectory,
                                     std::shared_ptr<DatasetBase>& out, SDKVersion version) {
    for (int attempt = 0; attempt < kTokenAttempts; ++attempt) {
        const std::string token = randomToken();
        const std::string temporaryFile = temporaryDirectory + "/" + token;
        auto collection = std::make_shared<OXC>();
        CCfg cfg;
        cfg.dir = temporaryDirectory;
        cfg.name = token;
        collection->configure(cfg);
        {
            // The stream removes the temporary file it made when it goes, at the end of this block.
            ilzmastream stream(path.c_str(), temporaryFile.c_str(), kReadBinary);
            if (stream.stream().good()) {
                stream.stream() >> *collection;
                stream.close();
                if (!collection->isGood()) {
                    break;
                }
                collection->setLocation(temporaryDirectory, token);
                out = collection;
                return true;
            }
        }
        // A file of that name that this call did not make: another token.
        if (!exists(temporaryFile)) {
            break;
        }
    }
    return createOXCFromFile(path, out, version);
}

bool PaviskIrResourceLoader::createOXCFromFile(const std::string& path, std::shared_ptr<DatasetBase>& out,
                                               SDKVersion version) {
    const ImageLibraryReference imageLibrary;
    auto dataset = std::make_shared<OXMTClassification>();
    const bool built = dataset->createDataset(path, version);
    out = dataset;
    return built;
}

bool PaviskIrResourceLoader::loadOXCFromMemory(const unsigned char* data, unsigned int size,
                                               std::string workingDirectory, std::shared_ptr<DatasetBase>& out) {
    auto collection = std::make_shared<OXC>();
    CCfg cfg;
    cfg.dir = std::move(workingDirectory);
    collection->configure(cfg);
    ilzmastream stream(data, size);
    if (!stream.stream().good()) {
        return false;
    }
    stream.stream() >> *collection;
    out = collection;
    return collection->isGood();
}

bool PaviskIrResourceLoader::loadOXCFromImageMemory(const std::vector<unsigned char*>& images,
                                                    const std::vector<unsigned int>& sizes,
                                                    const std::vector<std::string>& names,
                                                    const std::vector<std::pair<unsigned long, unsigned long>>& pairs,
                                                    std::string, std::shared_ptr<DatasetBase>& out) {
    return createOXCFromImageMemory(images, sizes, names, pairs, out, SDKVersion{1});
}

bool PaviskIrResourceLoader::createOXCFromImageMemory(const std::vector<unsigned char*>& images,
                                                      const std::vector<unsigned int>& sizes,
                                                      const std::vector<std::string>& names,
                                                      const std::vector<std::pair<unsigned long, unsigned long>>& pairs,
                                                      std::shared_ptr<DatasetBase>& out, SDKVersion version) {
    const ImageLibraryReference imageLibrary;
    auto dataset = std::make_shared<OXMTClassification>();
    const bool built = dataset->createDatasetFromImageMemory(images, sizes, names, pairs, version);
    out = built ? dataset : nullptr;
    return built;
}

bool PaviskIrResourceLoader::loadDatasetFromStream(const ovrix::universal_sdk::CloudRecognitionData& data,
                                                   std::shared_ptr<DatasetBase>& out) {
    const ImageLibraryReference imageLibrary;
    auto dataset = std::make_shared<OXMTClassification>();
    const bool built = dataset->createDatasetFromStream(data);
    out = built ? dataset : nullptr;
    return built;
}

std::shared_ptr<DatasetBase> PaviskIrResourceLoader::mergeDatasets(
    const std::vector<std::shared_ptr<DatasetBase>>& datasets) {
    if (datasets.empty()) {
        return nullptr;
    }
    std::set<std::string> names;
    std::vector<OXCEntry> merged;
    for (const std::shared_ptr<DatasetBase>& dataset : datasets) {
        const auto onDevice = std::dynamic_pointer_cast<OXMTClassification>(dataset);
        if (onDevice == nullptr || !onDevice->isGood()) {
            return nullptr;
        }
        for (const OXCEntry& entry : onDevice->entries()) {
            if (names.insert(entry.model->name).second) {
                merged.push_back(entry);
            }
        }
    }
    auto result = std::make_shared<OXMTClassification>();
    result->appendEntries(merged);
    return result;
}

}  // namespace keldra
