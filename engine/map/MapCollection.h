#pragma once

#include "engine/foundation/ReadWriteAccess.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/ForestClassification.h"
#include "engine/map/Map.h"
#include "engine/map/MapContentInfo.h"
#include "engine/serialization/AsyncTaskHandler.h"
#include "engine/serialization/Serializable.h"

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace keldra {

struct CollectionInfo;
struct MapCollectionInfo;
struct MeshRenderingData;
class FeaturePoint;

// The dataset of SLAM maps: an object target (maps of the object, possibly with an edge model and
// a neural keypoint model) or a saved instant target, stored as one record in a map-collection
// file; the dataset manager also starts new maps in a collection at run time. Besides its maps
// it keeps a classifier that picks the map a camera frame shows (ForestClassification), stored
// per-map summaries that can be read without the maps, and the stamps of its last save.
//
// Maps sit in a double-ended queue: appending never moves a map, so references to maps stay
// valid until maps are removed. Indices outside the queue throw std::out_of_range.
//
// Locking: the collection's own reader/writer lock (ReadWriteAccess) is for its owners; none of
// its operations takes it. Operations that read maps hold each map's reader guard while they
// read it (names, summaries, mesh data, the forest build, and the source maps of copyFrom and
// mergeFrom), so they may run while trackers write those maps. The rest (isGood, getVersion,
// classifyAgainstCollection, the record) expects no other thread to change the collection.
//
// Record members: "forest" (the classifier), "maps" (array of map records), "collectionId",
// "creationDate" (strings), "collectionVersion" (int), "mapCollectionInfo" (array of map
// summaries), "allowFastInfoLoading" (bool) and "majorTree" (an empty composite that is
// written and never read).
class MapCollection : public DatasetBase,
                      public Serializable,
                      public ReadWriteAccess<MapCollection>,
                      public AsyncTaskHandler {
public:
    using Maps = std::deque<Map>;

    // The collection version of a new collection (times ten).
    static constexpr std::int32_t kDefaultVersion = 80;

    // No maps, version 80, no forest, no summaries, map 0 active.
    MapCollection();
    ~MapCollection() override;

    // Dataset answers: good when the first map is (read from a record, or started by an
    // initialiser); the version is the first map's map version, 0 without maps.
    bool isGood() const override;
    int getVersion() const override;
    std::uint64_t size() const override { return maps.size(); }
    bool empty() const { return maps.empty(); }
    // Sets targetCount and version; appends one record per map (name and thumbnail), behind the
    // records already in `info`.
    void getCollectionInfo(CollectionInfo& info) const override;
    std::vector<std::string> getTargetsName() override;
    int getType() override { return type; }

    Map& operator[](int index) { return mapAt(index); }
    const Map& operator[](int index) const { return mapAt(index); }
    Map& getMapForIndex(int index) { return mapAt(index); }
    const Map& getMapForIndex(int index) const { return mapAt(index); }
    Maps::iterator begin() { return maps.begin(); }
    Maps::iterator end() { return maps.end(); }
    Maps::const_iterator begin() const { return maps.begin(); }
    Maps::const_iterator end() const { return maps.end(); }

    // The map at the active index; std::out_of_range when that index holds none.
    Map& getActiveMap() { return mapAt(active); }
    std::int32_t getActive() const { return active; }
    // Makes map `index` active; an index outside the queue is ignored.
    void setActive(int index);
    // Appends a default map and returns its index.
    int expand();
    // Removes every map and makes index 0 active; classifier, summaries and stamps stay.
    void clear();

    // Save-time stamps, in this order before the collection is written.
    // The local time as "YYYY-MM-DD - HH:MM".
    void setCreationDate();
    // The collection version becomes the first map's map version (0 without maps).
    void setVersion();
    // One summary per map, in order, replacing the stored ones; fast info loading allowed.
    void setMapCollectionInfo();
    // A new id: 32 lower-case hex digits of an MD5 digest over the creation date, version, the
    // maps' names and counts, the process, a per-process counter and 16 bytes of system entropy,
    // so that two saves never share one. Left as it was if the digest cannot be made.
    void setId();

    // The stored summaries (not the maps): mapCount and version (the collection version) set,
    // one entry per summary appended behind the entries already in `info`.
    void getMapCollectionInfo(MapCollectionInfo& info) const;
    // Appends one record per map: the mesh of its edge model when it has one, else a default one.
    void getMeshDataForCollection(std::vector<MeshRenderingData>& out) const;

    // Appends copies of the other collection's maps (their payloads shared), takes its version,
    // and builds the forest when there is more than one map and none yet.
    void copyFrom(const MapCollection& other);
    // False, changing nothing, when this collection has maps and its version is not the other's.
    // Otherwise appends copies as copyFrom does, takes the other's version and, when
    // `rebuildForest` and there are two maps or more, builds the forest anew.
    bool mergeFrom(const MapCollection& other, bool rebuildForest);
    // Builds the forest when there is more than one map and `force` or no forest yet.
    void prepareForClassification(bool force);

    // The forest over the current maps, image i holding map i's whole 32-byte descriptors (the
    // bytes of its points' descriptors as one run), and one strength per map, its point count.
    // Takes each map's reader guard in turn. Callers then put the classifier in use.
    void buildMajorForest();
    // The index of the map the feature points show: 0 for a collection of one map, and whenever
    // the forest gives no votes.
    int classifyAgainstCollection(const std::vector<std::shared_ptr<FeaturePoint>>& features) const;

    const ForestClassification& getClassification() const { return classification; }
    const std::string& getCollectionId() const { return collectionId; }
    const std::string& getCreationDate() const { return creationDate; }
    std::int32_t getCollectionVersion() const { return collectionVersion; }
    const std::vector<MapContentInfo>& getStoredMapCollectionInfo() const { return mapCollectionInfo; }
    bool getAllowFastInfoLoading() const { return allowFastInfoLoading; }

    // Lower-case hex digits, two per byte in order: {0x00, 0x0f, 0xa0} gives "000fa0".
    static std::string toHexDigits(const unsigned char* bytes, std::size_t count);

    // Only "maps": an empty array whose element template is a default map's record.
    void toEmptyTemplate(std::map<std::string, Variant>& composite) const override;
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override;
    void writeMembers(MemberEncoder& out) const override;
    // Every member is optional. An array under "maps" sets the number of maps (surplus maps
    // leave from the back, making index 0 active) and element i is read into map i; any other
    // value removes every map. A stored classifier whose forest does not hold one image per map
    // is discarded; then, with more than one map and no forest, the forest is built. A map
    // record that cannot be read throws (Map::fromCompositeData).
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override;

private:
    Map& mapAt(int index);
    const Map& mapAt(int index) const;
    // Appends a copy of each of the other's maps, each read under its reader guard, and
    // returns the other's version read under its first map's guard (0 without maps).
    std::int32_t appendCopiesOf(const MapCollection& other);
    // buildMajorForest, and the classifier put in use.
    void buildAndUseForest();
    // Reads "maps": see fromCompositeData.
    void readMaps(Variant& stored, SerializerCache& cache);

    ForestClassification classification;
    Maps maps;
    std::string collectionId;
    std::string creationDate;
    std::int32_t collectionVersion = kDefaultVersion;
    std::vector<MapContentInfo> mapCollectionInfo;
    bool allowFastInfoLoading = false;
    std::int32_t type = DatasetBase::kMapCollectionType;
    std::int32_t active = 0;
};

}  // namespace keldra
