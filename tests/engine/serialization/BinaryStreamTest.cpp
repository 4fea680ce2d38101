/*
 * Writes records and Variant trees through BinaryOutputStream, reads them back through
 * BinaryInputStream, and pins exact bytes against layouts built with ByteBuilder. Those layouts
 * show a dictionary of member names closed by a zero byte, then composites written as a body
 * length, a flag byte and a member count, each member named by its dictionary index. Reading is
 * checked under three template modes, for older and newer format versions, and for a stream handed
 * out in small pieces. Malformed, truncated or byte-flipped input must fail and leave the target
 * unchanged, or else yield a record that round-trips.
 */
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/MemberEncoder.h"
#include "tests/engine/serialization/ByteBuilder.h"
#include "tests/engine/serialization/SerializationRecords.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

namespace {

using keldra::test::ByteBuilder;
using keldra::test::Collection;
using keldra::test::Leaf;
using keldra::test::Pair;
using keldra::test::Rich;

// A small record for hand-made streams.
struct Small : Serializable {
    // The four fields map to composite keys of the same names in both directions; the malformed
    // streams below build their dictionaries from these keys.
    int x = 0;
    std::vector<double> list;
    std::string name;
    std::vector<unsigned char> bytes;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        composite["x"] = Variant(x);
        Variant::Convert<std::vector<double>>::VfromT(list, composite["list"], cache);
        composite["name"] = Variant(name);
        Variant::Convert<std::vector<unsigned char>>::VfromT(bytes, composite["bytes"], cache);
    }
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        x = composite["x"].as<int>();
        Variant::Convert<std::vector<double>>::TfromV(composite["list"], list, cache);
        name = composite["name"].as<std::string>();
        Variant::Convert<std::vector<unsigned char>>::TfromV(composite["bytes"], bytes, cache);
    }
};

// A record or a tree, written to a binary stream.
template <typename T>
std::string written(T&& value) {
    std::ostringstream out;
    BinaryOutputStream stream(out);
    stream << value;
    // A failed write still returns whatever bytes reached the string, but the calling test is
    // marked failed.
    EXPECT_TRUE(stream.good());
    return out.str();
}

// Reads a record or a tree; whether the stream stayed good.
template <typename T>
bool readBack(const std::string& bytes, T& target, int mode = DeserializerStream::CurrentValues) {
    std::istringstream in(bytes);
    BinaryInputStream stream(in);
    // The mode sets what the read is matched against: the target's current values by default, its
    // empty template, or no template at all.
    stream.setTemplateMode(mode);
    stream >> target;
    // Only the stream state is reported; callers check the target's contents themselves.
    return stream.good();
}

TEST(BinaryStreamBytes, AnEmptyRootCompositeIsTenBytes) {
    const std::string bytes = written(Variant::makeComposite());
    // A zero byte closes the empty dictionary, then body length 4, flag 1 and member count 0
    // follow: 1 + 4 + 1 + 4 = 10 bytes. The body length covers the count but not the flag byte.
    EXPECT_EQ(bytes, ByteBuilder().u8(0).u32(4).u8(1).u32(0).str());
}

TEST(BinaryStreamBytes, ASharedObjectIsWrittenInFullOnceThenAsAnEmptyComposite) {
    Pair pair;
    pair.a = std::make_shared<Leaf>();
    pair.a->value = 7;
    pair.b = pair.a;

    // Body lengths leave out the flag byte. a's data is count 4 + label index 4 + string length 4
    // + value index 4 + value 4 = 20. The root's 54 is count 4, plus a's 4 + 4 + 4 + 1 + 20 = 33,
    // plus b's 4 + 4 + 4 + 1 + 4 = 17.
    const std::string expected = ByteBuilder()
                                     // Dictionary in pre-order: a, a's data members, b.
                                     .entry("a", 'H')
                                     .entry("label", 'S')
                                     .entry("value", 'I')
                                     .entry("b", 'H')
                                     .u8(0)
                                     // Root: body 54, flag 0 (it holds a definition), 2 members.
                                     .u32(54).u8(0).u32(2)
                                     // a: handle 1 with its data (flag 0): label "", value 7.
                                     .u32(0).u32(1).u32(20).u8(0).u32(2).u32(1).u32(0).u32(2).i32(7)
                                     // b: handle 1, an empty composite (flag 1).
                                     .u32(3).u32(1).u32(4).u8(1).u32(0)
                                     .str();
    EXPECT_EQ(written(pair), expected);

    Pair back;
    ASSERT_TRUE(readBack(expected, back));
    ASSERT_TRUE(back.a);
    // Both members read as one shared_ptr, so the second reference resolves to the object the
    // first defined.
    EXPECT_EQ(back.a, back.b);
    EXPECT_EQ(back.a->value, 7);
}

TEST(BinaryStreamBytes, ContainersInsideADefinitionHaveFlagZeroTheirSiblingsOne) {
    Variant data = Variant::makeComposite({{"list", Variant::makeArray({Variant(5)})}});
    Variant root = Variant::makeComposite({{"d", Variant::makeHandle(1, {data})}, {"s", Variant::makeComposite()}});
    // The list body is count, type and int, so 12. d's data is 4 + 4 + 4 + 1 + 12 = 25. The root
    // is 4 + (4 + 4 + 4 + 1 + 25) + (4 + 4 + 1 + 4) = 55.
    const std::string expected = ByteBuilder()
                                     .entry("d", 'H')
                                     .entry("list", 'A')
                                     .entry("s", 'C')
                                     .u8(0)
                                     .u32(55).u8(0).u32(2)
                                     .u32(0).u32(1)                       // d: handle 1
                                     .u32(25).u8(0).u32(1)                // its data, flag 0
                                     .u32(1).u32(12).u8(0).u32(1).u32('I').i32(5)  // list, flag 0
                                     .u32(2).u32(4).u8(1).u32(0)          // s, flag 1
                                     .str();
    EXPECT_EQ(written(root), expected);
}

TEST(BinaryStreamBytes, NamesThatCannotBeStoredAreRefused) {
    // An empty name and a 256-character one must both fail the write before any byte reaches the
    // output string.
    for (const std::string& name : {std::string(), std::string(256, 'n')}) {
        std::ostringstream out;
        BinaryOutputStream stream(out);
        Variant root = Variant::makeComposite({{name, Variant(1)}});
        stream << root;
        EXPECT_FALSE(stream.good());
        EXPECT_TRUE(out.str().empty());
    }
    // 255 characters is the longest name accepted, and it reads back into a template holding the
    // same key.
    Variant longest = Variant::makeComposite({{std::string(255, 'n'), Variant(1)}});
    Variant back = Variant::makeComposite({{std::string(255, 'n'), Variant(0)}});
    ASSERT_TRUE(readBack(written(longest), back));
    EXPECT_EQ(back.asComposite().begin()->second.as<int>(), 1);
}

// A record whose members depend on its values: "b" is a number or a string, "c" is there or not.
struct Varying : Serializable {
    // Even kinds write "b" as an int and odd ones as a string, and multiples of 3 add "c"; kind 3
    // thus writes a string "b" plus a "c".
    int kind = 0;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache&) const override {
        composite["a"] = Variant(kind);
        composite["b"] = kind % 2 == 0 ? Variant(kind) : Variant(std::string("odd"));
        if (kind % 3 == 0) {
            composite["c"] = Variant(1.5f);
        }
    }
    // Must give the same members, types and values as toCompositeData, since the test below
    // compares the bytes of both paths.
    void writeMembers(MemberEncoder& out) const override {
        out.put("a", kind);
        if (kind % 2 == 0) {
            out.put("b", kind);
        } else {
            out.put("b", std::string("odd"));
        }
        if (kind % 3 == 0) {
            out.put("c", 1.5f);
        }
    }
    // Only writing is tested, so reading leaves the record as it is.
    void fromCompositeData(std::map<std::string, Variant>&, SerializerCache&) override {}
};

struct VaryingList : Serializable {
    std::vector<Varying> items;

    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        Variant::Convert<std::vector<Varying>>::VfromT(items, composite["items"], cache);
    }
    void writeMembers(MemberEncoder& out) const override { out.put("items", items); }
    void fromCompositeData(std::map<std::string, Variant>&, SerializerCache&) override {}
};

// Records of one kind that write other members, or members of other types, than the record
// before them are written straight as their composites are: each key by its own name and type.
TEST(BinaryStreamBytes, RecordsOfOneKindWithOtherMembersAreWrittenAsTheirComposites) {
    VaryingList list;
    // In this order each item differs from the one before it in the type of "b" or in whether "c"
    // is there: 0 (int, c), then 1 (string, no c), then 2 (int, no c), and so on.
    for (int kind : {0, 1, 2, 3, 6, 5, 4, 9, 12, 7}) {
        Varying item;
        item.kind = kind;
        list.items.push_back(item);
    }
    SerializerCache cache;
    Variant tree = Variant::makeComposite();
    // The tree comes from toCompositeData; writing the record itself must give identical bytes.
    list.toCompositeData(tree.asComposite(), cache);
    EXPECT_EQ(written(list), written(tree));
}

// A stream that cannot tell its length and hands out its bytes a few at a time, as a pipe does.
class TrickleBuffer : public std::streambuf {
public:
    explicit TrickleBuffer(std::string bytes) : _bytes(std::move(bytes)) {}

protected:
    // Hands out the next window of _bytes, returning its first byte without consuming it, and
    // returns eof once _next has passed the end. No seek or size operation is overridden, so the
    // stream's length is found only by reading to the end.
    int_type underflow() override {
        if (_next >= _bytes.size()) {
            return traits_type::eof();
        }
        // With 2500 bytes, successive calls hand out 1000, 1000 and 500 bytes, then eof.
        const std::size_t count = std::min<std::size_t>(1000, _bytes.size() - _next);
        char* start = &_bytes[_next];
        setg(start, start, start + count);
        _next += count;
        return traits_type::to_int_type(*start);
    }

private:
    std::string _bytes;
    std::size_t _next = 0;
};

// Past the first block the reader's room grows, and no byte may be lost or repeated on the way.
TEST(BinaryStreamReading, AStreamOfUnknownLengthIsReadWhole) {
    Small small;
    small.x = 9;
    // The 40000 doubles alone take 320000 bytes, which is enough to pass the size check below.
    for (int i = 0; i < 40000; ++i) {
        small.list.push_back(i * 0.5);
    }
    small.name = "trickled";
    const std::string bytes = written(small);
    // The check demands more than 262144 bytes, so the reader must go through hundreds of
    // 1000-byte windows.
    ASSERT_GT(bytes.size(), 4u * 64 * 1024);
    TrickleBuffer buffer(bytes);
    std::istream in(&buffer);
    BinaryInputStream stream(in);
    Small back;
    stream >> back;
    ASSERT_TRUE(stream.good());
    // The record must use up the whole stream, with nothing left unread.
    EXPECT_TRUE(stream.atEnd());
    EXPECT_EQ(back.x, 9);
    EXPECT_EQ(back.list, small.list);
    EXPECT_EQ(back.name, "trickled");
}

// The same record in the older formats: version 1 has neither body lengths nor flags,
// version 2 lengths but no flags. "junk" is skipped by walking its members.
TEST(BinaryStreamVersions, OlderStreamsAreReadAndSkipped) {
    // Version 1 is the dictionary with entries tagged 1, then the root's count 3 with no length or
    // flag. list holds two typed doubles, junk is a composite of one member (index 3, "v", 99),
    // and x is 42.
    const std::string versionOne = ByteBuilder()
                                       .entry("x", 'I', 1)
                                       .entry("list", 'A', 1)
                                       .entry("junk", 'C', 1)
                                       .entry("v", 'I', 1)
                                       .u8(0)
                                       .u32(3)
                                       .u32(1).u32(2).u32('D').f64(1.5).u32('D').f64(-2.0)
                                       .u32(2).u32(1).u32(3).i32(99)
                                       .u32(0).i32(42)
                                       .str();
    // Version 2 adds body lengths without flags. list is 28 = count 4 + 2 × (type 4 + double 8),
    // and junk is 12 = count, index and int. The root is 68 = 4 + (4 + 4 + 28) + (4 + 4 + 12) + (4
    // + 4).
    const std::string versionTwo = ByteBuilder()
                                       .entry("x", 'I', 2)
                                       .entry("list", 'A', 2)
                                       .entry("junk", 'C', 2)
                                       .entry("v", 'I', 2)
                                       .u8(0)
                                       .u32(68).u32(3)
                                       .u32(1).u32(28).u32(2).u32('D').f64(1.5).u32('D').f64(-2.0)
                                       .u32(2).u32(12).u32(1).u32(3).i32(99)
                                       .u32(0).i32(42)
                                       .str();
    for (const std::string& bytes : {versionOne, versionTwo}) {
        Small small;
        ASSERT_TRUE(readBack(bytes, small));
        EXPECT_EQ(small.x, 42);
        EXPECT_EQ(small.list, (std::vector<double>{1.5, -2.0}));
    }
}

TEST(BinaryStreamVersions, NewerStreamsAreLeftUnread) {
    // The entries are tagged version 4; the read must report success while x keeps the 5 it held
    // before.
    const std::string bytes = ByteBuilder().entry("x", 'I', 4).u8(0).u32(8).u8(1).u32(1).u32(0).i32(42).str();
    Small small;
    small.x = 5;
    EXPECT_TRUE(readBack(bytes, small));
    EXPECT_EQ(small.x, 5);
}

TEST(BinaryStreamTemplates, RecordsRoundTripAndKeepTheirSharing) {
    const Rich sample = Rich::sample();
    Rich back;
    ASSERT_TRUE(readBack(written(sample), back));
    EXPECT_TRUE(back == sample);
    // The two members that shared one object before writing must still share one after reading.
    EXPECT_EQ(back.shared, back.sharedAgain);
}

TEST(BinaryStreamTemplates, ADefinitionAfterItsFirstReferenceIsStillRead) {
    Pair pair;
    pair.dataUnderB = true;
    pair.a = std::make_shared<Leaf>();
    pair.a->value = 7;
    pair.a->label = "late";
    pair.b = pair.a;
    Pair back;
    ASSERT_TRUE(readBack(written(pair), back));
    ASSERT_TRUE(back.a);
    // a's reference is read before the data written under b, yet both resolve to one Leaf holding
    // that data.
    EXPECT_EQ(back.a, back.b);
    EXPECT_EQ(back.a->value, 7);
    EXPECT_EQ(back.a->label, "late");
}

TEST(BinaryStreamTemplates, WithoutATemplateEveryStoredMemberKeepsItsStoredType) {
    // The root starts with an "extra" member that the stream lacks; under NoTemplate only the 12
    // stored members remain.
    Variant root = Variant::makeComposite({{"extra", Variant(1)}});
    ASSERT_TRUE(readBack(written(Rich::sample()), root, DeserializerStream::NoTemplate));
    const auto& members = root.asComposite();
    EXPECT_EQ(members.count("extra"), 0u);
    EXPECT_EQ(members.size(), 12u);
    EXPECT_EQ(members.at("count").as<int>(), -123456);
    EXPECT_EQ(members.at("mask").as<unsigned int>(), 0xdeadbeefu);
    EXPECT_EQ(members.at("name").as<std::string>(), "collection");
    EXPECT_EQ(members.at("values").asArray().at(1).as<double>(), -2.0);
    // A stored handle stays a Handle variant.
    EXPECT_EQ(members.at("shared").getType(), Variant::Handle);
    EXPECT_EQ(members.at("inner").asComposite().at("label").as<std::string>(), "inner");
}

TEST(BinaryStreamTemplates, MembersAndElementsOfAnotherTypeAreSkipped) {
    const std::string bytes = written(Variant::makeComposite({
        {"a", Variant(2.5)},
        {"b", Variant(3)},
        {"c", Variant(std::string("x"))},
        {"v", Variant::makeArray({Variant(1.f), Variant(2.0)})},
        {"empty", Variant::makeArray()},
        {"blob", Variant::makeBlob()},
    }));
    // a is stored as a double against an int template and is skipped; b matches and is read; d is
    // absent from the stream and kept; c is absent from the template and not added. In v, the
    // stored float element is skipped and the stored double element is read.
    Variant templ = Variant::makeComposite({
        {"a", Variant(1)},
        {"b", Variant(0)},
        {"d", Variant(4)},
        {"v", Variant::makeArray({Variant(0.0), Variant(0.0)})},
        {"empty", Variant::makeArray({Variant(8), Variant(9)})},
        {"blob", Variant::makeBlob({9})},
    });
    ASSERT_TRUE(readBack(bytes, templ));
    const auto& members = templ.asComposite();
    EXPECT_EQ(members.at("a").as<int>(), 1);
    EXPECT_EQ(members.at("b").as<int>(), 3);
    EXPECT_EQ(members.at("d").as<int>(), 4);
    EXPECT_EQ(members.count("c"), 0u);
    EXPECT_EQ(members.at("v").asArray()[0].as<double>(), 0.0);
    EXPECT_EQ(members.at("v").asArray()[1].as<double>(), 2.0);
    // A stored empty array and a stored empty blob leave their templates.
    EXPECT_EQ(members.at("empty").asArray().size(), 2u);
    EXPECT_EQ(members.at("blob").asBlob(), (std::vector<unsigned char>{9}));
}

// A record whose empty template holds only "x".
struct Partial : Small {
    void toEmptyTemplate(std::map<std::string, Variant>& composite) const override { composite["x"] = Variant(0); }
};

TEST(BinaryStreamTemplates, TheTemplateModeChoosesWhatIsRead) {
    Small stored;
    stored.x = 3;
    stored.name = "stored";
    const std::string bytes = written(stored);

    Partial partial;
    partial.name = "mine";
    ASSERT_TRUE(readBack(bytes, partial, DeserializerStream::EmptyTemplate));
    EXPECT_EQ(partial.x, 3);
    EXPECT_EQ(partial.name, "");  // absent from the template: read as a missing member

    Partial current;
    current.name = "mine";
    ASSERT_TRUE(readBack(bytes, current, DeserializerStream::CurrentValues));
    EXPECT_EQ(current.name, "stored");
}

// A Collection stream by hand: its "maps" list holds the given elements, each given as its
// type letter and its encoding. Dictionary: 0 "maps", 1 "value".
std::string collectionOf(const std::vector<std::pair<char, std::string>>& elements) {
    // The array content is the element count, then for each element its type letter as a u32
    // followed by its encoding.
    ByteBuilder body;
    body.u32(static_cast<std::uint32_t>(elements.size()));
    for (const auto& [type, encoding] : elements) {
        body.u32(static_cast<std::uint8_t>(type)).text(encoding);
    }
    // The list is its body length, flag 1, then the body; the length covers only the body.
    const std::string list = ByteBuilder().u32(static_cast<std::uint32_t>(body.size())).u8(1).str() + body.str();
    // The root body is count 4 + member index 4 + the whole list encoding, hence 8 + list.size();
    // its one member is index 0, "maps".
    return ByteBuilder()
        .entry("maps", 'A')
        .entry("value", 'I')
        .u8(0)
        .u32(static_cast<std::uint32_t>(8 + list.size()))
        .u8(1)
        .u32(1)
        .u32(0)
        .text(list)
        .str();
}

// An empty leaf, and a leaf whose one member, at dictionary index 1 ("value"), holds 5; its body
// is 12 = count + index + int.
const std::string kEmptyLeaf = ByteBuilder().u32(4).u8(1).u32(0).str();
const std::string kLeafOfFive = ByteBuilder().u32(12).u8(1).u32(1).u32(1).i32(5).str();

TEST(BinaryStreamArrays, StoredElementsOfAnotherKindThanTheShapeAddNothing) {
    // Only the two 'C' elements fit the Leaf shape of maps, giving values 5 and 0; the null, int
    // and string elements add nothing.
    const std::string bytes = collectionOf({
        {'N', ""},
        {'C', kLeafOfFive},
        {'I', ByteBuilder().i32(7).str()},
        {'S', ByteBuilder().u32(1).text("x").str()},
        {'C', kEmptyLeaf},
    });
    Collection collection;
    ASSERT_TRUE(readBack(bytes, collection));
    ASSERT_EQ(collection.maps.size(), 2u);
    EXPECT_EQ(collection.maps[0].value, 5);
    EXPECT_EQ(collection.maps[1].value, 0);
}

TEST(BinaryStreamArrays, NewElementsShareOneCopyOfTheirShapeUntilReadInto) {
    Variant tree = Variant::makeComposite();
    SerializerCache templates;
    templates.disable();
    // The tree takes Collection's shape from toCompositeData before being read into under the
    // default CurrentValues mode.
    Collection().toCompositeData(tree.asComposite(), templates);
    ASSERT_TRUE(readBack(collectionOf({{'C', kEmptyLeaf}, {'C', kLeafOfFive}, {'C', kEmptyLeaf}}), tree));

    const std::vector<Variant>& maps = std::as_const(tree).asComposite().at("maps").asArray();
    ASSERT_EQ(maps.size(), 3u);
    // Elements read from an empty leaf stay shared copies of one composite, while the element that
    // was given a value gets its own.
    EXPECT_TRUE(maps[0].isSharedCopy());
    EXPECT_FALSE(maps[1].isSharedCopy());
    EXPECT_EQ(&maps[0].asComposite(), &maps[2].asComposite());

    Collection collection;
    SerializerCache cache;
    // Copying into a record still gives each element its own value.
    tree.copyTo(collection, cache);
    ASSERT_EQ(collection.maps.size(), 3u);
    EXPECT_EQ(collection.maps[0].value, 0);
    EXPECT_EQ(collection.maps[1].value, 5);
    EXPECT_EQ(collection.maps[2].value, 0);
}

struct BadStream {
    const char* name;
    std::string bytes;
};

// Builds a version-1 stream whose "list" nests depth arrays of one element each, ending in an
// empty array. Depth 2 gives 1 'A' 1 'A' 0 after the root's count and member index.
std::string nestedArrays(int depth) {
    ByteBuilder bytes;
    bytes.entry("list", 'A', 1).u8(0).u32(1).u32(0);
    for (int i = 0; i < depth; ++i) {
        bytes.u32(1).u32('A');
    }
    bytes.u32(0);
    return bytes.str();
}

// Each stream breaks one rule of the format. For instance, bodyLengthDisagrees claims 8 bytes
// where count, index and int take 12, and bodyLongerThanData claims 100 with 12 present.
std::vector<BadStream> badStreams() {
    return {
        {"truncatedDictionary", ByteBuilder().u8(5).u8('I').text("ab").str()},
        {"unknownTypeInDictionary", ByteBuilder().entry("x", 'Z').u8(0).u32(4).u8(1).u32(0).str()},
        {"negativeBlobLength", ByteBuilder().entry("bytes", 'O').u8(0).u32(12).u8(1).u32(1).u32(0).i32(-1).str()},
        {"stringLongerThanData",
         ByteBuilder().entry("name", 'S').u8(0).u32(15).u8(1).u32(1).u32(0).u32(1000).text("abc").str()},
        {"countBeyondData", ByteBuilder().u8(0).u32(4).u8(1).u32(0x10000000).str()},
        {"indexOutsideDictionary", ByteBuilder().entry("x", 'I').u8(0).u32(12).u8(1).u32(1).u32(5).i32(1).str()},
        {"bodyLongerThanData", ByteBuilder().entry("x", 'I').u8(0).u32(100).u8(1).u32(1).u32(0).i32(1).str()},
        {"bodyLengthDisagrees", ByteBuilder().entry("x", 'I').u8(0).u32(8).u8(1).u32(1).u32(0).i32(1).str()},
        {"unknownElementType",
         ByteBuilder().entry("list", 'A', 1).u8(0).u32(1).u32(0).u32(1).u32('Z').f64(1.0).str()},
        {"nestedTooDeep", nestedArrays(300)},
        {"empty", std::string()},
    };
}

// Lets gtest print a parameter by its name instead of its bytes.
void PrintTo(const BadStream& bad, std::ostream* os) {
    *os << bad.name;
}

class BinaryStreamRefuses : public ::testing::TestWithParam<BadStream> {};

TEST_P(BinaryStreamRefuses, DataThatDoesNotFitAndLeavesTheRecord) {
    Small small;
    small.x = 7;
    small.name = "kept";
    // Every bad stream must fail the read, and the values set in Small beforehand must survive it.
    EXPECT_FALSE(readBack(GetParam().bytes, small));
    EXPECT_EQ(small.x, 7);
    EXPECT_EQ(small.name, "kept");
}

// The name generator gives each instance its stream's name, which gtest needs to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(All, BinaryStreamRefuses, ::testing::ValuesIn(badStreams()),
                         [](const ::testing::TestParamInfo<BadStream>& info) { return info.param.name; });

TEST(BinaryStreamNesting, ShallowerNestingIsRead) {
    // Depth 200 is read under NoTemplate, while depth 300 is refused in badStreams.
    Variant templ = Variant::makeComposite({{"list", Variant::makeArray()}});
    ASSERT_TRUE(readBack(nestedArrays(200), templ, DeserializerStream::NoTemplate));
}

TEST(BinaryStreamRobustness, EveryTruncationFailsAndLeavesTheRecord) {
    const std::string bytes = written(Rich::sample());
    // Every proper prefix, the empty one included, must fail and leave back equal to a default
    // Rich.
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        Rich back;
        EXPECT_FALSE(readBack(bytes.substr(0, length), back)) << "prefix of " << length;
        EXPECT_TRUE(back == Rich()) << "prefix of " << length;
    }
    Rich whole;
    ASSERT_TRUE(readBack(bytes, whole));
    EXPECT_TRUE(whole == Rich::sample());
}

TEST(BinaryStreamRobustness, RandomByteFlipsFailOrGiveACompleteRecord) {
    // The format has no checksum: a flipped value byte is read as another value. What must
    // hold is that a read either fails and leaves the record, or yields a whole record that
    // writes and reads back as itself.
    keldra::test::forEachByteFlip(written(Rich::sample()), 20240613u, 3000, [](const std::string& damaged, std::size_t at) {
        // A fresh record for each damaged copy, so a failed read can be compared with a default
        // Rich.
        Rich back;
        if (readBack(damaged, back)) {
            Rich again;
            ASSERT_TRUE(readBack(written(back), again)) << "flip at " << at;
            EXPECT_TRUE(again == back) << "flip at " << at;
        } else {
            EXPECT_TRUE(back == Rich()) << "flip at " << at;
        }
    });
}

}  // namespace
