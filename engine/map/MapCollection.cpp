/*
 * Implements the collection's dataset queries, save stamps, copying, merging, forest classifier
 * and record in both directions. Maps live in a deque, and growing it keeps existing maps at their
 * addresses; copying a collection into itself and the queued record reading both rely on that. The
 * forest is built from each map's packed descriptors, and frames are classified by packing their
 * descriptors the same way, so forest image i must stay paired with map i. Stamps go date,
 * version, summaries, id, because setId digests the date and the collection version.
 */
#include "engine/map/MapCollection.h"

#include "engine/forest/DescriptorWordPacker.h"
#include "engine/foundation/FeaturePoint.h"
#include "engine/map/CollectionInfo.h"
#include "engine/map/MapCollectionInfo.h"
#include "engine/map/MapReader.h"
#include "engine/map/MeshRenderingData.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <string>

namespace keldra {

namespace {

// Appends the bytes of a plain value to the digested text.
template <typename T>
void appendBytes(std::string& text, const T& value) {
    // Raw object bytes in host width and byte order, not text; they only feed the digest.
    text.append(reinterpret_cast<const char*>(&value), sizeof value);
}

}  // namespace

MapCollection::MapCollection() = default;

MapCollection::~MapCollection() = default;

bool MapCollection::isGood() const {
    // Only the first map is asked: later maps never change the answer, and an empty collection is
    // not good.
    return !maps.empty() && maps.front().isGood();
}

int MapCollection::getVersion() const {
    // An empty collection reports 0, so setVersion on it stores 0 instead of keeping
    // kDefaultVersion.
    return maps.empty() ? 0 : maps.front().getMapVersion();
}

void MapCollection::getCollectionInfo(CollectionInfo& info) const {
    // Counts the live maps, unlike getMapCollectionInfo, which counts the stored summaries.
    info.targetCount = static_cast<std::int32_t>(maps.size());
    info.version = getVersion();
    for (const Map& map : maps) {
        // The reader guard spans this iteration, covering the copy of the name and the thumbnail.
        const MapReader reader(map);
        TargetProperties properties;
        properties.name = map.getName();
        properties.imageBytes = map.getThumbnail();
        info.targetProperties.push_back(std::move(properties));
    }
}

std::vector<std::string> MapCollection::getTargetsName() {
    std::vector<std::string> names;
    names.reserve(maps.size());
    for (const Map& map : maps) {
        // The temporary MapReader lives to the end of this statement, so its guard covers the name
        // read.
        names.push_back(MapReader(map).getName());
    }
    return names;
}

Map& MapCollection::mapAt(int index) {
    // Delegates to the const overload so the bounds check exists once; casting constness away is
    // sound because *this is not const here.
    return const_cast<Map&>(static_cast<const MapCollection&>(*this).mapAt(index));
}

const Map& MapCollection::mapAt(int index) const {
    // The sign is tested before the size_t cast, so -1 cannot wrap to a huge index; with 3 maps,
    // index 3 throws.
    if (index < 0 || static_cast<std::size_t>(index) >= maps.size()) {
        throw std::out_of_range("map index " + std::to_string(index) + " outside a collection of " +
                                std::to_string(maps.size()) + " maps");
    }
    return maps[static_cast<std::size_t>(index)];
}

void MapCollection::setActive(int index) {
    // The check runs against the current size only; a later clear or shrinking record read resets
    // active to 0.
    if (index >= 0 && static_cast<std::size_t>(index) < maps.size()) {
        active = index;
    }
}

int MapCollection::expand() {
    // The new map goes at the back, so references to earlier maps stay valid.
    maps.emplace_back();
    return static_cast<int>(maps.size() - 1);
}

void MapCollection::clear() {
    maps.clear();
    // Index 0 is active although no map exists, so getActiveMap throws until a map is added.
    active = 0;
}

void MapCollection::setCreationDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // The buffer starts zeroed, so creationDate becomes empty when localtime_r fails.
    char text[64] = {};
    if (localtime_r(&now, &local) != nullptr) {
        // %F is the year-month-day date and %R the 24-hour hour:minute.
        std::strftime(text, sizeof text, "%F - %R", &local);
    }
    creationDate = text;
}

void MapCollection::setVersion() {
    collectionVersion = getVersion();
}

void MapCollection::setMapCollectionInfo() {
    // The summaries are rebuilt rather than appended, so summary i always belongs to map i.
    mapCollectionInfo.clear();
    mapCollectionInfo.reserve(maps.size());
    for (const Map& map : maps) {
        const MapReader reader(map);
        mapCollectionInfo.push_back(map.getContentInfo());
    }
    // This is the only place that sets the flag; it marks the summaries just made as matching the
    // current maps.
    allowFastInfoLoading = true;
}

void MapCollection::setId() {
    // Nothing reads the id back: it only has to differ between saves, also of collections that
    // hold the same maps, in one process or several.
    static std::atomic<std::uint64_t> saves{0};
    // Every field is fed in a fixed order: date, version, then per map its name and point and
    // keyframe counts.
    std::string text = creationDate;
    // The NUL ends the date so that its last characters and the version bytes cannot run together
    // into the same text for different inputs; the same holds for each name below.
    text.push_back('\0');
    appendBytes(text, collectionVersion);
    for (const Map& map : maps) {
        const MapReader reader(map);
        text += map.getName();
        text.push_back('\0');
        appendBytes(text, static_cast<std::uint64_t>(map.getPoints().size()));
        appendBytes(text, static_cast<std::uint64_t>(map.getKeyFrames().size()));
    }
    // The process id separates saves in different processes, and the counter separates saves in
    // one process, even of identical collections.
    appendBytes(text, static_cast<std::int64_t>(getpid()));
    appendBytes(text, saves.fetch_add(1));
    // Entropy is added only when getrandom fills all 16 bytes; a short or failed read adds nothing
    // rather than zeros.
    unsigned char entropy[16] = {};
    if (getrandom(entropy, sizeof entropy, 0) == static_cast<ssize_t>(sizeof entropy)) {
        text.append(reinterpret_cast<const char*>(entropy), sizeof entropy);
    }

    // EVP_MAX_MD_SIZE fits any digest; for MD5, length comes back as 16.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) == 1) {
        // On failure, collectionId keeps its previous value.
        collectionId = toHexDigits(digest, length);
    }
}

std::string MapCollection::toHexDigits(const unsigned char* bytes, std::size_t count) {
    static const char kDigits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(count * 2);
    for (std::size_t i = 0; i < count; ++i) {
        // The high nibble comes first, then the low one: 0xa7 gives 'a' then '7'.
        hex.push_back(kDigits[bytes[i] >> 4]);
        hex.push_back(kDigits[bytes[i] & 0x0f]);
    }
    return hex;
}

void MapCollection::getMapCollectionInfo(MapCollectionInfo& info) const {
    // Counts the stored summaries, which can differ from maps.size() if maps changed after
    // setMapCollectionInfo.
    info.mapCount = static_cast<std::int32_t>(mapCollectionInfo.size());
    info.version = collectionVersion;
    for (const MapContentInfo& summary : mapCollectionInfo) {
        // Each entry converts its summary's points into the unified coordinate system unless they
        // already are.
        info.entries.push_back(MapInfoEntry::fromContentInfo(summary));
    }
}

void MapCollection::getMeshDataForCollection(std::vector<MeshRenderingData>& out) const {
    for (const Map& map : maps) {
        MeshRenderingData data;
        {
            const MapReader reader(map);
            map.getMeshRenderingData(data);
        }
        out.push_back(std::move(data));
    }
}

std::int32_t MapCollection::appendCopiesOf(const MapCollection& other) {
    // By count: `other` may be this collection, and appending must not copy its own copies.
    const std::size_t count = other.maps.size();
    std::int32_t version = 0;
    for (std::size_t i = 0; i < count; ++i) {
        const Map& source = other.maps[i];
        // Deque growth leaves `source` valid even when `other` is this collection; a reallocating
        // container would not.
        Map& copy = maps.emplace_back();
        const MapReader reader(source);
        // The copy is made while the source's reader guard is held.
        copy.copyFrom(source);
        // The version comes from the first source map under its guard; with no source maps the
        // result stays 0.
        if (i == 0) {
            version = source.getMapVersion();
        }
    }
    return version;
}

void MapCollection::copyFrom(const MapCollection& other) {
    // The version becomes the other's first-map version, 0 when `other` has no maps.
    collectionVersion = appendCopiesOf(other);
    // A single map needs no forest: classifyAgainstCollection returns 0 for it.
    if (maps.size() > 1 && !classification.hasForest()) {
        buildAndUseForest();
    }
}

bool MapCollection::mergeFrom(const MapCollection& other, bool rebuildForest) {
    // Compares this collection's stored version with the other's first-map version: stored 80
    // merges with a map version of 80 and returns false against 70. An empty collection accepts
    // any version.
    if (!maps.empty() && collectionVersion != other.getVersion()) {
        return false;
    }
    collectionVersion = appendCopiesOf(other);
    // Without rebuildForest, the forest stays as it was.
    if (rebuildForest && maps.size() > 1) {
        buildAndUseForest();
    }
    return true;
}

void MapCollection::prepareForClassification(bool force) {
    // With `force`, an existing forest is replaced; without it, a forest is built only when none
    // exists.
    if (maps.size() > 1 && (force || !classification.hasForest())) {
        buildAndUseForest();
    }
}

void MapCollection::buildAndUseForest() {
    // The forest is built before the classifier is switched to it.
    buildMajorForest();
    classification.setUseRandomForest(true);
}

void MapCollection::buildMajorForest() {
    // One packed image per map at the same index, which is what lets classify's answer be used as
    // a map index.
    std::vector<std::vector<unsigned>> images(maps.size());
    std::vector<std::int32_t> strengths;
    strengths.reserve(maps.size());
    for (std::size_t i = 0; i < maps.size(); ++i) {
        // Held while the descriptors are read as well: mappers replace them under the writer.
        const MapReader reader(maps[i]);
        const std::vector<MapPoint>& points = reader.getPoints();
        std::vector<unsigned>& words = images[i];
        DescriptorWordPacker packer(words);
        for (const MapPoint& point : points) {
            // Points without data add no descriptor but still count in the strength, which is
            // points.size().
            if (point.hasData()) {
                packer.append(point->descriptor);
            }
        }
        // A rest of fewer than 8 words stays out of the forest (add_images stores whole
        // descriptors only), so it cannot shift the next map's descriptors.
        strengths.push_back(static_cast<std::int32_t>(points.size()));
    }
    classification.build(images, std::move(strengths));
}

int MapCollection::classifyAgainstCollection(const std::vector<std::shared_ptr<FeaturePoint>>& features) const {
    // With one map the answer is 0 and the forest is not consulted.
    if (maps.size() == 1) {
        return 0;
    }
    // Per thread: relocalisers of several collections may classify at once.
    thread_local std::vector<unsigned> query;
    // Cleared rather than rebuilt, so the thread keeps its capacity across calls.
    query.clear();
    DescriptorWordPacker packer(query);
    for (const std::shared_ptr<FeaturePoint>& feature : features) {
        // Null feature pointers are skipped and contribute no words.
        if (feature) {
            packer.append(feature->descriptor);
        }
    }
    return classification.classify(query);
}

void MapCollection::toEmptyTemplate(std::map<std::string, Variant>& composite) const {
    SerializerCache cache;
    // A disabled local cache, so writing the template records no shared objects.
    cache.disable();
    putMember(composite, "maps", Maps(), cache);
}

void MapCollection::toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const {
    putMember(composite, "forest", classification, cache);
    putMember(composite, "maps", maps, cache);
    putMember(composite, "collectionId", collectionId, cache);
    putMember(composite, "creationDate", creationDate, cache);
    putMember(composite, "collectionVersion", static_cast<int>(collectionVersion), cache);
    putMember(composite, "mapCollectionInfo", mapCollectionInfo, cache);
    putMember(composite, "allowFastInfoLoading", allowFastInfoLoading, cache);
    composite["majorTree"] = Variant::makeComposite();
}

// Only "maps" holds shared objects, so the order in which toCompositeData converts the members
// and this one (key order) write them numbers the objects alike.
void MapCollection::writeMembers(MemberEncoder& out) const {
    out.put("allowFastInfoLoading", allowFastInfoLoading);
    out.put("collectionId", collectionId);
    out.put("collectionVersion", static_cast<int>(collectionVersion));
    out.put("creationDate", creationDate);
    out.put("forest", classification);
    out.putTree("majorTree", Variant::makeComposite());
    out.put("mapCollectionInfo", mapCollectionInfo);
    out.put("maps", maps);
}

void MapCollection::readMaps(Variant& stored, SerializerCache& cache) {
    // A non-array value counts as zero maps.
    const std::size_t count = stored.getType() == Variant::Array ? stored.asArray().size() : 0;
    if (count < maps.size()) {
        // Reset whenever the count shrinks, since the active index could fall past the end: active
        // 4 with 3 stored maps becomes 0.
        active = 0;
    }
    while (maps.size() > count) {
        maps.pop_back();
    }
    while (maps.size() < count) {
        maps.emplace_back();
    }
    for (std::size_t i = 0; i < count; ++i) {
        // The deque is sized before any task is queued, so each task converts into its own
        // existing map i and no task resizes the deque. The tasks capture `stored` and `cache` by
        // reference.
        enqueue([this, &stored, &cache, i] { Variant::Convert<Map>::TfromV(stored.asArray()[i], maps[i], cache); });
    }
    executeAsyncTasks();
}

void MapCollection::fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) {
    takeMember(composite, "forest", classification, cache);
    const auto stored = composite.find("maps");
    if (stored != composite.end()) {
        readMaps(stored->second, cache);
        // The maps' subtree is removed from the composite once read.
        composite.erase(stored);
    }
    takeMember(composite, "collectionId", collectionId, cache);
    takeMember(composite, "creationDate", creationDate, cache);
    // Read through an int, the type the record stores it as; when the key is absent, the current
    // version is kept.
    int version = collectionVersion;
    takeMember(composite, "collectionVersion", version, cache);
    collectionVersion = version;
    takeMember(composite, "mapCollectionInfo", mapCollectionInfo, cache);
    takeMember(composite, "allowFastInfoLoading", allowFastInfoLoading, cache);

    // Scores pair forest image i with map i: a forest over other maps would vote for the wrong
    // ones, so it is built again over the maps read.
    if (classification.hasForest() && classification.getMajorForest().imageCount() != maps.size()) {
        classification.reset();
    }
    // This also covers a record that carried no forest at all.
    if (maps.size() > 1 && !classification.hasForest()) {
        buildAndUseForest();
    }
}

}  // namespace keldra
