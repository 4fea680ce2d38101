// Tracker configuration files through the engine's entry: a file is taken whole, and a refused
// one leaves every section at its defaults, whatever an earlier file set.
#include "engine/service/PaviskIr3dInterface.h"

#include "engine/config/CVConfig.h"
#include "engine/config/ConfigurationStore.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace keldra {
namespace {

// Wraps the text in a string stream, the form the engine's entry takes.
ovrix::sdk::CallStatus loadFile(const std::string& text) {
    std::istringstream stream(text);
    return PaviskIr3dInterface::loadConfigurationFile(stream);
}

class PaviskIr3dConfigurationTest : public ::testing::Test {
protected:
    // The store is global, so each test resets it on teardown and the next test starts from the
    // defaults.
    ~PaviskIr3dConfigurationTest() override { ConfigurationStore::reset(); }
};

TEST_F(PaviskIr3dConfigurationTest, AFileWithAVersionReplacesTheSectionsItNames) {
    const ovrix::sdk::CallStatus status = loadFile(R"({"Version": 3, "CVConfig": {"MASKING_SCALE_EXP": 2}})");
    EXPECT_TRUE(status.success);
    // The file's value 2 replaces the default 0 in the CVConfig section, and an accepted file
    // leaves the store unhidden.
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 2u);
    EXPECT_TRUE(ConfigurationStore::isUnhidden());

    // A second file starts from the defaults, not from the first.
    EXPECT_TRUE(loadFile(R"({"Version": 3})").success);
    EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 0u);
}

TEST_F(PaviskIr3dConfigurationTest, ARefusedFileNamesItsFaultAndLeavesTheDefaults) {
    struct Case {
        const char* name;
        const char* text;
        int code;
        const char* message;
    };
    // Code 2 when the text parses but has no "Version"; code 1 when it does not parse as JSON or a
    // value has the wrong type, as "two" does where a number is read.
    const Case cases[] = {
        {"empty object", "{}", 2, "no file version number was given"},
        {"not an object", "[1, 2]", 2, "no file version number was given"},
        {"truncated", R"({"Version": 3, "CVConfig": {"MASKING_SCALE_EXP": 2)", 1, "invalid json file given"},
        {"empty", "", 1, "invalid json file given"},
        {"a value of the wrong type", R"({"Version": 3, "CVConfig": {"MASKING_SCALE_EXP": "two"}})", 1,
         "invalid json file given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case first loads a good file setting 2, so the check below sees the refused file
        // drop it back to 0 rather than a value never set.
        ASSERT_TRUE(loadFile(R"({"Version": 3, "CVConfig": {"MASKING_SCALE_EXP": 2}})").success);
        const ovrix::sdk::CallStatus status = loadFile(c.text);
        EXPECT_FALSE(status.success);
        EXPECT_EQ(status.error.getCode(), c.code);
        EXPECT_EQ(status.error.getDomain(), "ConfigurationInterface");
        EXPECT_EQ(status.error.getMessage(), c.message);
        EXPECT_EQ(CVConfig().MASKING_SCALE_EXP, 0u);
        EXPECT_FALSE(ConfigurationStore::isUnhidden());
    }
}

}  // namespace
}  // namespace keldra
