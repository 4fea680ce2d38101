/*
 * Checks that an EdgeModel keeps every member through its record and a binary stream, and how
 * reading copes with repeated, short or wrongly typed entries. fullModel sets every member and
 * lists one point twice, so the shared pointer must come back as one object. HandMadeRecord builds
 * records directly and registers handle data in a SerializerCache the way a stream reader would,
 * so fromCompositeData can be fed duplicates, short buffers and wrong element kinds. A refused
 * lineModel element throws std::invalid_argument and leaves the model as it was, while a refused
 * texture mask drops only its own pair and logs a warning. When no finite radius is stored, the
 * scale comes from the mesh.
 */
#include "engine/map/EdgeModel.h"

#include "engine/foundation/Layer.h"
#include "engine/map/Mesh.h"
#include "engine/serialization/CompositeMembers.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/object_tracking/support/EdgeModelScene.h"
#include "tests/engine/support/BinaryRoundTrip.h"
#include "tests/engine/support/MeshBuilder.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;
using test::edgeCameraPose;
using test::edgePoint;

// A width x height grey boolean layer, built without source pixels and then filled in all width *
// height cells with value.
std::shared_ptr<Layer<bool>> maskOf(int width, int height, bool value) {
    auto mask = std::make_shared<Layer<bool>>(width, height, nullptr, FrameColorSpace::Grey);
    std::fill(mask->data, mask->data + width * height, value);
    return mask;
}

// Three points, the first listed twice; every member set.
std::shared_ptr<EdgeModel> fullModel() {
    auto model = std::make_shared<EdgeModel>();
    const auto shared = edgePoint(TooN::makeVector(1.0f, 2.0f, 3.0f), TooN::makeVector(0.0f, 0.5f, 0.0f), 4.0f);
    model->lineModel = {shared, edgePoint(TooN::makeVector(-1.0f, 0.0f, 1.0f), TooN::makeVector(1.0f, 0.0f, 0.0f), 2.0f),
                        shared};
    // The scale is derived from the points: the read-back expects xMin = -1 from the second point
    // and maxCoordValue = 3 from the first point's z.
    model->updateScale();
    // Three output flags, one per lineModel entry; the read-back checks that numOutputFlags is 3.
    model->edgeVisibilityNet = test::visibilityNetwork({1, 0, 1});
    model->edgeVisibilityLut = test::visibilityTable({{edgeCameraPose(), {1, 0, 1}}});
    model->mesh = std::make_shared<Mesh>(test::meshOf({test::v3(1, 0, 0), test::v3(0, 1, 0), test::v3(0, 0, 1)},
                                                      {{0, 1, 2}}));
    // Inserted as 7 then 2, yet the record is later expected to list 2 before 7, so the stored
    // order does not follow insertion.
    model->texIgnoreMap[7] = maskOf(3, 2, true);
    model->texIgnoreMap[2] = maskOf(2, 2, false);
    return model;
}

// The texture ids of a written "texIgnoreMap", in stored order.
std::vector<int> storedMaskKeys(const Variant& stored) {
    std::vector<int> keys;
    for (const Variant& pair : stored.asArray()) {
        // Each stored pair is a two-element array of the texture id and the mask's handle; .at(0)
        // throws if a pair is empty.
        keys.push_back(pair.asArray().at(0).as<int>());
    }
    return keys;
}

TEST(EdgeModelRecord, EveryMemberSurvivesABinaryStreamAndSharedPointsStayShared) {
    const std::shared_ptr<EdgeModel> written = fullModel();
    const Composite record = test::compositeOf(*written);
    // Six entries, one for each member fullModel sets.
    ASSERT_EQ(record.size(), 6u);
    const std::vector<Variant>& handles = record.at("lineModel").asArray();
    ASSERT_EQ(handles.size(), 3u);
    // Both copies of the shared pointer are written under one handle index, which lets the reader
    // map them back to one object.
    EXPECT_EQ(handles[0].asHandle().first, handles[2].asHandle().first);
    EXPECT_FALSE(handles[0].asHandle().second.at(0).asComposite().empty()) << "first: the point's record";
    EXPECT_TRUE(handles[2].asHandle().second.at(0).asComposite().empty()) << "again: an empty composite";
    EXPECT_EQ(storedMaskKeys(record.at("texIgnoreMap")), std::vector<int>({2, 7}));

    EdgeModel read;
    // Writes the model to a binary stream and reads it into read; the test stops here if the round
    // trip reports failure.
    ASSERT_TRUE(test::throughBinaryStream(*written, read));
    ASSERT_EQ(read.lineModel.size(), 3u);
    // Pointer equality shows the repeated handle was resolved to the object made for its first
    // occurrence.
    EXPECT_EQ(read.lineModel[0], read.lineModel[2]);
    EXPECT_NE(read.lineModel[0], read.lineModel[1]);
    EXPECT_EQ(read.lineModel[0]->worldPos, TooN::makeVector(1.0f, 2.0f, 3.0f));
    EXPECT_EQ(read.lineModel[0]->worldLineDirection, TooN::makeVector(0.0f, 0.5f, 0.0f));
    EXPECT_EQ(read.lineModel[1]->score, 2.0f);
    EXPECT_EQ(read.scale.xMin, -1.0f);
    EXPECT_EQ(read.scale.maxCoordValue, 3.0f);
    EXPECT_EQ(read.scale.boundingSphereCenter, written->scale.boundingSphereCenter);
    EXPECT_EQ(read.scale.boundingSphereRadius, written->scale.boundingSphereRadius);
    ASSERT_NE(read.edgeVisibilityNet, nullptr);
    EXPECT_EQ(read.edgeVisibilityNet->numOutputFlags, 3);
    ASSERT_NE(read.edgeVisibilityLut, nullptr);
    EXPECT_EQ(read.edgeVisibilityLut->table().size(), 1u);
    ASSERT_NE(read.mesh, nullptr);
    EXPECT_EQ(read.mesh->vertices.size(), 3u);
    ASSERT_EQ(read.texIgnoreMap.size(), 2u);
    ASSERT_NE(read.texIgnoreMap.at(7), nullptr);
    EXPECT_EQ(read.texIgnoreMap.at(7)->width, 3);
    // (2, 1) is the last cell of the 3 x 2 mask that was filled with true.
    EXPECT_TRUE(*read.texIgnoreMap.at(7)->ptr(2, 1));
    EXPECT_FALSE(*read.texIgnoreMap.at(2)->ptr(1, 1));

    // A template carries the shape of the list, not its points.
    Composite shape;
    written->toEmptyTemplate(shape);
    // lineModel comes out as an empty array even though the written model holds three points.
    EXPECT_TRUE(shape.at("lineModel").asArray().empty());
}

// Reads a hand-made record whose handle data are registered with the cache, as a stream would.
struct HandMadeRecord {
    // Handle data by index, which fromCompositeData looks up when it meets a handle in the record.
    SerializerCache cache;
    Composite record;

    // A handle to `data` under `index`; later handles of that index carry no data.
    Variant handle(unsigned int index, const Composite& data) {
        // The data go to the cache and the handle carries only an empty composite, so reading
        // depends on the cache entry; the mask test registers index 1 a second time in its last
        // pair.
        cache.insert(index, Variant::makeComposite(data));
        return Variant::makeHandle(index, {Variant::makeComposite()});
    }
    static Variant pair(int key, const Variant& handle) { return Variant::makeArray({Variant(key), handle}); }
    static Composite layerRecord(int width, int height, std::size_t bytes) {
        // Width and height give the layer's size; the data blob is added only for a positive byte
        // count, so a test can store a record with no data at all.
        Composite layer{{"width", Variant(width)}, {"height", Variant(height)}, {"bufferType", Variant(3)}};
        if (bytes > 0) {
            layer["data"] = Variant::makeBlob(std::vector<unsigned char>(bytes, 1));
        }
        return layer;
    }
};

// Of a texture id stored twice the first mask counts; a mask record of width 0 needs no data
// and leaves its layer as made; a record the layer refuses drops its pair alone, with a warning.
TEST(EdgeModelRecord, TextureMasksAreReadPairByPair) {
    HandMadeRecord stored;
    // Pairs in order: id 3 with 4 bytes for 2 x 2 (valid); id 3 again with a 5 x 5 mask (a
    // repeat); id 4 of width 0 with no data; id 7, whose 3 bytes cannot fill 4 x 4 = 16 cells; id
    // 8 with no height; id 9 reusing handle index 1.
    stored.record["texIgnoreMap"] = Variant::makeArray({
        HandMadeRecord::pair(3, stored.handle(1, HandMadeRecord::layerRecord(2, 2, 4))),
        HandMadeRecord::pair(3, stored.handle(2, HandMadeRecord::layerRecord(5, 5, 25))),
        HandMadeRecord::pair(4, stored.handle(3, HandMadeRecord::layerRecord(0, 6, 0))),
        HandMadeRecord::pair(7, stored.handle(4, HandMadeRecord::layerRecord(4, 4, 3))),
        HandMadeRecord::pair(8, stored.handle(5, {{"width", Variant(2)}, {"bufferType", Variant(3)}})),
        HandMadeRecord::pair(9, stored.handle(1, {})),
    });
    EdgeModel model;
    // An entry the record lacks, showing that the read replaces the whole map rather than merging
    // into it.
    model.texIgnoreMap[1] = maskOf(1, 1, true);
    const ovrix::test::LogCapture log;
    ASSERT_NO_THROW(model.fromCompositeData(stored.record, stored.cache));
    // Reading consumes its record.
    EXPECT_TRUE(stored.record.empty());

    // Ids 3, 4 and 9 remain: 1 is gone, and 7 and 8 were refused.
    ASSERT_EQ(model.texIgnoreMap.size(), 3u) << "the map is replaced";
    EXPECT_EQ(model.texIgnoreMap.at(3)->width, 2);
    // The record said height 6, yet the layer is 0 x 0: with width 0 the stored size is not
    // applied.
    EXPECT_EQ(model.texIgnoreMap.at(4)->width, 0);
    EXPECT_EQ(model.texIgnoreMap.at(4)->height, 0);
    EXPECT_EQ(model.texIgnoreMap.at(9), model.texIgnoreMap.at(3)) << "one layer, shared";
    // One warning each for ids 7 and 8, in stored order; the repeated id 3 logs nothing.
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find("texture mask 7"), std::string::npos) << log.lines()[0];
    EXPECT_NE(log.lines()[1].find("texture mask 8"), std::string::npos) << log.lines()[1];
}

// A "lineModel" element that is no edge tracking point refuses the whole record: every flag list
// is indexed like the list, so leaving it out would shift the rest.
TEST(EdgeModelRecord, ALineModelElementThatIsNoPointRefusesTheRecord) {
    // A valid point record, stored at handle index 1 as element 0 in every case.
    const Composite point = test::compositeOf(*edgePoint(TooN::makeVector(0.0f, 0.0f, 1.0f), TooN::makeVector(1.0f, 0.0f, 0.0f)));
    struct Case {
        const char* name;
        Variant element;
    };
    // Handle index 0, a plain integer, and index 9, which the cache below ties to a Mesh.
    const Case cases[] = {
        {"the null handle", Variant::makeHandle(0, {Variant::makeComposite()})},
        {"an integer", Variant(5)},
        {"a mesh's index", Variant::makeHandle(9, {Variant::makeComposite()})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HandMadeRecord stored;
        std::shared_ptr<Serializable> mesh = std::make_shared<Mesh>();
        stored.cache.insert(9, Variant::makeComposite());
        // Index 9 is registered and tied to a Mesh instance, so a handle to it resolves to an
        // object of the wrong type.
        stored.cache.getObjectInstance(9, mesh);
        stored.record["lineModel"] = Variant::makeArray({stored.handle(1, point), c.element});
        // A finite radius that would be taken if the read went through; the NaN check below shows
        // it was not.
        stored.record["scale"] = Variant::makeComposite({{"boundingSphereRadius", Variant(4.0f)}});

        EdgeModel model;
        const auto kept = edgePoint(TooN::makeVector(1.0f, 1.0f, 1.0f), TooN::makeVector(1.0f, 0.0f, 0.0f));
        // The model's previous line model, which a refused record must leave in place.
        model.lineModel = {kept};
        try {
            model.fromCompositeData(stored.record, stored.cache);
            ADD_FAILURE() << "no exception";
        } catch (const std::invalid_argument& error) {
            // The message names the position of the bad element, here 1.
            EXPECT_NE(std::string(error.what()).find("element 1"), std::string::npos) << error.what();
        }
        EXPECT_EQ(model.lineModel, std::vector<std::shared_ptr<EdgeTrackingPoint>>({kept}));
        EXPECT_TRUE(std::isnan(model.scale.boundingSphereRadius));
    }
}

// Without a known stored scale the mesh's scale is taken; a finite stored radius is kept.
TEST(EdgeModelRecord, AModelWithoutAStoredScaleTakesItsMeshs) {
    const std::shared_ptr<EdgeModel> written = fullModel();
    // Fills meshScale from the three vertices, so the fallback has finite values to copy.
    written->mesh->computeMeshScale();
    const MeshScale& meshScale = written->mesh->meshScale;
    ASSERT_GT(meshScale.bSphereRadius, 0.0f);

    // A default Scale, whose radius is unknown (NaN, as the last check shows), so the reader takes
    // the mesh's scale.
    written->scale = EdgeModel::Scale();
    EdgeModel read;
    ASSERT_TRUE(test::throughBinaryStream(*written, read));
    EXPECT_EQ(read.scale.xMin, meshScale.xMin);
    EXPECT_EQ(read.scale.zMax, meshScale.zMax);
    EXPECT_EQ(read.scale.maxCoordValue, meshScale.maxCoordValue);
    EXPECT_EQ(read.scale.boundingSphereCenter, meshScale.bSphereCenter);
    EXPECT_EQ(read.scale.boundingSphereRadius, meshScale.bSphereRadius);

    // The points give a finite radius again, so this time the stored scale must win over the
    // mesh's.
    written->updateScale();
    EdgeModel kept;
    ASSERT_TRUE(test::throughBinaryStream(*written, kept));
    EXPECT_EQ(kept.scale.boundingSphereRadius, written->scale.boundingSphereRadius);
    // -1 comes from the point at x = -1; the mesh's vertices span only 0 to 1 in x, so the mesh's
    // scale was not used.
    EXPECT_EQ(kept.scale.xMin, -1.0f);

    // No "scale" member at all, and no mesh: the radius stays unknown.
    Composite record = test::compositeOf(*written);
    record.erase("scale");
    record.erase("mesh");
    EdgeModel withoutMesh;
    SerializerCache cache;
    // Registers the record's handle definitions with the cache, as a stream reader would, so the
    // three lineModel handles resolve.
    cache.registerDefinitions(Variant::makeComposite(record));
    withoutMesh.fromCompositeData(record, cache);
    EXPECT_EQ(withoutMesh.lineModel.size(), 3u);
    EXPECT_TRUE(std::isnan(withoutMesh.scale.boundingSphereRadius));
}

}  // namespace
}  // namespace keldra
