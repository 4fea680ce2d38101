/*
 * Checks the device scripts: sysctl values, the system and operating-system versions, image-picker
 * source availability, heading availability and the main screen. Each answers what a test sets,
 * and each goes back to its start value on reset. Each test calls a setter and then reads back the
 * platform call it affects. Several setters return the value they replace, which the tests check
 * too. The fixture's tear-down resets every script, so one test's values never reach the next.
 */
#include "platform/compat/corelocation/CLLocationManager.h"
#include "platform/compat/foundation/NSProcessInfo.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/compat/uikit/UIDevice.h"
#include "platform/compat/uikit/UIImagePickerController.h"
#include "platform/compat/uikit/UIScreen.h"
#include "tests/platform/support/DeviceScripts.h"

#include <gtest/gtest.h>

#include <sys/utsname.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

namespace {

// Reads a sysctl as text with the usual two calls, one for the size and one for the bytes. The
// reported size is kept, so a string keeps its trailing NUL. A failure becomes "(error N)" with
// errno.
std::string sysctlText(const char* name) {
    std::size_t size = 0;
    if (sysctlbyname(name, nullptr, &size, nullptr, 0) != 0) {
        return "(error " + std::to_string(errno) + ")";
    }
    std::vector<char> bytes(size);
    if (sysctlbyname(name, bytes.data(), &size, nullptr, 0) != 0) {
        return "(error " + std::to_string(errno) + ")";
    }
    return std::string(bytes.data(), size);
}

// Puts every device script back as it was at start, whatever a test left.
class DeviceScripts : public ::testing::Test {
protected:
    void TearDown() override { ovrix::test::resetDeviceScripts(); }
};

TEST_F(DeviceScripts, SysctlValuesReplaceTheHostsUntilReset) {
    utsname host{};
    ASSERT_EQ(uname(&host), 0);
    // Scripted values shadow the host's for these names until resetSysctlValues.
    ovrix::compat::setSysctlValue("hw.machine", std::string("iPhone10,3"));
    ovrix::compat::setSysctlValue("hw.cputype", CPU_TYPE_ARM64);
    ovrix::compat::setSysctlValue("hw.model", std::string("D22AP"));
    EXPECT_EQ(sysctlText("hw.machine"), std::string("iPhone10,3", 11)) << "the text with its NUL";
    EXPECT_EQ(sysctlText("hw.model"), std::string("D22AP", 6)) << "a scripted name becomes known";
    int32_t cpuType = 0;
    std::size_t size = sizeof cpuType;
    ASSERT_EQ(sysctlbyname("hw.cputype", &cpuType, &size, nullptr, 0), 0);
    EXPECT_EQ(cpuType, CPU_TYPE_ARM64);
    // A 4-byte buffer is too small for the 11-byte value: the call fails with ENOMEM and leaves
    // the buffer as it was.
    char small[4] = "abc";
    size = sizeof small;
    EXPECT_EQ(sysctlbyname("hw.machine", small, &size, nullptr, 0), -1);
    EXPECT_EQ(errno, ENOMEM);
    EXPECT_STREQ(small, "abc");
    // Passing a new value is refused with EPERM.
    EXPECT_EQ(sysctlbyname("hw.machine", nullptr, &size, "x", 1), -1);
    EXPECT_EQ(errno, EPERM) << "scripted values cannot be set through the call either";

    ovrix::compat::resetSysctlValues();
    // After the reset hw.machine comes from the host again, matching uname's machine plus the NUL.
    // hw.model was known only through the script and is unknown again.
    EXPECT_EQ(sysctlText("hw.machine"), std::string(host.machine) + '\0');
    EXPECT_EQ(sysctlText("hw.model"), "(error " + std::to_string(ENOENT) + ")");
}

TEST_F(DeviceScripts, VersionCameraAndHeadingAnswerWhatWasScriptedAndGoBack) {
    const std::shared_ptr<UIDevice> device = UIDevice::currentDevice();
    EXPECT_EQ(device, UIDevice::currentDevice());
    EXPECT_EQ(device->systemVersion(), "12.0");
    // setSystemVersion returns the version it replaces, here the start value 12.0.
    EXPECT_EQ(ovrix::compat::setSystemVersion("5.1.1"), "12.0");
    EXPECT_EQ(device->systemVersion(), "5.1.1");
    EXPECT_EQ(ovrix::compat::setSystemVersion("12.0"), "5.1.1");

    const std::shared_ptr<NSProcessInfo> process = NSProcessInfo::processInfo();
    EXPECT_EQ(process, NSProcessInfo::processInfo());
    const NSOperatingSystemVersion start = process->operatingSystemVersion();
    EXPECT_EQ(std::vector<NSInteger>({start.majorVersion, start.minorVersion, start.patchVersion}),
              std::vector<NSInteger>({12, 0, 0}));
    ovrix::compat::setOperatingSystemVersion({13, 4, 1});
    const NSOperatingSystemVersion scripted = process->operatingSystemVersion();
    EXPECT_EQ(std::vector<NSInteger>({scripted.majorVersion, scripted.minorVersion, scripted.patchVersion}),
              std::vector<NSInteger>({13, 4, 1}));
    // The reset brings back 12.0.0 while the same process info object stays in use.
    ovrix::test::resetDeviceScripts();
    EXPECT_EQ(process->operatingSystemVersion().majorVersion, 12) << "the reset puts the start version back";

    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
    // setSourceTypeAvailable returns the previous availability: true when turning the camera off,
    // false when turning it back on.
    EXPECT_TRUE(ovrix::compat::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, false));
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera));
    EXPECT_TRUE(UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceTypePhotoLibrary))
        << "sources are scripted one by one";
    EXPECT_FALSE(ovrix::compat::setSourceTypeAvailable(UIImagePickerControllerSourceTypeCamera, true));
    // 7 is no source type here. It cannot be made available and reads as unavailable, as does -1.
    const auto noSource = static_cast<UIImagePickerControllerSourceType>(7);
    EXPECT_FALSE(ovrix::compat::setSourceTypeAvailable(noSource, true));
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(noSource));
    EXPECT_FALSE(UIImagePickerController::isSourceTypeAvailable(static_cast<UIImagePickerControllerSourceType>(-1)));

    EXPECT_FALSE(CLLocationManager::headingAvailable()) << "the stand-in's device has no compass";
    // setHeadingAvailable also returns the value it replaces.
    EXPECT_FALSE(ovrix::compat::setHeadingAvailable(true));
    EXPECT_TRUE(CLLocationManager::headingAvailable());
    EXPECT_TRUE(ovrix::compat::setHeadingAvailable(false));
}

TEST_F(DeviceScripts, TheMainScreenTakesTheScriptedSizeOrIsGone) {
    const std::shared_ptr<UIScreen> screen = UIScreen::mainScreen();
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 320, 568), 2);
    EXPECT_EQ(UIScreen::mainScreen(), screen) << "one main screen, with new values";
    EXPECT_TRUE(CGRectEqualToRect(screen->bounds(), CGRectMake(0, 0, 320, 568)));
    EXPECT_EQ(screen->scale(), 2);
    // With no screen scripted mainScreen is nil, and scripting a size again brings back the same
    // object.
    ovrix::compat::setMainScreen(std::nullopt);
    EXPECT_EQ(UIScreen::mainScreen(), nullptr);
    ovrix::compat::setMainScreen(CGRectMake(0, 0, 414, 736), 3);
    ASSERT_EQ(UIScreen::mainScreen(), screen);
    EXPECT_EQ(screen->nativeScale(), 3);
    // After the reset the main screen is 375 by 667 at scale 2.
    ovrix::compat::resetMainScreen();
    EXPECT_TRUE(CGRectEqualToRect(UIScreen::mainScreen()->bounds(), CGRectMake(0, 0, 375, 667)));
    EXPECT_EQ(UIScreen::mainScreen()->scale(), 2);
}

}  // namespace
