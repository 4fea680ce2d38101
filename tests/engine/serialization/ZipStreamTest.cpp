/*
 * Checks the zip streams, which store a record as one archive entry per composite member, named by
 * the member's key and holding that member's binary stream. Written archives are compared with
 * minizip's listing and with Python's zipfile. Reading goes through both the path constructor and
 * the memory constructor of ZipBinInputStream. Hand-built archives cover stored entries, data
 * descriptors with and without their signature, local copies that disagree with the central
 * directory, and many central records sharing one local header. The robustness tests cut or flip
 * bytes and require that a read either fails, leaving the record at its defaults, or gives the
 * sample's values.
 */
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "engine/serialization/ZipBinOutputStream.h"
#include "tests/engine/serialization/ByteBuilder.h"
#include "tests/engine/serialization/HandMadeZip.h"
#include "tests/engine/serialization/SerializationRecords.h"
#include "tests/engine/serialization/ZipEntries.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace {

using keldra::test::ByteBuilder;
using keldra::test::Collection;
using keldra::test::HandEntry;
using keldra::test::handMadeArchive;
using keldra::test::Leaf;
using keldra::test::Rich;
using keldra::test::ArchiveEntry;
using keldra::test::binaryOf;
using keldra::test::listZipEntries;
using ovrix::test::TempDir;

// Three members of three kinds: three entries.
struct Abc : Serializable {
    // Written as the entry "a"; the test below expects the three entries in the map's key order,
    // a, b, c.
    int a = 0;
    Leaf b;
    std::string c;

    // The record member goes through copyFrom with the cache, while the int and the string are
    // wrapped in plain Variants, so the archive mixes three kinds of value.
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        composite["a"] = Variant(a);
        composite["b"].copyFrom(b, cache);
        composite["c"] = Variant(c);
    }
    // Reads under the same keys the writer used, which are the names of the entries.
    void fromCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) override {
        a = composite["a"].as<int>();
        composite["b"].copyTo(b, cache);
        c = composite["c"].as<std::string>();
    }
};

// The values the reading checks compare with: 17, then 3 with "bee", then "sea".
Abc sampleAbc() {
    Abc abc;
    abc.a = 17;
    abc.b.value = 3;
    abc.b.label = "bee";
    abc.c = "sea";
    return abc;
}

// Leaves with values 100, 101, 102 and labels "map0" to "map2", so each element of the single list
// member can be told apart after reading.
Collection sampleCollection() {
    Collection collection;
    for (int i = 0; i < 3; ++i) {
        Leaf leaf;
        leaf.value = 100 + i;
        leaf.label = "map" + std::to_string(i);
        collection.maps.push_back(leaf);
    }
    return collection;
}

// The stream is destroyed on return, so whatever it writes on closing is in the file before the
// caller opens the path. Two archives written in one directory need different names.
std::string writeArchive(const TempDir& dir, const Serializable& record, const std::string& name = "record.zip") {
    const std::string path = dir.file(name);
    ZipBinOutputStream stream(path);
    stream << record;
    EXPECT_TRUE(stream.good());
    return path;
}

// Points into the string's own buffer, so the pointer is valid only while that string lives
// unchanged.
const unsigned char* bytesOf(const std::string& data) {
    return reinterpret_cast<const unsigned char*>(data.data());
}

template <typename Record>
bool readMemory(const std::string& archive, Record& record) {
    ZipBinInputStream stream(bytesOf(archive), static_cast<unsigned>(archive.size()));
    stream >> record;
    // good() is asked only after extraction, so one result covers both opening and reading.
    return stream.good();
}

TEST(ZipStreamWriting, EachMemberIsOneDeflatedEntryWithZeroedInformation) {
    TempDir dir;
    const Abc abc = sampleAbc();
    const std::string path = writeArchive(dir, abc);
    const std::vector<ArchiveEntry> entries = listZipEntries(path);
    ASSERT_EQ(entries.size(), 3u);
    // Builds the composite the writer makes from the same record, so each entry can be compared
    // with the binary stream of its own member value.
    SerializerCache cache;
    Variant composite = Variant::makeComposite();
    abc.toCompositeData(composite.asComposite(), cache);
    const char* names[] = {"a", "b", "c"};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(entries[i].name, names[i]);
        // Z_DEFLATED is zlib's method number 8, the number Python's report below prints.
        EXPECT_EQ(entries[i].method, Z_DEFLATED);
        // minizip stores a zeroed date as day 0 of month 1 of 1980, midnight.
        EXPECT_EQ(entries[i].dosDate, 0x00200000ul) << std::hex << entries[i].dosDate;
        EXPECT_EQ(entries[i].externalAttributes, 0u);
        // Exactly the bytes binaryOf gives for that one member, with nothing added around them.
        EXPECT_EQ(entries[i].bytes, binaryOf(composite.asComposite().at(names[i])));
    }

    Abc fromFile;
    // The stream must be good right after opening and still good after extraction.
    ZipBinInputStream file(path);
    ASSERT_TRUE(file.good());
    file >> fromFile;
    ASSERT_TRUE(file.good());
    EXPECT_EQ(fromFile.a, 17);
    EXPECT_EQ(fromFile.b.label, "bee");
    EXPECT_EQ(fromFile.c, "sea");

    Abc fromMemory;
    // The same archive read through the memory constructor from the file's bytes.
    ASSERT_TRUE(readMemory(ovrix::test::readFile(path), fromMemory));
    EXPECT_EQ(fromMemory.b.value, 3);
    EXPECT_EQ(fromMemory.c, "sea");
}

// Members of many sizes one after the other, the second larger than any buffer the writer keeps
// at first and an empty value among them: the writer reuses one member's memory for the next,
// and each entry must still hold exactly its own member's stream.
struct Layered : Serializable {
    std::string large;
    std::string medium;

    // Five keys in map order: a scalar, the large string, an empty Variant, a slice of the large
    // string, and a record built on the spot.
    void toCompositeData(std::map<std::string, Variant>& composite, SerializerCache& cache) const override {
        composite["a"] = Variant(5);
        composite["b"] = Variant(large);
        composite["c"] = Variant();
        composite["d"] = Variant(medium);
        Leaf leaf;
        leaf.label = "last";
        composite["e"].copyFrom(leaf, cache);
    }
    // Left empty: this record is only written, never read back.
    void fromCompositeData(std::map<std::string, Variant>&, SerializerCache&) override {}
};

TEST(ZipStreamWriting, EachEntryHoldsItsOwnMemberWhenEarlierOnesWereLarger) {
    TempDir dir;
    Layered layered;
    std::mt19937 random(73);
    // 3 * 1024 * 1024 + 17 = 3,145,745 letters, drawn with a fixed seed so every run writes the
    // same bytes.
    for (std::size_t i = 0; i < 3 * 1024 * 1024 + 17; ++i) {
        layered.large.push_back(static_cast<char>('a' + random() % 26));
    }
    // 70,000 letters from offset 1000: smaller than the member before it, the case the struct's
    // comment describes.
    layered.medium = layered.large.substr(1000, 70000);
    const std::vector<ArchiveEntry> entries = listZipEntries(writeArchive(dir, layered));
    SerializerCache cache;
    Variant composite = Variant::makeComposite();
    layered.toCompositeData(composite.asComposite(), cache);
    ASSERT_EQ(entries.size(), composite.asComposite().size());
    std::size_t i = 0;
    for (const auto& [name, value] : composite.asComposite()) {
        EXPECT_EQ(entries[i].name, name);
        // Compared with == inside EXPECT_TRUE, so a mismatch prints the name and size rather than
        // megabytes of contents.
        EXPECT_TRUE(entries[i].bytes == binaryOf(value)) << name << ": " << entries[i].bytes.size() << " bytes";
        ++i;
    }
}

TEST(ZipStreamWriting, ArchivesAreListedByPythonsZipfile) {
    TempDir dir;
    const std::string path = writeArchive(dir, sampleAbc());
    const std::string output = keldra::test::pythonZipfileReport(path);
    // Each line is the entry's name, compress_type 8 for deflate, and True for a matching size;
    // the final None is testzip finding no bad checksum.
    EXPECT_EQ(output, "a 8 True\nb 8 True\nc 8 True\nNone\n");
}

TEST(ZipStreamWriting, ASingleListMemberBecomesADirectoryOfElements) {
    TempDir dir;
    // Collection's one list member "maps" gives three entries, "maps/0" to "maps/2", and none for
    // the list itself.
    const std::string path = writeArchive(dir, sampleCollection());
    const std::vector<ArchiveEntry> entries = listZipEntries(path);
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].name, "maps/0");
    EXPECT_EQ(entries[1].name, "maps/1");
    EXPECT_EQ(entries[2].name, "maps/2");

    const std::string image = ovrix::test::readFile(path);
    ZipBinInputStream file(path);
    ZipBinInputStream memory(bytesOf(image), static_cast<unsigned>(image.size()));
    // The same checks run on the file reader and the memory reader of one image.
    for (ZipBinInputStream* stream : {&file, &memory}) {
        EXPECT_TRUE(stream->has("maps/0"));
        EXPECT_TRUE(stream->has("maps/2"));
        // The bare prefix "maps/" and the index past the end are not entries.
        EXPECT_FALSE(stream->has("maps/"));
        EXPECT_FALSE(stream->has("maps/3"));

        SerializerCache cache;
        cache.disable();
        Variant root = Variant::makeComposite();
        // Preparing the root from a default Collection gives "maps" the base template the
        // assertion checks before the untyped read.
        Collection().toCompositeData(root.asComposite(), cache);
        ASSERT_NE(root.asComposite().at("maps").baseTemplate(), nullptr);
        *stream >> root;
        ASSERT_TRUE(stream->good());
        const auto& maps = root.asComposite().at("maps").asArray();
        ASSERT_EQ(maps.size(), 3u);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_TRUE(maps[i].hasOwnCache());
            // Values 100, 101, 102 in index order, matching entries maps/0 to maps/2.
            EXPECT_EQ(maps[i].asComposite().at("value").as<int>(), static_cast<int>(100 + i));
        }
    }

    // A typed read from the same image rebuilds the list: three leaves, the last labelled "map2".
    Collection back;
    ASSERT_TRUE(readMemory(image, back));
    ASSERT_EQ(back.maps.size(), 3u);
    EXPECT_EQ(back.maps[2].label, "map2");
}

TEST(ZipStreamReading, TheExtractFilterLeavesOtherMembersUntouched) {
    TempDir dir;
    const std::string path = writeArchive(dir, sampleAbc());
    Abc abc;
    abc.a = -1;
    abc.b.value = -2;
    abc.c = "untouched";
    ZipBinInputStream stream(path);
    // Only the entry "b" is extracted; a and c must keep the sentinels -1 and "untouched" set
    // above.
    stream.addNameOfSubZipToExtract("b");
    stream >> abc;
    ASSERT_TRUE(stream.good());
    EXPECT_EQ(abc.b.value, 3);
    EXPECT_EQ(abc.a, -1);
    EXPECT_EQ(abc.c, "untouched");
}

TEST(ZipStreamReading, MissingMembersKeepScalarsEmptyStringsAndDropObjects) {
    TempDir dir;
    Leaf only;
    only.value = 1;
    only.label = "x";
    const std::string path = writeArchive(dir, only);  // entries "label" and "value"

    // The sample's values are set first, so the test can tell which members the read of the leaf's
    // archive changes.
    Rich rich = Rich::sample();
    ZipBinInputStream stream(path);
    stream >> rich;
    ASSERT_TRUE(stream.good());
    // Scalars keep their values; a list keeps its template's contents, which a template
    // leaves out; a string is read as empty and a handle as no object.
    EXPECT_EQ(rich.count, -123456);
    EXPECT_EQ(rich.precise, Rich::sample().precise);
    EXPECT_TRUE(rich.values.empty());
    EXPECT_EQ(rich.name, "");
    EXPECT_FALSE(rich.shared);
}

TEST(ZipStreamReading, MemoryWithoutAnEndRecordIsNotGood) {
    // 100 bytes of 'x' hold no end-of-central-directory record, so the stream is not good from
    // construction and the read leaves the sample's "sea".
    const std::string noise(100, 'x');
    Abc abc = sampleAbc();
    ZipBinInputStream stream(bytesOf(noise), static_cast<unsigned>(noise.size()));
    EXPECT_FALSE(stream.good());
    stream >> abc;
    EXPECT_EQ(abc.c, "sea");
    // A null pointer with length zero is refused the same way.
    ZipBinInputStream none(nullptr, 0);
    EXPECT_FALSE(none.good());
}

TEST(ZipStreamWriting, AnArchiveThatCannotBeCreatedIsReported) {
    TempDir dir;
    // The directory "missing" does not exist, so the archive cannot be created; the writer reports
    // it through good(), and a reader of the same path is not good and answers false for "a".
    ZipBinOutputStream stream(dir.file("missing/record.zip"));
    stream << sampleAbc();
    EXPECT_FALSE(stream.good());
    ZipBinInputStream reader(dir.file("missing/record.zip"));
    EXPECT_FALSE(reader.good());
    EXPECT_FALSE(reader.has("a"));
}

// Two entries, "label" and "value", holding the binary streams of "hand" and 55; the flags choose
// deflated or stored data and whether a data descriptor follows each entry.
std::vector<HandEntry> leafEntries(bool deflate, bool descriptor) {
    return {
        {"label", binaryOf(Variant(std::string("hand"))), deflate, descriptor},
        {"value", binaryOf(Variant(55)), deflate, descriptor},
    };
}

TEST(ZipStreamReading, MemoryArchivesWithDescriptorsOrStoredEntriesAreRead) {
    // All four combinations of deflate and descriptor.
    const std::vector<std::pair<bool, bool>> kinds{{true, false}, {true, true}, {false, false}, {false, true}};
    for (const auto& kind : kinds) {
        const std::string archive = handMadeArchive(leafEntries(kind.first, kind.second));
        Leaf leaf;
        ASSERT_TRUE(readMemory(archive, leaf)) << "deflate " << kind.first << " descriptor " << kind.second;
        EXPECT_EQ(leaf.value, 55);
        EXPECT_EQ(leaf.label, "hand");
    }
}

TEST(ZipStreamReading, SizesComeFromTheCentralDirectoryAndTheLocalCopiesMustAgree) {
    std::vector<HandEntry> withoutSignature = leafEntries(true, true);
    for (HandEntry& entry : withoutSignature) {
        entry.descriptorSignature = false;
    }
    Leaf leaf;
    // A data descriptor without its PK\x07\x08 signature must still yield the value 55.
    ASSERT_TRUE(readMemory(handMadeArchive(withoutSignature), leaf));
    EXPECT_EQ(leaf.value, 55);

    // Offsets in the first entry ("label", 35 header and name bytes): the local header's
    // compressed size at 18; with a descriptor, its CRC right after the signature.
    const std::string plain = handMadeArchive(leafEntries(true, false));
    std::string localDisagrees = plain;
    // The archive begins with the first local header, so byte 18 is the low byte of its compressed
    // size; adding one makes it differ from the central directory's copy.
    localDisagrees[18] = static_cast<char>(localDisagrees[18] + 1);
    std::string descriptorDisagrees = handMadeArchive(leafEntries(true, true));
    const std::size_t descriptor = descriptorDisagrees.find("PK\x07\x08");
    ASSERT_NE(descriptor, std::string::npos);
    // The first descriptor belongs to "label"; 4 bytes past its signature is the low byte of its
    // CRC, flipped by XOR with 1.
    descriptorDisagrees[descriptor + 4] = static_cast<char>(descriptorDisagrees[descriptor + 4] ^ 1);
    for (const std::string& damaged : {localDisagrees, descriptorDisagrees}) {
        Leaf untouched;
        untouched.value = -1;
        // Both damaged archives must fail and leave the sentinel -1 in place.
        EXPECT_FALSE(readMemory(damaged, untouched));
        EXPECT_EQ(untouched.value, -1);
    }
}

// Thousands of central entries all pointing at one local header with a data descriptor: each
// is located from the central directory, without a search through the archive per entry.
TEST(ZipStreamReading, ManyEntriesSharingOneLocalHeaderAreLocatedFromTheDirectory) {
    // One deflated "value" entry with a data descriptor, whose central record is copied below.
    const std::string single = handMadeArchive({{"value", binaryOf(Variant(55)), true, true}});
    const std::size_t central = single.find("PK\x01\x02");
    const std::size_t end = single.find("PK\x05\x06");
    ASSERT_NE(central, std::string::npos);
    ASSERT_NE(end, std::string::npos);
    constexpr std::uint16_t kCopies = 20000;
    // The central record alone: the bytes from its signature up to the end record.
    const std::string entry = single.substr(central, end - central);
    std::string archive = single.substr(0, central);
    // Each copy is the same record unchanged, so all 20,000 name "value" and point at the one
    // local header at offset 0.
    for (int i = 0; i < kCopies; ++i) {
        archive += entry;
    }
    // End record: signature, disk numbers 0 and 0, the count 20,000 for this disk and in all, the
    // directory's size (the record's size times 20,000), its offset, and a comment length of 0;
    // 20,000 fits the 16-bit count fields.
    archive += ByteBuilder()
                   .u32(0x06054b50).u16(0).u16(0).u16(kCopies).u16(kCopies)
                   .u32(static_cast<std::uint32_t>(entry.size() * kCopies)).u32(static_cast<std::uint32_t>(central))
                   .u16(0)
                   .str();
    Leaf leaf;
    ASSERT_TRUE(readMemory(archive, leaf));
    EXPECT_EQ(leaf.value, 55);
}

TEST(ZipStreamReading, AnEntryThatDoesNotInflateFailsTheRead) {
    std::vector<HandEntry> entries = leafEntries(true, false);
    std::string archive = handMadeArchive(entries);
    // The deflated data of "label" starts after its 30-byte header and 5-byte name; a block
    // type of 3 is invalid.
    archive[35] = static_cast<char>(0x07);
    Leaf leaf;
    leaf.value = -1;
    EXPECT_FALSE(readMemory(archive, leaf));
    EXPECT_EQ(leaf.value, -1);
}

TEST(ZipStreamReading, AnEntryOfAnotherTypeThanItsMemberFailsTheRead) {
    // "value" stored as a double (eight bytes) where the record reads an int (four).
    const std::string archive = handMadeArchive({{"value", binaryOf(Variant(2.5))}});
    Leaf leaf;
    leaf.value = -1;
    EXPECT_FALSE(readMemory(archive, leaf));
    EXPECT_EQ(leaf.value, -1);
}

TEST(ZipStreamRobustness, EveryTruncationInMemoryFailsOrReadsRight) {
    TempDir dir;
    const std::string image = ovrix::test::readFile(writeArchive(dir, Rich::sample()));
    ASSERT_FALSE(image.empty());
    // Every prefix from zero bytes up to one byte short of the whole image, each read on its own.
    for (std::size_t length = 0; length < image.size(); ++length) {
        // A private copy, so that reading past the prefix is caught by the sanitizer.
        const std::string prefix = image.substr(0, length);
        Rich back;
        // A prefix that reads must give every sample value; one that fails must leave Rich at its
        // defaults, with nothing half-filled.
        if (readMemory(prefix, back)) {
            EXPECT_TRUE(back == Rich::sample()) << "prefix of " << length;
        } else {
            EXPECT_TRUE(back == Rich()) << "prefix of " << length;
        }
    }
    Rich whole;
    ASSERT_TRUE(readMemory(image, whole));
    EXPECT_TRUE(whole == Rich::sample());
}

TEST(ZipStreamRobustness, RandomByteFlipsInMemoryFailOrReadRight) {
    TempDir dir;
    const std::string image = ovrix::test::readFile(writeArchive(dir, Rich::sample()));
    // Seed 77031 fixes which bytes are flipped; the callback gets each damaged copy and the
    // flipped position, and applies the same either-or rule as the truncations.
    keldra::test::forEachByteFlip(image, 77031u, 3000, [](const std::string& damaged, std::size_t at) {
        Rich back;
        if (readMemory(damaged, back)) {
            EXPECT_TRUE(back == Rich::sample()) << "flip at " << at;
        } else {
            EXPECT_TRUE(back == Rich()) << "flip at " << at;
        }
    });
}

// Every member holds either the sample's value or what a missing entry gives.
bool eachMemberReadOrMissing(const Rich& back) {
    const Rich sample = Rich::sample();
    // Two null handles count as the same and one null with one set does not; two set handles
    // compare value and label.
    auto sameLeaf = [](const std::shared_ptr<Leaf>& leaf, const std::shared_ptr<Leaf>& other) {
        return leaf && other ? leaf->value == other->value && leaf->label == other->label : !leaf && !other;
    };
    // Each member must equal the sample's or the empty value a missing entry leaves: false, 0,
    // 0.f, 0.0, an empty string or container, a default inner leaf, or no shared handle.
    return (back.flag == sample.flag || !back.flag) && (back.count == sample.count || back.count == 0) &&
           (back.mask == sample.mask || back.mask == 0) && (back.ratio == sample.ratio || back.ratio == 0.f) &&
           (back.precise == sample.precise || back.precise == 0.0) && (back.name == sample.name || back.name.empty()) &&
           (back.bytes == sample.bytes || back.bytes.empty()) && (back.values == sample.values || back.values.empty()) &&
           (back.rows == sample.rows || back.rows.empty()) &&
           ((back.inner.value == sample.inner.value && back.inner.label == sample.inner.label) ||
            (back.inner.value == 0 && back.inner.label.empty())) &&
           (sameLeaf(back.shared, sample.shared) || !back.shared) &&
           // A reference whose definition was in a missing entry reads as a default record.
           (sameLeaf(back.sharedAgain, sample.sharedAgain) || !back.sharedAgain ||
            sameLeaf(back.sharedAgain, std::make_shared<Leaf>()));
}

TEST(ZipStreamRobustness, DamagedFilesFailOrReadRight) {
    TempDir dir;
    const std::string image = ovrix::test::readFile(writeArchive(dir, Rich::sample()));
    const std::string path = dir.file("damaged.zip");
    std::mt19937 random(5u);
    // Positions run from 0 to size - 1, so a truncation always removes at least the last byte.
    std::uniform_int_distribution<std::size_t> position(0, image.size() - 1);
    // A mask from 1 to 255 always changes the chosen byte.
    std::uniform_int_distribution<int> mask(1, 255);
    // Even trials truncate and odd ones flip bits in one byte; seed 5 makes the 400 trials the
    // same on every run.
    for (int trial = 0; trial < 400; ++trial) {
        std::string damaged = image;
        if (trial % 2 == 0) {
            damaged.resize(position(random));
        } else {
            const std::size_t at = position(random);
            damaged[at] = static_cast<char>(damaged[at] ^ mask(random));
        }
        // Each trial overwrites the same file and reads it through the path constructor.
        ovrix::test::writeFile(path, damaged);
        Rich back;
        ZipBinInputStream stream(path);
        stream >> back;
        if (stream.good()) {
            // minizip goes by the central directory alone: an entry whose name there was
            // damaged reads as a missing member.
            EXPECT_TRUE(eachMemberReadOrMissing(back)) << "trial " << trial;
        } else {
            EXPECT_TRUE(back == Rich()) << "trial " << trial;
        }
    }
}

}  // namespace
