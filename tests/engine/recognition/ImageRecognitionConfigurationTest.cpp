#include "engine/config/CVConfig.h"
#include "engine/recognition/ImageRecognitionConfiguration.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/support/ConfigurationSections.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <vector>

namespace keldra {
namespace {

using Defaults = ConfigurationStore::Defaults<ImageRecognitionConfiguration>;
using Current = ConfigurationStore::Current<ImageRecognitionConfiguration>;

const char* const kSection = "ImageRecognitionConfiguration";

// One key: its name, its default, whether it is an int (else a float), and how to read it from
// a record, from the current values and from its parameter.
struct Key {
    const char* name;
    double defaultValue;
    bool isInt;
    std::function<double(const ImageRecognitionConfiguration&)> field;
    std::function<double()> current;
    std::function<bool()> isSet;
};

template <typename T>
Key key(const char* name, double defaultValue, T ImageRecognitionConfiguration::*field, const T& current,
        const ConfigurationParameter<T>& parameter) {
    return Key{name,
               defaultValue,
               std::is_same_v<T, int>,
               [field](const ImageRecognitionConfiguration& c) { return static_cast<double>(c.*field); },
               [&current] { return static_cast<double>(current); },
               [&parameter] { return parameter.isSet; }};
}

const std::vector<Key>& keys() {
    using C = ImageRecognitionConfiguration;
    static const std::vector<Key> table{
        key("NUM_INLIERS", 6, &C::NUM_INLIERS, Current::NUM_INLIERS, Defaults::NUM_INLIERS),
        key("INLIER_FACTOR", 1.0, &C::INLIER_FACTOR, Current::INLIER_FACTOR, Defaults::INLIER_FACTOR),
        key("OXC_RECO_THRES", 100, &C::OXC_RECO_THRES, Current::OXC_RECO_THRES, Defaults::OXC_RECO_THRES),
        key("ZIP_RECO_THRES", 70, &C::ZIP_RECO_THRES, Current::ZIP_RECO_THRES, Defaults::ZIP_RECO_THRES),
        key("MATCHING_RATIO", 1.0, &C::MATCHING_RATIO, Current::MATCHING_RATIO, Defaults::MATCHING_RATIO),
        key("POSE_ACCURACY", 2.5, &C::POSE_ACCURACY, Current::POSE_ACCURACY, Defaults::POSE_ACCURACY),
        key("NUM_POINTS", 384, &C::NUM_POINTS, Current::NUM_POINTS, Defaults::NUM_POINTS),
        key("POINTS_FACTOR", 1.0, &C::POINTS_FACTOR, Current::POINTS_FACTOR, Defaults::POINTS_FACTOR),
        key("MAX_KPS", 1024, &C::MAX_KPS, Current::MAX_KPS, Defaults::MAX_KPS),
        key("MAX_KPS_CYLINDER", 1792, &C::MAX_KPS_CYLINDER, Current::MAX_KPS_CYLINDER, Defaults::MAX_KPS_CYLINDER),
        key("NUM_LEVELS", 7, &C::NUM_LEVELS, Current::NUM_LEVELS, Defaults::NUM_LEVELS),
        key("FIX_SIZE", 640, &C::FIX_SIZE, Current::FIX_SIZE, Defaults::FIX_SIZE),
        key("MAX_TRK_POINTS", 304, &C::MAX_TRK_POINTS, Current::MAX_TRK_POINTS, Defaults::MAX_TRK_POINTS),
        key("KPTS_FACTOR", 1.0, &C::KPTS_FACTOR, Current::KPTS_FACTOR, Defaults::KPTS_FACTOR),
    };
    return table;
}

class ImageRecognitionConfigurationTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(ImageRecognitionConfigurationTest, FourteenDefaultsWrittenAsIntsAndFloats) {
    const ImageRecognitionConfiguration config;
    const auto section = test::writtenSection(kSection);
    ASSERT_EQ(section.size(), 14u);
    ASSERT_EQ(keys().size(), 14u);
    for (const Key& key : keys()) {
        EXPECT_EQ(key.field(config), key.defaultValue) << key.name;
        EXPECT_EQ(key.current(), key.defaultValue) << key.name;
        ASSERT_EQ(section.count(key.name), 1u) << key.name;
        const Variant& value = section.at(key.name);
        EXPECT_EQ(value.getType(), key.isInt ? Variant::Int : Variant::Float) << key.name;
        EXPECT_EQ(key.isInt ? value.as<int>() : value.as<float>(), key.defaultValue) << key.name;
    }
    // The section's name stays in its unit; the shared constant is the vision section's.
    EXPECT_EQ(CFG_NAME, "CVConfig");
}

TEST_F(ImageRecognitionConfigurationTest, AFileSettingOnlyFixSizeChangesThatKeyAlone) {
    const ImageRecognitionConfiguration before;
    ASSERT_TRUE(
        test::loadConfigurationText(R"({"Version": "1.0", "ImageRecognitionConfiguration": {"FIX_SIZE": 800}})"));
    const ImageRecognitionConfiguration after;
    for (const Key& key : keys()) {
        const double expected = std::string(key.name) == "FIX_SIZE" ? 800 : key.defaultValue;
        EXPECT_EQ(key.field(after), expected) << key.name;
        EXPECT_EQ(key.current(), expected) << key.name;
    }
    // A record built earlier keeps what it was built with.
    EXPECT_EQ(before.FIX_SIZE, 640);
    EXPECT_EQ(test::writtenSection(kSection).at("FIX_SIZE").as<int>(), 800);

    // Reset: every key reads its default again, though the value read stays in the parameter.
    Defaults::reset();
    EXPECT_EQ(ImageRecognitionConfiguration().FIX_SIZE, 640);
    EXPECT_EQ(Defaults::FIX_SIZE.value, 800);
    EXPECT_FALSE(Defaults::FIX_SIZE.isSet);
    // Reading the section in again sets it once more.
    SerializerCache cache;
    std::map<std::string, Variant> composite{
        {kSection, Variant::makeComposite({{"FIX_SIZE", Variant(800)}, {"KPTS_FACTOR", Variant(1.5f)}})}};
    ConfigurationStore::currentConfig().fromCompositeData(composite, cache);
    const ImageRecognitionConfiguration reread;
    EXPECT_EQ(reread.FIX_SIZE, 800);
    EXPECT_EQ(reread.KPTS_FACTOR, 1.5f);
    EXPECT_EQ(reread.NUM_LEVELS, 7);
}

TEST_F(ImageRecognitionConfigurationTest, ACompositeWithoutTheSectionChangesNothing) {
    Defaults::NUM_POINTS.set(500);
    SerializerCache cache;
    std::map<std::string, Variant> composite{
        {"CVConfig", Variant::makeComposite({{"MASKING_SCALE_EXP", Variant(1u)}})},
        {"FIX_SIZE", Variant(900)},  // a key outside any section
    };
    ConfigurationStore::currentConfig().fromCompositeData(composite, cache);
    const ImageRecognitionConfiguration config;
    for (const Key& key : keys()) {
        const bool numPoints = std::string(key.name) == "NUM_POINTS";
        EXPECT_EQ(key.isSet(), numPoints) << key.name;
        EXPECT_EQ(key.field(config), numPoints ? 500 : key.defaultValue) << key.name;
    }
}

}  // namespace
}  // namespace keldra
