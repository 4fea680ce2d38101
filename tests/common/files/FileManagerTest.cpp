/*
 * Tests the file helpers: FileManager's path-name utilities and its directory checks, creation and
 * removal; the C library wrappers for temporary files, pattern matching, dirname and timegm; the
 * zeroing allocator; and the scoped switch to the classic locale. The file-system tests run inside
 * a TempDir and build their trees with std::filesystem and writeFile.
 */
#include "common/core/CLibraryWrappers.h"
#include "common/files/FileManager.h"
#include "common/core/MemAlloc.h"
#include "common/core/SetClassicLocale.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace ovrix::common_code {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::writeFile;

TEST(FileManager, NameUtilities) {
    struct Case {
        const char* input;
        const char* filename;
        const char* extension;
        const char* dirname;
    };
    const Case cases[] = {
        {"/path/target.oxc", "target", "oxc", "/path"},
        {"target.oxc", "target.oxc", "oxc", ""},
        {"dir.old/file", "dir.old/file", "old/file", "dir.old"},
        {"C:\\data\\a.b.c", "a.b", "c", "C:\\data"},
        {"archive.tar.gz", "archive.tar.gz", "gz", ""},
        {"/a/b/c.txt", "c", "txt", "/a/b"},
        {"noextension", "noextension", "noextension", ""},
        {"/dir/", "/dir/", "/dir/", "/dir"},
    };
    // The table pins the results as they stand. getFilenameFromURL returns the whole input when
    // there is no separator, or no dot after the last one. The extension may run across a slash,
    // or be the whole input when there is no dot. The directory name is everything before the last
    // slash or backslash, and empty when there is none.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(FileManager::getFilenameFromURL(c.input), c.filename);
        EXPECT_EQ(FileManager::getFileExtensionFromURL(c.input), c.extension);
        EXPECT_EQ(FileManager::getDirNameFromFilename(c.input), c.dirname);
    }
}

TEST(FileManager, DirectoryExistsAndCreate) {
    TempDir dir;
    writeFile(dir.file("plain"), "x");
    // directoryExists gives 0 for a directory, 1 for something that exists but is not a directory,
    // and 2 when nothing is there.
    EXPECT_EQ(FileManager::directoryExists(dir.path()), 0);
    EXPECT_EQ(FileManager::directoryExists(dir.file("plain")), 1);
    EXPECT_EQ(FileManager::directoryExists(dir.file("missing")), 2);

    // Creates the missing parents a and a/b as well. It returns 0 for a directory that already
    // exists and nonzero when a parent is a plain file.
    EXPECT_EQ(FileManager::createDirectory(dir.file("a/b/c"), 0700), 0);
    EXPECT_EQ(FileManager::directoryExists(dir.file("a/b/c")), 0);
    EXPECT_EQ(FileManager::createDirectory(dir.file("a/b/c"), 0700), 0) << "an existing directory is fine";
    EXPECT_NE(FileManager::createDirectory(dir.file("plain/sub"), 0700), 0);

    FileManager::ensureDirectoryExistence(dir.file("x/y"));
    EXPECT_EQ(FileManager::directoryExists(dir.file("x/y")), 0);
    // A plain file in the way stays a plain file; it is not replaced by a directory.
    FileManager::ensureDirectoryExistence(dir.file("plain"));
    EXPECT_EQ(FileManager::directoryExists(dir.file("plain")), 1);

    DIR* handle = FileManager::openDirectory(dir.path());
    ASSERT_NE(handle, nullptr);
    // The caller closes the handle from openDirectory with closedir; a missing directory gives
    // null.
    closedir(handle);
    EXPECT_EQ(FileManager::openDirectory(dir.file("missing")), nullptr);
}

TEST(FileManager, RemoveDirectoryOptions) {
    TempDir dir;
    const std::string target = dir.file("target");
    auto populate = [&] {
        fs::create_directories(target + "/sub/deeper");
        writeFile(target + "/file", "1");
        writeFile(target + "/sub/deeper/file", "2");
    };
    populate();
    // A link to a directory outside is left alone, never followed.
    fs::create_directories(dir.file("outside"));
    writeFile(dir.file("outside/keep"), "k");
    fs::create_directory_symlink(dir.file("outside"), target + "/link");

    // Contents-only removal clears the files and subdirectories, keeps the target, and leaves the
    // link in place; in this setup the call returns -1.
    EXPECT_EQ(FileManager::removeDirectory(target, FileManager::RemoveContentsOnly), -1);
    EXPECT_TRUE(fs::exists(target));
    EXPECT_FALSE(fs::exists(target + "/file"));
    EXPECT_FALSE(fs::exists(target + "/sub"));
    EXPECT_TRUE(fs::is_symlink(target + "/link"));
    EXPECT_TRUE(fs::exists(dir.file("outside/keep")));

    // The link is removed and the tree rebuilt, so the second removal starts from the same
    // contents.
    fs::remove(target + "/link");
    populate();
    EXPECT_EQ(FileManager::removeDirectory(target, FileManager::RemoveDirectoryItself), 0);
    EXPECT_FALSE(fs::exists(target));
    // A target that no longer exists gives -1.
    EXPECT_EQ(FileManager::removeDirectory(target, FileManager::RemoveDirectoryItself), -1);
}

TEST(CLibraryWrappers, TempFilesAndMatching) {
    char root[6];
    // The 6 bytes compared include the terminating null, so the root must end right after the
    // slash.
    ox_temproot(root);
    EXPECT_EQ(std::memcmp(root, "/tmp/", 6), 0);

    TempDir dir;
    std::string pattern = dir.file("tmpXXXXXX");
    char mode[] = "wb";
    // pattern is passed as writable storage; its X's are overwritten with the chosen name.
    FILE* file = ox_tempfile(pattern.data(), mode);
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(pattern.find("XXXXXX"), std::string::npos);
    fclose(file);
    struct stat st {};
    ASSERT_EQ(stat(pattern.c_str(), &st), 0);
    // The temporary file has only owner read and write permission.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ox_unlink(pattern.c_str()), 0);

    std::string bad = dir.file("missing/tmpXXXXXX");
    // A parent directory that does not exist makes creation fail with null.
    EXPECT_EQ(ox_tempfile(bad.data(), mode), nullptr);

    // As with fnmatch, 0 means a match.
    EXPECT_EQ(ox_fnmatch("*.oxc", "target.oxc"), 0);
    EXPECT_NE(ox_fnmatch("*.oxc", "target.oxo"), 0);
    // A writable array is used, since a dirname-style call may change its argument.
    char path[] = "/a/b/c";
    EXPECT_STREQ(ox_dirname(path), "/a/b");
    tm epoch{};
    epoch.tm_year = 70;
    epoch.tm_mday = 2;
    // tm_year counts from 1900, so year 70 with day 2 is one day past the Unix epoch: 86400
    // seconds.
    EXPECT_EQ(ox_timegm(&epoch), 86400);
}

TEST(MemAlloc, ZeroFilledAndNullSafe) {
    // MemAlloc must return 16 zeroed bytes, and MemFree must accept a null pointer.
    auto* p = static_cast<unsigned char*>(MemAlloc(16, "test"));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(p[i], 0);
    }
    MemFree(p);
    MemFree(nullptr);
}

TEST(SetClassicLocale, RestoresTheSavedLocale) {
    const std::locale before;
    {
        SetClassicLocale classic;
        // Inside the scope the global locale is the classic "C" one; leaving the scope puts back
        // the one that was in place before.
        EXPECT_EQ(std::locale().name(), "C");
    }
    EXPECT_EQ(std::locale().name(), before.name());
}

}  // namespace
}  // namespace ovrix::common_code
