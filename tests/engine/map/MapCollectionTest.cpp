/*
 * Exercises MapCollection with gtest. It covers construction defaults, growth and index checks,
 * per-map names, info and mesh summaries, merging and copying with classifier rebuilds, the
 * composite record and how reading handles missing, edited or mismatched members, a zip-stream
 * round trip, and the save-time stamps. Scenes come from NamedMaps, whose fixed-seed generator
 * makes each fill repeatable. Records are read back through readEdited, which uses EditedRecord to
 * change the written composite before it crosses a binary stream. Stamp tests pin TZ with
 * InTimeZone so formattedNow formats the clock the same way the collection does.
 */
#include "engine/map/MapCollection.h"

#include "engine/map/CollectionInfo.h"
#include "engine/map/MapCollectionInfo.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeshRenderingData.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "engine/serialization/ZipBinOutputStream.h"
#include "tests/engine/map/support/CollectionScene.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/MapScene.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;

// A collection of maps with these names, each of `points` points; map versions as given (80
// where none is).
struct NamedMaps {
    // Each name appends a map through expand and fills it from the shared generator, so the order
    // of names fixes both the map order and the random draws. A versions vector shorter than names
    // overrides only the leading maps; for example, {70} with three names changes map 0 alone.
    explicit NamedMaps(const std::vector<std::string>& names, std::size_t points = 12,
                       const std::vector<std::int32_t>& versions = {}) {
        for (std::size_t i = 0; i < names.size(); ++i) {
            // expand returns the index of the map it appended, which is used directly to reach
            // that new map.
            Map& map = collection[collection.expand()];
            test::fillMap(map, names[i], points, random);
            if (i < versions.size()) {
                map.setMapVersion(versions[i]);
            }
        }
    }

    // The fixed seed makes every scene with the same arguments fill identically from run to run.
    std::mt19937 random{7};
    MapCollection collection;
};

std::vector<std::string> namesOf(MapCollection& collection) {
    return collection.getTargetsName();
}

// Writes with a SerializerCache local to this call, so every record is produced from a fresh
// cache.
Composite recordOf(const MapCollection& collection) {
    Composite composite;
    SerializerCache cache;
    collection.toCompositeData(composite, cache);
    return composite;
}

// A collection's record, changed by `edit` after the collection wrote it.
class EditedRecord : public Serializable {
public:
    // Keeps only a reference to the collection, so the collection must outlive this object; the
    // record reflects the collection's state when it is written, not when this object is built.
    EditedRecord(const MapCollection& collection, std::function<void(Composite&)> edit)
        : _collection(collection), _edit(std::move(edit)) {}
    // The collection writes its full record first, and edit then runs on the finished composite,
    // so an edit can erase, replace or retype any member.
    void toCompositeData(Composite& composite, SerializerCache& cache) const override {
        _collection.toCompositeData(composite, cache);
        _edit(composite);
    }
    // Reading does nothing here: this object only serves as the writing side of the round trip.
    void fromCompositeData(Composite&, SerializerCache&) override {}

private:
    const MapCollection& _collection;
    std::function<void(Composite&)> _edit;
};

// Reads `stored`'s record, edited, into `collection` through a binary stream, as a file
// carries it.
void readEdited(MapCollection& collection, const MapCollection& stored,
                const std::function<void(Composite&)>& edit = [](Composite&) {}) {
    // An ASSERT failure inside this void helper returns from the helper only; the calling test
    // keeps running its later checks.
    ASSERT_TRUE(test::throughBinaryStream(EditedRecord(stored, edit), collection));
}

// getVersion comes from the first map and is 0 with none, while getCollectionVersion holds its own
// stored value of 80, so the two differ on an empty collection.
TEST(MapCollection, ANewCollectionIsEmptyAndNotGood) {
    MapCollection collection;
    EXPECT_FALSE(collection.isGood());
    EXPECT_EQ(collection.getVersion(), 0);
    EXPECT_EQ(collection.getCollectionVersion(), 80);
    EXPECT_EQ(collection.getType(), 11);
    EXPECT_TRUE(collection.empty());
    EXPECT_EQ(collection.maxNumberOfTargets.load(), 1);
    EXPECT_FALSE(collection.getClassification().hasForest());
    EXPECT_FALSE(collection.getClassification().getUseRandomForest());

    std::vector<MeshRenderingData> meshes;
    collection.getMeshDataForCollection(meshes);
    EXPECT_TRUE(meshes.empty());
    CollectionInfo info;
    info.targetCount = 5;
    info.version = 50;
    // targetCount and version are overwritten rather than added to, so the preset 5 and 50 both
    // become 0, and with no maps no target properties are appended.
    collection.getCollectionInfo(info);
    EXPECT_EQ(info.targetCount, 0);
    EXPECT_EQ(info.version, 0);
    EXPECT_TRUE(info.targetProperties.empty());
    // getActive is 0 on an empty collection, yet getActiveMap still throws because there is no map
    // at that index.
    EXPECT_THROW(collection.getActiveMap(), std::out_of_range);
}

TEST(MapCollection, ExpandAppendsAndAGoodFirstMapMakesItGood) {
    MapCollection collection;
    // Indices are handed out in order: 0, 1, 2, 3, leaving size 4.
    EXPECT_EQ(collection.expand(), 0);
    EXPECT_FALSE(collection.isGood()) << "a default first map is not ready";
    // Once a map exists, getVersion reports map 0's version, which is 80 for a default map.
    EXPECT_EQ(collection.getVersion(), 80);
    EXPECT_EQ(collection.expand(), 1);
    EXPECT_EQ(collection.expand(), 2);
    EXPECT_EQ(collection.expand(), 3);
    EXPECT_EQ(collection.size(), 4u);

    // Making a later map good has no effect, because isGood looks at map 0 alone.
    collection[1].setGood(true);
    EXPECT_FALSE(collection.isGood()) << "only the first map counts";
    collection[0].setGood(true);
    // Changing map 0's version moves getVersion to 70, but getCollectionVersion keeps 80 until it
    // is stamped.
    collection[0].setMapVersion(70);
    EXPECT_TRUE(collection.isGood());
    EXPECT_EQ(collection.getVersion(), 70);
    EXPECT_EQ(collection.getCollectionVersion(), 80) << "the collection version is a save-time stamp";
}

TEST(MapCollection, IndicesOutsideTheQueueAreRefusedOrIgnored) {
    NamedMaps scene({"a", "b", "c"});
    MapCollection& collection = scene.collection;
    const MapCollection& constant = collection;
    // -1 lies below the range, 3 equals the size, and 100 is far past it; all three throw through
    // both operator[] overloads and getMapForIndex.
    for (const int index : {-1, 3, 100}) {
        SCOPED_TRACE(index);
        EXPECT_THROW(collection[index], std::out_of_range);
        EXPECT_THROW(constant[index], std::out_of_range);
        EXPECT_THROW(collection.getMapForIndex(index), std::out_of_range);
        // Resetting to 2 before each bad index shows that setActive silently ignores the
        // out-of-range value instead of clamping or resetting.
        collection.setActive(2);
        collection.setActive(index);
        EXPECT_EQ(collection.getActive(), 2);
    }
    EXPECT_EQ(&collection.getActiveMap(), &collection[2]);
    EXPECT_EQ(collection.getMapForIndex(1).getName(), "b");

    // References survive appending: maps are referred to by address.
    Map* first = &collection[0];
    // One hundred appends would move elements held by value in a growing vector; the unchanged
    // pointer shows that map addresses stay fixed.
    for (int i = 0; i < 100; ++i) {
        collection.expand();
    }
    EXPECT_EQ(first, &collection[0]);

    // clear drops the maps and returns the active index to 0, but leaves the collection version at
    // 80.
    collection.clear();
    EXPECT_TRUE(collection.empty());
    EXPECT_EQ(collection.getActive(), 0);
    EXPECT_THROW(collection.getActiveMap(), std::out_of_range);
    EXPECT_EQ(collection.getCollectionVersion(), 80);
}

TEST(MapCollection, NamesAndInfoFollowTheMapsBehindExistingEntries) {
    NamedMaps scene({"hall", "stairs"});
    MapCollection& collection = scene.collection;
    // The thumbnail bytes set here reappear unchanged as imageBytes in this map's summary entry.
    collection[0].setThumbnail({0x89, 'P', 'N', 'G'});
    collection[1].setMapVersion(70);
    EXPECT_EQ(namesOf(collection), (std::vector<std::string>{"hall", "stairs"}));

    CollectionInfo info;
    info.targetProperties.emplace_back();
    info.targetProperties.back().name = "earlier";
    // One property is appended per map behind the caller's existing entry, giving 1 + 2 = 3. The
    // version reported is map 0's 80, even though map 1 is at 70.
    collection.getCollectionInfo(info);
    ASSERT_EQ(info.targetProperties.size(), 3u);
    EXPECT_EQ(info.targetCount, 2);
    EXPECT_EQ(info.version, 80) << "the first map's version";
    EXPECT_EQ(info.targetProperties[0].name, "earlier");
    EXPECT_EQ(info.targetProperties[1].name, "hall");
    EXPECT_EQ(info.targetProperties[1].imageBytes, (std::vector<unsigned char>{0x89, 'P', 'N', 'G'}));
    EXPECT_EQ(info.targetProperties[2].name, "stairs");
    EXPECT_TRUE(info.targetProperties[2].imageBytes.empty());
    // A map without a thumbnail keeps the default record, with width and physicalHeight at -1.
    EXPECT_EQ(info.targetProperties[2].width, -1) << "otherwise the default record";
    EXPECT_EQ(info.targetProperties[2].physicalHeight, -1);
}

TEST(MapCollection, OneMeshRecordPerMap) {
    MapCollection collection;
    collection.expand();
    collection.expand();
    collection.expand();
    auto edges = std::make_shared<test::RecordingEdgeModel>();
    edges->mesh = std::make_shared<Mesh>(test::meshOf(
        {TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f), TooN::makeVector(0.0f, 1.0f, 0.0f)},
        {{0, 1, 2}}));
    collection[1].setEdgeModel(edges);
    collection[2].setEdgeModel(std::make_shared<test::RecordingEdgeModel>());

    // Starting with one record, the three maps append three more, so map i lands at meshes[i + 1].
    std::vector<MeshRenderingData> meshes(1);
    collection.getMeshDataForCollection(meshes);
    ASSERT_EQ(meshes.size(), 4u) << "appended behind the record already there";
    // meshes[1] is map 0 with no edge model, meshes[2] is map 1 with its one-triangle mesh, and
    // meshes[3] is map 2, whose edge model carries no mesh.
    EXPECT_FALSE(meshes[1].hasData) << "no edge model";
    EXPECT_TRUE(meshes[2].hasData);
    EXPECT_EQ(meshes[2].subMeshes.size(), 1u);
    EXPECT_FALSE(meshes[3].hasData) << "an edge model without a mesh";
}

TEST(MapCollection, MergesTakeTheVersionAndRefuseAnother) {
    NamedMaps seventy({"old"}, 12, {70});
    NamedMaps eighty({"new"}, 12, {80});
    MapCollection merged;

    // An empty collection adopts the first merged source's version, here 70.
    EXPECT_TRUE(merged.mergeFrom(seventy.collection, true));
    EXPECT_EQ(merged.getCollectionVersion(), 70) << "an empty collection takes any version";
    // A single map yields no forest even when a rebuild is requested.
    EXPECT_FALSE(merged.getClassification().hasForest()) << "one map builds no forest";
    EXPECT_FALSE(merged.getClassification().getUseRandomForest());

    // A source at version 80 is refused, and nothing is appended: the size stays 1 and the version
    // stays 70.
    EXPECT_FALSE(merged.mergeFrom(eighty.collection, true));
    EXPECT_EQ(merged.size(), 1u);
    EXPECT_EQ(merged.getCollectionVersion(), 70);

    NamedMaps another({"older"}, 12, {70});
    // With rebuild off, the merge appends but builds no forest. The same source merged again is
    // appended a second time, giving "old", "older", "older".
    EXPECT_TRUE(merged.mergeFrom(another.collection, false));
    EXPECT_FALSE(merged.getClassification().hasForest()) << "no rebuild asked";
    EXPECT_TRUE(merged.mergeFrom(another.collection, true));
    EXPECT_EQ(namesOf(merged), (std::vector<std::string>{"old", "older", "older"}));
    const ForestClassification& classifier = merged.getClassification();
    EXPECT_TRUE(classifier.getUseRandomForest());
    EXPECT_EQ(classifier.getMajorForest().imageCount(), 3u);
    // In these scenes each strength equals the point count of its map: 12 points per map gives 12,
    // 12, 12 over three images.
    EXPECT_EQ(classifier.getStrengthMap(), (std::vector<std::int32_t>{12, 12, 12}));
}

TEST(MapCollection, MergeWithRebuildReplacesAnExistingForest) {
    NamedMaps two({"a", "b"}, 12);
    // prepareForClassification builds a forest over "a" and "b" before the merge, so the merge
    // must replace it; the strengths 12, 12, 30 show that the third map is included.
    two.collection.prepareForClassification(false);
    NamedMaps third({"c"}, 30);
    ASSERT_TRUE(two.collection.mergeFrom(third.collection, true));
    EXPECT_EQ(two.collection.getClassification().getStrengthMap(), (std::vector<std::int32_t>{12, 12, 30}));
}

TEST(MapCollection, CopyFromAppendsSharedCopiesAndBuildsTheForest) {
    NamedMaps source({"x", "y"}, 20, {70, 80});
    NamedMaps target({"kept"}, 5);
    // copyFrom appends the other collection's maps behind "kept" and rebuilds the classifier over
    // all three, giving strengths 5, 20, 20.
    target.collection.copyFrom(source.collection);

    MapCollection& copy = target.collection;
    EXPECT_EQ(namesOf(copy), (std::vector<std::string>{"kept", "x", "y"}));
    // The version comes from the source's first map (70), not from "kept" or from the source's
    // second map at 80.
    EXPECT_EQ(copy.getCollectionVersion(), 70) << "the other's first map version";
    EXPECT_TRUE(copy[1].isGood());
    // Equal shared-data handles show that the copied points share data with the source rather than
    // holding separate copies.
    EXPECT_EQ(copy[1].getPoints().front().getSharedData(), source.collection[0].getPoints().front().getSharedData());
    EXPECT_TRUE(copy.getClassification().getUseRandomForest());
    EXPECT_EQ(copy.getClassification().getStrengthMap(), (std::vector<std::int32_t>{5, 20, 20}));
    EXPECT_TRUE(copy.getCollectionId().empty()) << "stamps are not taken";

    // A collection copied into itself appends each of its maps once.
    NamedMaps self({"p", "q"});
    // Only the two maps present when the call starts are copied; the maps appended during the call
    // are not copied again.
    self.collection.copyFrom(self.collection);
    EXPECT_EQ(namesOf(self.collection), (std::vector<std::string>{"p", "q", "p", "q"}));
}

TEST(MapCollectionRecord, EightMembersAndMajorTreeLeftUnread) {
    NamedMaps scene({"a", "b"});
    const Composite record = recordOf(scene.collection);
    const std::map<std::string, Variant::Type> expected = {
        {"allowFastInfoLoading", Variant::Bool}, {"collectionId", Variant::String},
        {"collectionVersion", Variant::Int},     {"creationDate", Variant::String},
        {"forest", Variant::Composite},          {"majorTree", Variant::Composite},
        {"mapCollectionInfo", Variant::Array},   {"maps", Variant::Array},
    };
    // The record has exactly the eight listed keys, each with the listed type, and nothing else.
    ASSERT_EQ(record.size(), expected.size());
    for (const auto& [key, type] : expected) {
        ASSERT_EQ(record.count(key), 1u) << key;
        EXPECT_EQ(record.at(key).getType(), type) << key;
    }
    // majorTree is always written, but as an empty composite.
    EXPECT_TRUE(record.at("majorTree").asComposite().empty());
    EXPECT_EQ(record.at("maps").asArray().size(), 2u);

    Composite read = record;
    MapCollection collection;
    SerializerCache cache;
    // fromCompositeData removes each member it reads from the composite, so 8 keys shrink to 1,
    // with majorTree left unread.
    collection.fromCompositeData(read, cache);
    EXPECT_EQ(read.size(), 1u);
    EXPECT_EQ(read.count("majorTree"), 1u);
}

TEST(MapCollectionRecord, EmptyTemplateHoldsOnlyAnEmptyMapArray) {
    MapCollection collection;
    Composite shape;
    // The template holds only the maps member. Its array is empty, but its base template is a
    // default map's record, identified here by its mapVersion key.
    collection.toEmptyTemplate(shape);
    ASSERT_EQ(shape.size(), 1u);
    const Variant& maps = shape.at("maps");
    ASSERT_EQ(maps.getType(), Variant::Array);
    EXPECT_TRUE(maps.asArray().empty());
    ASSERT_NE(maps.baseTemplate(), nullptr);
    EXPECT_EQ(maps.baseTemplate()->asComposite().count("mapVersion"), 1u) << "a default map's record";
}

TEST(MapCollectionRecord, TwoMapsWithoutAStoredForestBuildOne) {
    NamedMaps scene({"a", "b"}, 12);
    MapCollection collection;
    // With the forest member erased, reading two maps builds a forest anyway, with strengths from
    // the maps' 12 points each.
    readEdited(collection, scene.collection, [](Composite& record) { record.erase("forest"); });
    EXPECT_EQ(namesOf(collection), (std::vector<std::string>{"a", "b"}));
    EXPECT_TRUE(collection.getClassification().hasForest());
    EXPECT_TRUE(collection.getClassification().getUseRandomForest());
    EXPECT_EQ(collection.getClassification().getStrengthMap(), (std::vector<std::int32_t>{12, 12}));
}

TEST(MapCollectionRecord, AStoredForestIsKeptWhenItPairsWithTheMaps) {
    NamedMaps scene({"a", "b"}, 12);
    scene.collection.prepareForClassification(false);
    const RandomForest& stored = scene.collection.getClassification().getMajorForest();

    MapCollection collection;
    readEdited(collection, scene.collection);
    const RandomForest& read = collection.getClassification().getMajorForest();
    // The forests match exactly, which a rebuild would not produce, so equality shows the stored
    // forest was reused.
    EXPECT_EQ(read.forestArray(), stored.forestArray()) << "a rebuild draws other trees";
    EXPECT_EQ(read.descriptorStore(), stored.descriptorStore());
    EXPECT_EQ(collection.getClassification().getStrengthMap(), (std::vector<std::int32_t>{12, 12}));
}

// A stored classifier that cannot pair strengths, images and maps is built again over the maps.
TEST(MapCollectionRecord, AStoredForestThatDoesNotPairIsRebuilt) {
    struct Case {
        const char* name;
        std::function<void(Composite&)> edit;
    };
    // Each edit receives the forest composite, not the whole record. One strength for two images,
    // or no strengths at all, makes the stored forest unusable.
    const std::vector<Case> cases = {
        {"one strength for two images",
         [](Composite& forest) { forest["strengthMap"] = Variant::makeArray({Variant(5)}); }},
        {"no strengths", [](Composite& forest) { forest.erase("strengthMap"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NamedMaps scene({"a", "b"}, 12);
        scene.collection.prepareForClassification(false);
        MapCollection collection;
        readEdited(collection, scene.collection, [&c](Composite& record) { c.edit(record.at("forest").asComposite()); });
        // The rebuilt classifier pairs two strengths with two images, taken from the read maps.
        EXPECT_EQ(collection.getClassification().getStrengthMap(), (std::vector<std::int32_t>{12, 12}));
        EXPECT_EQ(collection.getClassification().getMajorForest().imageCount(), 2u);
    }

    // A forest over three maps stored with two.
    NamedMaps three({"a", "b", "c"}, 12);
    // A three-map forest is placed into a record holding two maps of 7 points. The resulting 7, 7
    // and two images show a rebuild over the read maps, not a reuse of the stored 12s.
    three.collection.prepareForClassification(false);
    NamedMaps two({"a", "b"}, 7);
    const Variant otherForest = recordOf(three.collection).at("forest");
    MapCollection collection;
    readEdited(collection, two.collection, [&otherForest](Composite& record) { record["forest"] = otherForest; });
    EXPECT_EQ(collection.getClassification().getStrengthMap(), (std::vector<std::int32_t>{7, 7}));
    EXPECT_EQ(collection.getClassification().getMajorForest().imageCount(), 2u);
}

TEST(MapCollectionRecord, FewerStoredMapsTrimFromTheBack) {
    NamedMaps stored({"x", "y"});
    NamedMaps scene({"a", "b", "c"});
    MapCollection& collection = scene.collection;
    Map* first = &collection[0];
    collection.setActive(2);

    // Reading two maps over three keeps map 0's storage, drops the last map and resets the active
    // index from 2 to 0.
    readEdited(collection, stored.collection);
    EXPECT_EQ(namesOf(collection), (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(first, &collection[0]) << "maps are read in place";
    EXPECT_EQ(collection.getActive(), 0);

    // Replacing the maps array with an int leaves the collection with no maps at all.
    readEdited(collection, stored.collection, [](Composite& record) { record["maps"] = Variant(3); });
    EXPECT_TRUE(collection.empty());
}

TEST(MapCollectionRecord, AbsentMembersKeepTheirValues) {
    NamedMaps scene({"a"});
    scene.collection.setCreationDate();
    scene.collection.setMapCollectionInfo();
    scene.collection.setId();
    MapCollection collection;
    // The erased members are simply not read, so the fresh collection keeps its defaults: empty
    // info, fast loading off, and an empty id and date.
    readEdited(collection, scene.collection, [](Composite& record) {
        for (const char* key : {"collectionId", "creationDate", "mapCollectionInfo", "allowFastInfoLoading"}) {
            record.erase(key);
        }
    });
    MapCollectionInfo info;
    collection.getMapCollectionInfo(info);
    EXPECT_EQ(info.mapCount, 0);
    EXPECT_TRUE(info.entries.empty());
    EXPECT_FALSE(collection.getAllowFastInfoLoading());
    EXPECT_TRUE(collection.getCollectionId().empty());
    EXPECT_TRUE(collection.getCreationDate().empty());
    EXPECT_EQ(namesOf(collection), (std::vector<std::string>{"a"}));
    // The source map was never marked good; reading it sets the flag.
    EXPECT_TRUE(collection.isGood()) << "reading a map makes it good";
}

TEST(MapCollectionRecord, ZipStreamRoundTripKeepsMapsAndStamps) {
    // Both maps are at 70, so the stamped collection version is 70 and the merge-style version
    // checks agree.
    NamedMaps scene({"hall", "stairs"}, 16, {70, 70});
    MapCollection& saved = scene.collection;
    saved[0].setThumbnail({1, 2, 3});
    saved.setCreationDate();
    saved.setVersion();
    saved.setMapCollectionInfo();
    saved.setId();

    ovrix::test::TempDir dir;
    const std::string path = dir.file("collection.oxo");
    {
        ZipBinOutputStream out(path);
        out << saved;
        ASSERT_TRUE(out.good());
    }
    ZipBinInputStream in(path);
    ASSERT_TRUE(in.good());
    // Top-level record members are looked up by name as stream entries, without first reading the
    // collection.
    for (const char* entry : {"forest", "collectionId", "creationDate", "collectionVersion", "allowFastInfoLoading",
                              "majorTree"}) {
        EXPECT_TRUE(in.has(entry)) << entry;
    }
    MapCollection loaded;
    in >> loaded;
    ASSERT_TRUE(in.good());

    EXPECT_TRUE(loaded.isGood());
    EXPECT_EQ(namesOf(loaded), (std::vector<std::string>{"hall", "stairs"}));
    EXPECT_EQ(loaded.getVersion(), 70);
    EXPECT_EQ(loaded[1].getMapVersion(), 70);
    EXPECT_EQ(loaded.getCollectionVersion(), 70);
    EXPECT_EQ(loaded.getCollectionId(), saved.getCollectionId());
    EXPECT_EQ(loaded.getCreationDate(), saved.getCreationDate());
    EXPECT_TRUE(loaded.getAllowFastInfoLoading());
    EXPECT_EQ(loaded[0].getPoints().size(), 16u);
    EXPECT_EQ(loaded[0].getThumbnail(), (std::vector<unsigned char>{1, 2, 3}));

    MapCollectionInfo info;
    loaded.getMapCollectionInfo(info);
    EXPECT_EQ(info.mapCount, 2);
    EXPECT_EQ(info.version, 70);
    ASSERT_EQ(info.entries.size(), 2u);
    EXPECT_EQ(info.entries[1].mapName, "stairs");
    EXPECT_EQ(info.entries[1].nbOfPoints, 16);
    // Each map filled by the test helper holds one keyframe, so the summary reports 1 for map 1.
    EXPECT_EQ(info.entries[1].nbOfKeyframes, 1);
    EXPECT_TRUE(info.entries[0].hasThumbnail);
    EXPECT_TRUE(loaded.getClassification().hasForest()) << "two maps without a stored forest";
}

// Sets TZ for the test's duration.
class InTimeZone {
public:
    // Saves any existing TZ so the destructor can restore it, or unset TZ if none was set.
    explicit InTimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            _old = old;
            _hadOld = true;
        }
        // tzset makes the new TZ take effect for later local-time conversions such as localtime_r.
        setenv("TZ", zone, 1);
        tzset();
    }
    ~InTimeZone() {
        if (_hadOld) {
            setenv("TZ", _old.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string _old;
    bool _hadOld = false;
};

// "%F" gives 10 characters and "%R" gives 5; with the 3-character " - " separator, that makes the
// 18 the test expects.
std::string formattedNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[64];
    std::strftime(text, sizeof text, "%F - %R", &local);
    return text;
}

TEST(MapCollectionStamps, CreationDateIsTheLocalMinute) {
    const InTimeZone utc("UTC");
    MapCollection collection;
    // Bracketing the call with two readings covers a minute change during the call: the stamp must
    // equal one of them.
    const std::string before = formattedNow();
    collection.setCreationDate();
    const std::string after = formattedNow();
    EXPECT_TRUE(collection.getCreationDate() == before || collection.getCreationDate() == after)
        << collection.getCreationDate();
    EXPECT_EQ(collection.getCreationDate().size(), 18u) << "YYYY-MM-DD - HH:MM";
}

TEST(MapCollectionStamps, VersionIsTheFirstMapsVersion) {
    NamedMaps scene({"a", "b"}, 4, {70, 80});
    // setVersion copies map 0's version (70) and ignores map 1's 80; an empty collection stamps 0.
    scene.collection.setVersion();
    EXPECT_EQ(scene.collection.getCollectionVersion(), 70);
    MapCollection empty;
    empty.setVersion();
    EXPECT_EQ(empty.getCollectionVersion(), 0);
}

TEST(MapCollectionStamps, OneSummaryPerMapBehindExistingEntries) {
    NamedMaps scene({"a", "b"}, 9);
    scene.collection.setMapCollectionInfo();
    // A second call replaces the stored summaries rather than appending, so there are still two,
    // one per map.
    scene.collection.setMapCollectionInfo();
    EXPECT_TRUE(scene.collection.getAllowFastInfoLoading());
    ASSERT_EQ(scene.collection.getStoredMapCollectionInfo().size(), 2u) << "replaced, not appended";

    MapCollectionInfo info;
    info.entries.emplace_back();
    info.entries.back().mapName = "earlier";
    // Summaries are appended behind the caller's "earlier" entry, so map "b" lands at index 2 with
    // its 9 points listed individually.
    scene.collection.getMapCollectionInfo(info);
    EXPECT_EQ(info.mapCount, 2);
    EXPECT_EQ(info.version, 80);
    ASSERT_EQ(info.entries.size(), 3u);
    EXPECT_EQ(info.entries[0].mapName, "earlier");
    EXPECT_EQ(info.entries[2].mapName, "b");
    EXPECT_EQ(info.entries[2].nbOfPoints, 9);
    EXPECT_EQ(info.entries[2].points.size(), 9u);
}

TEST(MapCollectionStamps, IdIsThirtyTwoHexDigitsNewAtEachSave) {
    NamedMaps scene({"a"});
    scene.collection.setCreationDate();
    scene.collection.setId();
    const std::string first = scene.collection.getCollectionId();
    // The id is 32 lower-case hex characters, and each setId draws a new one, even within the same
    // collection.
    ASSERT_EQ(first.size(), 32u);
    EXPECT_EQ(first.find_first_not_of("0123456789abcdef"), std::string::npos) << first;
    scene.collection.setId();
    EXPECT_NE(scene.collection.getCollectionId(), first);

    MapCollection same;
    same.setId();
    EXPECT_NE(same.getCollectionId(), first);

    const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff};
    // Each byte becomes two lower-case digits with a leading zero kept, so three bytes give six
    // characters and one byte gives two.
    EXPECT_EQ(MapCollection::toHexDigits(bytes, 3), "000fa0");
    EXPECT_EQ(MapCollection::toHexDigits(bytes + 3, 1), "ff");
}

}  // namespace
}  // namespace keldra
