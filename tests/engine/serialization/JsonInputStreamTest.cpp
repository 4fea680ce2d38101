/*
 * Tests reading JSON into a Variant tree that acts as its own template. The template's types and
 * members decide what the document may change, and a document that fails anywhere leaves the tree
 * unchanged. Two helpers carry most cases. `readJson` parses a string through a JsonInputStream
 * and reports `good()`. `intArrayTemplate` builds an array whose base template, an Int zero, seeds
 * any new elements. The cases cover member filtering, rollback on failure, array growth from a
 * base template, skipping elements that would equal their template, sharing untouched template
 * levels, allocation cost, scalar and base64 conversion, handles, and records read with
 * `operator>>`.
 */
#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/serialization/SerializationRecords.h"
#include "tests/support/AllocationCounter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <utility>

namespace {

using keldra::test::Leaf;
using ovrix::test::AllocationCounter;

// The tree is both template and target. A false result means parsing or some conversion failed.
bool readJson(const std::string& text, Variant& tree) {
    std::istringstream in(text);
    JsonInputStream stream(in);
    stream >> tree;
    return stream.good();
}

// Elements the reader adds are copies of the Int zero base template. Passed elements give the
// array a starting length.
Variant intArrayTemplate(std::vector<Variant> elements = {}) {
    Variant array = Variant::makeArray(std::move(elements));
    array.setBaseTemplate(Variant(0));
    return array;
}

// Only members the template already has are written. "c" is dropped, so the size stays 2, and "b",
// absent from the document, keeps "keep".
TEST(JsonInputStream, ChangesOnlyTheTemplatesMembers) {
    Variant tree = Variant::makeComposite({{"a", Variant(1)}, {"b", Variant(std::string("keep"))}});
    ASSERT_TRUE(readJson(R"({"a": 5, "c": 7})", tree));
    EXPECT_EQ(tree.asComposite().size(), 2u);
    EXPECT_EQ(tree.asComposite().at("a").as<int>(), 5);
    EXPECT_EQ(tree.asComposite().at("b").as<std::string>(), "keep");
}

TEST(JsonInputStream, InvalidDocumentsAndUnconvertibleValuesChangeNothing) {
    const char* documents[] = {
        R"({"a": 5,)",                   // does not parse
        "",                              // empty
        R"({"a": 5, "b": [1, 2]})",      // b is a string in the template
        R"({"a": 5, "nested": 3})",      // a composite meets a number
        R"({"a": "five"})",              // a string where an int is expected
        R"({"a": 5, "blob": "ab$d"})",   // not base64
    };
    // A fresh tree is built for each document, so each case checks its own rollback. Even where
    // "a": 5 parses before the bad member, "a" must still be 1 afterwards.
    for (const char* document : documents) {
        Variant tree = Variant::makeComposite({
            {"a", Variant(1)},
            {"b", Variant(std::string("keep"))},
            {"nested", Variant::makeComposite({{"x", Variant(2)}})},
            {"blob", Variant::makeBlob()},
        });
        EXPECT_FALSE(readJson(document, tree)) << document;
        EXPECT_EQ(tree.asComposite().at("a").as<int>(), 1) << document;
        EXPECT_EQ(tree.asComposite().at("b").as<std::string>(), "keep") << document;
    }
}

// An empty array takes the document's length, three Ints built from the base template. An empty
// document array leaves it empty.
TEST(JsonInputStream, ArraysTakeNewElementsFromTheirBaseTemplate) {
    Variant empty = intArrayTemplate();
    ASSERT_TRUE(readJson("[1, 2, 3]", empty));
    ASSERT_EQ(empty.asArray().size(), 3u);
    EXPECT_EQ(empty.asArray()[2].getType(), Variant::Int);
    EXPECT_EQ(empty.asArray()[2].as<int>(), 3);

    Variant stillEmpty = intArrayTemplate();
    ASSERT_TRUE(readJson("[]", stillEmpty));
    EXPECT_TRUE(stillEmpty.asArray().empty());

    // The pair keeps its length of two. "[1]" overwrites only index 0, so index 1 stays 20. "[4,
    // 5, 6]" writes 4 and 5 into the two slots and the 6 has none.
    Variant pair = intArrayTemplate({Variant(10), Variant(20)});
    ASSERT_TRUE(readJson("[1]", pair));
    EXPECT_EQ(pair.asArray()[0].as<int>(), 1);
    EXPECT_EQ(pair.asArray()[1].as<int>(), 20);
    ASSERT_TRUE(readJson("[4, 5, 6]", pair));
    ASSERT_EQ(pair.asArray().size(), 2u);
    EXPECT_EQ(pair.asArray()[1].as<int>(), 5);

    // An object where an array is expected still reads as good, and the array keeps its element
    // 10.
    Variant notAnArray = intArrayTemplate({Variant(10)});
    ASSERT_TRUE(readJson(R"({"x": 1})", notAnArray));
    EXPECT_EQ(notAnArray.asArray()[0].as<int>(), 10);
}

TEST(JsonInputStream, NewElementsThatWouldBeOnlyTheirTemplateAreNotAdded) {
    keldra::test::Collection collection;
    // Only {"value": 5} and {"label": ""} survive. They name a member of Leaf, even one equal to
    // its default. Nulls, {}, and {"other": 1}, whose only member Leaf lacks, add nothing.
    std::istringstream in(R"({"maps": [null, {"value": 5}, null, {}, {"other": 1}, {"label": ""}, null]})");
    JsonInputStream stream(in);
    stream >> collection;
    ASSERT_TRUE(stream.good());
    ASSERT_EQ(collection.maps.size(), 2u) << "only the objects that give the record a value";
    EXPECT_EQ(collection.maps[0].value, 5);
    EXPECT_EQ(collection.maps[1].value, 0);
    EXPECT_EQ(collection.maps[1].label, "");

    // With an Int base template, the null still yields an element, of value 0, so both entries are
    // kept.
    Variant numbers = intArrayTemplate();
    ASSERT_TRUE(readJson("[null, 4]", numbers));
    ASSERT_EQ(numbers.asArray().size(), 2u);
    EXPECT_EQ(numbers.asArray()[0].as<int>(), 0);

    // Each element of `lists` is itself an int array. The null is skipped, but "[]" counts as a
    // value, giving two elements.
    Variant lists = Variant::makeArray();
    lists.setBaseTemplate(intArrayTemplate());
    ASSERT_TRUE(readJson("[null, [], [1]]", lists));
    ASSERT_EQ(lists.asArray().size(), 2u) << "an empty list is a value";
    EXPECT_TRUE(lists.asArray()[0].asArray().empty());
    EXPECT_EQ(lists.asArray()[1].asArray().size(), 1u);
}

TEST(JsonInputStream, NewElementsShareTheLevelsOfTheirShapeThatNothingIsWrittenInto) {
    // Caching is disabled, so `Rich` writes its default composite as a template pass. Elements 0
    // and 2 never write "rows" or "inner", so each pair shares one payload. Element 1 writes
    // "rows" and gets its own copy, and the shape's "rows" stays empty.
    SerializerCache templates;
    templates.disable();
    Variant shape = Variant::makeComposite();
    keldra::test::Rich().toCompositeData(shape.asComposite(), templates);
    Variant tree = Variant::makeArray();
    tree.setBaseTemplate(shape);
    ASSERT_TRUE(readJson(R"([{"count": 1}, {"count": 2, "rows": [[3]]}, {"count": 3}])", tree));
    const std::vector<Variant>& elements = std::as_const(tree).asArray();
    ASSERT_EQ(elements.size(), 3u);
    const auto member = [&elements](std::size_t i, const char* key) -> const Variant& {
        return elements[i].asComposite().at(key);
    };
    EXPECT_EQ(member(0, "count").as<int>(), 1);
    EXPECT_EQ(member(2, "count").as<int>(), 3);
    EXPECT_EQ(&member(0, "rows").asArray(), &member(2, "rows").asArray()) << "untouched: one shared payload";
    EXPECT_EQ(&member(0, "inner").asComposite(), &member(1, "inner").asComposite());
    ASSERT_EQ(member(1, "rows").asArray().size(), 1u);
    EXPECT_TRUE(member(0, "rows").asArray().empty());
    EXPECT_TRUE(std::as_const(shape).asComposite().at("rows").asArray().empty()) << "the template is not changed";
}

TEST(JsonInputStream, AMegabyteOfEmptyObjectsMakesNoRecords) {
    std::string document = R"({"maps": [)";
    // 1 << 20 is 1048576 bytes. At three characters per "{}," that is roughly 350 thousand empty
    // objects, none of which may become a record.
    while (document.size() < (1u << 20)) {
        document += "{},";
    }
    document += "{}]}";
    keldra::test::Collection collection;
    std::istringstream in(document);
    JsonInputStream stream(in);
    // The counter starts after the document and stream are built, so only the extraction is
    // measured. Fewer than 1000 allocations means skipped elements cannot each allocate.
    AllocationCounter allocations;
    stream >> collection;
    ASSERT_TRUE(stream.good());
    EXPECT_TRUE(collection.maps.empty());
    EXPECT_LT(allocations.count(), 1000);
}

TEST(JsonInputStream, ScalarsConvertToTheirTemplatesType) {
    Variant tree = Variant::makeComposite({
        {"f", Variant(0.f)},
        {"d", Variant(0.0)},
        {"u", Variant(0u)},
        {"b", Variant(false)},
        {"s", Variant(std::string())},
        {"fromInt", Variant(0.f)},
        {"fromNull", Variant(9)},
    });
    // Each number converts to its template member's type. 0.1 becomes a Float equal to 0.1f.
    // 4000000000, above the int range, fits the unsigned template. The integer 3 becomes 3.f in a
    // Float. Null resets the Int 9 to 0.
    ASSERT_TRUE(readJson(R"({"f": 0.1, "d": 0.1, "u": 4000000000, "b": true, "s": "text",
                             "fromInt": 3, "fromNull": null})",
                         tree));
    const auto& m = tree.asComposite();
    EXPECT_EQ(m.at("f").getType(), Variant::Float);
    EXPECT_EQ(m.at("f").as<float>(), 0.1f);
    EXPECT_EQ(m.at("d").as<double>(), 0.1);
    EXPECT_EQ(m.at("u").as<unsigned int>(), 4000000000u);
    EXPECT_TRUE(m.at("b").as<bool>());
    EXPECT_EQ(m.at("s").as<std::string>(), "text");
    EXPECT_EQ(m.at("fromInt").as<float>(), 3.f);
    EXPECT_EQ(m.at("fromNull").as<int>(), 0);
}

TEST(JsonInputStream, BlobsAreBase64WithOrWithoutPadding) {
    // Padded and unpadded forms of the same bytes decode alike, and an empty string gives an empty
    // blob.
    const std::pair<const char*, std::vector<unsigned char>> cases[] = {
        {"AQID", {1, 2, 3}},
        {"AQ==", {1}},
        {"AQ", {1}},
        {"AQI=", {1, 2}},
        {"AQI", {1, 2}},
        {"/+8=", {0xff, 0xef}},
        {"", {}},
    };
    for (const auto& c : cases) {
        Variant blob = Variant::makeBlob();
        ASSERT_TRUE(readJson(std::string("\"") + c.first + "\"", blob)) << c.first;
        EXPECT_EQ(blob.asBlob(), c.second) << c.first;
    }
}

TEST(JsonInputStream, HandlesTakeAnIndexAndData) {
    SerializerCache cache;
    Variant handle;
    // Converting a null pointer gives a Leaf-typed handle template. The document is read as a pair
    // of index and record data.
    Variant::Convert<std::shared_ptr<Leaf>>::VfromT(nullptr, handle, cache);
    ASSERT_TRUE(readJson(R"([4, {"value": 12}])", handle));
    EXPECT_EQ(handle.asHandle().first, 4u);
    ASSERT_EQ(handle.asHandle().second.size(), 1u);
    EXPECT_EQ(handle.asHandle().second[0].asComposite().at("value").as<int>(), 12);

    // Three numbers are not an index-and-data pair, yet the read stays good and the index stays 4.
    ASSERT_TRUE(readJson("[1, 2, 3]", handle));
    EXPECT_EQ(handle.asHandle().first, 4u);
}

TEST(JsonInputStream, RecordsReadWithTheirCurrentValuesAsTemplate) {
    Leaf leaf;
    leaf.value = 3;
    leaf.label = "kept";
    std::istringstream in(R"({"value": 8})");
    JsonInputStream stream(in);
    // `hasMember` can be asked before extraction. The record's current values act as the template,
    // so "label", absent from the document, stays "kept".
    EXPECT_TRUE(stream.hasMember("value"));
    EXPECT_FALSE(stream.hasMember("Version"));
    stream >> leaf;
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(leaf.value, 8);
    EXPECT_EQ(leaf.label, "kept");

    std::istringstream again(R"({"value": 9})");
    JsonInputStream noTemplate(again);
    // In NoTemplate mode the 9 is not applied, and the leaf keeps 8 from the first read.
    noTemplate.setTemplateMode(DeserializerStream::NoTemplate);
    noTemplate >> leaf;
    EXPECT_EQ(leaf.value, 8);
}

}  // namespace
