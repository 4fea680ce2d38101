/*
 * Checks the device queries against scripted hardware: the machine name, the system version, the
 * availability of camera and heading, the processor type, the capture devices and the main screen.
 * Fixture cases script a device through device() and then call a static query of OXFiOSDeviceInfo.
 * The answers derive from the machine name, which OXFDeviceMachineNameScanner splits into a family
 * and a major number, and from version strings compared number by number. Fixture tests have every
 * script reset in TearDown, and the capture-rig test resets its rig itself before and after.
 */
#include "platform/compat/avfoundation/CaptureRig.h"
#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/compat/uikit/UIDevice.h"
#include "platform/compat/uikit/UIImagePickerController.h"
#include "platform/compat/uikit/UIScreen.h"
#include "platform/ios/NSString_OXFiOSDeviceInfo.h"
#include "platform/ios/OXFDeviceMachineNameScanner.h"
#include "platform/ios/OXFiOSDeviceInfo.h"
#include "tests/platform/support/DeviceScripts.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cmath>
#include <limits>
#include <optional>
#include <string>

namespace {

// A device of the tests' choosing: machine name, iOS version, camera and compass. Every script
// goes back to the stand-ins' start when the test ends.
class DeviceInfo : public ::testing::Test {
protected:
    // Runs after each fixture test, also when an ASSERT stops it early, so one test's machine name
    // or version never reaches the next.
    void TearDown() override { ovrix::test::resetDeviceScripts(); }

    // Scripts all four inputs at once; the defaults describe a 12.0 device with camera and
    // compass, so a case names only what it varies.
    static void device(const std::string& machine, const std::string& version = "12.0", bool camera = true,
                       bool heading = true) {
        ovrix::compat::setSysctlValue("hw.machine", machine);
        ovrix::compat::setSystemVersion(version);
        ovrix::compat::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, camera);
        ovrix::compat::setHeadingAvailable(heading);
    }
};

TEST_F(DeviceInfo, ReadableNamesOfKnownMachinesAndTheMachineNameOtherwise) {
    struct Case {
        const char* machine;
        const char* name;
    };
    const Case cases[] = {
        // The rows apps compare with.
        {"i386", "iPhone_Simulator"},
        {"iPhone1,1", "iPhone1"},
        {"iPhone5,1", "iPhone5"},
        {"iPhone6,1", "iPhone5s GSM"},
        {"iPhone7,2", "iPhone6"},
        {"iPhone7,1", "iPhone6+"},
        {"iPhone8,4", "iPhoneSE"},
        {"iPhone9,1", "iPhone7"},
        {"iPhone9,3", "iPhone7"},
        {"iPhone10,1", "iPhone8"},
        {"iPhone10,4", "iPhone8"},
        {"iPhone10,2", "iPhone8+"},
        {"iPhone10,3", "iPhoneX"},
        {"iPhone10,6", "iPhoneX"},
        {"iPod7,1", "iPod6G"},
        {"iPad1,1", "iPad1G"},
        {"iPad2,5", "iPadMini WiFi"},
        {"iPad4,4", "iPadMiniRetina WiFi"},
        {"iPad5,2", "iPadMini 4 Retina Cellular"},
        {"iPad6,7", "iPad Pro (12.9 inch) WiFi"},
        {"iPad7,1", "iPad Pro (12.9 inch) (2nd Gen)"},
        {"iPad7,2", "iPad Pro (12.9 inch) (2nd Gen)"},
        {"iPad7,3", "iPad Pro (10.5.9 inch)"},
        {"iPad7,4", "iPad Pro (10.5 inch)"},
        // The naming scheme, a row for each kind.
        {"iPhone6,2", "iPhone5s Global"},
        {"iPod5,1", "iPod5G"},
        {"iPad3,3", "iPad3 GSM"},
        {"iPad4,2", "iPad Air Cellular"},
        {"iPad4,8", "iPadMini 3 Retina Cellular"},
        {"iPad6,11", "iPad (5th Generation) WiFi"},
        // Unknown machines keep their name.
        {"x86_64", "x86_64"},
        {"iPhone10,5", "iPhone10,5"},
        {"iPhone5,1 ", "iPhone5,1 "},
        {"", ""},
    };
    for (const Case& c : cases) {
        device(c.machine);
        // The machine name reads back unchanged, and any machine without a row, including one with
        // a trailing space or an empty name, keeps that name as its readable name.
        EXPECT_EQ(OXFiOSDeviceInfo::deviceMachineName(), c.machine);
        EXPECT_EQ(OXFiOSDeviceInfo::fullDeviceName(), c.name) << c.machine;
    }
    // With the sysctl scripts cleared, the machine name comes from the host's uname.
    ovrix::compat::resetSysctlValues();
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    EXPECT_EQ(OXFiOSDeviceInfo::deviceMachineName(), host.machine) << "the host answers when nothing is scripted";
}

TEST_F(DeviceInfo, FamiliesFollowTheReadableNameAndTheSimulatorItsMachineName) {
    struct Case {
        const char* machine;
        bool iPhone;
        bool iPad;
        bool iPod;
        bool simulator;
    };
    const Case cases[] = {
        {"iPhone10,3", true, false, false, false}, {"iPad4,4", false, true, false, false},
        {"iPod7,1", false, false, true, false},    {"i386", true, false, false, true},
        {"x86_64", false, false, false, true},     {"", false, false, false, false},
    };
    for (const Case& c : cases) {
        device(c.machine);
        // Families follow the readable name: i386 reads as an iPhone and a simulator, x86_64 as a
        // simulator of no family, and the empty name as neither.
        EXPECT_EQ(OXFiOSDeviceInfo::isiPhone(), c.iPhone) << c.machine;
        EXPECT_EQ(OXFiOSDeviceInfo::isiPad(), c.iPad) << c.machine;
        EXPECT_EQ(OXFiOSDeviceInfo::isiPod(), c.iPod) << c.machine;
        EXPECT_EQ(OXFiOSDeviceInfo::isSimulator(), c.simulator) << c.machine;
        // An integer cast to the type outside the listed values matches no machine.
        EXPECT_FALSE(OXFiOSDeviceInfo::isCurrentDeviceTypeOf(static_cast<OXFiOSDeviceType>(4))) << c.machine;
    }
    struct TypeCase {
        const char* machine;
        OXFiOSDeviceType type;
    };
    const TypeCase types[] = {{"iPod5,1", OXFiOSDeviceTypeiPod},
                              {"iPhone1,1", OXFiOSDeviceTypeiPhone},
                              {"iPad2,1", OXFiOSDeviceTypeiPad},
                              {"x86_64", OXFiOSDeviceTypeiPad},
                              {"", OXFiOSDeviceTypeiPad}};
    for (const TypeCase& c : types) {
        // Names that are neither iPod nor iPhone, x86_64 and the empty name among them, fall to
        // the iPad type.
        EXPECT_EQ(OXFiOSDeviceInfo::deviceTypeFromMachineName(c.machine), c.type) << c.machine;
    }
    // For iPad, 5 has no delimiter while 3 and 4 both give 4; the iPod answer does not need the
    // text to be a number.
    EXPECT_EQ(OXFiOSDeviceInfo::deviceGenerationDelimiterForDeviceType(OXFiOSDeviceTypeiPad, "3"), "4");
    EXPECT_EQ(OXFiOSDeviceInfo::deviceGenerationDelimiterForDeviceType(OXFiOSDeviceTypeiPad, "4"), "4");
    EXPECT_EQ(OXFiOSDeviceInfo::deviceGenerationDelimiterForDeviceType(OXFiOSDeviceTypeiPad, "5"), std::nullopt);
    EXPECT_EQ(OXFiOSDeviceInfo::deviceGenerationDelimiterForDeviceType(OXFiOSDeviceTypeiPhone, "3"), "1");
    EXPECT_EQ(OXFiOSDeviceInfo::deviceGenerationDelimiterForDeviceType(OXFiOSDeviceTypeiPod, "x"), "1");
}

TEST(OXFDeviceMachineNameScanner, FamilyIsTheTextBeforeTheFirstDigitAndMajorTheDigitsAfterIt) {
    struct Case {
        const char* name;
        std::optional<std::string> family;
        std::optional<std::string> major;
    };
    const Case cases[] = {
        {"iPhone10,3", "iPhone", "10"}, {"iPad2", "iPad", "2"},          {"iPhone10,3,4", "iPhone", "10"},
        {"x86_64", "x", "86"},          {"iPad", "iPad", std::nullopt}, {"10,3", std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        std::string family = "untouched";
        std::string major = "untouched";
        // A scan returns whether it found its part and writes it only then, so a failed scan
        // leaves the sentinel. The x86_64 row shows the split: the family stops at the first
        // digit, giving x, and the major number is the run of digits after it, giving 86.
        EXPECT_EQ(OXFDeviceMachineNameScanner::scanDeviceFamilyNameIntoString(&family, c.name), c.family.has_value())
            << c.name;
        EXPECT_EQ(family, c.family.value_or("untouched")) << c.name;
        EXPECT_EQ(OXFDeviceMachineNameScanner::scanMajorDeviceFamilyNumberIntoString(&major, c.name), c.major.has_value())
            << c.name;
        EXPECT_EQ(major, c.major.value_or("untouched")) << c.name;
        // A null output pointer only skips the write; the answer stays the same.
        EXPECT_EQ(OXFDeviceMachineNameScanner::scanDeviceFamilyNameIntoString(nullptr, c.name), c.family.has_value());
        EXPECT_EQ(OXFDeviceMachineNameScanner::scanMajorDeviceFamilyNumberIntoString(nullptr, c.name), c.major.has_value());
    }
}

TEST_F(DeviceInfo, AGenerationIsReachedBySameFamilyAndAMajorNumberAtLeastAsLarge) {
    struct Case {
        const char* machine;
        const char* generation;
        bool newer;
    };
    // A generation is met when the families match and the device's major number is at least the
    // generation's: iPhone10,3 against iPhone9 compares 10 with 9 and passes, while iPhone4,1
    // fails against the iPhone5 generation. A machine without a major number, an empty generation
    // or an empty machine never passes.
    const Case cases[] = {
        {"iPhone10,3", kOXFiOSDeviceGeneration_iPhone5, true},
        {"iPhone10,3", kOXFiOSDeviceGeneration_iPad2, false},
        {"iPhone5,1", kOXFiOSDeviceGeneration_iPhone5, true},
        {"iPhone4,1", kOXFiOSDeviceGeneration_iPhone5, false},
        {"iPhone10,3", "iPhone9", true},
        {"iPhone5,1", kOXFiOSDeviceGeneration_iPhone5c, true},
        {"iPad2,1", kOXFiOSDeviceGeneration_iPad4, false},
        {"iPad", kOXFiOSDeviceGeneration_iPad1, false},
        {"iPhone10,3", "", false},
        {"", kOXFiOSDeviceGeneration_iPhone5, false},
    };
    for (const Case& c : cases) {
        device(c.machine);
        EXPECT_EQ(OXFiOSDeviceInfo::isCurrentDeviceNewerThanDeviceGeneration(c.generation), c.newer)
            << c.machine << " vs " << c.generation;
    }
    device("iPhone10,3");
    // Supported when any listed generation is met: iPhone11 is beyond major 10, iPhone10 is met,
    // and an empty list supports nothing.
    EXPECT_FALSE(OXFiOSDeviceInfo::isDeviceGenerationSupported({"iPad2", "iPhone11"}));
    EXPECT_TRUE(OXFiOSDeviceInfo::isDeviceGenerationSupported({"iPad2", "iPhone10"}));
    EXPECT_FALSE(OXFiOSDeviceInfo::isDeviceGenerationSupported({}));
}

TEST_F(DeviceInfo, FieldOfViewByMachineNameAndTheStoredOverrides) {
    struct Case {
        const char* machine;
        float degrees;
    };
    const Case cases[] = {
        {"iPhone2,1", 49.0f}, {"iPhone3,1", 53.0f},  {"iPhone4,1", 55.0f},  {"iPhone5,1", 57.58f},
        {"iPhone6,2", 61.37f}, {"iPhone7,2", 60.9f}, {"iPad2,1", 44.0f},    {"iPad2,4", 44.0f},
        {"iPad2,5", 55.65f},  {"iPad2,10", 55.65f},  {"iPad3,4", 55.65f},   {"iPad4,4", 55.65f},
        {"iPhone10,3", 49.0f}, {"iPhone2,2", 49.0f}, {"x86_64", 49.0f},     {"", 49.0f},
    };
    for (const Case& c : cases) {
        device(c.machine);
        // Machines without a row, the simulator and the empty name included, read 49 degrees, the
        // same as iPhone2,1.
        EXPECT_EQ(OXFiOSDeviceInfo::deviceFieldOfView(), c.degrees) << c.machine;
    }

    device("iPhone5,1");
    OXFiOSDeviceInfo info;
    // A fresh object stores no overrides, so both values come from the machine: 57.58 degrees for
    // iPhone5,1 and a zoom factor of 1.
    EXPECT_EQ(info.deviceSpecificValues().count(), 0u);
    EXPECT_EQ(info.horizontalCameraFieldOfView(), 57.58f);
    EXPECT_EQ(info.cameraZoomFactor(), 1.0f);
    info.setDeviceSpecificValue(NSNumber(2), "cameraZoomFactor");
    EXPECT_EQ(info.cameraZoomFactor(), 2.0f);
    info.setDeviceSpecificValue(id(), "cameraZoomFactor");
    EXPECT_EQ(info.cameraZoomFactor(), 2.0f) << "nil is ignored";
    info.setDeviceSpecificValue(3, "cameraZoomFactor");
    EXPECT_EQ(info.cameraZoomFactor(), 3.0f) << "a plain number counts too";
    info.setDeviceSpecificValue(60.5, "horizontalCameraFieldOfView");
    EXPECT_EQ(info.horizontalCameraFieldOfView(), 60.5f);
    // A string, NaN and 1e300, which is beyond the float range, each replace the stored field of
    // view yet read as absent, so the answer falls back to the machine's 57.58 rather than the
    // earlier 60.5.
    for (const id& unusable : {id(std::string("wide")), id(std::numeric_limits<double>::quiet_NaN()), id(1e300)}) {
        info.setDeviceSpecificValue(unusable, "horizontalCameraFieldOfView");
        EXPECT_EQ(info.horizontalCameraFieldOfView(), 57.58f) << "what is no float reads as absent";
    }
    // Two keys are held, zoom factor and field of view; the rejected values replaced an entry
    // instead of adding one.
    EXPECT_EQ(info.deviceSpecificValues().count(), 2u);
}

TEST(OXFiOSDeviceInfo, TheBackCameraFieldOfViewIsThatOfTheFirstBackCamerasActiveFormat) {
    ovrix::compat::CaptureRig& rig = ovrix::compat::CaptureRig::shared();
    rig.reset();
    // This test has no fixture, so the guard resets the shared rig when the test ends, also after
    // an early ASSERT return.
    struct EmptyRigAfterwards {
        ~EmptyRigAfterwards() { ovrix::compat::CaptureRig::shared().reset(); }
    } emptyRigAfterwards;
    EXPECT_EQ(OXFiOSDeviceInfo::backCameraFieldOfView(), 0.0f) << "no camera";
    ovrix::compat::CaptureRig::Device front;
    front.uniqueID = "front";
    front.position = AVCaptureDevicePositionFront;
    front.formats[0].fieldOfView = 70;
    rig.addDevice(front);
    // A front-facing camera does not count, whatever its field of view.
    EXPECT_EQ(OXFiOSDeviceInfo::backCameraFieldOfView(), 0.0f) << "no back camera";

    ovrix::compat::CaptureRig::Device back;
    back.uniqueID = "back";
    back.formats = {ovrix::compat::CaptureRig::Format{}, ovrix::compat::CaptureRig::Format{}};
    back.formats[0].fieldOfView = 58.5f;
    back.formats[1].fieldOfView = 63.25f;
    // The first back camera is on its second format, 63.25 degrees; the second back camera, added
    // after it on 58.5 degrees, must be ignored.
    back.activeFormat = 1;
    const std::shared_ptr<AVCaptureDevice> camera = rig.addDevice(back);
    back.uniqueID = "second back";
    back.activeFormat = 0;
    rig.addDevice(back);
    EXPECT_EQ(OXFiOSDeviceInfo::backCameraFieldOfView(), 63.25f) << "the first back camera's active format";

    // Changing the device's active format changes the next answer, because the format is read on
    // each call.
    ASSERT_TRUE(camera->lockForConfiguration(nullptr));
    camera->setActiveFormat(camera->formats()[0]);
    camera->unlockForConfiguration();
    EXPECT_EQ(OXFiOSDeviceInfo::backCameraFieldOfView(), 58.5f) << "read when asked";
}

TEST_F(DeviceInfo, SixtyFourBitsForARMAndTheSimulatorsProcessorType) {
    struct Case {
        int32_t cpuType;
        bool is64Bit;
    };
    // Each case scripts hw.cputype as an integer, and the expected flags pin which processor types
    // count as 64-bit.
    const Case cases[] = {{0x100000C, true}, {7, true}, {12, false}, {CPU_TYPE_X86_64, false}, {0, false}};
    for (const Case& c : cases) {
        ovrix::compat::setSysctlValue("hw.cputype", c.cpuType);
        EXPECT_EQ(OXFiOSDeviceInfo::is64BitDevice(), c.is64Bit) << c.cpuType;
    }
    ovrix::compat::setSysctlValue("hw.cputype", std::string("arm64"));
    EXPECT_FALSE(OXFiOSDeviceInfo::is64BitDevice()) << "a value of the wrong size is no answer";
}

TEST_F(DeviceInfo, VersionsCompareByTheirNumbers) {
    struct Supported {
        const char* version;
        bool supported;
    };
    // Versions are compared as numbers from major 6 up: 13 and 12.1 pass, 5.1.1 and 5 fail, and an
    // empty or non-numeric version is unsupported.
    const Supported supported[] = {{"12.1", true}, {"5.1.1", false}, {"13", true}, {"6", true},
                                   {"5", false},   {"6.0", true},    {"", false},  {"abc", false}};
    for (const Supported& c : supported) {
        EXPECT_EQ(OXFiOSDeviceInfo::isIOSupported(c.version), c.supported) << c.version;
    }

    struct Comparison {
        const char* receiver;
        const char* version;
        bool older;
        bool newer;
        bool equal;
    };
    // Only as many components are compared as the argument has: 12.4 against 12 is equal, but 12
    // against 12.4 is older, and against an empty argument 12.4 is newer.
    const Comparison comparisons[] = {
        {"12.4", "13", true, false, false}, {"12.4", "9", false, true, false},  {"12", "9", false, true, false},
        {"12.4", "12", false, false, true}, {"12.4", "1", false, true, false},  {"12", "12", false, false, true},
        {"12", "12.4", true, false, false}, {"12.4", "", false, true, false},
    };
    for (const Comparison& c : comparisons) {
        EXPECT_EQ(NSString_OXFiOSDeviceInfo::isOlderThaniOSVersion(c.receiver, c.version), c.older)
            << c.receiver << " vs " << c.version;
        EXPECT_EQ(NSString_OXFiOSDeviceInfo::isNewerThaniOSVersion(c.receiver, c.version), c.newer)
            << c.receiver << " vs " << c.version;
        EXPECT_EQ(NSString_OXFiOSDeviceInfo::isEqualToiOSVersion(c.receiver, c.version), c.equal)
            << c.receiver << " vs " << c.version;
    }
    // The expected indices are the lengths of the major numbers, the characters before the first
    // dot or the end: 2 for 12.4 and 13, 1 for 1.2.3, 0 for the empty string.
    EXPECT_EQ(NSString_OXFiOSDeviceInfo::indexForMajorVersion("12.4"), 2u);
    EXPECT_EQ(NSString_OXFiOSDeviceInfo::indexForMajorVersion("13"), 2u);
    EXPECT_EQ(NSString_OXFiOSDeviceInfo::indexForMajorVersion("1.2.3"), 1u);
    EXPECT_EQ(NSString_OXFiOSDeviceInfo::indexForMajorVersion(""), 0u);

    device("iPhone10,3", "12.0");
    EXPECT_EQ(OXFiOSDeviceInfo::iOSVersion(), "12.0");
    // A scripted 12.0 is at or above 12 and 12.0 but below 12.1 and 13.
    EXPECT_TRUE(OXFiOSDeviceInfo::isAboveOrEqualToiOSVersion("12"));
    EXPECT_TRUE(OXFiOSDeviceInfo::isAboveOrEqualToiOSVersion("12.0"));
    EXPECT_TRUE(OXFiOSDeviceInfo::isAboveOrEqualToiOSVersion(kOXFiOSVersion_9));
    EXPECT_FALSE(OXFiOSDeviceInfo::isAboveOrEqualToiOSVersion("12.1"));
    EXPECT_FALSE(OXFiOSDeviceInfo::isAboveOrEqualToiOSVersion("13"));
}

TEST_F(DeviceInfo, RequirementsListWhatTheDeviceLacksUnderTheFirstFailedFeature) {
    // A description is the failed feature's headline followed by one line per missing requirement,
    // each line starting with a newline and an asterisk.
    const std::string image = "This device does not support the requirements to perform image tracking. ";
    const std::string instant = "This device does not support the requirements to perform instant tracking. ";
    const std::string object = "This device does not support the requirements to perform object tracking. ";
    const std::string geo = "This device does not support the requirements to perform geo augmented reality. ";
    const std::string noCamera = "\n* The device is missing a camera.";
    const std::string noHeading = "\n* The device is not able to generate heading-related values.";
    const std::string oldGeneration = "\n* The device Generation is not supported. Ovrix SDK requires an iPhone 4, "
                                      "iPod Touch 5th generation or an iPad 2 or newer.";
    // Each case scripts a device, asks with a feature mask and expects the answer, the error code
    // and the description; a domain is expected only with a non-zero code.
    struct Case {
        const char* machine;
        const char* version;
        bool camera;
        bool heading;
        NSUInteger mask;
        bool supported;
        NSInteger code;  // 0: no error
        std::string description;
    };
    // A zero mask is an error of its own, 983; a missing camera gives 980 and a missing heading
    // 982, each with one line; an unsupported version or generation gives 981, and when several
    // are missing the lines come as version, generation, camera. The mask 16 row is unsupported
    // without any error, and supported rows leave the error empty.
    const Case cases[] = {
        {"iPhone10,3", "12.0", true, true, 0, false, 983,
         "Device support query is called with no features set. Returning NO as this is an unexpected parameter "
         "value."},
        {"iPhone10,3", "12.0", false, true, 5, false, 980, image + noCamera},
        {"iPhone10,3", "12.0", true, false, 64, false, 982, geo + noHeading},
        {"iPhone10,3", "12.0", true, false, 65, false, 982, geo + noHeading},
        {"iPhone10,3", "5.1", true, true, 8, false, 981,
         object + "\n* The iOS version on this device ('5.1') is not supported. Ovrix SDK requires iOS 6 or later."},
        {"iPhone1,2", "12.0", true, true, 4, false, 981, instant + oldGeneration},
        {"iPod3,1", "4.3", false, false, 72, false, 981,
         object + "\n* The iOS version on this device ('4.3') is not supported. Ovrix SDK requires iOS 6 or later." +
             oldGeneration + noCamera},
        {"iPad1,1", "12.0", true, true, 1, true, 0, ""},
        {"iPhone10,3", "12.0", true, true, 16, false, 0, ""},
        {"iPhone10,3", "12.0", true, true, 77, true, 0, ""},
        {"iPhone10,3", "12.0", true, true, 13, true, 0, ""},
    };
    for (const Case& c : cases) {
        device(c.machine, c.version, c.camera, c.heading);
        // A default error has code 0, an empty domain and no description, as the supported rows
        // expect.
        NSError error;
        EXPECT_EQ(OXFiOSDeviceInfo::isDeviceSupportedForRequiredFeatures(c.mask, &error), c.supported)
            << c.machine << " " << c.version << " mask " << c.mask;
        EXPECT_EQ(error.code(), c.code) << c.machine << " mask " << c.mask;
        EXPECT_EQ(error.domain(), c.code != 0 ? "com.ovrix.vistrel.PublicAPIUsage" : "") << "mask " << c.mask;
        const std::string* description = error.userInfo().objectOfTypeForKey<std::string>(NSLocalizedDescriptionKey);
        EXPECT_EQ(description != nullptr ? *description : std::string(), c.description) << "mask " << c.mask;
        // The call without an error pointer must give the same answer.
        EXPECT_EQ(OXFiOSDeviceInfo::isDeviceSupportedForRequiredFeatures(c.mask), c.supported)
            << "the same answer without an error pointer";
    }
}

TEST_F(DeviceInfo, ARAndIRModesNeedASupportedVersionAndTheirSensors) {
    struct Case {
        const char* machine;
        const char* version;
        bool heading;
        bool ar;
        bool ir;
    };
    const Case cases[] = {
        {"iPhone10,3", "12.0", true, true, true},
        {"iPhone10,3", "12.0", false, false, true},
        {"iPhone10,3", "5.1", true, false, false},
        {"iPhone1,2", "12.0", true, true, false},
    };
    for (const Case& c : cases) {
        device(c.machine, c.version, true, c.heading);
        // Each flag starts as the opposite of its expected value, so passing shows the function
        // wrote both.
        bool modes[2] = {!c.ar, !c.ir};
        OXFiOSDeviceInfo::supportedARModesForDevice(modes);
        EXPECT_EQ(modes[0], c.ar) << c.machine << " " << c.version;
        EXPECT_EQ(modes[1], c.ir) << c.machine << " " << c.version;
        // AR enabling follows the heading alone in these cases: it holds even for the 5.1 system
        // and the old iPhone1,2.
        EXPECT_EQ(OXFiOSDeviceInfo::isCurrentDeviceAREnabled(), c.heading);
    }
    // A null array is accepted; the call only has to return.
    OXFiOSDeviceInfo::supportedARModesForDevice(nullptr);
    // Without a camera, neither mode is enabled even though heading is available.
    device("iPhone10,3", "12.0", false, true);
    EXPECT_FALSE(OXFiOSDeviceInfo::isCurrentDeviceIREnabled());
    EXPECT_FALSE(OXFiOSDeviceInfo::isCurrentDeviceAREnabled());
    EXPECT_FALSE(OXFiOSDeviceInfo::isDeviceCameraAvailable());
    EXPECT_TRUE(OXFiOSDeviceInfo::isDeviceHeadingAvailable());
}

TEST_F(DeviceInfo, ScreenSizesAndTheScalingFactorTowardsAFourInchScreen) {
    struct Case {
        const char* machine;
        double inches;
    };
    // The simulator, which has no row, reads as 4 inches.
    const Case cases[] = {
        {"iPhone10,2", 5.5}, {"iPhone10,3", 5.5}, {"iPhone7,1", 5.5}, {"iPhone8,1", 4.7}, {"iPhone10,1", 4.7},
        {"iPhone9,1", 4.7},  {"iPhone5,1", 4.0},  {"iPhone6,1", 4.0}, {"iPhone8,4", 4.0}, {"iPhone4,1", 3.5},
        {"iPad4,4", 7.9},    {"iPad6,3", 9.7},    {"iPod5,1", 4.0},   {"iPod7,1", 4.0},   {"iPod4,1", 3.5},
        {"x86_64", 4.0},
    };
    for (const Case& c : cases) {
        device(c.machine);
        EXPECT_EQ(OXFiOSDeviceInfo::physicalScreenSize(), c.inches) << c.machine;
    }

    struct Screen {
        const char* machine;
        double width;
        double height;
        double scale;
        double factor;
    };
    // The expected factors equal 568 divided by the height, times 2 divided by the scale: 375 by
    // 667 at scale 2 gives 568 / 667 ≈ 0.8516, and 414 by 736 at scale 3 gives 568 / 736 × 2 / 3 ≈
    // 0.5145. A zero width, a zero scale or a NaN height gives 1.
    const Screen screens[] = {
        {"iPhone5,1", 320, 568, 2, 1.0},
        {"iPhone10,1", 375, 667, 2, 0.8515742},
        {"iPhone10,2", 414, 736, 3, 0.5144928},
        {"iPad6,3", 768, 1024, 2, 0.5546875},
        {"iPhone5,1", 0, 568, 2, 1.0},
        {"iPhone5,1", 320, 568, 0, 1.0},
        {"iPhone5,1", 320, std::nan(""), 2, 1.0},
    };
    for (const Screen& s : screens) {
        device(s.machine);
        ovrix::compat::setMainScreen(CGRectMake(0, 0, s.width, s.height), s.scale);
        EXPECT_NEAR(OXFiOSDeviceInfo::deviceSpecificGlobalScalingFactor(), s.factor, 1e-6)
            << s.machine << " " << s.width << " x " << s.height << " at " << s.scale;
    }
    ovrix::compat::setMainScreen(std::nullopt);
    EXPECT_EQ(OXFiOSDeviceInfo::deviceSpecificGlobalScalingFactor(), 1.0) << "no screen, no scaling";
}

}  // namespace
