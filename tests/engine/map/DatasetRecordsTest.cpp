#include "engine/map/CollectionInfo.h"
#include "engine/map/DatasetBase.h"
#include "engine/map/MapCollectionInfo.h"
#include "engine/map/MapContentInfo.h"
#include "engine/map/MapInfoEntry.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/diagnostics/StatsTreeText.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>
#include <thread>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;
using Point = TooN::Vector<3, float>;

Point point(float x, float y, float z) { return TooN::makeVector(x, y, z); }

std::vector<std::vector<float>> asLists(const std::vector<Point>& points) {
    std::vector<std::vector<float>> lists;
    for (const Point& p : points) {
        lists.push_back({p[0], p[1], p[2]});
    }
    return lists;
}

TEST(TargetProperties, Defaults) {
    const TargetProperties p;
    EXPECT_EQ(p.width, -1);
    EXPECT_EQ(p.height, -1);
    EXPECT_FALSE(p.extended);
    EXPECT_FALSE(p.colorInvariant);
    EXPECT_EQ(p.physicalHeight, -1);
    EXPECT_TRUE(p.name.empty());
    EXPECT_TRUE(p.imageBytes.empty());
    EXPECT_EQ(p.extents, (std::array<float, 6>{}));
    EXPECT_EQ(p.targetType, 0);
    EXPECT_EQ(p.baseCircumference, 1.0);
    EXPECT_EQ(p.topCircumference, 1.0);
    const CollectionInfo info;
    EXPECT_EQ(info.targetCount, 0);
    EXPECT_TRUE(info.targetProperties.empty());
    EXPECT_EQ(info.version, 0);
}

// The smallest dataset: answers nothing of interest, but is one.
class EmptyDataset : public DatasetBase {
public:
    bool isGood() const override { return false; }
    int getVersion() const override { return 0; }
    std::uint64_t size() const override { return 0; }
    void getCollectionInfo(CollectionInfo&) const override {}
    std::vector<std::string> getTargetsName() override { return {}; }
    int getType() override { return kImageTargetType; }
};

TEST(DatasetBase, StartsWithOneTrackedTargetAndTakesChangesFromAnotherThread) {
    std::shared_ptr<DatasetBase> dataset = std::make_shared<EmptyDataset>();
    EXPECT_EQ(dataset->maxNumberOfTargets.load(), 1);
    EXPECT_EQ(DatasetBase::kMapCollectionType, 11);
    EXPECT_EQ(DatasetBase::kImageTargetType, 15);
    EXPECT_NE(std::dynamic_pointer_cast<EmptyDataset>(dataset), nullptr);

    // The set-maximum command writes while a recognition pass reads.
    std::thread command([&] {
        for (int i = 2; i <= 1000; ++i) {
            dataset->maxNumberOfTargets = i;
        }
    });
    int last = 1;
    while (last != 1000) {
        const int seen = dataset->maxNumberOfTargets.load();
        ASSERT_GE(seen, last);
        last = seen;
    }
    command.join();
}

MapContentInfo sampleSummary() {
    MapContentInfo info;
    info.mapName = "desk";
    info.mapVersion = 80;
    info.nbOfKeyframes = 12;
    info.nbOfPoints = 2;
    info.nbOfEdges = 3;
    info.physicalSize = 0.25;
    info.thumbnail = {0xFF, 0xD8, 0x00, 0x7F};
    info.points = {point(1, 2, 3), point(-4, 5.5f, 0)};
    info.pointNormals = {point(0, 1, 0), point(0.6f, 0, 0.8f)};
    info.useUnifiedCoordSystem = false;
    return info;
}

TEST(MapContentInfo, DefaultsAndStoredTypes) {
    const MapContentInfo fresh;
    EXPECT_TRUE(fresh.mapName.empty());
    EXPECT_EQ(fresh.mapVersion, 0);
    EXPECT_EQ(fresh.nbOfKeyframes, 0);
    EXPECT_EQ(fresh.nbOfPoints, 0);
    EXPECT_EQ(fresh.nbOfEdges, 0);
    EXPECT_EQ(fresh.physicalSize, -1.0);
    EXPECT_TRUE(fresh.thumbnail.empty());
    EXPECT_TRUE(fresh.points.empty());
    EXPECT_TRUE(fresh.pointNormals.empty());
    EXPECT_FALSE(fresh.useUnifiedCoordSystem);

    const Composite composite = test::compositeOf(sampleSummary());
    const std::map<std::string, Variant::Type> types{
        {"mapName", Variant::String},     {"mapVersion", Variant::Int},
        {"nbOfKeyframes", Variant::Int},  {"nbOfPoints", Variant::Int},
        {"nbOfEdges", Variant::Int},      {"physicalSize", Variant::Double},
        {"thumbnail", Variant::Blob},     {"points", Variant::Array},
        {"pointNormals", Variant::Array}, {"useUnifiedCoordSystem", Variant::Bool},
    };
    ASSERT_EQ(composite.size(), types.size());
    for (const auto& [key, type] : types) {
        ASSERT_EQ(composite.count(key), 1u) << key;
        EXPECT_EQ(composite.at(key).getType(), type) << key;
    }
    const auto& points = composite.at("points").asArray();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].asArray().size(), 3u);
    EXPECT_EQ(points[1].asArray()[1].as<double>(), 5.5);
}

TEST(MapContentInfo, ReadsPresentKeysRemovesThemAndReplacesPointLists) {
    Composite composite = test::compositeOf(sampleSummary());
    composite.erase("physicalSize");
    composite.erase("mapVersion");
    composite["somethingElse"] = Variant(7);

    MapContentInfo read;
    read.mapVersion = 55;  // absent keys keep what the record held
    read.points = {point(9, 9, 9), point(8, 8, 8), point(7, 7, 7)};
    read.pointNormals = {point(1, 0, 0)};
    SerializerCache cache;
    read.fromCompositeData(composite, cache);

    EXPECT_EQ(read.physicalSize, -1.0);
    EXPECT_EQ(read.mapVersion, 55);
    EXPECT_EQ(read.mapName, "desk");
    EXPECT_EQ(read.nbOfEdges, 3);
    EXPECT_EQ(read.thumbnail, sampleSummary().thumbnail);
    EXPECT_EQ(asLists(read.points), asLists(sampleSummary().points));
    EXPECT_EQ(asLists(read.pointNormals), asLists(sampleSummary().pointNormals));
    // Only the key the record does not know is left.
    ASSERT_EQ(composite.size(), 1u);
    EXPECT_EQ(composite.count("somethingElse"), 1u);
}

TEST(MapContentInfo, SurvivesTheBinaryStream) {
    std::ostringstream out;
    {
        BinaryOutputStream stream(out);
        stream << sampleSummary();
        ASSERT_TRUE(stream.good());
    }
    MapContentInfo read;
    std::istringstream in(out.str());
    BinaryInputStream stream(in);
    stream >> read;
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(test::recordText(read), test::recordText(sampleSummary()));
}

TEST(MapInfoEntry, ConvertsASummary) {
    MapContentInfo summary = sampleSummary();
    MapInfoEntry entry = MapInfoEntry::fromContentInfo(summary);
    EXPECT_EQ(entry.mapName, "desk");
    EXPECT_EQ(entry.mapVersion, 80);
    EXPECT_EQ(entry.nbOfKeyframes, 12);
    EXPECT_EQ(entry.nbOfPoints, 2);
    EXPECT_TRUE(entry.hasEdges);
    EXPECT_EQ(entry.nbOfEdges, 3);
    EXPECT_EQ(entry.physicalSize, 0.25);
    EXPECT_TRUE(entry.hasThumbnail);
    EXPECT_EQ(entry.thumbnail, summary.thumbnail);
    // Points not yet in the unified system: (x, y, z) -> (-x, z, y); normals as stored.
    EXPECT_EQ(asLists(entry.points), (std::vector<std::vector<float>>{{-1, 3, 2}, {4, 0, 5.5f}}));
    EXPECT_EQ(asLists(entry.pointNormals), asLists(summary.pointNormals));

    summary.useUnifiedCoordSystem = true;
    summary.nbOfEdges = 0;
    summary.thumbnail.clear();
    entry = MapInfoEntry::fromContentInfo(summary);
    EXPECT_EQ(asLists(entry.points), asLists(summary.points));
    EXPECT_FALSE(entry.hasEdges);
    EXPECT_EQ(entry.nbOfEdges, 0);
    EXPECT_FALSE(entry.hasThumbnail);

    const MapInfoEntry fresh;
    EXPECT_EQ(fresh.physicalSize, -1.0);
    EXPECT_FALSE(fresh.hasEdges);
    EXPECT_FALSE(fresh.hasThumbnail);
    const MapCollectionInfo info;
    EXPECT_EQ(info.mapCount, 0);
    EXPECT_EQ(info.version, 0);
    EXPECT_TRUE(info.entries.empty());
}

}  // namespace
}  // namespace keldra
