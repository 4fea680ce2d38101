/*
 * Tests Variant, the tagged value tree used in serialization. Scalars read only under their own
 * tag. Payload types share their payload on plain copy and split on a deep copy made with `<<`.
 * Shared copies copy one level at a time on first mutable access. Handles built through
 * `Variant::Convert` and a SerializerCache number each object once and carry its data only on the
 * first conversion, and reading gives one instance per index. A disabled cache gives a template
 * pass: blobs stay empty and handles hold references only.
 */
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/serialization/SerializationRecords.h"

#include <gtest/gtest.h>

#include <limits>
#include <utility>

namespace {

using keldra::test::Leaf;

TEST(VariantScalars, ReadOnlyTheirOwnTagAndNeverConvert) {
    EXPECT_EQ(Variant(5).getType(), Variant::Int);
    EXPECT_EQ(Variant(5).as<int>(), 5);
    // Reading a mismatched tag gives a zero value rather than converting. Int 5 as unsigned is 0,
    // Float 1.5f as double is 0.0, and Int 1 is not true.
    EXPECT_EQ(Variant(5).as<unsigned int>(), 0u);
    EXPECT_EQ(Variant(5u).as<int>(), 0);
    EXPECT_EQ(Variant(5u).as<unsigned int>(), 5u);
    EXPECT_EQ(Variant(1.5f).as<double>(), 0.0);
    EXPECT_EQ(Variant(1.5f).as<float>(), 1.5f);
    EXPECT_EQ(Variant(2.5).as<float>(), 0.0f);
    EXPECT_EQ(Variant(2.5).as<double>(), 2.5);
    EXPECT_TRUE(Variant(true).as<bool>());
    EXPECT_FALSE(Variant(1).as<bool>());
    EXPECT_EQ(Variant(std::string("text")).as<std::string>(), "text");
    EXPECT_EQ(Variant(7).as<std::string>(), "");
    EXPECT_EQ(Variant().getType(), Variant::None);
    EXPECT_EQ(Variant(std::numeric_limits<int>::min()).as<int>(), std::numeric_limits<int>::min());
}

TEST(VariantScalars, EmptyStringStillHasAPayload) {
    // An empty string is still String-tagged with a payload, so it can own a cache. Int 3 has no
    // payload, so `setCache` leaves `hasOwnCache` false.
    Variant empty{std::string()};
    EXPECT_EQ(empty.getType(), Variant::String);
    EXPECT_EQ(empty.as<std::string>(), "");
    EXPECT_TRUE(empty.asBlob().empty());
    empty.setCache(SerializerCache());
    EXPECT_TRUE(empty.hasOwnCache());
    Variant scalar(3);
    scalar.setCache(SerializerCache());
    EXPECT_FALSE(scalar.hasOwnCache());
}

TEST(VariantPayloadAccess, PayloadLessValuesSeeEmptyContents) {
    // Accessors on a None value return empty contents, index 0, and a null base template instead
    // of failing.
    const Variant none;
    EXPECT_TRUE(none.asArray().empty());
    EXPECT_TRUE(none.asComposite().empty());
    EXPECT_TRUE(none.asBlob().empty());
    EXPECT_EQ(none.asHandle().first, 0u);
    EXPECT_EQ(none.baseTemplate(), nullptr);
}

TEST(VariantCopies, PlainCopiesShareAndDeepCopiesDoNot) {
    Variant source = Variant::makeComposite({{"x", Variant(1)}, {"list", Variant::makeArray({Variant(2)})}});
    // Assignment shares the payload, so writing "x" through `shared` shows in `source`. `<<`
    // copies every level, so changes to `deep`, including its nested list, leave `source` alone.
    Variant shared = source;
    Variant deep;
    deep << source;

    shared.asComposite()["x"] = Variant(10);
    EXPECT_EQ(source.asComposite().at("x").as<int>(), 10);

    deep.asComposite()["x"] = Variant(20);
    deep.asComposite()["list"].asArray()[0] = Variant(30);
    EXPECT_EQ(source.asComposite().at("x").as<int>(), 10);
    EXPECT_EQ(source.asComposite().at("list").asArray()[0].as<int>(), 2);
    EXPECT_EQ(deep.asComposite().at("list").asArray()[0].as<int>(), 30);
}

TEST(VariantCopies, DeepCopiesOfTemplatesKeepOnlyTheShape) {
    SerializerCache cache;
    Variant array = Variant::makeArray({Variant(1.0), Variant(2.0)});
    array.setBaseTemplate<double>(cache);
    Variant arrayCopy;
    // A deep copy of an array with a base template keeps the type and base template but drops the
    // elements 1.0 and 2.0.
    arrayCopy << array;
    EXPECT_EQ(arrayCopy.getType(), Variant::Array);
    EXPECT_TRUE(arrayCopy.asArray().empty());
    EXPECT_EQ(arrayCopy.baseTemplate(), array.baseTemplate());

    Variant handle;
    Variant::Convert<std::shared_ptr<Leaf>>::VfromT(std::make_shared<Leaf>(), handle, cache);
    ASSERT_EQ(handle.asHandle().first, 1u);
    Variant handleCopy;
    // Likewise the handle copy loses index 1 and its data but keeps the base template.
    handleCopy << handle;
    EXPECT_EQ(handleCopy.getType(), Variant::Handle);
    EXPECT_EQ(handleCopy.asHandle().first, 0u);
    EXPECT_TRUE(handleCopy.asHandle().second.empty());
    EXPECT_EQ(handleCopy.baseTemplate(), handle.baseTemplate());

    Variant positional = Variant::makeArray({Variant(1), Variant(std::string("two"))});
    Variant positionalCopy;
    // An array without a base template copies its elements, mixed types included.
    positionalCopy << positional;
    ASSERT_EQ(positionalCopy.asArray().size(), 2u);
    EXPECT_EQ(positionalCopy.asArray()[1].as<std::string>(), "two");
}

TEST(VariantBlobs, TransientPassLeavesBlobsEmpty) {
    const std::vector<unsigned char> bytes{1, 2, 3};
    SerializerCache cache;
    Variant written;
    // With caching on, bytes round-trip through a Blob. Once the cache is disabled, the conversion
    // still tags Blob but stores no bytes.
    Variant::Convert<std::vector<unsigned char>>::VfromT(bytes, written, cache);
    EXPECT_EQ(written.getType(), Variant::Blob);
    EXPECT_EQ(written.asBlob(), bytes);
    std::vector<unsigned char> readBack;
    Variant::Convert<std::vector<unsigned char>>::TfromV(written, readBack, cache);
    EXPECT_EQ(readBack, bytes);

    cache.disable();
    Variant templ;
    Variant::Convert<std::vector<unsigned char>>::VfromT(bytes, templ, cache);
    EXPECT_EQ(templ.getType(), Variant::Blob);
    EXPECT_TRUE(templ.asBlob().empty());
}

// One leaf converted twice, then a null pointer, in one pass.
struct Conversions {
    Variant first;
    Variant second;
    Variant null;
};

Conversions convertTwiceAndNull(int value, SerializerCache& cache) {
    auto leaf = std::make_shared<Leaf>();
    leaf->value = value;
    Conversions conversions;
    // One cache serves all three conversions, so the leaf is numbered once and both handles share
    // its index.
    Variant::Convert<std::shared_ptr<Leaf>>::VfromT(leaf, conversions.first, cache);
    Variant::Convert<std::shared_ptr<Leaf>>::VfromT(leaf, conversions.second, cache);
    Variant::Convert<std::shared_ptr<Leaf>>::VfromT(nullptr, conversions.null, cache);
    return conversions;
}

TEST(VariantHandles, FirstConversionCarriesDataLaterOnesAReference) {
    SerializerCache cache;
    auto [first, second, null] = convertTwiceAndNull(9, cache);

    // Only the first handle carries the leaf's data (value 9). The second and the null handle each
    // hold one empty composite, a reference; the null handle's index is 0.
    EXPECT_EQ(first.getType(), Variant::Handle);
    EXPECT_EQ(first.asHandle().first, 1u);
    ASSERT_EQ(first.asHandle().second.size(), 1u);
    EXPECT_EQ(first.asHandle().second[0].asComposite().at("value").as<int>(), 9);
    EXPECT_EQ(second.asHandle().first, 1u);
    ASSERT_EQ(second.asHandle().second.size(), 1u);
    EXPECT_TRUE(second.asHandle().second[0].asComposite().empty());
    EXPECT_EQ(null.asHandle().first, 0u);
    EXPECT_TRUE(null.asHandle().second[0].asComposite().empty());
    // The base template is the composite of a default record.
    ASSERT_NE(first.baseTemplate(), nullptr);
    EXPECT_EQ(first.baseTemplate()->asComposite().count("value"), 1u);
}

TEST(VariantHandles, TransientPassGivesOnlyReferences) {
    SerializerCache cache;
    cache.disable();
    Variant handle;
    Variant::Convert<std::shared_ptr<Leaf>>::VfromT(std::make_shared<Leaf>(), handle, cache);
    // A disabled cache still numbers the object as 1 but writes no data.
    EXPECT_EQ(handle.asHandle().first, 1u);
    EXPECT_TRUE(handle.asHandle().second[0].asComposite().empty());
}

TEST(VariantHandles, AnObjectWrittenInAPassKeepsItsAddressToItself) {
    // Written objects stay alive with the cache, so a later object cannot reuse the address
    // of an earlier one and be taken for it.
    SerializerCache cache;
    std::weak_ptr<Leaf> firstAlive;
    {
        auto first = std::make_shared<Leaf>();
        first->value = 1;
        firstAlive = first;
        Variant handle;
        Variant::Convert<std::shared_ptr<Leaf>>::VfromT(first, handle, cache);
    }
    // The only outside owner left scope, yet the weak pointer is alive, so the cache keeps written
    // objects. The second leaf therefore cannot reuse that address, and it gets index 2 with its
    // own data.
    EXPECT_FALSE(firstAlive.expired());
    auto second = std::make_shared<Leaf>();
    second->value = 2;
    Variant handle;
    Variant::Convert<std::shared_ptr<Leaf>>::VfromT(second, handle, cache);
    EXPECT_EQ(handle.asHandle().first, 2u);
    EXPECT_EQ(handle.asHandle().second[0].asComposite().at("value").as<int>(), 2);
}

TEST(VariantHandles, ReadBackSharesOneInstancePerIndex) {
    SerializerCache writing;
    auto [first, second, null] = convertTwiceAndNull(5, writing);

    SerializerCache reading;
    // Only index 1's data goes into the reading cache. Reading the reference-only handle first
    // still yields the stored value 5, and the data-carrying handle then returns the same
    // instance. The null handle resets `none` even though it held a Leaf.
    reading.insert(1, first.asHandle().second[0]);
    std::shared_ptr<Leaf> a;
    std::shared_ptr<Leaf> b;
    std::shared_ptr<Leaf> none = std::make_shared<Leaf>();
    Variant::Convert<std::shared_ptr<Leaf>>::TfromV(second, a, reading);
    Variant::Convert<std::shared_ptr<Leaf>>::TfromV(first, b, reading);
    Variant::Convert<std::shared_ptr<Leaf>>::TfromV(null, none, reading);
    ASSERT_TRUE(a);
    EXPECT_EQ(a, b);
    EXPECT_EQ(a->value, 5);
    EXPECT_FALSE(none);
}

// Readers start new elements from one shared copy of a template; an element pays for a copy
// of its own only where something changes it.
TEST(VariantSharedCopies, ShareUntilChangedThenCopyOneLevelAtATime) {
    const Variant shape = Variant::makeComposite({
        {"x", Variant(1)},
        {"inner", Variant::makeComposite({{"y", Variant(2)}})},
        {"list", Variant::makeArray({Variant(3)})},
    });
    // `makeSharedCopy` gives the top level its own payload apart from `shape`. Plain copies of the
    // result share that payload.
    const Variant shared = Variant::makeSharedCopy(shape);
    Variant changed = shared;
    const Variant untouched = shared;
    EXPECT_TRUE(changed.isSharedCopy());
    EXPECT_NE(&shared.asComposite(), &shape.asComposite());
    EXPECT_EQ(&std::as_const(changed).asComposite(), &untouched.asComposite());

    // The first write through `changed` copies only its top level, leaving `untouched` still
    // shared with "x" at 1.
    changed.asComposite()["x"] = Variant(10);
    EXPECT_FALSE(changed.isSharedCopy());
    EXPECT_TRUE(untouched.isSharedCopy());
    EXPECT_EQ(untouched.asComposite().at("x").as<int>(), 1);
    // The level below is still shared, until it is changed too.
    const Variant& innerOfChanged = std::as_const(changed).asComposite().at("inner");
    EXPECT_EQ(&innerOfChanged.asComposite(), &untouched.asComposite().at("inner").asComposite());
    // Writing into "inner" and "list" through `changed` copies those levels too. `untouched` and
    // `shape` still see 2 and a single element.
    changed.asComposite()["inner"].asComposite()["y"] = Variant(20);
    changed.asComposite()["list"].asArray().push_back(Variant(4));
    EXPECT_EQ(untouched.asComposite().at("inner").asComposite().at("y").as<int>(), 2);
    EXPECT_EQ(untouched.asComposite().at("list").asArray().size(), 1u);
    EXPECT_EQ(shape.asComposite().at("inner").asComposite().at("y").as<int>(), 2);
    EXPECT_EQ(changed.asComposite().at("inner").asComposite().at("y").as<int>(), 20);

    Variant cached = shared;
    // Setting a cache on one copy makes that copy own it without giving `untouched` one.
    cached.setCache(SerializerCache());
    EXPECT_TRUE(cached.hasOwnCache());
    EXPECT_FALSE(untouched.hasOwnCache());
}

// A record that takes the members it reads out of the map, as the engine's records do.
struct Taker : Serializable {
    int value = -1;
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) const override {
        composite["value"] = Variant(value);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        // `takeMember` reads "value" and, per the record comment, takes it out of the map.
        takeMember(composite, "value", value, cache);
    }
};

TEST(VariantSharedCopies, RecordsReadFromASharedCopyLeaveItAsItWas) {
    const Variant shared = Variant::makeSharedCopy(Variant::makeComposite({{"value", Variant(7)}}));
    // Each pass reads a fresh copy of the shared value and gets 7. The shared map keeps its one
    // member, so taking a member from an element does not alter the shared payload.
    for (int i = 0; i < 2; ++i) {
        Variant element = shared;
        Taker record;
        SerializerCache cache;
        element.copyTo(record, cache);
        EXPECT_EQ(record.value, 7);
        EXPECT_TRUE(element.isSharedCopy());
        EXPECT_EQ(shared.asComposite().size(), 1u);
    }
}

}  // namespace
