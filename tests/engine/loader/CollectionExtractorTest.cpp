/*
 * Tests the extractor's summary readers for image-target collections (plain or LZMA-wrapped tar)
 * and for saved map collections, plus how a collection path is split into directory and file name.
 * Each test hands the extractor a record prefilled by prefilled() with one target and version 77.
 * The checks then show whether the extractor appended to that record, overwrote its count and
 * version, or left it alone. The map-collection tests share one saved file, built by the
 * SavedMapCollection fixture, that holds two maps with an edge-model mesh on the first only.
 */
#include "engine/loader/CollectionExtractor.h"

#include "engine/map/CollectionInfo.h"
#include "engine/map/MapCollectionInfo.h"
#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "engine/map/MeshRenderingData.h"
#include "engine/recognition/OXC.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::TempDir;
using ovrix::test::writeFile;

// Makes a fresh extractor through the factory on every call. The unique_ptr owns it, so each
// temporary extractor dies at the end of its statement.
std::unique_ptr<CollectionInterface> extractor() {
    return std::unique_ptr<CollectionInterface>(CollectionInterface::createCollection());
}

// A record that shows whether the extractor touched it.
CollectionInfo prefilled() {
    CollectionInfo info;
    // The count matches the single entry. The tests expect a readable file to replace this count
    // (2 for two targets) but to append to the list, so names end with 3 entries while targetCount
    // is 2.
    info.targetCount = 1;
    info.targetProperties.emplace_back();
    info.targetProperties.back().name = "already there";
    info.version = 77;
    return info;
}

// Keeps the order, so one comparison checks both that the prefilled name stays first and the order
// of the appended targets.
std::vector<std::string> namesOf(const CollectionInfo& info) {
    std::vector<std::string> names;
    for (const TargetProperties& target : info.targetProperties) {
        names.push_back(target.name);
    }
    return names;
}

TEST(CollectionExtractor, AnUncompressedTargetCollectionGivesTheSummaryOfItsCompressedForm) {
    TempDir dir;
    const test::CollectionContents contents = test::randomCollection(2, 6, 21);
    // The same tar bytes are written twice, once wrapped in LZMA-alone and once plain. Every field
    // the test reads must then come out equal for both files.
    writeFile(dir.file("compressed.oxc"), test::lzmaAlone(test::tarCollection(contents)));
    writeFile(dir.file("plain.oxc"), test::tarCollection(contents));

    CollectionInfo compressed = prefilled();
    CollectionInfo plain = prefilled();
    extractor()->getCollectionInfo(dir.file("compressed.oxc"), compressed);
    extractor()->getCollectionInfo(dir.file("plain.oxc"), plain);

    // Appended, not replaced: index 0 stays the prefilled entry and the file's targets start at
    // index 1.
    EXPECT_EQ(namesOf(compressed), (std::vector<std::string>{"already there", "target0", "target1"}));
    EXPECT_EQ(compressed.targetCount, 2);
    EXPECT_EQ(compressed.version, 50);
    ASSERT_EQ(plain.targetProperties.size(), compressed.targetProperties.size());
    EXPECT_EQ(plain.targetCount, compressed.targetCount);
    EXPECT_EQ(plain.version, compressed.version);
    for (std::size_t i = 0; i < plain.targetProperties.size(); ++i) {
        const TargetProperties& a = plain.targetProperties[i];
        const TargetProperties& b = compressed.targetProperties[i];
        EXPECT_EQ(a.name, b.name);
        EXPECT_EQ(a.width, b.width);
        EXPECT_EQ(a.height, b.height);
        EXPECT_EQ(a.physicalHeight, b.physicalHeight);
        EXPECT_EQ(a.imageBytes, b.imageBytes);
    }
    // Index 1 is the file's first target, so its image bytes must equal contents.targets[0].image.
    EXPECT_EQ(compressed.targetProperties[1].width, 640);
    EXPECT_EQ(compressed.targetProperties[2].physicalHeight, 101);
    EXPECT_EQ(std::string(compressed.targetProperties[1].imageBytes.begin(),
                          compressed.targetProperties[1].imageBytes.end()),
              contents.targets[0].image);
}

TEST(CollectionExtractor, FilesWithoutAReadableCollectionAddNoTargetsAndSetTheVersionTheyName) {
    struct Case {
        const char* what;
        std::string bytes;  // empty: no file
        int version;        // 77: left untouched
    };
    test::CollectionContents newer = test::randomCollection(1, 4, 22);
    newer.major = 6;
    test::CollectionContents older = test::randomCollection(1, 4, 23);
    older.magic = test::kOldCollectionMagic;
    // Refused collections (newer major or older magic) add no targets yet still write the version
    // they name. Unreadable bytes write 0. Only a missing file leaves the prefilled 77.
    const std::vector<Case> cases = {
        {"version 6.0, compressed", test::lzmaAlone(test::tarCollection(newer)), 60},
        {"version 6.0, plain", test::tarCollection(newer), 60},
        {"the older magic", test::lzmaAlone(test::tarCollection(older)), 11},
        {"no collection at all", std::string(3000, 'x'), 0},
        {"compressed bytes that are no collection", test::lzmaAlone(std::string(3000, 'y')), 0},
        {"no file", "", 77},
    };
    TempDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = dir.file("collection.oxc");
        // Clears the previous case's file so the "no file" case finds nothing. On the first pass
        // there is nothing to remove.
        std::remove(path.c_str());
        if (!c.bytes.empty()) {
            writeFile(path, c.bytes);
        }
        CollectionInfo info = prefilled();
        testing::internal::CaptureStdout();  // refused versions print their message
        extractor()->getCollectionInfo(path, info);
        // Ends the capture in every pass, so the next pass can start its own. The printed text
        // itself is discarded.
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(namesOf(info), std::vector<std::string>{"already there"});
        // In every case the prefilled count survives, unlike a readable file, which overwrites it.
        EXPECT_EQ(info.targetCount, 1);
        EXPECT_EQ(info.version, c.version);
    }
}

TEST(CollectionExtractor, ATargetCollectionIsConfiguredWithTheDirectoryAndFileNameOfItsPath) {
    struct Case {
        std::string path, dir, name;
    };
    // Either separator splits the path, at whichever one comes last: "data\\a/b.oxc" gives
    // "data\\a" and "b.oxc". A leading separator leaves an empty directory. A path without any
    // separator yields empty strings for both directory and name.
    const std::vector<Case> cases = {
        {"data/sets/city.oxc", "data/sets", "city.oxc"},
        {"C:\\sets\\city.oxc", "C:\\sets", "city.oxc"},
        {"data\\a/b.oxc", "data\\a", "b.oxc"},
        {"data/a\\b.oxc", "data/a", "b.oxc"},
        {"/city.oxc", "", "city.oxc"},
        {"data/", "data", ""},
        {"city.oxc", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const CCfg cfg = CollectionExtractor::collectionConfiguration(c.path);
        EXPECT_EQ(cfg.dir, c.dir);
        EXPECT_EQ(cfg.name, c.name);
        // The descriptor type is not derived from the path; it keeps the CCfg default.
        EXPECT_EQ(cfg.descriptorType, CCfg().descriptorType);
    }
}

// Two maps, the first with an edge model that holds a mesh of two triangles; saved.
class SavedMapCollection : public ::testing::Test {
protected:
    // Only map 0 ("cup") gets an edge model. Its mesh has four corners and two triangles sharing
    // the 1-2 edge. Map 1 ("lid") has none, which the mesh test relies on.
    SavedMapCollection() {
        collection = test::collectionOf({"cup", "lid"}, 20);
        auto edges = std::make_shared<test::StoredEdgeModel>();
        edges->edgePoints = 4;
        edges->mesh = std::make_shared<Mesh>(test::meshOf(
            {TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f), TooN::makeVector(0.0f, 1.0f, 0.0f),
             TooN::makeVector(1.0f, 1.0f, 0.0f)},
            {{0, 1, 2}, {1, 3, 2}}));
        // MapWriter's get() gives the writable map; the edge model must be set before saving so
        // the file holds it.
        MapWriter(collection->getMapForIndex(0)).get().setEdgeModel(edges);
        test::saved(collection, path());
    }
    // Every call returns the same file in the fixture's temporary directory.
    std::string path() const { return dir.file("object.oxo"); }

    // Declared first, so it is constructed before, and destroyed after, the collection that holds
    // StoredEdgeModel objects.
    const test::StoredEdgeModels models;
    TempDir dir;
    std::shared_ptr<MapCollection> collection;
};

TEST_F(SavedMapCollection, TheSummaryOfAMapCollectionFileNamesItsMapsWithTheirThumbnails) {
    CollectionInfo info = prefilled();
    // The 3D reader appends "cup" and "lid" after the prefilled entry. It replaces the count with
    // 2 and the version with 80.
    extractor()->getCollectionInfo3D(path(), info);
    EXPECT_EQ(namesOf(info), (std::vector<std::string>{"already there", "cup", "lid"}));
    EXPECT_EQ(info.targetCount, 2);
    EXPECT_EQ(info.version, 80);
    // Index 2 is the file's second map, so its image bytes are that map's thumbnail.
    EXPECT_EQ(info.targetProperties[2].imageBytes, MapReader(collection->getMapForIndex(1)).get().getThumbnail());

    CollectionInfo untouched = prefilled();
    extractor()->getCollectionInfo3D(dir.file("missing.oxo"), untouched);
    EXPECT_EQ(namesOf(untouched), std::vector<std::string>{"already there"});
    EXPECT_EQ(untouched.version, 77);
}

TEST_F(SavedMapCollection, StoredSummariesAreReadAloneOrMadeAfreshFromAFullLoad) {
    MapCollectionInfo fast;
    // The saved file carries stored summaries, so they can be read without loading the maps.
    ASSERT_TRUE(extractor()->getMapCollectionInfo(path(), fast));
    EXPECT_EQ(fast.mapCount, 2);
    EXPECT_EQ(fast.version, 80);
    ASSERT_EQ(fast.entries.size(), 2u);
    EXPECT_EQ(fast.entries[0].mapName, "cup");
    EXPECT_TRUE(fast.entries[0].hasEdges);
    EXPECT_EQ(fast.entries[1].nbOfPoints, 20);

    // A file that does not vouch for its summaries, and holds none: the maps give them.
    test::writeArchive(test::EditedCollection(*collection,
                                              [](auto& record) {
                                                  record.erase("allowFastInfoLoading");
                                                  record.erase("mapCollectionInfo");
                                              }),
                       dir.file("unvouched.oxo"));
    MapCollectionInfo full;
    ASSERT_TRUE(extractor()->getMapCollectionInfo(dir.file("unvouched.oxo"), full));
    EXPECT_EQ(full.mapCount, 2);
    ASSERT_EQ(full.entries.size(), 2u);
    EXPECT_EQ(full.entries[1].mapName, "lid");

    MapCollectionInfo untouched;
    untouched.version = 77;
    // A missing file returns false and leaves the record as it was.
    EXPECT_FALSE(extractor()->getMapCollectionInfo(dir.file("missing.oxo"), untouched));
    EXPECT_EQ(untouched.version, 77);
}

TEST_F(SavedMapCollection, OnlyAGoodMapCollectionGivesItsSummaries) {
    std::shared_ptr<DatasetBase> loaded;
    // Loads the saved file into a dataset so the overload taking a dataset, rather than a path,
    // can be tested.
    ASSERT_TRUE(PaviskIrResourceLoader::loadMapCollection(path(), loaded, SDKVersion{1}));
    MapCollectionInfo info;
    EXPECT_TRUE(extractor()->getMapCollectionInfo(loaded, info));
    EXPECT_EQ(info.mapCount, 2);

    auto images = std::make_shared<OXC>();
    CCfg cfg;
    // Configured and then streamed in, then asserted good. Its refusal below therefore comes from
    // its type, not from a failed read.
    images->configure(cfg);
    std::istringstream oxc(test::tarCollection(test::randomCollection(1, 4, 24)));
    oxc >> *images;
    ASSERT_TRUE(images->isGood());
    // A null pointer, a good image collection and an empty map collection are each refused and
    // leave the record untouched.
    for (const std::shared_ptr<DatasetBase>& dataset :
         {std::shared_ptr<DatasetBase>(), std::shared_ptr<DatasetBase>(images),
          std::shared_ptr<DatasetBase>(std::make_shared<MapCollection>())}) {
        MapCollectionInfo untouched;
        untouched.version = 77;
        EXPECT_FALSE(extractor()->getMapCollectionInfo(dataset, untouched));
        EXPECT_EQ(untouched.version, 77);
        EXPECT_TRUE(untouched.entries.empty());
    }
}

TEST_F(SavedMapCollection, MeshesComeOnePerMapTheMeshOfItsEdgeModelOrNone) {
    std::vector<MeshRenderingData> meshes(1);
    // Appends one entry per map after the existing default entry, so the size goes from 1 to 3.
    // Index 1 is cup's mesh and index 2 is lid, which has none.
    extractor()->getMeshDataForCollection(path(), meshes);
    ASSERT_EQ(meshes.size(), 3u);
    EXPECT_FALSE(meshes[0].hasData);
    EXPECT_TRUE(meshes[1].hasData);
    ASSERT_EQ(meshes[1].subMeshes.size(), 1u);
    EXPECT_EQ(meshes[1].subMeshes[0].vertices.size(), 18u);  // two triangles, three floats a corner
    EXPECT_EQ(meshes[1].subMeshes[0].normals.size(), 18u);
    EXPECT_FALSE(meshes[2].hasData);

    // A missing file appends nothing; the three entries from before remain.
    extractor()->getMeshDataForCollection(dir.file("missing.oxo"), meshes);
    EXPECT_EQ(meshes.size(), 3u);
}

}  // namespace
}  // namespace keldra
