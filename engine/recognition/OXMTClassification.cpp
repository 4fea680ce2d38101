#include "engine/recognition/OXMTClassification.h"

#include "common/camera/CloudRecognitionData.h"
#include "common/logging/Logger.h"
#include "engine/compute/ComputeEngine.h"
#include "engine/foundation/Level.h"
#include "engine/foundation/SaturatingCast.h"
#include "engine/geometry/VendelKeypointDetector.h"
#include "engine/geometry/VendelKeypointDetectorConfig.h"
#include "engine/map/CollectionInfo.h"
#include "engine/recognition/RandomForestOXMT_HE.h"

#include <json/json.h>
#include <unzip.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <sstream>

namespace keldra {

namespace {

using ovrix::common_code::CategoryTag;
using ovrix::common_code::Logger;
using ovrix::common_code::LoggerLevelTag;

constexpr dType kDescriptorType = 8;
constexpr unsigned kForestTrees = 4;
constexpr int kCylinderType = 1;
// Side ratio above which the shorter side, not the longer one, sets the scale.
constexpr float kMaxSideRatio = 2.0f;
constexpr int kShortSide = 400;
constexpr std::size_t kReadChunk = 8192;
constexpr int kOrbRadius = 4;
// Pyramid levels after the first are made by this subsampling code (two thirds).
constexpr SubSampling kFurtherLevels = static_cast<SubSampling>(3);
constexpr int kTrackingLayers = 4;
constexpr int kDetectorBudget = 2073600;
constexpr int kCylinderTrackingPoints = 512;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kHalfPi = 1.5707963267948966;

// What a ".metadata" record says of one target, with its defaults.
struct MetadataRecord {
    std::string name;
    std::int32_t physicalHeight = 1;
    bool cylinder = false;
    std::string path;  // reduced to the file name without directories and last extension
    double base = 1.0;
    double top = 1.0;
};

// `text` after its last '/' and before its last '.' (whole when there is none).
std::string fileStem(const std::string& text) {
    const std::size_t slash = text.rfind('/');
    std::string stem = slash == std::string::npos ? text : text.substr(slash + 1);
    const std::size_t dot = stem.rfind('.');
    if (dot != std::string::npos) {
        stem.erase(dot);
    }
    return stem;
}

// `text` after its last '/' or '\'.
std::string baseName(const std::string& text) {
    const std::size_t separator = text.find_last_of("/\\");
    return separator == std::string::npos ? text : text.substr(separator + 1);
}

// Fills `record` from one element of "targets"; false when the element is no object or one of
// its members has another type than its own, so that the record is skipped.
bool readRecord(const Json::Value& target, MetadataRecord& record) {
    if (!target.isObject()) {
        return false;
    }
    const auto member = [&target](const char* key) { return target.isMember(key) ? &target[key] : nullptr; };
    if (const Json::Value* name = member("name")) {
        if (!name->isString()) {
            return false;
        }
        record.name = name->asString();
    }
    if (const Json::Value* height = member("height")) {
        if (!height->isInt()) {
            return false;
        }
        record.physicalHeight = height->asInt();
    }
    if (const Json::Value* type = member("type")) {
        if (!type->isString()) {
            return false;
        }
        record.cylinder = type->asString() == "Cylinder";
    }
    if (const Json::Value* path = member("path")) {
        if (!path->isString()) {
            return false;
        }
        record.path = fileStem(path->asString());
    }
    if (const Json::Value* circumference = member("circumference")) {
        if (!circumference->isObject()) {
            return false;
        }
        for (const auto& [key, value] : {std::pair{"base", &record.base}, std::pair{"top", &record.top}}) {
            if (circumference->isMember(key)) {
                const Json::Value& number = (*circumference)[key];
                if (!number.isNumeric()) {
                    return false;
                }
                *value = number.asDouble();
            }
        }
    }
    // A cylinder's model points are made in single precision from its circumference: one that is
    // 0 there (also after rounding) or beyond its range would put every model point at NaN.
    const auto usable = [](double circumference) {
        const double size = std::abs(circumference);
        return size >= std::numeric_limits<float>::min() && size <= std::numeric_limits<float>::max();
    };
    if (record.cylinder && !(usable(record.base) && usable(record.top))) {
        ovrix::common_code::Logger::log(ovrix::common_code::LoggerLevelTag::Warning,
                                        ovrix::common_code::CategoryTag::Recognition,
                                        "Target \"%s\" skipped: a cylinder needs a nonzero base and top "
                                        "circumference within single precision (base %g, top %g)",
                                        record.name.c_str(), record.base, record.top);
        return false;
    }
    return true;
}

// The records of a ".metadata" document, in order. Whatever the parser makes of the text is
// used; text that is not JSON gives no records.
void readMetadata(const std::vector<unsigned char>& bytes, std::vector<MetadataRecord>& records) {
    Json::CharReaderBuilder builder;
    builder["collectComments"] = true;
    const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    Json::Value root;
    std::string errors;
    const char* begin = reinterpret_cast<const char*>(bytes.data());
    reader->parse(begin, begin + bytes.size(), &root, &errors);
    if (!root.isObject() || !root.isMember("targets") || !root["targets"].isArray()) {
        return;
    }
    for (const Json::Value& target : root["targets"]) {
        MetadataRecord record;
        if (readRecord(target, record)) {
            records.push_back(std::move(record));
        }
    }
}

void applyMetadata(const std::vector<MetadataRecord>& records, std::vector<Model2d>& models) {
    for (const MetadataRecord& record : records) {
        const auto model = std::find_if(models.begin(), models.end(),
                                        [&record](const Model2d& m) { return m->name == record.path; });
        if (model == models.end()) {
            continue;
        }
        Model2dData& data = **model;
        data.name = record.name;
        data.physicalHeight = record.physicalHeight;
        data.targetType = record.cylinder ? kCylinderType : 0;
        data.baseCircumference = record.base;
        data.topCircumference = record.top;
        if (data.width < data.height) {
            const float aspect = static_cast<float>(data.width) / static_cast<float>(data.height);
            data.baseCircumference *= aspect;
            data.topCircumference *= aspect;
        }
    }
}

// The size a target image of width x height is scaled to: the longer side becomes fixSize,
// unless the sides' ratio exceeds two, when the shorter side becomes 400. False when that size is
// empty or larger than the dataset takes.
bool scaledSize(int width, int height, int fixSize, int& scaledWidth, int& scaledHeight) {
    const std::int64_t w = width;
    const std::int64_t h = height;
    const std::int64_t f = fixSize;
    std::int64_t sw = 0;
    std::int64_t sh = 0;
    if (h > w) {
        if (static_cast<float>(height) / static_cast<float>(width) > kMaxSideRatio) {
            sw = kShortSide;
            sh = h * kShortSide / w;
        } else {
            sw = w * f / h;
            sh = f;
        }
    } else if (static_cast<float>(width) / static_cast<float>(height) > kMaxSideRatio) {
        sw = w * kShortSide / h;
        sh = kShortSide;
    } else {
        sw = f;
        sh = h * f / w;
    }
    if (sw < 1 || sh < 1 || sw * sh > OXMTClassification::kMaxScaledPixels) {
        return false;
    }
    scaledWidth = static_cast<int>(sw);
    scaledHeight = static_cast<int>(sh);
    return true;
}

bool hasPixels(const Image<unsigned char>& image) {
    return image.width > 0 && image.height > 0 && image.channels > 0 && image.data != nullptr;
}

// An image name from outside as a log line shows it: control characters become '?'.
std::string loggable(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            c = '?';
        }
    }
    return shown;
}

// A recognised pose needs NUM_INLIERS x INLIER_FACTOR inlier matches, and a frame meets only the
// share of a target's keypoints found at its own scale: below this many times that number of
// keypoints a target is hardly ever recognised (rendered boards of 47 keypoints never were in
// 100 frames in view, boards of 75 and more were at once).
constexpr float kKeypointsPerLeastInlier = 10.0f;

// Logs, once per target built, a target with fewer keypoints than recognition needs: the app
// would otherwise only see a target that loaded and is never found.
void warnTooFewKeypoints(const std::string& name, std::size_t keypoints, const ImageRecognitionConfiguration& cfg) {
    const float leastInliers = static_cast<float>(cfg.NUM_INLIERS) * cfg.INLIER_FACTOR;
    const auto least = static_cast<std::size_t>(std::ceil(std::max(leastInliers, 0.0f) * kKeypointsPerLeastInlier));
    if (keypoints >= least) {
        return;
    }
    Logger::log(LoggerLevelTag::Warning, CategoryTag::Recognition,
                "On-device dataset: target \"%s\" has %zu features, fewer than the %zu recognition needs: it will "
                "hardly ever be recognised. A picture with more texture (corners, fine print) is recognised.",
                loggable(name).c_str(), keypoints, least);
}

void warnSkipped(const std::string& name, const Image<unsigned char>& image, const std::string& why) {
    Logger::log(LoggerLevelTag::Warning, CategoryTag::Recognition,
                "On-device dataset: image \"%s\" (%d x %d) skipped: %s", loggable(name).c_str(), image.width,
                image.height, why.c_str());
}

// The scaled target pixels one build takes: the models' in the list, then each new one while
// it fits. The first that does not fit closes the build to every later image.
class BuildPixels {
public:
    explicit BuildPixels(const std::vector<Model2d>& models) {
        for (const Model2d& model : models) {
            _taken += std::int64_t{model->width} * model->height;
        }
    }

    bool closed() const { return _skipped > 0; }

    // Takes `model`'s pixels; false, and the build closed, when they do not fit.
    bool take(const Model2dData& model) {
        const std::int64_t pixels = std::int64_t{model.width} * model.height;
        if (closed() || pixels > OXMTClassification::kMaxBuildPixels - _taken) {
            ++_skipped;
            return false;
        }
        _taken += pixels;
        return true;
    }

    // Counts an image left out once the build is closed.
    void skip() { ++_skipped; }

    // Tells how many images the bound left out, if any.
    void report() const {
        if (_skipped > 0) {
            Logger::log(LoggerLevelTag::Warning, CategoryTag::Recognition,
                        "On-device dataset: the targets reached %lld scaled pixels, the most one build takes; "
                        "%zu more images were skipped",
                        static_cast<long long>(OXMTClassification::kMaxBuildPixels), _skipped);
        }
    }

private:
    std::int64_t _taken = 0;
    std::size_t _skipped = 0;
};

// Reads the open entry's bytes, at most OXMTClassification::kMaxEntryBytes. False when minizip
// reports a failure; `tooLarge` tells an entry that was cut off.
bool readEntry(unzFile archive, std::vector<unsigned char>& bytes, bool& tooLarge) {
    bytes.clear();
    tooLarge = false;
    unsigned char chunk[kReadChunk];
    for (;;) {
        const int got = unzReadCurrentFile(archive, chunk, sizeof chunk);
        if (got < 0) {
            return false;
        }
        if (got == 0) {
            return true;
        }
        if (bytes.size() + static_cast<std::size_t>(got) > OXMTClassification::kMaxEntryBytes) {
            tooLarge = true;
            return true;
        }
        bytes.insert(bytes.end(), chunk, chunk + got);
    }
}

struct ArchiveCloser {
    void operator()(void* archive) const { unzClose(archive); }
};

}  // namespace

OXMTClassification::OXMTClassification()
    : _datasetForest(std::make_shared<RandomForestOXMT_HE>(kDescriptorType, kForestTrees)) {}

OXMTClassification::~OXMTClassification() = default;

void OXMTClassification::clear() {
    _entries.clear();
    _datasetForest = std::make_shared<RandomForestOXMT_HE>(kDescriptorType, kForestTrees);
}

bool OXMTClassification::createDataset(const std::string& path, SDKVersion version) {
    clear();
    bool isArchive = false;
    if (unzFile probe = unzOpen(path.c_str())) {
        unzClose(probe);
        isArchive = true;
    }
    std::vector<Model2d> models;
    const bool loaded = isArchive ? loadZipfile(path, models) : loadImage(path, models);
    return loaded && createTargetsFromModel2d(models, version);
}

bool OXMTClassification::createDatasetFromImageMemory(
    const std::vector<unsigned char*>& images, const std::vector<unsigned int>& sizes,
    const std::vector<std::string>& names, const std::vector<std::pair<unsigned long, unsigned long>>& dimensions,
    SDKVersion version) {
    clear();
    if (images.empty() || images.size() != sizes.size() || images.size() != names.size() ||
        dimensions.size() < images.size()) {
        return false;
    }
    std::vector<Model2d> models;
    BuildPixels pixels(models);
    for (std::size_t i = 0; i < images.size(); ++i) {
        if (pixels.closed()) {
            pixels.skip();
            continue;
        }
        if (!loadImageFromMemory(images[i], sizes[i], names[i], dimensions[i].first, dimensions[i].second, models)) {
            return false;
        }
        if (!pixels.take(*models.back())) {
            models.pop_back();
        }
    }
    pixels.report();
    return createTargetsFromModel2d(models, version);
}

bool OXMTClassification::createDatasetFromStream(const ovrix::universal_sdk::CloudRecognitionData& data) {
    clear();
    std::vector<Model2d> models;
    if (!loadImageFromStream(data.getCloudTargetCollection(), models)) {
        return false;
    }
    Model2dData& model = *models.front();
    if (!data.getTargetName().empty()) {
        model.name = data.getTargetName();
    }
    if (data.getPhysicalHeight() != -1) {
        model.physicalHeight = data.getPhysicalHeight();
    }
    return createTargetsFromModel2d(models, SDKVersion{1});
}

// The archive fails as a whole (false) when its directory or an entry's description cannot be
// read, when minizip cannot move on to the next entry, or when the archive's last entry cannot be
// read; otherwise it succeeds when at least one image was made into a model. A read failure of
// an earlier entry spoils that entry only; an entry that cannot be opened ends the walk with the
// models made so far. The metadata is applied to the models made, whatever the result.
bool OXMTClassification::loadZipfile(const std::string& path, std::vector<Model2d>& models) const {
    const std::unique_ptr<void, ArchiveCloser> archive(unzOpen(path.c_str()));
    if (!archive) {
        return false;
    }
    unz_global_info global;
    if (unzGetGlobalInfo(archive.get(), &global) != UNZ_OK) {
        return false;
    }
    std::vector<Model2d> made;
    std::vector<MetadataRecord> records;
    std::vector<unsigned char> bytes;
    BuildPixels pixels(models);
    bool failed = false;
    for (uLong i = 0; i < global.number_entry; ++i) {
        // At most 255 characters: minizip leaves a name that fills the buffer unterminated.
        char name[256] = {};
        unz_file_info info;
        if (unzGetCurrentFileInfo(archive.get(), &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) {
            failed = true;
            break;
        }
        const bool last = i + 1 == global.number_entry;
        const bool metadata = baseName(name) == ".metadata";
        if (pixels.closed() && !metadata) {
            // Images are not even read once the build is closed; the description still is.
            pixels.skip();
        } else {
            if (unzOpenCurrentFile(archive.get()) != UNZ_OK) {
                break;
            }
            bool tooLarge = info.uncompressed_size > kMaxEntryBytes;
            bool readOk = tooLarge || readEntry(archive.get(), bytes, tooLarge);
            // A damaged entry shows as a checksum error once its bytes were read in full.
            if (unzCloseCurrentFile(archive.get()) != UNZ_OK) {
                readOk = false;
            }
            if (!readOk && last) {
                failed = true;
            }
            if (readOk && !tooLarge && metadata) {
                readMetadata(bytes, records);
            } else if (readOk && !tooLarge) {
                Image<unsigned char> image;
                Image<unsigned char>::fromStream(bytes, image, false);
                Model2d model;
                if (hasPixels(image) && processImage(image, name, model) && pixels.take(*model)) {
                    made.push_back(model);
                }
            }
        }
        if (!last && unzGoToNextFile(archive.get()) != UNZ_OK) {
            failed = true;
            break;
        }
    }
    pixels.report();
    applyMetadata(records, made);
    const bool any = !made.empty();
    models.insert(models.end(), made.begin(), made.end());
    return !failed && any;
}

bool OXMTClassification::loadImage(const std::string& path, std::vector<Model2d>& models) const {
    Image<unsigned char> image;
    Image<unsigned char>::loadFromFile(path, image);
    Model2d model;
    if (!hasPixels(image) || !processImage(image, path, model)) {
        return false;
    }
    models.push_back(model);
    return true;
}

bool OXMTClassification::loadImageFromMemory(const unsigned char* data, unsigned int size, const std::string& name,
                                             unsigned long width, unsigned long height,
                                             std::vector<Model2d>& models) const {
    if (data == nullptr) {
        return false;
    }
    Image<unsigned char> image;
    Image<unsigned char>::loadFromMemory(data, size, width, height, image);
    Model2d model;
    if (!hasPixels(image) || !processImage(image, "/" + name + ".", model)) {
        return false;
    }
    models.push_back(model);
    return true;
}

bool OXMTClassification::loadImageFromStream(std::istream& stream, std::vector<Model2d>& models) const {
    const std::istream::pos_type start = stream.tellg();
    if (start < 0 || !stream.seekg(0, std::ios::end)) {
        return false;
    }
    const std::istream::pos_type end = stream.tellg();
    if (end < start || !stream.seekg(start)) {
        return false;
    }
    std::vector<unsigned char> bytes(static_cast<std::size_t>(end - start));
    if (!bytes.empty() && !stream.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
        return false;
    }
    Image<unsigned char> image;
    Image<unsigned char>::fromStream(bytes, image, true);
    Model2d model;
    if (!hasPixels(image) || !processImage(image, "", model)) {
        return false;
    }
    models.push_back(model);
    return true;
}

bool OXMTClassification::processImage(const Image<unsigned char>& image, const std::string& name,
                                      Model2d& model) const {
    int width = 0;
    int height = 0;
    if (!hasPixels(image)) {
        return false;
    }
    if (std::int64_t{std::max(image.width, image.height)} >
        std::int64_t{kMaxAspectRatio} * std::min(image.width, image.height)) {
        warnSkipped(name, image,
                    "its longer side is more than " + std::to_string(kMaxAspectRatio) + " times its shorter side");
        return false;
    }
    if (!scaledSize(image.width, image.height, _configuration.FIX_SIZE, width, height)) {
        warnSkipped(name, image, "scaled, it would be larger than a target may be");
        return false;
    }
    Model2dData& data = *model;
    data.name = fileStem(name);
    Image<unsigned char> scaled;
    Image<unsigned char>::scaleImage(image, scaled, width, height);
    Image<unsigned char> grey;
    Image<unsigned char>::convertToGreyscale(scaled, grey);
    if (image.channels == 4) {
        Image<unsigned char>::extractTransparency(scaled, data.alphaMask);
    }
    // The kernel leaves a thin border unwritten, which so keeps the grey pixels.
    Image<unsigned char> smoothed(grey.width, grey.height, grey.data, FrameColorSpace::Grey);
    cmp::ComputeEngine::get_instance().gaussian(grey, smoothed);
    data.targetImage = smoothed;
    data.width = smoothed.width;
    data.height = smoothed.height;
    data.physicalHeight = -1;
    return true;
}

bool OXMTClassification::createTargetsFromModel2d(const std::vector<Model2d>& models, const SDKVersion& version) {
    clear();
    const ImageRecognitionConfiguration& cfg = _configuration;
    const int levelCount = std::max(cfg.NUM_LEVELS, 0);
    VendelKeypointDetectorConfig detectorConfig;
    detectorConfig.numLayers = kTrackingLayers;
    detectorConfig.maxKeypoints = kDetectorBudget;
    VendelKeypointDetector detector(detectorConfig);
    VendelKeypointDetectorLayerConfig baseLayer;
    baseLayer.refineThreshold = 400.0;
    baseLayer.minResponse = 14.0;
    baseLayer.radius = 3;
    baseLayer.minDistance = 3.8;
    baseLayer.gridSize = 8;
    baseLayer.cellQuota = std::numeric_limits<std::int32_t>::max();
    baseLayer.cellLimit = std::numeric_limits<std::int32_t>::max();

    for (const Model2d& model : models) {
        Model2dData& data = *model;
        const bool cylinder = data.targetType == kCylinderType;
        if (cylinder && static_cast<std::int32_t>(version) == 0) {
            break;
        }
        OXCEntry entry;
        entry.model = model;
        std::vector<InterestPoint> tracking;
        if (hasPixels(data.targetImage)) {
            std::vector<Level> levels(static_cast<std::size_t>(levelCount));
            for (std::size_t i = 1; i < levels.size(); ++i) {
                levels[i].subSampling = kFurtherLevels;
            }
            const int budget = saturatingCast<int>((cylinder ? cfg.MAX_KPS_CYLINDER : cfg.MAX_KPS) * cfg.KPTS_FACTOR);
            cmp::ComputeEngine::get_instance().orb_recognition_HE(
                cylinder, data.targetImage, levels, entry.keypoints, entry.descriptorLayer,
                std::vector<int>(levels.size(), kOrbRadius), budget, nullptr, nullptr,
                cmp::ComputeEngine::FunctionType::ANY);

            VendelKeypointDetectorConfig callConfig;
            callConfig.numLayers = kTrackingLayers;
            callConfig.maxKeypoints =
                cylinder ? kCylinderTrackingPoints : saturatingCast<int>(cfg.MAX_TRK_POINTS * cfg.KPTS_FACTOR);
            callConfig.updateLayerConfigsFromBaseConfig(baseLayer);
            detector.getKeypoints(data.targetImage, tracking, &callConfig, true);
        }
        warnTooFewKeypoints(data.name, entry.keypoints.size(), cfg);

        // Normalised positions: the target's centre at (0, 0), its longer side spanning
        // -0.5 .. 0.5.
        const int w = data.width;
        const int h = data.height;
        const double s = std::max(w, h);
        const float ox = w > h ? 0.5f : static_cast<float>(0.5 * w / h);
        const float oy = w > h ? static_cast<float>(0.5 * h / w) : 0.5f;
        const auto normalised = [&](const TooN::Vector<2, float>& pixel) {
            return TooN::makeVector(static_cast<float>(pixel[0] / s) - ox, static_cast<float>(pixel[1] / s) - oy);
        };
        data.keypoints.clear();
        data.modelPoints.clear();
        for (const InterestPoint& found : tracking) {
            InterestPoint point;
            point.coordsNormed = normalised(found.coordsPixel);
            point.coordsPixel = found.coordsPixel;
            point.level = found.level;
            point.size = found.size;
            point.angle = found.angle;
            point.response = found.response;
            data.keypoints.push_back(point);
            data.modelPoints.push_back(TooN::makeVector(point.coordsNormed[0], point.coordsNormed[1], 1.0f));
        }

        if (cylinder) {
            // The label wrapped around a cylinder of circumference B: its centre faces +y, the
            // third coordinate is the height above the image's bottom edge.
            const float b = static_cast<float>(data.baseCircumference);
            const float r = static_cast<float>(b / kTwoPi);
            const auto onCylinder = [&](float u, float v) {
                const float theta = static_cast<float>(kTwoPi * u / b + kHalfPi);
                return TooN::makeVector(r * std::cos(theta), r * std::sin(theta), oy - v);
            };
            for (const InterestPoint& keypoint : entry.keypoints) {
                const TooN::Vector<2, float> uv = normalised(keypoint.coordsPixel);
                entry.cylinderPoints.push_back(onCylinder(uv[0], uv[1]));
            }
            for (TooN::Vector<3, float>& point : data.modelPoints) {
                point = onCylinder(point[0], point[1]);
            }
        }

        entry.targetForest = std::make_shared<RandomForestOXMT_HE>(kDescriptorType, kForestTrees);
        entry.targetForest->train(entry);
        _entries.push_back(entry);
    }
    if (!_entries.empty()) {
        _datasetForest->train(_entries);
    }
    return !_entries.empty();
}

void OXMTClassification::appendEntries(const std::vector<OXCEntry>& more) {
    if (more.empty()) {
        return;
    }
    _entries.insert(_entries.end(), more.begin(), more.end());
    _datasetForest->train(_entries);
}

bool OXMTClassification::isGood() const {
    return !_entries.empty();
}

int OXMTClassification::getVersion() const {
    return kVersion;
}

std::uint64_t OXMTClassification::size() const {
    return _entries.size();
}

void OXMTClassification::getCollectionInfo(CollectionInfo& info) const {
    info.targetCount = static_cast<std::int32_t>(_entries.size());
    for (const OXCEntry& entry : _entries) {
        info.targetProperties.push_back(static_cast<const TargetProperties&>(*entry.model));
    }
}

std::vector<std::string> OXMTClassification::getTargetsName() {
    std::vector<std::string> names;
    names.reserve(_entries.size());
    for (const OXCEntry& entry : _entries) {
        names.push_back(entry.model->name);
    }
    return names;
}

int OXMTClassification::getType() {
    return kImageTargetType;
}

}  // namespace keldra
