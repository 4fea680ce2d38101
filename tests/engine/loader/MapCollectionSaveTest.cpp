/*
 * Checks saving map collections to .oxo archives and reading back only their stored summaries. It
 * covers naming the active map after the file, refusals that return a reason and leave neither a
 * file nor a changed collection, the archive's layout as one deflated zip entry per record member
 * in key order, keeping the previous file when a write is cut short, and loadMapCollectionInfo.
 * The archive is inspected through zip-entry and Python zipfile helpers as well as by loading it
 * back.
 */
#include "engine/loader/PaviskIrResourceLoader.h"

#include "engine/map/MapReader.h"
#include "engine/map/MapWriter.h"
#include "tests/engine/loader/support/OxoFiles.h"
#include "tests/engine/serialization/ZipEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using ovrix::test::readFile;
using ovrix::test::TempDir;
using ovrix::test::writeFile;
using test::collectionOf;
using test::saved;

// Sorted because directory_iterator gives no order; used to prove no temporary or partial file
// stays behind.
std::vector<std::string> filesIn(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::string activeName(MapCollection& collection) {
    return MapReader(collection.getActiveMap()).getName();
}

// An unnamed active map takes the file name cut at its last ".oxo": "scan.oxo" gives "scan",
// "a.oxo.b" gives "a", "x.oxo.oxo" gives "x.oxo", and "plain" stays whole; a map that already has
// a name keeps it.
TEST(MapCollectionSave, TheActiveMapIsNamedAfterTheFileUnlessItHasAName) {
    struct Case {
        std::string mapName, fileName, saved;
    };
    const std::vector<Case> cases = {
        {"", "scan.oxo", "scan"},
        {"", "a.oxo.b", "a"},
        {"", "plain", "plain"},
        {"", "x.oxo.oxo", "x.oxo"},
        {"hall", "scan.oxo", "hall"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fileName + " for a map named '" + c.mapName + "'");
        TempDir dir;
        const auto collection = collectionOf({c.mapName});
        saved(collection, dir.file(c.fileName));
        // The save renames the active map of the in-memory collection too, not only the copy in
        // the file.
        EXPECT_EQ(activeName(*collection), c.saved);
        const test::LoadReport report = test::loadFile(dir.file(c.fileName), SDKVersion{0});
        ASSERT_EQ(report.loadedCalls, 1) << report.message;
        EXPECT_EQ(report.dataset->getTargetsName(), std::vector<std::string>{c.saved});
    }
}

// A dataset of another kind.
class OtherDataset : public DatasetBase {
public:
    bool isGood() const override { return true; }
    int getVersion() const override { return 50; }
    std::uint64_t size() const override { return 1; }
    void getCollectionInfo(CollectionInfo&) const override {}
    std::vector<std::string> getTargetsName() override { return {"other"}; }
    // Not a MapCollection, so saving it must be refused like having no dataset at all.
    int getType() override { return kImageTargetType; }
};

TEST(MapCollectionSave, WhatCannotBeSavedIsRefusedWithItsReasonWithoutAFileOrAChange) {
    struct Case {
        const char* what;
        std::function<std::shared_ptr<DatasetBase>()> dataset;
        // The reason, "<path>" standing for the file's path.
        std::string reason;
        std::string fileName = "scene.oxo";
        // Made in the directory first: a regular file, or a folder made read-only.
        std::string file;
        std::string readOnlyFolder;
    };
    // expand adds one map, so the collection has a map to save but no points in it.
    const auto emptyMap = [] {
        auto collection = std::make_shared<MapCollection>();
        collection->expand();
        return collection;
    };
    // One unnamed map with points, which would save fine; these cases fail only because of the
    // path.
    const auto oneMap = [] { return collectionOf({""}); };
    const std::vector<Case> cases = {
        {"no dataset", [] { return nullptr; }, "there is no map to save", "scene.oxo", "", ""},
        {"another kind of dataset", [] { return std::make_shared<OtherDataset>(); }, "there is no map to save",
         "scene.oxo", "", ""},
        {"a collection without maps", [] { return std::make_shared<MapCollection>(); }, "there is no map to save",
         "scene.oxo", "", ""},
        {"an active map without points or edge points", emptyMap, "the map holds no points", "scene.oxo", "", ""},
        {"a directory that does not exist", oneMap,
         "cannot create a file beside '<path>': No such file or directory", "missing/scene.oxo", "", ""},
        {"a file where its directory should be", oneMap, "cannot create a file beside '<path>': Not a directory",
         "taken/scene.oxo", "taken", ""},
        {"a read-only directory", oneMap, "cannot create a file beside '<path>': Permission denied",
         "locked/scene.oxo", "", "locked"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (!c.file.empty()) {
            writeFile(dir.file(c.file), "in the way");
        }
        if (!c.readOnlyFolder.empty()) {
            // The superuser writes whatever the permissions say.
            if (::geteuid() == 0) {
                std::cout << "[ SKIPPED  ] " << c.what << ": the superuser may write into a read-only directory\n";
                continue;
            }
            // Mode 0555 lets the folder be read and entered but not written, so creating the file
            // inside fails with EACCES.
            ASSERT_EQ(::mkdir(dir.file(c.readOnlyFolder).c_str(), 0555), 0);
        }
        std::shared_ptr<DatasetBase> dataset = c.dataset();
        const std::string path = dir.file(c.fileName);
        std::string reason;
        EXPECT_FALSE(PaviskIrResourceLoader::saveMapCollection(dataset, path, &reason));
        std::string expected = c.reason;
        // "<path>" is six characters long, so this puts the full target path into the expected
        // reason.
        if (const std::size_t at = expected.find("<path>"); at != std::string::npos) {
            expected.replace(at, 6, path);
        }
        EXPECT_EQ(reason, expected);
        std::vector<std::string> expectedFiles;
        // Only what the case made itself may be in the directory: a refused save leaves no file of
        // its own.
        for (const std::string& made : {c.file, c.readOnlyFolder}) {
            if (!made.empty()) {
                expectedFiles.push_back(made);
            }
        }
        EXPECT_EQ(filesIn(dir.path()), expectedFiles);
        if (!c.readOnlyFolder.empty()) {
            ::chmod(dir.file(c.readOnlyFolder).c_str(), 0755);
        }
        // A refused save must not stamp the collection: the active map stays unnamed, no creation
        // date is set, and fast info loading stays off, all of which a successful save changes.
        if (const auto collection = std::dynamic_pointer_cast<MapCollection>(dataset); collection && !collection->empty()) {
            EXPECT_EQ(activeName(*collection), "");
            EXPECT_EQ(collection->getCreationDate(), "");
            EXPECT_FALSE(collection->getAllowFastInfoLoading());
        }
    }
}

// Unlike the emptyMap case, 12 edge points with no points are enough for the map to be saved.
TEST(MapCollectionSave, AnActiveMapWithEdgePointsAloneIsSaved) {
    const test::StoredEdgeModels models;
    TempDir dir;
    auto collection = std::make_shared<MapCollection>();
    Map& map = (*collection)[collection->expand()];
    auto edges = std::make_shared<test::StoredEdgeModel>();
    edges->edgePoints = 12;
    map.setEdgeModel(edges);
    saved(collection, dir.file("object.oxo"));
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"object.oxo"});
}

// Entries follow std::map key order, so entries[0] is "allowFastInfoLoading", entries[2]
// "collectionVersion" (map 0's version 70) and entries[5] "majorTree", stored as an empty
// composite.
TEST(MapCollectionSave, TheFileHoldsOneEntryPerMemberOfTheRecordInKeyOrderDeflatedAtTheHighestLevel) {
    TempDir dir;
    const auto collection = collectionOf({"first", "second"});
    MapWriter(collection->getMapForIndex(0)).setMapVersion(70);
    saved(collection, dir.file("scene.oxo"));

    const std::vector<test::ArchiveEntry> entries = test::listZipEntries(dir.file("scene.oxo"));
    std::vector<std::string> names;
    for (const test::ArchiveEntry& entry : entries) {
        names.push_back(entry.name);
        // Z_DEFLATED is zlib's value for the deflate method, 8.
        EXPECT_EQ(entry.method, Z_DEFLATED) << entry.name;
        // Bits 1 and 2 of the flags tell the deflate level: 1 and 0 for the highest.
        EXPECT_EQ(entry.flag & 6u, 2u) << entry.name;
    }
    EXPECT_EQ(names, (std::vector<std::string>{"allowFastInfoLoading", "collectionId", "collectionVersion",
                                               "creationDate", "forest", "majorTree", "mapCollectionInfo", "maps"}));
    ASSERT_EQ(entries.size(), 8u);
    EXPECT_EQ(entries[0].bytes, test::binaryOf(Variant(true)));
    EXPECT_EQ(entries[2].bytes, test::binaryOf(Variant(std::int32_t{70})));
    EXPECT_EQ(entries[5].bytes, test::binaryOf(Variant::makeComposite()));
}

TEST(MapCollectionSave, TheFileIsAStandardZipWhoseEntriesInflateToTheirMembers) {
    TempDir dir;
    const auto collection = collectionOf({"first", "second", "third"}, 300);
    const std::string path = dir.file("scene.oxo");
    saved(collection, path);
    // Each line gives an entry's name, its compression type (8 for deflate) and a flag from the
    // Python zipfile reader, so the archive must be readable by a standard zip tool.
    EXPECT_EQ(test::pythonZipfileReport(path),
              "allowFastInfoLoading 8 True\ncollectionId 8 True\ncollectionVersion 8 True\ncreationDate 8 True\n"
              "forest 8 True\nmajorTree 8 True\nmapCollectionInfo 8 True\nmaps 8 True\nNone\n");

    // Every entry inflates (by zlib) to the binary stream of its member.
    SerializerCache cache;
    std::map<std::string, Variant> record;
    // The record is built again from the collection after saving; std::map iteration gives key
    // order, so the i-th key must match the i-th entry.
    collection->toCompositeData(record, cache);
    const std::vector<test::ArchiveEntry> entries = test::listZipEntries(path);
    ASSERT_EQ(entries.size(), record.size());
    std::size_t i = 0;
    for (auto& [name, value] : record) {
        EXPECT_EQ(entries[i].name, name);
        // value is moved because the record is not used after this loop.
        EXPECT_TRUE(entries[i].bytes == test::binaryOf(std::move(value))) << name;
        ++i;
    }
}

// A limit on the size of the files this process writes, for the object's lifetime. Writing past
// it fails with EFBIG instead of ending the process.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        // SIGXFSZ is ignored first so going over the limit makes the write fail with EFBIG instead
        // of stopping the test process.
        _handler = std::signal(SIGXFSZ, SIG_IGN);
        getrlimit(RLIMIT_FSIZE, &_previous);
        rlimit limited = _previous;
        // Only the soft limit is lowered; the hard limit stays as it was, so the destructor can
        // raise it back.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse order: the limit goes back before the signal's old handler is restored.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &_previous);
        std::signal(SIGXFSZ, _handler);
    }

private:
    rlimit _previous{};
    void (*_handler)(int) = nullptr;
};

TEST(MapCollectionSave, AnArchiveThatCannotBeWrittenWholeLeavesThePreviousFileAsItWas) {
    TempDir dir;
    const std::string path = dir.file("scene.oxo");
    const auto collection = collectionOf({"first", "second"});
    const std::string complete = saved(collection, path);
    // The full archive must be over 4096 bytes, or the limit below would not cut the write short.
    ASSERT_GT(complete.size(), 4096u);

    // Known content to compare with after the failed save.
    writeFile(path, "the previous save");
    {
        const FileSizeLimit limit(4096);
        std::shared_ptr<DatasetBase> dataset = collection;
        std::string reason;
        EXPECT_FALSE(PaviskIrResourceLoader::saveMapCollection(dataset, path, &reason));
        EXPECT_EQ(reason, "cannot write '" + path + "' whole: File too large");
    }
    // The cut-short save leaves the old bytes in place and no stray file in the directory.
    EXPECT_EQ(readFile(path), "the previous save");
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"scene.oxo"});

    // With the limit gone the same save replaces the file in place and the result loads.
    saved(collection, path);
    EXPECT_EQ(filesIn(dir.path()), std::vector<std::string>{"scene.oxo"});
    EXPECT_EQ(test::loadFile(path, SDKVersion{0}).loadedCalls, 1);
}

TEST(MapCollectionInfoLoad, ReadsTheStoredSummariesAndVersionWithoutTheMaps) {
    TempDir dir;
    const auto collection = collectionOf({"first", "second"}, 30);
    MapWriter(collection->getMapForIndex(0)).setMapVersion(70);
    saved(collection, dir.file("scene.oxo"));

    std::shared_ptr<DatasetBase> out;
    // Reads only the stored summaries: the result holds no maps yet reports each map's name and
    // point count.
    ASSERT_TRUE(PaviskIrResourceLoader::loadMapCollectionInfo(dir.file("scene.oxo"), out));
    const auto info = std::dynamic_pointer_cast<MapCollection>(out);
    ASSERT_NE(info, nullptr);
    EXPECT_TRUE(info->empty());
    EXPECT_TRUE(info->getAllowFastInfoLoading());
    // The collection version comes from map 0's version, 70, set before saving.
    EXPECT_EQ(info->getCollectionVersion(), 70);
    ASSERT_EQ(info->getStoredMapCollectionInfo().size(), 2u);
    EXPECT_EQ(info->getStoredMapCollectionInfo()[1].mapName, "second");
    // 30 is the point count given to collectionOf for every map.
    EXPECT_EQ(info->getStoredMapCollectionInfo()[1].nbOfPoints, 30);
    EXPECT_EQ(info->getCollectionId(), "");
}

// Info loading needs the fast-info flag set to true and the summaries present; without them, or
// with no readable archive, it returns false.
TEST(MapCollectionInfoLoad, FilesThatDoNotVouchForTheirSummariesAreRefused) {
    struct Case {
        const char* what;
        std::function<void(std::map<std::string, Variant>&)> edit;
    };
    const std::vector<Case> cases = {
        {"no flag", [](auto& record) { record.erase("allowFastInfoLoading"); }},
        {"the flag false", [](auto& record) { record["allowFastInfoLoading"] = Variant(false); }},
        {"no summaries", [](auto& record) { record.erase("mapCollectionInfo"); }},
    };
    TempDir dir;
    const auto collection = collectionOf({"first"});
    saved(collection, dir.file("scene.oxo"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::writeArchive(test::EditedCollection(*collection, c.edit), dir.file("edited.oxo"));
        // out starts as the collection, so a refusal can be seen to leave it pointing to the same
        // object.
        std::shared_ptr<DatasetBase> out = collection;
        EXPECT_FALSE(PaviskIrResourceLoader::loadMapCollectionInfo(dir.file("edited.oxo"), out));
        EXPECT_EQ(out, collection);
    }
    std::shared_ptr<DatasetBase> out;
    EXPECT_FALSE(PaviskIrResourceLoader::loadMapCollectionInfo(dir.file("missing.oxo"), out));
    writeFile(dir.file("text.oxo"), "no archive");
    EXPECT_FALSE(PaviskIrResourceLoader::loadMapCollectionInfo(dir.file("text.oxo"), out));
    EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace keldra
