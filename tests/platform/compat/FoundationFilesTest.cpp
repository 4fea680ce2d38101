/*
 * Exercises the path helpers, the environment-driven folder lookups and the default file manager
 * against real directories. Each test builds its own scratch folder through TempDir, and
 * EnvironmentVariableKept sets a variable for one scope and puts the old value back when the scope
 * ends. The file-manager tests check the returned flag and also the NSError filled in through the
 * optional out-parameter: its Cocoa domain and code, the failing path, and a POSIX error nested
 * under the underlying-error key. The last test scripts a removal failure process-wide and clears
 * it again right after the one call it targets.
 */
#include "platform/compat/foundation/FoundationErrors.h"
#include "platform/compat/foundation/NSFileManager.h"
#include "platform/compat/foundation/NSNumber.h"
#include "platform/compat/foundation/NSPathUtilities.h"
#include "platform/compat/foundation/NSString_NSStringPathExtensions.h"
#include "tests/support/EnvironmentVariableKept.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace {

using ovrix::test::EnvironmentVariableKept;
using ovrix::test::TempDir;
using Paths = NSString_NSStringPathExtensions;

// Returns the first element as a std::string, or "(none)" for an empty array so that a missing
// result still reads clearly in the assertion message; std::any_cast throws std::bad_any_cast if
// the element holds another type.
std::string firstString(const NSArray& array) {
    const id* first = array.firstObject();
    return first != nullptr ? std::any_cast<std::string>(*first) : std::string("(none)");
}

// Masking st_mode with 07777 keeps the permission bits plus setuid, setgid and sticky and drops
// the file-type bits, so a directory made with 0700 compares equal to 0700u; a path that stat
// cannot read gives 0.
mode_t permissionsOf(const std::string& path) {
    struct stat status {};
    return stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0;
}

TEST(NSPathUtilities, PathComponentsJoinWithOneSlashAndComeOffAtTheLastOne) {
    struct Case {
        const char* path;
        const char* component;
        const char* appended;
        const char* parent;
    };
    // Appending joins with exactly one slash whatever slashes either side brings, and an empty
    // side leaves the other unchanged. Deleting strips trailing slashes first, so "/a/b//" loses
    // "b" and gives "/a", while the root stays "/" and a single relative name gives "".
    const Case cases[] = {
        {"/tmp/", "com.ovrix.sdk", "/tmp/com.ovrix.sdk", "/"},
        {"/home/u", "/Documents/", "/home/u/Documents", "/home"},
        {"/", "a", "/a", "/"},
        {"", "a", "a", ""},
        {"a", "", "a", ""},
        {"/a/b//", "c", "/a/b/c", "/a"},
        {"a/b", "c", "a/b/c", "a"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Paths::stringByAppendingPathComponent(c.path, c.component), c.appended) << c.path << " + " << c.component;
        EXPECT_EQ(Paths::stringByDeletingLastPathComponent(c.path), c.parent) << c.path;
    }
}

TEST(NSPathUtilities, TheTemporaryAndUserFoldersFollowTheEnvironment) {
    {
        const EnvironmentVariableKept tmp("TMPDIR", std::string("/scratch/t"));
        EXPECT_EQ(NSTemporaryDirectory(), "/scratch/t/");
    }
    // An unset TMPDIR and an empty one both fall back to "/tmp/", which also gets the trailing
    // slash.
    for (const std::optional<std::string>& unusable : {std::optional<std::string>(), std::optional<std::string>("")}) {
        const EnvironmentVariableKept tmp("TMPDIR", unusable);
        EXPECT_EQ(NSTemporaryDirectory(), "/tmp/");
    }
    // HOME already ends in a slash, and the expected paths show that the slash is not doubled when
    // subfolders are appended.
    const EnvironmentVariableKept home("HOME", std::string("/scratch/home/"));
    EXPECT_EQ(firstString(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true)),
              "/scratch/home/Documents");
    EXPECT_EQ(firstString(NSSearchPathForDirectoriesInDomains(NSCachesDirectory, NSUserDomainMask, true)),
              "/scratch/home/Library/Caches");
    // With tilde expansion off, the home part stays "~" instead of HOME's value.
    EXPECT_EQ(firstString(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, false)),
              "~/Documents");
    // A directory value of 1 or a domain mask of 8 yields an empty array rather than a path.
    EXPECT_EQ(NSSearchPathForDirectoriesInDomains(static_cast<NSSearchPathDirectory>(1), NSUserDomainMask, true).count(),
              0u);
    EXPECT_EQ(NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, static_cast<NSSearchPathDomainMask>(8), true)
                  .count(),
              0u);
}

TEST(NSFileManager, CreatesDirectoriesWithTheirParentsOnlyWhenAskedTo) {
    const TempDir dir;
    const std::shared_ptr<NSFileManager> files = NSFileManager::defaultManager();
    const std::string nested = dir.file("a/b/c");

    NSError error;
    // Without intermediate directories the missing "a/b" makes creation fail. The error carries
    // the Cocoa code, the requested path under NSFilePathErrorKey, and ENOENT as a POSIX error
    // under NSUnderlyingErrorKey.
    EXPECT_FALSE(files->createDirectoryAtPath(nested, false, NSDictionary(), &error));
    EXPECT_EQ(error.domain(), NSCocoaErrorDomain);
    EXPECT_EQ(error.code(), NSFileNoSuchFileError) << "the parent is missing";
    EXPECT_EQ(std::any_cast<std::string>(*error.userInfo().objectForKey(NSFilePathErrorKey)), nested);
    const NSError* underlying = error.userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey);
    ASSERT_NE(underlying, nullptr);
    EXPECT_EQ(underlying->domain(), NSPOSIXErrorDomain);
    EXPECT_EQ(underlying->code(), ENOENT);

    // The attribute dictionary applies NSFilePosixPermissions, which is checked bit for bit below
    // through stat.
    ASSERT_TRUE(files->createDirectoryAtPath(nested, true, NSDictionary{{NSFilePosixPermissions, NSNumber(0700)}}));
    bool directory = false;
    EXPECT_TRUE(files->fileExistsAtPath(nested, &directory));
    EXPECT_TRUE(directory);
    EXPECT_EQ(permissionsOf(nested), 0700u);
    EXPECT_TRUE(files->createDirectoryAtPath(nested, true, NSDictionary())) << "an existing directory is success";

    NSError exists;
    // Without intermediates the same existing directory is refused with
    // NSFileWriteFileExistsError, unlike the call just above.
    EXPECT_FALSE(files->createDirectoryAtPath(nested, false, NSDictionary(), &exists));
    EXPECT_EQ(exists.code(), NSFileWriteFileExistsError);

    ovrix::test::writeFile(dir.file("file"), "x");
    // A regular file in the way fails creation with the exists code, both when it sits at the path
    // itself and when it is an ancestor of it.
    for (const std::string& blocked : {dir.file("file"), dir.file("file/below")}) {
        NSError inTheWay;
        EXPECT_FALSE(files->createDirectoryAtPath(blocked, true, NSDictionary(), &inTheWay)) << blocked;
        EXPECT_EQ(inTheWay.code(), NSFileWriteFileExistsError) << blocked;
        EXPECT_FALSE(inTheWay.localizedDescription().empty());
    }
    // The flag is preset to true so the check proves that fileExistsAtPath writes false for a
    // plain file rather than leaving the flag untouched.
    directory = true;
    EXPECT_TRUE(files->fileExistsAtPath(dir.file("file"), &directory));
    EXPECT_FALSE(directory);
    EXPECT_EQ(ovrix::test::readFile(dir.file("file")), "x") << "a failed creation leaves the file alone";
    // An empty path is neither created nor reported as existing.
    EXPECT_FALSE(files->createDirectoryAtPath("", true, NSDictionary()));
    EXPECT_FALSE(files->fileExistsAtPath(""));
    EXPECT_FALSE(files->fileExistsAtPath(dir.file("missing")));
}

TEST(NSFileManager, RemovesADirectoryWithItsContentsButNotWhatItsLinksPointAt) {
    const TempDir dir;
    const std::shared_ptr<NSFileManager> files = NSFileManager::defaultManager();
    ASSERT_TRUE(files->createDirectoryAtPath(dir.file("keep"), false, NSDictionary()));
    ovrix::test::writeFile(dir.file("keep/kept"), "kept");
    ASSERT_TRUE(files->createDirectoryAtPath(dir.file("gone/inner"), true, NSDictionary()));
    ovrix::test::writeFile(dir.file("gone/inner/file"), "x");
    // gone/link points at keep, so a removal that followed links would take keep/kept with it.
    ASSERT_EQ(symlink(dir.file("keep").c_str(), dir.file("gone/link").c_str()), 0);

    EXPECT_TRUE(files->isDeletableFileAtPath(dir.file("gone")));
    EXPECT_TRUE(files->removeItemAtPath(dir.file("gone")));
    EXPECT_FALSE(files->fileExistsAtPath(dir.file("gone")));
    // Reading keep/kept after the removal proves that only the link itself was deleted, not the
    // contents of its target.
    EXPECT_EQ(ovrix::test::readFile(dir.file("keep/kept")), "kept");

    NSError missing;
    // Once the folder is gone, the same path is no longer deletable, and a second removal reports
    // NSFileNoSuchFileError.
    EXPECT_FALSE(files->isDeletableFileAtPath(dir.file("gone")));
    EXPECT_FALSE(files->removeItemAtPath(dir.file("gone"), &missing));
    EXPECT_EQ(missing.code(), NSFileNoSuchFileError);
    EXPECT_FALSE(files->removeItemAtPath(""));
    EXPECT_FALSE(files->isDeletableFileAtPath(""));

    if (geteuid() != 0) {
        // A process with every permission may remove from any folder.
        ASSERT_EQ(chmod(dir.file("keep").c_str(), 0500), 0);
        EXPECT_FALSE(files->isDeletableFileAtPath(dir.file("keep/kept"))) << "its folder is read-only";
        // Write access is given back so the folder's contents can be removed again later.
        ASSERT_EQ(chmod(dir.file("keep").c_str(), 0700), 0);
    }
}

TEST(NSFileManager, AScriptedRemovalErrorFailsEveryRemovalAndRemovesNothing) {
    const TempDir dir;
    const std::shared_ptr<NSFileManager> files = NSFileManager::defaultManager();
    ovrix::test::writeFile(dir.file("f"), "x");
    // setItemRemovalError returns the previously scripted errno, here 0; while EBUSY is set, every
    // removal fails.
    EXPECT_EQ(ovrix::compat::setItemRemovalError(EBUSY), 0);
    NSError error;
    EXPECT_FALSE(files->removeItemAtPath(dir.file("f"), &error));
    // Clearing the script right after the one removal it targets keeps it from failing any other
    // removal, and the returned EBUSY confirms it was still in place.
    EXPECT_EQ(ovrix::compat::setItemRemovalError(0), EBUSY);
    // A scripted errno surfaces as NSFileWriteUnknownError, with the errno kept as the underlying
    // POSIX error.
    EXPECT_EQ(error.code(), NSFileWriteUnknownError);
    EXPECT_EQ(error.userInfo().objectOfTypeForKey<NSError>(NSUnderlyingErrorKey)->code(), EBUSY);
    // The failed removal left the file in place, and with the script cleared the same call now
    // succeeds.
    EXPECT_TRUE(files->fileExistsAtPath(dir.file("f")));
    EXPECT_TRUE(files->removeItemAtPath(dir.file("f")));
}

}  // namespace
