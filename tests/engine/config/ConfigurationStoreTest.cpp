/*
 * Defines TrackerSection, a test section wired into ConfigurationStore the same way as real
 * sections. A Defaults specialization holds one ConfigurationParameter per key plus a
 * ConfigurationHook that pairs each parameter with its Current static. The record constructor
 * copies the Current values under ConfigurationStore::Lock and then applies the mode override
 * tables. The tests load JSON text through loadConfiguration and check which keys report set, what
 * records read, how the override tables layer over loaded values, that invalid files change
 * nothing, and how reset and the composite readers and writers treat values. Every test starts and
 * ends with a reset.
 */
#include "engine/config/CVConfig.h"
#include "engine/config/Configurable.h"
#include "engine/config/ConfigurationHook.h"
#include "engine/serialization/SerializerCache.h"

#include <gtest/gtest.h>

#include <sstream>

namespace keldra::test {

// A section built the way the trackers' sections are: a Configurable base, one field per key,
// and two mode override tables applied after the current values.
class TrackerSection : public Configurable<TrackerSection> {
public:
    // Applied last in the constructor, so its POINTS wins over ExternalPose when both modes are
    // on.
    struct LowPower {
        static constexpr int POINTS = 35;
    };
    // Covers POINTS and SIGMA. Its SIGMA survives when low-power mode is also on, because LowPower
    // sets only POINTS.
    struct ExternalPose {
        static constexpr int POINTS = 12;
        static constexpr double SIGMA = 4.0;
    };

    TrackerSection(bool lowPower, bool externalPose);

    int POINTS;
    double SIGMA;
    bool REFINE;
};

}  // namespace keldra::test

namespace keldra {

// The tests see this section under the hook's name "TrackerSection" both in loaded files and in
// currentConfig() output.
template <>
struct ConfigurationStore::Defaults<test::TrackerSection> {
    static ConfigurationParameter<int> POINTS;
    static ConfigurationParameter<double> SIGMA;
    static ConfigurationParameter<bool> REFINE;
    static ConfigurationHook _hook;
};

// Plain values that records copy. They start at zero or false; the fixture's reset is what brings
// them to 40, 1.5 and true before a test reads them, as the first test checks.
template <>
struct ConfigurationStore::Current<test::TrackerSection> {
    static int POINTS;
    static double SIGMA;
    static bool REFINE;
};

using TrackerDefaults = ConfigurationStore::Defaults<test::TrackerSection>;
using TrackerCurrent = ConfigurationStore::Current<test::TrackerSection>;

// The first argument is the compiled-in default and the second is the key name a file uses.
ConfigurationParameter<int> TrackerDefaults::POINTS(40, "POINTS");
ConfigurationParameter<double> TrackerDefaults::SIGMA(1.5, "SIGMA");
ConfigurationParameter<bool> TrackerDefaults::REFINE(true, "REFINE");
int TrackerCurrent::POINTS = 0;
double TrackerCurrent::SIGMA = 0.0;
bool TrackerCurrent::REFINE = false;
// Pairs each parameter with the Current static it feeds. Keys missing from this list could not be
// loaded or reported for the section.
ConfigurationHook TrackerDefaults::_hook("TrackerSection", {{TrackerDefaults::POINTS, TrackerCurrent::POINTS},
                                                            {TrackerDefaults::SIGMA, TrackerCurrent::SIGMA},
                                                            {TrackerDefaults::REFINE, TrackerCurrent::REFINE}});

test::TrackerSection::TrackerSection(bool lowPower, bool externalPose) {
    {
        // The lock covers only the copy of the shared Current values. The override tables that
        // follow are constants and need no lock.
        ConfigurationStore::Lock lock;
        POINTS = TrackerCurrent::POINTS;
        SIGMA = TrackerCurrent::SIGMA;
        REFINE = TrackerCurrent::REFINE;
    }
    // ExternalPose is applied before LowPower, so with both modes on POINTS ends as 35 while SIGMA
    // stays 4.0.
    if (externalPose) {
        POINTS = ExternalPose::POINTS;
        SIGMA = ExternalPose::SIGMA;
    }
    if (lowPower) {
        POINTS = LowPower::POINTS;
    }
}

}  // namespace keldra

namespace {

using keldra::ConfigurationStore;
using keldra::CVConfig;
using keldra::TrackerDefaults;
using keldra::test::TrackerSection;

// The store's message is copied out only when the caller passes somewhere to put it; the result is
// whatever loadConfiguration returned.
bool load(const std::string& text, std::string* error = nullptr) {
    std::istringstream in(text);
    std::string message;
    const bool loaded = ConfigurationStore::loadConfiguration(in, message);
    if (error) {
        *error = message;
    }
    return loaded;
}

class ConfigurationStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ConfigurationStore::reset(); }
    void TearDown() override { ConfigurationStore::reset(); }
};

TEST_F(ConfigurationStoreTest, SectionsStartFromTheirCompiledInDefaults) {
    // Written straight into Current, bypassing the parameter. The test expects both a built record
    // and Current itself to read the default 0 afterwards.
    ConfigurationStore::Current<CVConfig>::MASKING_SCALE_EXP = 9;
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 0u);
    EXPECT_EQ(ConfigurationStore::Current<CVConfig>::MASKING_SCALE_EXP, 0u);
    const TrackerSection section(false, false);
    EXPECT_EQ(section.POINTS, 40);
    EXPECT_EQ(section.SIGMA, 1.5);
    EXPECT_TRUE(section.REFINE);
    EXPECT_EQ(keldra::CFG_NAME, "CVConfig");

    SerializerCache cache;
    std::map<std::string, Variant> all;
    // The writer emits every registered section. CVConfig holds exactly one key, typed UInt, and
    // TrackerSection's SIGMA keeps its double type.
    ConfigurationStore::currentConfig().toCompositeData(all, cache);
    ASSERT_EQ(all.count("CVConfig"), 1u);
    const auto& cv = all.at("CVConfig").asComposite();
    ASSERT_EQ(cv.size(), 1u);
    EXPECT_EQ(cv.at("MASKING_SCALE_EXP").getType(), Variant::UInt);
    EXPECT_EQ(cv.at("MASKING_SCALE_EXP").as<unsigned int>(), 0u);
    EXPECT_EQ(all.at("TrackerSection").asComposite().at("SIGMA").getType(), Variant::Double);
}

TEST_F(ConfigurationStoreTest, AFileChangesOnlyTheKeysItNames) {
    // An unknown section does not fail the load, and Version may be given as a string as well as a
    // number. A successful load also leaves the store unhidden.
    ASSERT_TRUE(load(R"({"Version": "1.0", "TrackerSection": {"SIGMA": 2.5}, "Unknown": {"X": 1}})"));
    EXPECT_TRUE(ConfigurationStore::isUnhidden());
    const TrackerSection section(false, false);
    EXPECT_EQ(section.SIGMA, 2.5);
    EXPECT_EQ(section.POINTS, 40);
    EXPECT_TRUE(section.REFINE);
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 0u);
}

TEST_F(ConfigurationStoreTest, OnlyTheKeysAFileHoldsReportSet) {
    struct Case {
        const char* file;
        bool points, sigma, refine, maskingScale;
    };
    const Case cases[] = {
        {R"({"Version": 1, "TrackerSection": {"SIGMA": 2.5, "REFINE": false}})", false, true, true, false},
        {R"({"Version": 1, "TrackerSection": {"POINTS": 40}, "CVConfig": {"MASKING_SCALE_EXP": 2}})", true, false,
         false, true},
        // Keys of no section, or that the section lacks, set nothing.
        {R"({"Version": 1, "TrackerSection": {}, "CVConfig": {"MASKING_SCALE_EXP": 1, "OTHER": 3}, "X": {"Y": 1}})",
         false, false, false, true},
        {R"({"Version": 1})", false, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        // A key set before the load is not set afterwards unless the file holds it.
        TrackerDefaults::POINTS.set(5);
        ASSERT_TRUE(load(c.file));
        EXPECT_EQ(TrackerDefaults::POINTS.isSet, c.points);
        EXPECT_EQ(TrackerDefaults::SIGMA.isSet, c.sigma);
        EXPECT_EQ(TrackerDefaults::REFINE.isSet, c.refine);
        EXPECT_EQ(ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.isSet, c.maskingScale);
        // Reads 40 in every case: either the file gives 40 itself or the key returns to its
        // compiled default, so the 5 set before the load never survives.
        EXPECT_EQ(TrackerSection(false, false).POINTS, 40);
    }
}

TEST_F(ConfigurationStoreTest, ALaterLoadWithoutAKeyReturnsItToItsDefault) {
    ASSERT_TRUE(load(R"({"Version": 1, "CVConfig": {"MASKING_SCALE_EXP": 2}, "TrackerSection": {"POINTS": 99}})"));
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 2u);
    EXPECT_EQ(TrackerSection(false, false).POINTS, 99);
    // This file lacks MASKING_SCALE_EXP and POINTS, so 2 and 99 fall back to 0 and 40 rather than
    // keeping their earlier loaded values.
    ASSERT_TRUE(load(R"({"Version": 1, "TrackerSection": {"REFINE": false}})"));
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 0u);
    const TrackerSection section(false, false);
    EXPECT_EQ(section.POINTS, 40);
    EXPECT_FALSE(section.REFINE);
}

// File values go into Current, and the override tables change only the built record; Current keeps
// 99, as the last check shows.
TEST_F(ConfigurationStoreTest, OverrideSetsBeatTheFile) {
    ASSERT_TRUE(load(R"({"Version": 1, "TrackerSection": {"POINTS": 99, "SIGMA": 0.5}})"));
    EXPECT_EQ(TrackerSection(false, false).POINTS, 99);
    EXPECT_EQ(TrackerSection(true, false).POINTS, 35);
    const TrackerSection external(false, true);
    EXPECT_EQ(external.POINTS, 12);
    EXPECT_EQ(external.SIGMA, 4.0);
    // The table applied later wins where both cover a key.
    EXPECT_EQ(TrackerSection(true, true).POINTS, 35);
    EXPECT_EQ(keldra::ConfigurationStore::Current<TrackerSection>::POINTS, 99);
}

TEST_F(ConfigurationStoreTest, InvalidFilesChangeNothing) {
    ASSERT_TRUE(load(R"({"Version": 1, "TrackerSection": {"POINTS": 77}})"));
    // One key set from a file and one set directly, so each failed load is checked against both
    // ways a value can arrive.
    ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.set(3);
    const char* invalid[] = {
        R"({"Version": 1, "TrackerSection": {"POINTS": 5})",               // not JSON
        R"({"TrackerSection": {"POINTS": 5}})",                            // no Version
        R"({"Version": 1, "TrackerSection": {"POINTS": "five"}})",         // wrong type
        R"({"Version": 1, "CVConfig": {"MASKING_SCALE_EXP": -1}})",        // no unsigned value
        R"({"Version": 1, "TrackerSection": 4})",                          // a section that is no group
        R"([1, 2])",                                                       // no object
    };
    for (const char* text : invalid) {
        std::string error;
        // Each of these must fail and give a message. Even -1 for an unsigned key fails the whole
        // file here, rather than being replaced and warned about like the out-of-range values in
        // the range tests.
        EXPECT_FALSE(load(text, &error)) << text;
        EXPECT_FALSE(error.empty()) << text;
        EXPECT_EQ(TrackerSection(false, false).POINTS, 77) << text;
        EXPECT_TRUE(TrackerDefaults::POINTS.isSet) << text;
        EXPECT_FALSE(TrackerDefaults::SIGMA.isSet) << text;
        EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 3u) << text;
    }
}

// After reset the parameter still holds 4, yet records read the default 0. The test therefore
// expects a record to take value only while isSet is true.
TEST_F(ConfigurationStoreTest, ResetClearsTheSetFlagsButKeepsTheValues) {
    ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.set(4);
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 4u);
    ConfigurationStore::unhide();
    ConfigurationStore::reset();
    EXPECT_FALSE(ConfigurationStore::isUnhidden());
    EXPECT_FALSE(ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.isSet);
    EXPECT_EQ(ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.value, 4u);
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 0u);
}

TEST_F(ConfigurationStoreTest, ReadersSkipAbsentSectionsAndZeroOtherTypes) {
    SerializerCache cache;
    std::map<std::string, Variant> none{{"Other", Variant::makeComposite()}};
    // A map without this section leaves its keys unset.
    ConfigurationStore::currentConfig().fromCompositeData(none, cache);
    EXPECT_FALSE(ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.isSet);

    std::map<std::string, Variant> wrongType{
        {"CVConfig", Variant::makeComposite({{"MASKING_SCALE_EXP", Variant(5)}})}};
    ConfigurationStore::currentConfig().fromCompositeData(wrongType, cache);
    EXPECT_TRUE(ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP.isSet);
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 0u);
}

}  // namespace
