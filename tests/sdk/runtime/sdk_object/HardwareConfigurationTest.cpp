/*
 * Checks how HardwareConfiguration turns a hardware name string into its identifier, 3D mode,
 * glasses flag, model values and rendering flow converter, and how it handles configuration text
 * and orientation listeners. One parameterised suite maps each name to its expected settings. A
 * second feeds JSON texts to setConfigValue on a recognised configuration and reads back the 3D
 * mode. Standalone tests cover resetting the mode, an unrecognised name ignoring the text, the
 * order in which listeners are notified, and converters sharing a calibration manager.
 */
#include "sdk/runtime/sdk_object/HardwareConfiguration.h"

#include "sdk/runtime/sdk_object/CalibrationManagerInternal.h"
#include "sdk/runtime/sdk_object/RenderingFlowConverter2D.h"
#include "sdk/runtime/sdk_object/RenderingFlowConverter3D.h"

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace ovrix::universal_sdk {
namespace {

using ovrix::sdk::InterfaceOrientation;

// One row of the name table. `identifier` points at one of the static HardwareIdentifier members
// and is dereferenced for the comparison.
struct HardwareCase {
    const char* testName;
    const char* name;
    const HardwareIdentifier* identifier;
    int32_t threeDMode;
    bool glasses;
    // Expected getSecondModelValue for the name. The first model value is expected to be 0 in
    // every row.
    float secondModelValue;
    int32_t modelIndex;
};

// Makes gtest label a failing row by its test name instead of printing the struct's raw bytes.
void PrintTo(const HardwareCase& c, std::ostream* out) {
    *out << c.testName;
}

class HardwareSelectionTest : public testing::TestWithParam<HardwareCase> {};

TEST_P(HardwareSelectionTest, NameChoosesTheModelsValuesAndConverter) {
    const HardwareCase& c = GetParam();
    const HardwareConfiguration configuration(c.name);
    EXPECT_EQ(configuration.getHardwareIdentifier(), *c.identifier);
    // Orientation starts as NotYetKnown whatever the name, and its underlying value is pinned at
    // 181 so a renumbering of the enum shows up here.
    EXPECT_EQ(configuration.getInterfaceOrientation(), InterfaceOrientation::NotYetKnown);
    EXPECT_EQ(static_cast<int32_t>(configuration.getInterfaceOrientation()), 181);
    EXPECT_EQ(configuration.getThreeDMode(), c.threeDMode);
    EXPECT_EQ(configuration.isGlasses(), c.glasses);
    EXPECT_EQ(configuration.getFirstModelValue(), 0);
    EXPECT_EQ(configuration.getSecondModelValue(), c.secondModelValue);
    EXPECT_EQ(configuration.getModelIndex(), c.modelIndex);
    // dynamic_cast to the 2D class also succeeds for a RenderingFlowConverter3D, which derives
    // from it. So this only checks that glasses get a converter from that family and other names
    // get none.
    const bool twoD = dynamic_cast<RenderingFlowConverter2D*>(&configuration.getRenderingFlowConverter()) != nullptr;
    EXPECT_EQ(twoD, c.glasses);
}

// Matching is exact and case-sensitive. The capitalised, empty and other names all fall back to
// UNKNOWN with mode 0, no glasses and zero model values.
INSTANTIATE_TEST_SUITE_P(Names, HardwareSelectionTest,
                         testing::Values(HardwareCase{"Epson", "epson", &HardwareIdentifier::Epson, 1, true, 23.0f, 0},
                                         HardwareCase{"Odg", "odg", &HardwareIdentifier::ODG, 1, true, 30.0f, 1},
                                         // Letter case counts.
                                         HardwareCase{"EpsonCapitalised", "Epson", &HardwareIdentifier::UNKNOWN, 0, false, 0.0f, 0},
                                         HardwareCase{"OdgInCapitals", "ODG", &HardwareIdentifier::UNKNOWN, 0, false, 0.0f, 0},
                                         HardwareCase{"Empty", "", &HardwareIdentifier::UNKNOWN, 0, false, 0.0f, 0},
                                         HardwareCase{"Phone", "phone", &HardwareIdentifier::UNKNOWN, 0, false, 0.0f, 0}),
                         [](const testing::TestParamInfo<HardwareCase>& info) { return std::string(info.param.testName); });

struct ConfigCase {
    const char* testName;
    const char* text;
    int32_t expectedMode;
};

void PrintTo(const ConfigCase& c, std::ostream* out) {
    *out << c.testName;
}

class OdgConfigValueTest : public testing::TestWithParam<ConfigCase> {};

// Starts from a recognised name whose mode is 1. Only the exact string "3d" under "3dmode" yields
// 2. Every other row expects 1, which is also the starting mode, so these rows cannot tell a reset
// to mono from no change.
TEST_P(OdgConfigValueTest, ThreeDModeFollowsAStringMember) {
    HardwareConfiguration configuration("odg");
    configuration.setConfigValue(GetParam().text);
    EXPECT_EQ(configuration.getThreeDMode(), GetParam().expectedMode) << GetParam().text;
}

INSTANTIATE_TEST_SUITE_P(Texts, OdgConfigValueTest,
                         testing::Values(ConfigCase{"ThreeD", R"({"3dmode":"3d"})", 2}, ConfigCase{"UpperCase", R"({"3dmode":"3D"})", 1},
                                         ConfigCase{"EmptyString", R"({"3dmode":""})", 1}, ConfigCase{"Mono", R"({"3dmode":"mono"})", 1},
                                         // Not a string, not an object, not JSON: unchanged.
                                         ConfigCase{"Number", R"({"3dmode":3})", 1}, ConfigCase{"OtherMember", R"({"mode":"3d"})", 1},
                                         ConfigCase{"Array", R"(["3d"])", 1}, ConfigCase{"Unterminated", R"({"3dmode":"3d")", 1},
                                         ConfigCase{"Empty", "", 1}),
                         [](const testing::TestParamInfo<ConfigCase>& info) { return std::string(info.param.testName); });

// Shows that a string other than "3d" actively resets the mode: from kThreeD, "flat" brings it
// back to kMono, which the table above could not show.
TEST(HardwareConfigurationTest, ThreeDModeGoesBackToMonoOnAnotherString) {
    HardwareConfiguration configuration("epson");
    configuration.setConfigValue(R"({"3dmode":"3d"})");
    // ASSERT, because without reaching kThreeD first the reset check below would prove nothing.
    ASSERT_EQ(configuration.getThreeDMode(), HardwareConfiguration::kThreeD);
    configuration.setConfigValue(R"({"3dmode":"flat"})");
    EXPECT_EQ(configuration.getThreeDMode(), HardwareConfiguration::kMono);
}

// An upper-case name is unrecognised, and the configuration stays at kNoThreeDMode even when given
// a valid 3d text.
TEST(HardwareConfigurationTest, UnknownHardwareIgnoresTheConfigurationText) {
    HardwareConfiguration configuration("EPSON");
    configuration.setConfigValue(R"({"3dmode":"3d"})");
    EXPECT_EQ(configuration.getThreeDMode(), HardwareConfiguration::kNoThreeDMode);
}

// Appends "<name> <orientation as int>" to a vector held by reference. Several listeners can then
// record their interleaving in one log, and that log must outlive them.
class RecordingListener : public InterfaceOrientationChangeListener {
public:
    RecordingListener(std::vector<std::string>& log, std::string name) : _log(log), _name(std::move(name)) {}
    void interfaceOrientationChanged(InterfaceOrientation orientation) override {
        _log.push_back(_name + " " + std::to_string(static_cast<int>(orientation)));
    }

private:
    std::vector<std::string>& _log;
    std::string _name;
};

// Both listeners are notified in the order they were added. Here LandscapeLeft logs as 2 and
// Portrait as 0, giving five entries.
TEST(HardwareConfigurationTest, ListenersHearEveryOrientationInTheOrderTheyWereAdded) {
    // An empty name gives unknown hardware, yet orientation notifications still work.
    HardwareConfiguration configuration("");
    std::vector<std::string> log;
    RecordingListener first(log, "first");
    RecordingListener second(log, "second");
    configuration.addObserver(first);
    configuration.addObserver(second);

    configuration.setInterfaceOrientation(InterfaceOrientation::LandscapeLeft);
    // The same orientation a second time is reported again; there is no de-duplication.
    configuration.setInterfaceOrientation(InterfaceOrientation::LandscapeLeft);
    configuration.removeObserver(first);
    configuration.setInterfaceOrientation(InterfaceOrientation::Portrait);

    EXPECT_EQ(log, (std::vector<std::string>{"first 2", "second 2", "first 2", "second 2", "second 0"}));
    EXPECT_EQ(configuration.getInterfaceOrientation(), InterfaceOrientation::Portrait);
}

// Each converter starts with no manager. After setCalibrationManager it returns the very object
// given, and a use_count of 2 (the local pointer plus the converter) shows the ownership is
// shared.
TEST(RenderingFlowConverterTest, GlassesConvertersShareTheCalibrationManagerTheyAreGiven) {
    RenderingFlowConverter2D twoD;
    RenderingFlowConverter3D threeD;
    // The 3D converter is reached through a RenderingFlowConverter2D pointer, which the
    // static_cast allows because it derives from that class.
    for (RenderingFlowConverter2D* converter : {&twoD, static_cast<RenderingFlowConverter2D*>(&threeD)}) {
        EXPECT_EQ(converter->getCalibrationManager(), nullptr);
        // A fresh manager on each pass keeps use_count counting only the current converter's
        // reference.
        auto manager = std::make_shared<CalibrationManagerInternal>();
        converter->setCalibrationManager(manager);
        EXPECT_EQ(converter->getCalibrationManager().get(), manager.get());
        EXPECT_EQ(manager.use_count(), 2);
    }
}

}  // namespace
}  // namespace ovrix::universal_sdk
