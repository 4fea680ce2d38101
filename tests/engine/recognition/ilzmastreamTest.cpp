/*
 * Tests ilzmastream, which decodes LZMA-alone data (13-byte header, then the compressed stream)
 * either from a file or from a memory buffer, and exposes the result through stream(). The file
 * form decodes into a temporary file: one the caller names, or one the class makes in /tmp. That
 * file must be created owner-only, must refuse existing paths and links, and is removed by close()
 * or destruction. Helpers build headers with lzmaAlone and patch their size fields.
 * AllocationCounter checks that a hostile header never makes the decoder reserve the dictionary or
 * the output size it declares.
 */
#include "engine/recognition/ilzmastream.h"

#include "engine/recognition/LzmaDecoding.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/Python3.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

namespace fs = std::filesystem;
using ovrix::test::AllocationCounter;
using ovrix::test::readFile;
using ovrix::test::TempDir;
using ovrix::test::writeFile;
using test::lzmaAlone;
using test::withDeclaredSize;

// Passed as the mode argument of every file-form constructor, so all file tests open their input
// the same way.
constexpr unsigned kReadBinary = 12;

// Six letters from a seeded generator, so each seed always gives the same text. A test that fails
// can therefore be replayed exactly.
std::string randomText(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) {
        c = static_cast<char>('a' + random() % 6);  // compresses, but not to nothing
    }
    return s;
}

// Reads from the current position to end of stream. When the stream is already at its end or
// failed, it returns an empty string.
std::string contentsOf(std::istream& in) {
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Bytes 5 to 12 of the header hold the declared size; all eight set to 0xFF mark an unknown size,
// ended by an end marker. Requires at least 13 bytes.
bool declaredSizeIsUnknown(const std::string& alone) {
    return alone.compare(5, 8, std::string(8, '\xFF')) == 0;
}

// The memory form takes a pointer and a length as unsigned, so the string must outlive the
// returned stream.
ilzmastream fromMemory(const std::string& alone) {
    return ilzmastream(reinterpret_cast<const unsigned char*>(alone.data()), static_cast<unsigned>(alone.size()));
}

// A path of exactly `length` characters below `dir`, its directories made (components of up to
// 200 characters).
std::string pathOfLength(const std::string& dir, std::size_t length) {
    // Example: for a 20-character dir and length 1023, four 201-character steps reach 824, leaving
    // 199, so the loop stops. "/" plus 198 'f's then makes exactly 1023. Each name stays under the
    // usual 255-byte limit, and length must exceed dir's size.
    std::string path = dir;
    while (length - path.size() > 201) {
        path += "/" + std::string(200, 'd');
        fs::create_directory(path);
    }
    path += "/" + std::string(length - path.size() - 1, 'f');
    return path;
}

TEST(ilzmastream, DecodesAFileIntoTheCallersTemporaryFileAndRemovesIt) {
    TempDir dir;
    const std::string data = randomText(300000, 1);
    // Runs once with a declared size and once with an end marker, since the file form must decode
    // both.
    for (const bool unknownSize : {false, true}) {
        SCOPED_TRACE(unknownSize ? "end marker" : "declared size");
        writeFile(dir.file("in.lzma"), lzmaAlone(data, unknownSize));
        const std::string temp = dir.file("decoded");
        {
            ilzmastream stream(dir.file("in.lzma").c_str(), temp.c_str(), kReadBinary);
            ASSERT_TRUE(stream.stream().good());
            struct stat info {};
            // lstat inspects the path itself, so a link at that path could not pass for the
            // decoded file.
            ASSERT_EQ(::lstat(temp.c_str(), &info), 0);
            EXPECT_EQ(info.st_mode & 0777, 0600u) << "owner-only";
            EXPECT_EQ(contentsOf(stream.stream()), data);
            // close() is called while the object is still alive. The check after the block then
            // shows the file is gone once both close and destruction have happened.
            stream.close();
        }
        EXPECT_FALSE(fs::exists(temp));
    }
}

TEST(ilzmastream, TheClassMadeTemporaryFileIsOwnerOnlyAndRemoved) {
    TempDir dir;
    // Content no other test writes, to find the file among other runs' files in /tmp.
    const std::string data = "unique " + std::to_string(::getpid()) + " " + randomText(5000, 7);
    writeFile(dir.file("in.lzma"), lzmaAlone(data));
    const auto madeByThisStream = [&data] {
        std::vector<fs::path> found;
        for (const fs::directory_entry& e : fs::directory_iterator("/tmp")) {
            const std::string name = e.path().filename().string();
            // Matches only regular files of the expected name shape whose bytes are this run's
            // unique payload. Files that other processes leave in /tmp cannot be counted.
            if (name.size() == 11 && name.rfind("diraz", 0) == 0 && e.is_regular_file() &&
                readFile(e.path().string()) == data) {
                found.push_back(e.path());
            }
        }
        return found;
    };
    {
        ilzmastream stream(dir.file("in.lzma").c_str(), kReadBinary);
        ASSERT_TRUE(stream.stream().good());
        const std::vector<fs::path> made = madeByThisStream();
        ASSERT_EQ(made.size(), 1u);
        EXPECT_EQ(fs::status(made[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(contentsOf(stream.stream()), data);
    }
    // After destruction no such file may remain, so the class must remove the file it made itself
    // and not only a caller's path.
    EXPECT_TRUE(madeByThisStream().empty());
}

TEST(ilzmastream, CallerPathsOfUpTo1023CharactersAreUsedAndLongerOnesRefused) {
    TempDir dir;
    writeFile(dir.file("in.lzma"), lzmaAlone("payload"));
    // 1023 is the longest caller path accepted; one character more must fail before anything is
    // written.
    const std::string longest = pathOfLength(dir.path(), 1023);
    ASSERT_EQ(longest.size(), 1023u);
    {
        ilzmastream stream(dir.file("in.lzma").c_str(), longest.c_str(), kReadBinary);
        ASSERT_TRUE(stream.stream().good());
        EXPECT_EQ(contentsOf(stream.stream()), "payload");
    }
    EXPECT_FALSE(fs::exists(longest));

    const std::string tooLong = longest + "x";
    {
        ilzmastream stream(dir.file("in.lzma").c_str(), tooLong.c_str(), kReadBinary);
        EXPECT_TRUE(stream.stream().fail());
        EXPECT_FALSE(fs::exists(tooLong)) << "nothing is created";
    }
    EXPECT_FALSE(fs::exists(tooLong));
}

TEST(ilzmastream, AnExistingFileOrLinkAtTheCallersPathIsRefusedAndLeftAlone) {
    TempDir dir;
    writeFile(dir.file("in.lzma"), lzmaAlone("payload"));
    writeFile(dir.file("existing"), "keep me");
    writeFile(dir.file("elsewhere"), "keep me too");
    fs::create_symlink(dir.file("elsewhere"), dir.file("link"));
    fs::create_symlink(dir.file("missing-target"), dir.file("dangling"));
    // A regular file, a link to a file and a dangling link must all be refused. None may be
    // truncated, followed or removed.
    for (const char* name : {"existing", "link", "dangling"}) {
        SCOPED_TRACE(name);
        {
            ilzmastream stream(dir.file("in.lzma").c_str(), dir.file(name).c_str(), kReadBinary);
            EXPECT_TRUE(stream.stream().fail());
        }
        // exists() follows links and is false for the dangling one, so is_symlink() is what proves
        // that link is still there.
        EXPECT_TRUE(fs::is_symlink(dir.file(name)) || fs::exists(dir.file(name))) << "not removed";
    }
    EXPECT_EQ(readFile(dir.file("existing")), "keep me");
    EXPECT_EQ(readFile(dir.file("elsewhere")), "keep me too");
    // Shows the dangling link was not followed to create its target.
    EXPECT_FALSE(fs::exists(dir.file("missing-target")));
    // A null path for the temporary file fails the stream rather than falling back to a class-made
    // file.
    ilzmastream noPath(dir.file("in.lzma").c_str(), nullptr, kReadBinary);
    EXPECT_TRUE(noPath.stream().fail());
}

TEST(ilzmastream, CloseTwiceFailsTheSecondTimeAndLeavesMemoryStreamsAlone) {
    TempDir dir;
    writeFile(dir.file("in.lzma"), lzmaAlone("abc"));
    ilzmastream file(dir.file("in.lzma").c_str(), dir.file("t").c_str(), kReadBinary);
    ASSERT_TRUE(file.stream().good());
    // The first close on the file form leaves the stream good; only a second close reports
    // failure.
    file.close();
    EXPECT_TRUE(file.stream().good());
    file.close();
    EXPECT_TRUE(file.stream().fail());

    const std::string alone = lzmaAlone("abc");
    ilzmastream memory = fromMemory(alone);
    // On the memory form close does nothing, so the decoded bytes stay readable afterwards.
    memory.close();
    memory.close();
    ASSERT_TRUE(memory.stream().good());
    EXPECT_EQ(contentsOf(memory.stream()), "abc");

    // A stream that never opened its file has nothing to close.
    ilzmastream failed((dir.file("missing")).c_str(), dir.file("t2").c_str(), kReadBinary);
    failed.close();
    EXPECT_TRUE(failed.stream().fail());
}

// Bad input for both forms: each case fails the held stream.
struct BadInput {
    // Shown by SCOPED_TRACE so a failing case can be identified.
    const char* name;
    // Called once per test run to build the bytes, which keeps case construction out of the static
    // initialiser's ordering.
    std::function<std::string()> make;
    bool fileForm;    // the case applies to the file form
    bool memoryForm;  // and to the memory form
};

std::string corruptedStream() {
    // The stream's first byte is always zero; anything else is corrupt data.
    std::string alone = lzmaAlone(randomText(2000, 3));
    // Index 13 is the first byte after the 13-byte header, that is, the start of the compressed
    // stream.
    alone[13] = '\x55';
    return alone;
}

const std::vector<BadInput>& badInputs() {
    // Built once on first call. The flags let a case apply to one form only: the memory form
    // refuses an unknown size, so that case is marked memory-only.
    static const std::vector<BadInput> cases = {
        {"empty", [] { return std::string(); }, true, true},
        {"twelve header bytes", [] { return lzmaAlone("abc").substr(0, 12); }, true, true},
        {"header only, size 5", [] { return lzmaAlone("abcde").substr(0, 13); }, true, true},
        {"size 0, properties out of range", [] { std::string a = lzmaAlone(""); a[0] = '\xFF'; return a; }, true, true},
        {"not LZMA", [] { return std::string("this is plain text, not compressed at all"); }, true, true},
        {"properties out of range", [] { std::string a = lzmaAlone("abc"); a[0] = '\xE1'; return a; }, true, true},
        {"corrupt data", corruptedStream, true, true},
        {"cut short", [] { const std::string a = lzmaAlone(randomText(20000, 4)); return a.substr(0, a.size() / 2); },
         true, true},
        {"end marker before the declared size",
         [] { return withDeclaredSize(lzmaAlone(randomText(1000, 5), true), 1010); }, true, true},
        {"more declared than the stream holds",
         [] { return withDeclaredSize(lzmaAlone(randomText(1000, 5)), 1010); }, true, true},
        {"declared size 2^63", [] { return withDeclaredSize(lzmaAlone("abc"), std::uint64_t{1} << 63); }, true, true},
        {"unknown size in memory", [] { return lzmaAlone("abc", true); }, false, true},
        {"declared 2^40 over a short stream",
         [] { return withDeclaredSize(lzmaAlone(randomText(1000, 6)), std::uint64_t{1} << 40); }, true, true},
    };
    return cases;
}

TEST(ilzmastream, BadInputFailsTheStream) {
    TempDir dir;
    for (const BadInput& c : badInputs()) {
        SCOPED_TRACE(c.name);
        const std::string bytes = c.make();
        if (c.memoryForm) {
            // The memory form must fail at construction for each case, with no read attempted.
            ilzmastream stream = fromMemory(bytes);
            EXPECT_TRUE(stream.stream().fail());
        }
        if (c.fileForm) {
            writeFile(dir.file("in.lzma"), bytes);
            const std::string temp = dir.file("t");
            {
                ilzmastream stream(dir.file("in.lzma").c_str(), temp.c_str(), kReadBinary);
                EXPECT_TRUE(stream.stream().fail());
            }
            // Even a failed decode must remove the temporary file it created at the caller's path.
            EXPECT_FALSE(fs::exists(temp)) << "the file it made is removed";
        }
    }
    ilzmastream missing(dir.file("missing.lzma").c_str(), dir.file("t").c_str(), kReadBinary);
    EXPECT_TRUE(missing.stream().fail());
    // A null buffer with a nonzero length must fail and not be dereferenced.
    ilzmastream null(static_cast<const unsigned char*>(nullptr), 20);
    EXPECT_TRUE(null.stream().fail());
}

TEST(ilzmastream, AValidStreamOfNoBytesIsGoodAndAtItsEnd) {
    TempDir dir;
    const std::string empty = lzmaAlone("");
    // A declared size of 0 needs no stream: what follows the header is not read, by either form.
    const std::string header = empty.substr(0, 13);
    const std::string garbage = header + "\x6f not a stream";
    // Four inputs: declared 0, unknown size with only an end marker, a bare 13-byte header, and a
    // header followed by junk. All must read as an empty, good stream.
    for (const std::string& alone : {empty, lzmaAlone("", true), header, garbage}) {
        const bool unknownSize = declaredSizeIsUnknown(alone);
        writeFile(dir.file("in.lzma"), alone);
        ilzmastream file(dir.file("in.lzma").c_str(), dir.file("t").c_str(), kReadBinary);
        ASSERT_TRUE(file.stream().good());
        EXPECT_EQ(file.stream().peek(), std::char_traits<char>::eof());
        // The unknown-size input is skipped for memory because that form refuses unknown sizes.
        if (!unknownSize) {
            ilzmastream memory = fromMemory(alone);
            ASSERT_TRUE(memory.stream().good());
            EXPECT_EQ(memory.stream().peek(), std::char_traits<char>::eof());
        }
    }
}

TEST(ilzmastream, MemoryFollowsTheDataPastTheFirstGuessAndStopsAtTheDeclaredSize) {
    // 8 MB of zeros compress to a few kB: the output outgrows its first guess several times.
    const std::string zeros(8u << 20, '\0');
    const std::string alone = lzmaAlone(zeros);
    // Confirms the input is small, so the output really does grow far past any guess based on
    // input size.
    ASSERT_LT(alone.size(), 64u << 10);
    ilzmastream stream = fromMemory(alone);
    ASSERT_TRUE(stream.stream().good());
    EXPECT_EQ(contentsOf(stream.stream()), zeros);

    // A size below what the stream holds gives that many bytes; the rest is not read.
    const std::string text = randomText(100000, 9);
    // Declaring 70000 over a 100000-byte stream must yield exactly the first 70000 bytes and
    // succeed, not report leftover data.
    ilzmastream shorter = fromMemory(withDeclaredSize(lzmaAlone(text), 70000));
    ASSERT_TRUE(shorter.stream().good());
    EXPECT_EQ(contentsOf(shorter.stream()), text.substr(0, 70000));
    // With the end marker behind the declared size (a patched unknown size).
    ilzmastream patched = fromMemory(withDeclaredSize(lzmaAlone(text, true), text.size()));
    ASSERT_TRUE(patched.stream().good());
    EXPECT_EQ(contentsOf(patched.stream()), text);
}

TEST(ilzmastream, ReadsWhatTheStandardToolsWrite) {
    TempDir dir;
    const std::string data = randomText(50000, 11);
    writeFile(dir.file("plain"), data);
    const std::string script =
        "import lzma,sys; d=open(sys.argv[1],'rb').read(); "
        "open(sys.argv[2],'wb').write(lzma.compress(d, format=lzma.FORMAT_ALONE))";
    // The two paths are single-quoted for the shell, and python3Command chooses the interpreter.
    const std::string command = std::string(ovrix::test::python3Command()) + " -c \"" + script + "\" '" + dir.file("plain") + "' '" + dir.file("in.lzma") + "'";
    // A nonzero exit covers both a missing interpreter and a missing lzma module. Either way the
    // test is skipped, not failed.
    if (std::system(command.c_str()) != 0) {
        GTEST_SKIP() << "python3 with its lzma module is not available";
    }
    ilzmastream file(dir.file("in.lzma").c_str(), dir.file("t").c_str(), kReadBinary);
    ASSERT_TRUE(file.stream().good());
    EXPECT_EQ(contentsOf(file.stream()), data);
    // The tool writes an unknown size; memory needs the real one in bytes 5 to 12.
    const std::string alone = withDeclaredSize(readFile(dir.file("in.lzma")), data.size());
    ilzmastream memory = fromMemory(alone);
    ASSERT_TRUE(memory.stream().good());
    EXPECT_EQ(contentsOf(memory.stream()), data);
}

// Replaces the dictionary size (bytes 1 to 4).
std::string withDictionarySize(std::string alone, std::uint32_t size) {
    // Stores size little-endian. Example: 0x00200001 becomes bytes 01 00 20 00 at indices 1 to 4.
    for (int i = 0; i < 4; ++i) {
        alone[1 + static_cast<std::size_t>(i)] = static_cast<char>(size >> (8 * i));
    }
    return alone;
}

TEST(ilzmastream, AHeaderOfUnknownSizeAskingFor4GiBOfDictionaryIsRefusedWithoutReservingIt) {
    TempDir dir;
    // Properties, a dictionary of 0xFFFFFFFF bytes, the unknown-size marker and one byte of
    // stream: 14 bytes.
    std::string header = withDeclaredSize(withDictionarySize(lzmaAlone("", true), 0xFFFFFFFFu), ~std::uint64_t{0});
    // Cuts to the 13-byte header plus one stream byte, so any failure must come from the header
    // check, not from the data running out.
    header.resize(14);
    writeFile(dir.file("in.lzma"), header);
    AllocationCounter allocations;
    {
        ilzmastream stream(dir.file("in.lzma").c_str(), dir.file("t").c_str(), kReadBinary);
        EXPECT_TRUE(stream.stream().fail());
    }
    {
        ilzmastream stream(dir.file("in.lzma").c_str(), kReadBinary);
        EXPECT_TRUE(stream.stream().fail());
    }
    // Both file forms, with a caller path and with a class-made file, must refuse the header
    // without any allocation reaching 1 MiB.
    EXPECT_LT(allocations.largest(), std::size_t{1} << 20);
}

TEST(ilzmastream, NoFormDecodesPastItsOutputLimit) {
    // A limit of 2 MiB, passed explicitly to both forms instead of the default.
    constexpr std::uint64_t kLimit = std::uint64_t{2} << 20;
    const std::string atLimit(kLimit, 'z');
    const std::string pastLimit(kLimit + 1, 'z');
    const struct {
        const char* name;
        std::string alone;
        bool good;
    } cases[] = {
        {"declared size at the limit", lzmaAlone(atLimit), true},
        {"declared size one past the limit", lzmaAlone(pastLimit), false},
        {"declared size 2^40 over a short stream", withDeclaredSize(lzmaAlone(atLimit), std::uint64_t{1} << 40), false},
        {"unknown size, ending at the limit", lzmaAlone(atLimit, true), true},
        {"unknown size, one byte past the limit", lzmaAlone(pastLimit, true), false},
        {"unknown size, a dictionary past the limit", withDictionarySize(lzmaAlone("abc", true), kLimit + 1), false},
        {"declared size, a dictionary of 4 GiB", withDictionarySize(lzmaAlone(atLimit), 0xFFFFFFFFu), true},
    };
    TempDir dir;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const bool unknownSize = declaredSizeIsUnknown(c.alone);
        writeFile(dir.file("in.lzma"), c.alone);
        AllocationCounter allocations;
        {
            ilzmastream file(dir.file("in.lzma").c_str(), dir.file("t").c_str(), kReadBinary, kLimit);
            EXPECT_EQ(file.stream().good(), c.good);
            if (c.good) {
                EXPECT_EQ(contentsOf(file.stream()), atLimit);
            }
        }
        // The temporary file is gone after each case, whether the decode succeeded or not.
        EXPECT_FALSE(fs::exists(dir.file("t")));
        if (!unknownSize) {
            ilzmastream memory(reinterpret_cast<const unsigned char*>(c.alone.data()),
                               static_cast<unsigned>(c.alone.size()), kLimit);
            EXPECT_EQ(memory.stream().good(), c.good);
        }
        // Output and its copies, never the dictionary asked for or the size declared.
        EXPECT_LT(allocations.largest(), 4 * kLimit);
    }
}

TEST(ilzmastream, TheDefaultLimitIsTheLargestCollectionTheReaderTakes) {
    TempDir dir;
    // 64 KiB of zeros with a declared size one byte over kLargestCollectionBytes. Used with no
    // explicit limit, so the default limit decides.
    const std::string bomb = withDeclaredSize(lzmaAlone(std::string(1 << 16, '\0')), kLargestCollectionBytes + 1);
    writeFile(dir.file("in.lzma"), bomb);
    AllocationCounter allocations;
    ilzmastream memory = fromMemory(bomb);
    EXPECT_TRUE(memory.stream().fail());
    ilzmastream file(dir.file("in.lzma").c_str(), dir.file("t").c_str(), kReadBinary);
    EXPECT_TRUE(file.stream().fail());
    EXPECT_LT(allocations.largest(), std::size_t{4} << 20) << "refused before decoding";
    // The file-form stream is still alive here, so its temporary file exists, but it must be empty
    // because the header was refused before any decoding.
    EXPECT_EQ(fs::file_size(dir.file("t")), 0u) << "nothing decoded";
}

TEST(lzma_main, AnswersOneForCommandLinesOtherThanDecoding) {
    TempDir dir;
    writeFile(dir.file("in.lzma"), lzmaAlone("abc"));
    const std::string in = dir.file("in.lzma"), out = dir.file("out");
    // argv[0] is empty; only mode "d" with input and output paths decodes.
    const char* encode[] = {"", "e", in.c_str(), out.c_str()};
    const char* tooFew[] = {"", "d", in.c_str()};
    const char* missingOutput[] = {"", "d", in.c_str(), nullptr};
    EXPECT_EQ(lzma_main(4, encode), 1);
    EXPECT_EQ(lzma_main(3, tooFew), 1);
    EXPECT_EQ(lzma_main(4, missingOutput), 1);
    // None of the refused command lines may create the output file.
    EXPECT_FALSE(fs::exists(out));
    const char* decode[] = {"", "d", in.c_str(), out.c_str()};
    // The decode command answers 0 and writes the decoded bytes to the output path.
    EXPECT_EQ(lzma_main(4, decode), 0);
    EXPECT_EQ(readFile(out), "abc");
}

}  // namespace
}  // namespace keldra
