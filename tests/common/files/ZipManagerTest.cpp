/*
 * Tests ZipManager, which opens an archive and extracts it under a destination folder: files,
 * folder entries, names with a backslash, and the refusals that keep every write inside the
 * destination, even through links already there. Archives are built with minizip's writer through
 * writeZip, then damaged or patched to check that bad data fails and leaves no partly written
 * file. Each test uses its own TempDir. At a refused entry, extraction stops and the entries
 * before it stay.
 */
#include "common/files/ZipManager.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <zip.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace ovrix::common_code {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Writes each entry with the given method: Z_DEFLATED by default, or 0 to store. A name ending in
// a slash with no data makes a folder entry. An ASSERT failure here ends only this helper, and the
// calling test goes on.
void writeZip(const std::string& path, const Entries& entries, int method = Z_DEFLATED) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    ASSERT_NE(zip, nullptr);
    for (const auto& [name, data] : entries) {
        zip_fileinfo info{};
        ASSERT_EQ(zipOpenNewFileInZip(zip, name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, method,
                                      Z_DEFAULT_COMPRESSION),
                  ZIP_OK);
        // An empty entry gets no write call at all.
        if (!data.empty()) {
            ASSERT_EQ(zipWriteInFileInZip(zip, data.data(), static_cast<unsigned>(data.size())), ZIP_OK);
        }
        ASSERT_EQ(zipCloseFileInZip(zip), ZIP_OK);
    }
    ASSERT_EQ(zipClose(zip, nullptr), ZIP_OK);
}

TEST(ZipManager, ExtractsFilesDirectoriesAndTheFirstBackslash) {
    TempDir dir;
    const std::string archive = dir.file("in.zip");
    const std::string big(10000, 'z');  // more than one 4096-byte chunk
    writeZip(archive, {{"top.txt", "top"},
                       {"folder/", ""},
                       {"folder/inner/deep.bin", big},
                       {"a\\b\\c.txt", "abc"}});
    const std::string out = dir.file("out");

    ZipManager zip;
    ASSERT_TRUE(zip.openFile(archive.c_str()));
    EXPECT_TRUE(zip.unzipFile(out.c_str(), false));

    EXPECT_EQ(readFile(out + "/top.txt"), "top");
    EXPECT_TRUE(fs::is_directory(out + "/folder"));
    EXPECT_EQ(readFile(out + "/folder/inner/deep.bin"), big);
    // Only the first backslash acts as a separator: "a\\b\\c.txt" gives a folder a holding a file
    // whose name keeps the second backslash.
    EXPECT_TRUE(fs::is_directory(out + "/a"));
    EXPECT_EQ(readFile(out + "/a/b\\c.txt"), "abc");
}

TEST(ZipManager, RefusesEntriesThatLeaveTheDestination) {
    // Each name either steps to a parent, uses a backslash read as a separator, is an absolute
    // path, or, for "a/..", names the destination itself.
    const char* escaping[] = {"../evil", "..\\evil", "ok/../../evil", "/tmp/evil-absolute", "a/.."};
    for (const char* name : escaping) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string archive = dir.file("in.zip");
        writeZip(archive, {{"first.txt", "1"}, {name, "evil"}, {"after.txt", "2"}});
        // The destination sits one level down, so an entry escaping through "../" would land in
        // out/evil, which is checked below.
        const std::string out = dir.file("out/inner");
        fs::create_directories(out);

        ZipManager zip;
        ASSERT_TRUE(zip.openFile(archive.c_str()));
        EXPECT_FALSE(zip.unzipFile(out.c_str(), false));
        EXPECT_EQ(readFile(out + "/first.txt"), "1") << "entries before the bad one stay";
        EXPECT_FALSE(fs::exists(out + "/after.txt")) << "the walk stops at the bad entry";
        EXPECT_FALSE(fs::exists(dir.file("out/evil")));
        EXPECT_FALSE(fs::exists(dir.file("evil")));
        EXPECT_FALSE(fs::exists("/tmp/evil-absolute"));
    }
}

TEST(ZipManager, DotsInsideNamesAreFine) {
    TempDir dir;
    const std::string archive = dir.file("in.zip");
    // ".." inside a longer component is an ordinary name, and a leading "./" is dropped, so "./d"
    // lands at d.
    writeZip(archive, {{"a..b/..c", "x"}, {"./d", "y"}});
    ZipManager zip;
    ASSERT_TRUE(zip.openFile(archive.c_str()));
    EXPECT_TRUE(zip.unzipFile(dir.path().c_str(), false));
    EXPECT_EQ(readFile(dir.file("a..b/..c")), "x");
    EXPECT_EQ(readFile(dir.file("d")), "y");
}

// Links that already stand inside the destination: "a" to a folder outside it, "f" to a file
// outside it. Extraction goes through neither, whatever the entry.
TEST(ZipManager, LinksInsideTheDestinationAreNotFollowed) {
    const char* throughLinks[] = {"a/b.txt", "a/deeper/c.txt", "a/", "a/new/", "f", "./a/b.txt"};
    for (const char* name : throughLinks) {
        SCOPED_TRACE(name);
        TempDir dir;
        const std::string out = dir.file("out");
        fs::create_directories(out);
        fs::create_directories(dir.file("outside"));
        test::writeFile(dir.file("outside.txt"), "kept");
        // These links exist before extraction, and each case's entry would pass through a or write
        // onto f.
        fs::create_directory_symlink(dir.file("outside"), out + "/a");
        fs::create_symlink(dir.file("outside.txt"), out + "/f");
        const std::string archive = dir.file("in.zip");
        // Names ending in a slash are written as empty folder entries; the others carry data.
        writeZip(archive, {{"first.txt", "1"}, {name, std::string(name).back() == '/' ? "" : "escape"}});

        ZipManager zip;
        ASSERT_TRUE(zip.openFile(archive.c_str()));
        EXPECT_FALSE(zip.unzipFile(out.c_str(), false));
        EXPECT_EQ(readFile(out + "/first.txt"), "1");
        // Nothing was written outside the destination, and both links are still links.
        EXPECT_TRUE(fs::is_empty(dir.file("outside")));
        EXPECT_EQ(readFile(dir.file("outside.txt")), "kept");
        EXPECT_TRUE(fs::is_symlink(out + "/a"));
        EXPECT_TRUE(fs::is_symlink(out + "/f"));
    }
}

TEST(ZipManager, TheDestinationItselfMayBeALinkAndIsCreatedWhenMissing) {
    TempDir dir;
    fs::create_directories(dir.file("real"));
    fs::create_directory_symlink(dir.file("real"), dir.file("linked"));
    const std::string archive = dir.file("in.zip");
    writeZip(archive, {{"x/y.txt", "xy"}});

    ZipManager zip;
    ASSERT_TRUE(zip.openFile(archive.c_str()));
    // A destination that is itself a link is followed, so the file lands in real.
    EXPECT_TRUE(zip.unzipFile(dir.file("linked").c_str(), false));
    EXPECT_EQ(readFile(dir.file("real/x/y.txt")), "xy");
    // The same opened archive is extracted a second time, into a destination whose parents do not
    // exist yet.
    EXPECT_TRUE(zip.unzipFile(dir.file("fresh/deep").c_str(), false));
    EXPECT_EQ(readFile(dir.file("fresh/deep/x/y.txt")), "xy");
}

TEST(ZipManager, BadArchivesFail) {
    TempDir dir;
    ZipManager zip;
    EXPECT_FALSE(zip.openFile(dir.file("missing.zip").c_str()));
    // With no archive open, extraction fails.
    EXPECT_FALSE(zip.unzipFile(dir.path().c_str(), false)) << "nothing open";

    test::writeFile(dir.file("garbage.zip"), std::string(300, 'g'));
    // 300 bytes of g are not a zip archive, so opening fails.
    EXPECT_FALSE(zip.openFile(dir.file("garbage.zip").c_str()));
}

TEST(ZipManager, CorruptEntryDataIsAFailure) {
    TempDir dir;
    const std::string archive = dir.file("in.zip");
    std::string payload;
    for (int i = 0; i < 5000; ++i) {
        // The 5000 bytes vary, so the deflated entry has data to damage.
        payload += static_cast<char>((i * 7919) % 251);
    }
    writeZip(archive, {{"data.bin", payload}});
    std::string bytes = readFile(archive);
    // The local header is 30 bytes plus the name; damage the compressed data after it.
    const size_t dataStart = 30 + std::string("data.bin").size();
    // XOR with 0x5a flips bits in the 50 bytes from 10 to 59 past the data's start. The central
    // directory is untouched, so the archive still opens.
    for (size_t i = dataStart + 10; i < dataStart + 60; ++i) {
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
    }
    test::writeFile(archive, bytes);

    ZipManager zip;
    ASSERT_TRUE(zip.openFile(archive.c_str()));
    EXPECT_FALSE(zip.unzipFile(dir.file("out").c_str(), false));
}

// Sets the uncompressed size that the local and the central header of the archive's only entry
// announce, leaving its data as it is.
void announceUncompressedSize(const std::string& archive, uint32_t size) {
    std::string bytes = readFile(archive);
    // Writes size into four bytes, low byte first; 5000 gives 0x88, 0x13, 0, 0.
    const auto patch = [&bytes, size](size_t at) {
        for (int i = 0; i < 4; ++i) {
            bytes[at + i] = static_cast<char>((size >> (8 * i)) & 0xFF);
        }
    };
    // The archive must begin with a local header signature; in the zip format, offset 22 of that
    // header holds the uncompressed size.
    ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
    patch(22);
    // The first central directory record belongs to the only entry, and its uncompressed size sits
    // 24 bytes in.
    const size_t central = bytes.find("PK\x01\x02");
    ASSERT_NE(central, std::string::npos);
    patch(central + 24);
    test::writeFile(archive, bytes);
}

// Describes an archive whose extraction must fail, plus the path under the destination that must
// not be left behind.
struct UnwritableCase {
    const char* name;
    Entries entries;
    int method;
    uint32_t announcedSize;  // 0 leaves the headers alone
    const char* partialFile;
};

class ZipManagerUnwritable : public ::testing::TestWithParam<UnwritableCase> {};

TEST_P(ZipManagerUnwritable, AnEntryThatIsNotWrittenInFullFailsAndLeavesNoPartialFile) {
    const UnwritableCase& c = GetParam();
    TempDir dir;
    const std::string archive = dir.file("in.zip");
    writeZip(archive, c.entries, c.method);
    if (c.announcedSize != 0) {
        announceUncompressedSize(archive, c.announcedSize);
    }
    const std::string out = dir.file("out");

    ZipManager zip;
    ASSERT_TRUE(zip.openFile(archive.c_str()));
    EXPECT_FALSE(zip.unzipFile(out.c_str(), false));
    // A failed entry leaves no partial file at its path.
    EXPECT_FALSE(fs::exists(out + "/" + c.partialFile));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipManagerUnwritable,
    ::testing::Values(
        // The entry's parent path is a plain file, so its file cannot be created.
        UnwritableCase{"ParentIsAFile", {{"block", "x"}, {"block/inner.txt", "y"}}, Z_DEFLATED, 0, "block/inner.txt"},
        // A stored entry whose headers announce 5000 bytes while the archive holds 2500.
        UnwritableCase{"StoredDataEndsEarly", {{"short.bin", std::string(2500, 's')}}, 0, 5000, "short.bin"}),
    [](const ::testing::TestParamInfo<UnwritableCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace ovrix::common_code
