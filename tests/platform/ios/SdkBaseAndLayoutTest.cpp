/*
 * Tests the SDK object, which holds a queue registry and device information and tracks the
 * interface orientation as rotation transforms are applied. It also tests the layout manager's
 * table from orientation to degrees, linear range mapping, and the SDK's folder helpers. The
 * SdkFolders fixture points TMPDIR and HOME into a scratch directory and creates only the tmp
 * folder, so the helpers must build everything else. A folder helper returns the SDK's folder only
 * when that path is a real directory and not open to others; otherwise it returns the folder
 * above. The removal-error hook and the captured log are reset after each test.
 */
#include "platform/compat/foundation/NSFileManager.h"
#include "platform/compat/foundation/NSLog.h"
#include "platform/ios/OXOvrixLayoutManager.h"
#include "platform/ios/OXOvrixSDK.h"
#include "platform/ios/oxf_mapping_range.h"
#include "tests/support/EnvironmentVariableKept.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

namespace {

using ovrix::test::EnvironmentVariableKept;

// This is the factor that turns degrees into radians.
constexpr double kDegrees = 3.14159265358979323846 / 180;

TEST(OXOvrixSDK, StartsWithItsOwnRegistryDeviceInformationAndNoOrientation) {
    const OXOvrixSDK sdk;
    const OXOvrixSDK other;
    ASSERT_NE(sdk.gcdQueueManager(), nullptr);
    ASSERT_NE(sdk.deviceInfo(), nullptr);
    EXPECT_NE(sdk.gcdQueueManager(), other.gcdQueueManager()) << "each SDK object has a registry of its own";
    EXPECT_EQ(sdk.gcdQueueManager()->numberOfQueues(), 0u);
    EXPECT_EQ(sdk.interfaceOrientation(), UIInterfaceOrientationUnknown);
}

// A rotation is rounded to the nearest quarter turn: 46 degrees becomes 90, 44 becomes 0, -134
// becomes -90 and -136 becomes -180. Each +90 moves Portrait to LandscapeRight, then to
// PortraitUpsideDown, then to LandscapeLeft, then back to Portrait. Unknown and out-of-range
// orientations are left as they are.
TEST(OXOvrixSDK, TransformsTurnTheOrientationByWholeQuarterTurns) {
    struct Case {
        double degrees;
        UIInterfaceOrientation from;
        UIInterfaceOrientation to;
    };
    const Case cases[] = {
        {90, UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeRight},
        {-90, UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft},
        {180, UIInterfaceOrientationLandscapeRight, UIInterfaceOrientationLandscapeLeft},
        {-180, UIInterfaceOrientationLandscapeRight, UIInterfaceOrientationLandscapeLeft},
        {90, UIInterfaceOrientationPortraitUpsideDown, UIInterfaceOrientationLandscapeLeft},
        {90, UIInterfaceOrientationLandscapeRight, UIInterfaceOrientationPortraitUpsideDown},
        {90, UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationPortrait},
        {-90, UIInterfaceOrientationPortraitUpsideDown, UIInterfaceOrientationLandscapeRight},
        {-90, UIInterfaceOrientationLandscapeRight, UIInterfaceOrientationPortrait},
        {-90, UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationPortraitUpsideDown},
        {46, UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeRight},
        {44, UIInterfaceOrientationPortrait, UIInterfaceOrientationPortrait},
        {-134, UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft},
        {-136, UIInterfaceOrientationPortrait, UIInterfaceOrientationPortraitUpsideDown},
        {0, UIInterfaceOrientationLandscapeLeft, UIInterfaceOrientationLandscapeLeft},
        {90, UIInterfaceOrientationUnknown, UIInterfaceOrientationUnknown},
        {180, static_cast<UIInterfaceOrientation>(5), static_cast<UIInterfaceOrientation>(5)},
    };
    for (const Case& c : cases) {
        // A fresh SDK is used for each case, because the result of one case becomes the stored
        // orientation.
        OXOvrixSDK sdk;
        sdk.setInitialInterfaceOrientation(c.from);
        EXPECT_EQ(sdk.orientationByTransforming(CGAffineTransformMakeRotation(c.degrees * kDegrees)), c.to)
            << c.degrees << " degrees from " << c.from;
        EXPECT_EQ(sdk.interfaceOrientation(), c.to) << "the result is kept";
    }
    OXOvrixSDK sdk;
    sdk.setInterfaceOrientation(UIInterfaceOrientationPortrait);
    const double nan = std::nan("");
    // A transform with NaN entries, or one that is all zeros, leaves the stored orientation
    // unchanged.
    EXPECT_EQ(sdk.orientationByTransforming(CGAffineTransform{nan, nan, 0, 1, 0, 0}), UIInterfaceOrientationPortrait);
    EXPECT_EQ(sdk.orientationByTransforming(CGAffineTransform{0, 0, 0, 0, 0, 0}), UIInterfaceOrientationPortrait);
}

// Portrait gives 0 and upside-down gives 180, while the two landscapes give opposite quarter
// turns. Unknown and out-of-range values give 0.
TEST(OXOvrixLayoutManager, InterfaceOrientationsGiveTheHardwaresRotation) {
    struct Case {
        UIInterfaceOrientation orientation;
        NSInteger degrees;
    };
    const Case cases[] = {
        {UIInterfaceOrientationPortrait, 0},        {UIInterfaceOrientationPortraitUpsideDown, 180},
        {UIInterfaceOrientationLandscapeRight, -90}, {UIInterfaceOrientationLandscapeLeft, 90},
        {UIInterfaceOrientationUnknown, 0},         {static_cast<UIInterfaceOrientation>(7), 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OXOvrixLayoutManager::hardwareInterfaceOrientationForClientInterfaceOrientation(c.orientation),
                  c.degrees)
            << c.orientation;
    }
}

// The value is mapped in proportion between the ranges: 2 in 0..10 mapped onto 200..100 gives 200
// + 0.2 × (100 − 200) = 180. Values outside the source range map past the target range, as 15
// gives 250. A zero-width source range divides by zero, so the result is not finite.
TEST(MappingRange, MapsLinearlyWithoutClamping) {
    const oxf_mapping_range range = OXFMappingRangeMake(0, 10);
    EXPECT_EQ(range.minimum, 0.0f);
    EXPECT_EQ(range.maximum, 10.0f);
    struct Case {
        float value;
        oxf_mapping_range to;
        float mapped;
    };
    const Case cases[] = {
        {5, OXFMappingRangeMake(100, 200), 150},   {-5, OXFMappingRangeMake(100, 200), 50},
        {15, OXFMappingRangeMake(100, 200), 250},  {2, OXFMappingRangeMake(200, 100), 180},
        {10, OXFMappingRangeMake(-1, 1), 1},
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(mapValueFromRangeToRange(c.value, range, c.to), c.mapped) << c.value;
    }
    EXPECT_FALSE(std::isfinite(mapValueFromRangeToRange(5, OXFMappingRangeMake(3, 3), OXFMappingRangeMake(0, 1))));
}

// The SDK's folders in scratch temporary and home folders; the environment and the stand-in's
// removal script go back when the test ends.
class SdkFolders : public ::testing::Test {
protected:
    // _root is declared before _tmp and _home, so it is built first and its paths exist for these
    // initializers. The kept variables put TMPDIR and HOME back when the fixture is destroyed.
    SdkFolders()
        : _tmp("TMPDIR", _root.file("tmp")), _home("HOME", _root.file("home")) {}

    void SetUp() override {
        ASSERT_EQ(mkdir(_root.file("tmp").c_str(), 0700), 0);
        ovrix::compat::clearSystemLog();
    }
    void TearDown() override {
        // The injected removal error is cleared so that it can't reach later tests.
        ovrix::compat::setItemRemovalError(0);
        ovrix::compat::clearSystemLog();
    }

    // `below` is appended straight after "tmp", so callers pass a leading slash. tmp("/") is the
    // trailing-slash form the helper returns when it falls back.
    std::string tmp(const std::string& below = "") const { return _root.file("tmp" + below); }
    std::string home(const std::string& below = "") const { return _root.file("home" + below); }

    // lstat is used so that a link to a directory does not count as a directory.
    static bool isDirectory(const std::string& path) {
        struct stat status {};
        return lstat(path.c_str(), &status) == 0 && S_ISDIR(status.st_mode);
    }
    // stat follows links, and this returns 0 when the path does not exist.
    static mode_t permissions(const std::string& path) {
        struct stat status {};
        return stat(path.c_str(), &status) == 0 ? (status.st_mode & 0777) : 0;
    }

private:
    ovrix::test::TempDir _root;
    EnvironmentVariableKept _tmp;
    EnvironmentVariableKept _home;
};

// The helpers create missing folders along with their parents under HOME, and they make the
// temporary folder with mode 0700.
TEST_F(SdkFolders, EachFolderIsMadeWhereTheUserKeepsSuchFiles) {
    EXPECT_EQ(OXOvrixSDK::temporaryDirectoryPath(), tmp("/com.ovrix.sdk"));
    EXPECT_TRUE(isDirectory(tmp("/com.ovrix.sdk")));
    EXPECT_EQ(permissions(tmp("/com.ovrix.sdk")), 0700u) << "the temporary folder may be shared";
    EXPECT_EQ(OXOvrixSDK::documentsDirectoryPath(), home("/Documents"));
    EXPECT_TRUE(isDirectory(home("/Documents")));
    EXPECT_EQ(OXOvrixSDK::cacheDirectoryPath(), home("/Library/Caches/com.ovrix.sdk"));
    EXPECT_TRUE(isDirectory(home("/Library/Caches/com.ovrix.sdk")));
    EXPECT_EQ(OXOvrixSDK::temporaryDirectoryPath(), tmp("/com.ovrix.sdk")) << "an existing folder is kept";
}

// A file at the SDK's path makes each helper return the folder above it, and the file is left
// untouched.
TEST_F(SdkFolders, SomethingInTheWayGivesTheFolderAbove) {
    ASSERT_EQ(mkdir(home().c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home("/Library").c_str(), 0700), 0);
    ASSERT_EQ(mkdir(home("/Library/Caches").c_str(), 0700), 0);
    for (const std::string& file : {tmp("/com.ovrix.sdk"), home("/Documents"), home("/Library/Caches/com.ovrix.sdk")}) {
        ovrix::test::writeFile(file, "in the way");
    }
    EXPECT_EQ(OXOvrixSDK::temporaryDirectoryPath(), tmp("/"));
    EXPECT_EQ(OXOvrixSDK::documentsDirectoryPath(), home());
    EXPECT_EQ(OXOvrixSDK::cacheDirectoryPath(), home("/Library/Caches"));
    EXPECT_EQ(ovrix::test::readFile(home("/Documents")), "in the way");
}

// Neither a link nor a folder with mode 0777 is used, and deleting the root cache then leaves such
// a folder and its contents in place.
TEST_F(SdkFolders, ATemporaryFolderOthersCouldWriteToOrALinkIsNotUsed) {
    ASSERT_EQ(mkdir(tmp("/elsewhere").c_str(), 0700), 0);
    ASSERT_EQ(symlink(tmp("/elsewhere").c_str(), tmp("/com.ovrix.sdk").c_str()), 0);
    EXPECT_EQ(OXOvrixSDK::temporaryDirectoryPath(), tmp("/"));
    ASSERT_EQ(unlink(tmp("/com.ovrix.sdk").c_str()), 0);
    ASSERT_EQ(mkdir(tmp("/com.ovrix.sdk").c_str(), 0700), 0);
    ASSERT_EQ(chmod(tmp("/com.ovrix.sdk").c_str(), 0777), 0);
    EXPECT_EQ(OXOvrixSDK::temporaryDirectoryPath(), tmp("/"));
    ovrix::test::writeFile(tmp("/com.ovrix.sdk/theirs"), "x");
    OXOvrixSDK::deleteRootCacheDirectory();
    EXPECT_EQ(ovrix::test::readFile(tmp("/com.ovrix.sdk/theirs")), "x") << "a folder not the SDK's own stays";
}

// Deleting removes the SDK's temporary folder with its whole tree, but not its neighbours or the
// temporary folder above. A plain file at that path is not removed, and nothing is logged when
// nothing fails.
TEST_F(SdkFolders, DeletingTheRootCacheRemovesTheSdksTemporaryFolderOnly) {
    ovrix::test::writeFile(tmp("/neighbour"), "kept");
    OXOvrixSDK::deleteRootCacheDirectory();
    EXPECT_FALSE(isDirectory(tmp("/com.ovrix.sdk"))) << "made, then removed";

    ASSERT_EQ(OXOvrixSDK::temporaryDirectoryPath(), tmp("/com.ovrix.sdk"));
    ASSERT_TRUE(NSFileManager::defaultManager()->createDirectoryAtPath(tmp("/com.ovrix.sdk/a/b"), true, NSDictionary()));
    ovrix::test::writeFile(tmp("/com.ovrix.sdk/a/b/file"), "x");
    OXOvrixSDK::deleteRootCacheDirectory();
    EXPECT_FALSE(NSFileManager::defaultManager()->fileExistsAtPath(tmp("/com.ovrix.sdk")));
    EXPECT_EQ(ovrix::test::readFile(tmp("/neighbour")), "kept");
    EXPECT_TRUE(isDirectory(tmp()));

    ovrix::test::writeFile(tmp("/com.ovrix.sdk"), "in the way");
    OXOvrixSDK::deleteRootCacheDirectory();
    EXPECT_EQ(ovrix::test::readFile(tmp("/com.ovrix.sdk")), "in the way") << "not the SDK's folder";
    EXPECT_EQ(ovrix::test::readFile(tmp("/neighbour")), "kept") << "the temporary folder itself is never removed";
    EXPECT_TRUE(ovrix::compat::systemLogLines().empty());
}

// With EBUSY injected, one line naming the path is logged and the folder stays in place.
TEST_F(SdkFolders, AFailedRemovalIsLoggedOnce) {
    ovrix::compat::setItemRemovalError(EBUSY);
    OXOvrixSDK::deleteRootCacheDirectory();
    const std::vector<std::string> lines = ovrix::compat::systemLogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Error removing file at path: ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find("com.ovrix.sdk"), std::string::npos) << lines[0];
    EXPECT_TRUE(isDirectory(tmp("/com.ovrix.sdk")));
}

}  // namespace
