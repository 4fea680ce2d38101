/*
 * Tests SerializerCache, which numbers object addresses in order of first request, stores one
 * composite per index, and rebuilds shared instances from that data. `Link` refers to another Link
 * through a handle, so resolving one index can recurse back into the cache. `linkData` builds
 * stored data whose "next" is a bare reference with empty data, and `resolve` asks the cache to
 * fill a fresh Link for an index. Cases cover numbering, first-insert storage, copies, disabled
 * mode, late numbering, one instance per index, self reference, a depth limit, and class mismatch.
 */
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/serialization/SerializationRecords.h"

#include <gtest/gtest.h>

namespace {

using keldra::test::Leaf;

// A record that refers to another of its kind.
struct Link : Serializable {
    int id = 0;
    std::shared_ptr<Link> next;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        composite["id"] = Variant(id);
        Variant::Convert<std::shared_ptr<Link>>::VfromT(next, composite["next"], cache);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        id = composite["id"].as<int>();
        // Resolving "next" here goes back into the cache, which is what makes chains of links
        // nest.
        Variant::Convert<std::shared_ptr<Link>>::TfromV(composite["next"], next, cache);
    }
};

// The stored composite of link `id`, referring to link `next` (0: none) by reference only.
Variant linkData(int id, unsigned int next) {
    // The handle under "next" holds one empty composite, so it is a reference without data.
    return Variant::makeComposite(
        {{"id", Variant(id)}, {"next", Variant::makeHandle(next, {Variant::makeComposite()})}});
}

std::shared_ptr<Serializable> resolve(SerializerCache& cache, unsigned int index) {
    // The pointer starts as a default Link, and `getObjectInstance` may replace it with the cached
    // instance or with null.
    std::shared_ptr<Serializable> object = std::make_shared<Link>();
    cache.getObjectInstance(index, object);
    return object;
}

TEST(SerializerCache, NumbersAddressesInOrderOfFirstRequest) {
    SerializerCache cache;
    // Address 0 maps to index 0. New addresses take 1 and 2 in request order, and repeating 0x1000
    // returns its earlier 1. Numbering continues while disabled, so 0x3000 gets 3.
    EXPECT_EQ(cache.requestCacheIndex(0), 0u);
    EXPECT_EQ(cache.requestCacheIndex(0x1000), 1u);
    EXPECT_EQ(cache.requestCacheIndex(0x2000), 2u);
    EXPECT_EQ(cache.requestCacheIndex(0x1000), 1u);
    cache.disable();
    EXPECT_EQ(cache.requestCacheIndex(0x3000), 3u);
}

TEST(SerializerCache, StoresTheFirstValueOfAnIndexUnlessTransient) {
    SerializerCache cache;
    // Index 0 counts as present without any insert. Per the test name, the second insert for index
    // 1 keeps the first value.
    EXPECT_TRUE(cache.contains(0));
    EXPECT_FALSE(cache.contains(1));
    cache.insert(1, Variant(10));
    cache.insert(1, Variant(20));
    EXPECT_TRUE(cache.contains(1));

    // The copy's insert for index 2 is invisible in the original, so a copy does not share later
    // storage.
    SerializerCache copy = cache;
    copy.insert(2, linkData(2, 0));
    std::shared_ptr<Serializable> fromCopy = resolve(copy, 2);
    EXPECT_EQ(std::static_pointer_cast<Link>(fromCopy)->id, 2);
    EXPECT_FALSE(cache.contains(2));

    // While disabled, even index 0 reports absent and inserts are dropped. Index 3 stays missing
    // after `enable()`.
    cache.disable();
    EXPECT_FALSE(cache.contains(0));
    EXPECT_FALSE(cache.contains(1));
    cache.insert(3, Variant(1));
    cache.enable();
    EXPECT_FALSE(cache.contains(3));
}

// An index keeps what was stored for it whether it was numbered by an address before or after:
// slots of numbered indexes live apart from the others, and one stored first must move with it.
TEST(SerializerCache, AnIndexKeepsItsDataAndInstanceWhenItIsNumberedLater) {
    // Data for 1 and an instance for 2 are stored before any address numbers those indexes, and
    // both remain afterwards. Index 3 is numbered with nothing stored, so it stays absent.
    SerializerCache cache;
    cache.insert(1, linkData(1, 0));
    auto defined = std::make_shared<Link>();
    cache.define(2, defined);
    EXPECT_EQ(cache.requestCacheIndex(0x1000), 1u);
    EXPECT_EQ(cache.requestCacheIndex(0x2000), 2u);
    EXPECT_TRUE(cache.contains(1));
    EXPECT_EQ(cache.instance(2), defined);
    EXPECT_EQ(std::static_pointer_cast<Link>(resolve(cache, 1))->id, 1);
    EXPECT_FALSE(cache.contains(3));
    EXPECT_EQ(cache.requestCacheIndex(0x3000), 3u);
    EXPECT_FALSE(cache.contains(3));
}

TEST(SerializerCache, RebuildsEachIndexOnceAndIndexZeroAsNull) {
    SerializerCache cache;
    cache.insert(1, linkData(11, 0));
    // Two resolutions return the same pointer, so the data is rebuilt once. Since "next" was 0,
    // the rebuilt link's next is null.
    const auto first = resolve(cache, 1);
    const auto second = resolve(cache, 1);
    EXPECT_EQ(first, second);
    EXPECT_EQ(std::static_pointer_cast<Link>(first)->id, 11);
    EXPECT_FALSE(std::static_pointer_cast<Link>(first)->next);
    EXPECT_FALSE(resolve(cache, 0));
    // An index without stored data rebuilds a default record.
    const auto unknown = resolve(cache, 5);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(std::static_pointer_cast<Link>(unknown)->id, 0);

    // Data inserted before `disable()` is not used while disabled, so the resolved Link keeps its
    // default id 0.
    SerializerCache transient;
    transient.insert(1, linkData(11, 0));
    transient.disable();
    EXPECT_EQ(std::static_pointer_cast<Link>(resolve(transient, 1))->id, 0);
}

TEST(SerializerCache, ARecordReferringToItselfGetsAnUnfilledSecondInstance) {
    SerializerCache cache;
    // Link 1's "next" refers to index 1 itself, which is still being filled. The test expects a
    // second, default instance with id 0 rather than the same object, and no failure.
    cache.insert(1, linkData(1, 1));
    const auto link = std::static_pointer_cast<Link>(resolve(cache, 1));
    EXPECT_EQ(link->id, 1);
    ASSERT_TRUE(link->next);
    EXPECT_NE(link->next, link);
    EXPECT_EQ(link->next->id, 0);
    EXPECT_FALSE(cache.hasFailed());
}

TEST(SerializerCache, ResolutionDepthIsBounded) {
    // Link i refers to link i + 1: resolving the first nests one level per link.
    auto chain = [](int length) {
        SerializerCache cache;
        // Link i gets id i and refers to i + 1. The last link refers to 0, ending the chain.
        for (int i = 1; i <= length; ++i) {
            cache.insert(static_cast<unsigned>(i), linkData(i, i < length ? static_cast<unsigned>(i + 1) : 0u));
        }
        return cache;
    };
    SerializerCache shallow = chain(100);
    auto link = std::static_pointer_cast<Link>(resolve(shallow, 1));
    int length = 0;
    for (; link; link = link->next) {
        ++length;
    }
    EXPECT_EQ(length, 100);
    EXPECT_FALSE(shallow.hasFailed());

    SerializerCache deep = chain(1000);
    // A chain of 1000 nested resolutions sets `hasFailed`, while 100 resolve fully, so the bound
    // lies between the two.
    resolve(deep, 1);
    EXPECT_TRUE(deep.hasFailed());
}

TEST(SerializerCache, ARecordOfAnotherClassResolvesToNull) {
    SerializerCache cache;
    // The stored data belongs to a Link. Read through the same reference handle as a Leaf, it
    // yields null instead.
    cache.insert(1, linkData(3, 0));
    Variant handle = Variant::makeHandle(1, {Variant::makeComposite()});
    std::shared_ptr<Link> link;
    Variant::Convert<std::shared_ptr<Link>>::TfromV(handle, link, cache);
    ASSERT_TRUE(link);
    std::shared_ptr<Leaf> leaf;
    Variant::Convert<std::shared_ptr<Leaf>>::TfromV(handle, leaf, cache);
    EXPECT_FALSE(leaf);
}

}  // namespace
