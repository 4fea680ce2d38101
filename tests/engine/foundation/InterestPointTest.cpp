#include "engine/foundation/FeaturePoint.h"
#include "engine/serialization/GeometryConverters.h"
#include "engine/serialization/SerializerCache.h"

#include <gtest/gtest.h>

#include <sstream>

#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"

namespace {

using keldra::FeaturePoint;
using keldra::InterestPoint;

std::map<std::string, Variant> compositeOf(const InterestPoint& point) {
    SerializerCache cache;
    std::map<std::string, Variant> composite;
    point.toCompositeData(composite, cache);
    return composite;
}

TEST(InterestPoint, ADefaultPointSerializesItsDefaults) {
    const auto composite = compositeOf(InterestPoint());
    ASSERT_EQ(composite.size(), 8u);
    EXPECT_EQ(composite.at("response").as<double>(), -1.0);
    EXPECT_EQ(composite.at("class_id").as<int>(), -1);
    EXPECT_EQ(composite.at("level").as<int>(), 0);
    EXPECT_EQ(composite.at("coordsPixel").asArray().size(), 2u);
    EXPECT_EQ(composite.at("coordsPixel").asArray()[0].getType(), Variant::Double);
    const auto& responses = composite.at("responses");
    ASSERT_EQ(responses.asArray().size(), 5u);
    EXPECT_EQ(responses.baseTemplate(), nullptr);
    for (const Variant& response : responses.asArray()) {
        EXPECT_EQ(response.getType(), Variant::Float);
        EXPECT_EQ(response.as<float>(), 0.f);
    }
}

TEST(InterestPoint, ReadingConsumesTheMembersItKnows) {
    InterestPoint point;
    point.size = 7.0;
    SerializerCache cache;
    std::map<std::string, Variant> onlyLevel{{"level", Variant(3)}, {"foo", Variant(1)}};
    point.fromCompositeData(onlyLevel, cache);
    EXPECT_EQ(point.level, 3);
    EXPECT_EQ(point.size, 7.0);
    ASSERT_EQ(onlyLevel.size(), 1u);
    EXPECT_EQ(onlyLevel.count("foo"), 1u);
}

TEST(InterestPoint, RoundTripsThroughABinaryStream) {
    InterestPoint point;
    point.coordsNormed = TooN::makeVector(0.25f, -0.5f);
    point.coordsPixel = TooN::makeVector(320.5f, 17.f);
    point.level = 2;
    point.size = 31.0;
    point.angle = 123.25;
    point.response = 0.004;
    point.responses = {1.f, 2.f, 3.f, 4.f, 5.f};
    point.classId = 9;
    std::stringstream bytes;
    BinaryOutputStream out(bytes);
    out << point;
    InterestPoint back;
    BinaryInputStream in(bytes);
    in >> back;
    ASSERT_TRUE(in.good());
    EXPECT_EQ(back.coordsNormed[1], -0.5f);
    EXPECT_EQ(back.coordsPixel[0], 320.5f);
    EXPECT_EQ(back.level, 2);
    EXPECT_EQ(back.angle, 123.25);
    EXPECT_EQ(back.response, 0.004);
    EXPECT_EQ(back.responses[4], 5.f);
    EXPECT_EQ(back.classId, 9);
}

TEST(FeaturePoint, TakesTheDetectionFieldsOfAnInterestPoint) {
    InterestPoint point;
    point.coordsNormed = TooN::makeVector(0.5f, 0.5f);
    point.coordsPixel = TooN::makeVector(10.f, 20.f);
    point.level = 1;
    point.angle = 45.0;
    point.responses[0] = 3.f;
    point.classId = 4;
    const FeaturePoint feature(32, point);
    EXPECT_EQ(feature.coordsNormed[0], 0.f);
    EXPECT_EQ(feature.coordsPixel[1], 20.f);
    EXPECT_EQ(feature.level, 1);
    EXPECT_EQ(feature.angle, 45.0);
    EXPECT_EQ(feature.responses[0], 0.f);
    EXPECT_EQ(feature.classId, 4);
    EXPECT_EQ(feature.descriptorLength, 32);
    EXPECT_EQ(feature.descriptor, std::vector<unsigned char>(32, 0));
    EXPECT_FALSE(feature.isExcluded);

    // The descriptor is not part of the stored form.
    EXPECT_EQ(compositeOf(feature).size(), 8u);
}

}  // namespace
