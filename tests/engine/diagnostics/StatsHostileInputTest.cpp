/*
 * Feeds the frame-statistics readers (binary stream, deflated zip member and JSON) with target
 * lists made of many elements that carry no data, and checks that none of them becomes a target
 * record. Each test starts from a frame that already holds one target and reads the hostile input
 * over it. The reader must still report good afterwards. The frame's targets3d must then hold only
 * what the input really describes, so the old target is replaced and not appended to.
 */
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/JsonInputStream.h"
#include "engine/serialization/ZipBinInputStream.h"
#include "tests/engine/diagnostics/EmptyListElements.h"
#include "tests/engine/serialization/ByteBuilder.h"
#include "tests/engine/serialization/HandMadeZip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>

// Frame statistics whose lists are made of elements that carry nothing: a few bytes each that
// must not each turn into a copy of a target record. (Peak memory of the same inputs is measured
// by the fuzz corpus replay.)
namespace keldra {
namespace {

using test::ByteBuilder;
using test::emptyElements;
using test::handMadeArchive;

// Element count for the binary and zip inputs; it is large enough that a record per element would
// show in the resulting list size.
constexpr std::uint32_t kElements = 300000;

// The single "kept" target lets each test tell a replaced list from one that only had elements
// appended to it.
InternalStats::FrameDataEntry withOneTarget() {
    InternalStats::FrameDataEntry frame;
    frame.targets3d.emplace_back("kept", 1);
    return frame;
}

TEST(StatsHostileInput, EmptyListElementsInABinaryStreamAddNoTargets) {
    // The declared length is built from kElements, so it grows with the number of empty elements
    // appended after the header.
    const std::string stream =
        ByteBuilder().entry("targets3d", 'A').u8(0).u32(8 + 5 + 4 + 4 * kElements).u8(1).u32(1).u32(0).str() +
        emptyElements(kElements);
    InternalStats::FrameDataEntry frame = withOneTarget();
    BinaryInputStream reader(reinterpret_cast<const unsigned char*>(stream.data()), stream.size());
    reader >> frame;
    ASSERT_TRUE(reader.good());
    // The "kept" target is gone and nothing took its place: the stream's list replaced the frame's
    // list, and its empty elements produced no records.
    EXPECT_TRUE(frame.targets3d.empty());
}

TEST(StatsHostileInput, EmptyListElementsInADeflatedZipMemberAddNoTargets) {
    const std::string archive = handMadeArchive({{"targets3d", ByteBuilder().u8(0).str() + emptyElements(kElements)}});
    // The repeated empty elements deflate to under 2000 bytes, so a tiny archive stands for 300000
    // list elements on the reading side.
    EXPECT_LT(archive.size(), 2000u);
    InternalStats::FrameDataEntry frame = withOneTarget();
    ZipBinInputStream reader(reinterpret_cast<const unsigned char*>(archive.data()),
                             static_cast<unsigned int>(archive.size()));
    reader >> frame;
    ASSERT_TRUE(reader.good());
    EXPECT_TRUE(frame.targets3d.empty());
}

TEST(StatsHostileInput, NullListElementsInJsonAddNoTargets) {
    // 100000 null elements come before one real composite, so the list is long but only its last
    // element carries a record.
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
    // Only the trailing composite became a target, and its uniqueID of 4 shows it is not the
    // pre-existing "kept" one.
    ASSERT_EQ(frame.targets3d.size(), 1u);
    EXPECT_EQ(frame.targets3d[0].uniqueID, 4);
}

}  // namespace
}  // namespace keldra
