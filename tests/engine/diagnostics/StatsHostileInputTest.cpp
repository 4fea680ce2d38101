#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/serialization/ByteBuilder.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <sstream>
#include <string>

// Frame statistics whose lists are made of elements that carry nothing: a few bytes each that
// must not each turn into a copy of a target record. (Peak memory of the same inputs is measured
// by the fuzz corpus replay.)
namespace keldra {
namespace {

using test::ByteBuilder;

constexpr std::uint32_t kElements = 300000;

// "targets3d" as a list of `count` elements of type 'N': four bytes each.
std::string emptyElements(std::uint32_t count) {
    ByteBuilder list;
    list.u32(4 + 4 * count).u8(1).u32(count);
    for (std::uint32_t i = 0; i < count; ++i) {
        list.u32('N');
    }
    return list.str();
}

std::string deflated(const std::string& content) {
    z_stream zs{};
    deflateInit2(&zs, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&zs, content.size()), '\0');
    zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(content.data()));
    zs.avail_in = static_cast<uInt>(content.size());
    zs.next_out = reinterpret_cast<Bytef*>(out.data());
    zs.avail_out = static_cast<uInt>(out.size());
    deflate(&zs, Z_FINISH);
    out.resize(zs.total_out);
    deflateEnd(&zs);
    return out;
}

// A zip holding the one member "targets3d", deflated, as the zip stream stores members.
std::string zipOfTargets(const std::string& member) {
    const std::string data = deflated(member);
    const auto crc = static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(member.data()), static_cast<uInt>(member.size())));
    const std::string name = "targets3d";
    const auto sizes = [&](ByteBuilder& b) {
        b.u32(crc).u32(static_cast<std::uint32_t>(data.size())).u32(static_cast<std::uint32_t>(member.size()));
    };
    ByteBuilder file;
    file.u32(0x04034b50).u16(20).u16(0).u16(8).u16(0).u16(0);
    sizes(file);
    file.u16(static_cast<std::uint16_t>(name.size())).u16(0).text(name).text(data);
    const auto directory = static_cast<std::uint32_t>(file.size());
    ByteBuilder central;
    central.u32(0x02014b50).u16(20).u16(20).u16(0).u16(8).u16(0).u16(0);
    sizes(central);
    central.u16(static_cast<std::uint16_t>(name.size())).u16(0).u16(0).u16(0).u16(0).u32(0).u32(0).text(name);
    file.bytes(central.data());
    file.u32(0x06054b50).u16(0).u16(0).u16(1).u16(1).u32(static_cast<std::uint32_t>(central.size())).u32(directory).u16(0);
    return file.str();
}

InternalStats::FrameDataEntry withOneTarget() {
    InternalStats::FrameDataEntry frame;
    frame.targets3d.emplace_back("kept", 1);
    return frame;
}

TEST(StatsHostileInput, EmptyListElementsInABinaryStreamAddNoTargets) {
    const std::string stream =
        ByteBuilder().entry("targets3d", 'A').u8(0).u32(8 + 5 + 4 + 4 * kElements).u8(1).u32(1).u32(0).str() +
        emptyElements(kElements);
    InternalStats::FrameDataEntry frame = withOneTarget();
    BinaryInputStream reader(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
    reader >> frame;
    ASSERT_TRUE(reader.good());
    EXPECT_TRUE(frame.targets3d.empty());
}

TEST(StatsHostileInput, EmptyListElementsInADeflatedZipMemberAddNoTargets) {
    const std::string archive = zipOfTargets(ByteBuilder().u8(0).str() + emptyElements(kElements));
    EXPECT_LT(archive.size(), 2000u);
    InternalStats::FrameDataEntry frame = withOneTarget();
    ZipBinInputStream reader(reinterpret_cast<const unsigned char*>(archive.data()),
                             static_cast<unsigned int>(archive.size()));
    reader >> frame;
    ASSERT_TRUE(reader.good());
    EXPECT_TRUE(frame.targets3d.empty());
}

TEST(StatsHostileInput, NullListElementsInJsonAddNoTargets) {
    std::string document = R"({"targets3d": [)";
    for (int i = 0; i < 100000; ++i) {
        document += "null,";
    }
    document += R"({"uniqueID": 4}]})";
    InternalStats::FrameDataEntry frame = withOneTarget();
    std::istringstream in(document);
    JsonInputStream reader(in);
    reader >> frame;
    ASSERT_TRUE(reader.good());
    ASSERT_EQ(frame.targets3d.size(), 1u);
    EXPECT_EQ(frame.targets3d[0].uniqueID, 4);
}

}  // namespace
}  // namespace keldra
