#include "engine/map/Measurement.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"
#include "tests/engine/support/BinaryRoundTrip.h"

#include <gtest/gtest.h>

namespace keldra {
namespace {

using Composite = std::map<std::string, Variant>;

TEST(Measurement, RoundTripsThroughABinaryStreamInItsFourMembers) {
    Measurement written;
    written.level = 3;
    written.rootPos = TooN::makeVector(639.75f, 0.1f);
    written.desc = {1, 2, 3, 250};
    written.orientation = 271.5f;

    SerializerCache cache;
    Composite record;
    written.toCompositeData(record, cache);
    ASSERT_EQ(record.size(), 4u);
    EXPECT_EQ(record.at("level").getType(), Variant::Int);
    EXPECT_EQ(record.at("rootPos").getType(), Variant::Array);
    EXPECT_EQ(record.at("desc").getType(), Variant::Blob);
    EXPECT_EQ(record.at("orientation").getType(), Variant::Float);

    Measurement read;
    ASSERT_TRUE(test::throughBinaryStream(written, read));
    EXPECT_EQ(read.level, 3);
    EXPECT_EQ(read.rootPos, written.rootPos);
    EXPECT_EQ(read.desc, written.desc);
    EXPECT_EQ(read.orientation, 271.5f);
}

TEST(Measurement, AbsentMembersKeepTheirValuesAndUnknownOnesStay) {
    Composite record{{"level", Variant(2)},
                     {"rootPos", Variant::makeArray({Variant(4.5f), Variant(8.0f)})},
                     {"laterMember", Variant(true)}};
    Measurement read;
    EXPECT_EQ(read.orientation, 0.0f);
    SerializerCache cache;
    read.fromCompositeData(record, cache);
    EXPECT_EQ(read.level, 2);
    EXPECT_EQ(read.rootPos, TooN::makeVector(4.5f, 8.0f));
    EXPECT_EQ(read.orientation, 0.0f);
    EXPECT_TRUE(read.desc.empty());
    ASSERT_EQ(record.size(), 1u);
    EXPECT_EQ(record.count("laterMember"), 1u);
}

}  // namespace
}  // namespace keldra
