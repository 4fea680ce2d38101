#include "engine/recognition/OXC.h"

#include "engine/map/CollectionInfo.h"
#include "engine/recognition/RandomForestOXMT.h"
#include "engine/recognition/ilzmastream.h"
#include "tests/engine/recognition/CollectionWriter.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace keldra {
namespace {

using namespace test;
using ovrix::test::AllocationCounter;
using ovrix::test::TempDir;
using ovrix::test::writeFile;

constexpr unsigned kCollectionReadBinary = 12;

CCfg callerConfig() {
    CCfg cfg;
    cfg.dir = "caller-dir";
    cfg.name = "caller";
    return cfg;
}

// Configures `oxc` as the callers do and reads `bytes` into it.
void read(const std::string& bytes, OXC& oxc) {
    CCfg cfg = callerConfig();
    oxc.configure(cfg);
    std::istringstream in(bytes);
    in >> oxc;
}

// A stream over bytes that cannot tell its size (no seeking), as a pipe would be.
class ForwardOnly : public std::streambuf {
public:
    explicit ForwardOnly(std::string bytes) : _bytes(std::move(bytes)) {
        char* begin = _bytes.data();
        setg(begin, begin, begin + _bytes.size());
    }

private:
    std::string _bytes;
};

// One count per target, the last one the number of keypoints stored.
bool forestFits(const OXC& oxc) {
    const std::vector<unsigned>& split = oxc.forest()->descriptorsSplit();
    const std::size_t keypoints = split.empty() ? 0 : split.back();
    std::size_t recorded = 0;
    for (const KPD& r : oxc.keypointRecords()) {
        recorded += r.keypoints.size();
    }
    return split.size() == oxc.targets().size() && oxc.forest()->descriptorStore().size() == keypoints * 16 &&
           recorded == keypoints;
}

enum class Wrapping { Bare, Ustar };
enum class Source { File, Memory };

TEST(OXC, ReadsACollectionOfTwoTargetsBareAndInAUstarArchiveFromFileAndMemory) {
    CollectionContents contents = randomCollection(2, 40, 1);
    StoredKeypoint& first = contents.targets[0].record.keypoints[0];
    first = StoredKeypoint{0x4000, 17, 2, 0x5640, 0x4E00, 0x3C00, 0x4900};  // 2°, (100, 24.5), 1, 10
    contents.targets[1].record.interestPoints[1] =
        StoredInterestPoint{0xC000, 3, 0x4500, 0x4600, 0x3800, {0x3C00, 0x4000, 0x4200, 0x4400, 0x4500}, 0x4100};
    trainForest(contents);
    TempDir dir;
    for (const Wrapping wrapping : {Wrapping::Bare, Wrapping::Ustar}) {
        for (const Source source : {Source::File, Source::Memory}) {
            SCOPED_TRACE(std::string(wrapping == Wrapping::Bare ? "bare" : "ustar") +
                         (source == Source::File ? ", file" : ", memory"));
            const std::string alone = lzmaAlone(wrapping == Wrapping::Bare ? bareCollection(contents) : tarCollection(contents));
            writeFile(dir.file("c.oxc"), alone);
            auto stream = source == Source::File
                              ? std::make_unique<ilzmastream>(dir.file("c.oxc").c_str(), dir.file("tmp").c_str(),
                                                              kCollectionReadBinary)
                              : std::make_unique<ilzmastream>(reinterpret_cast<const unsigned char*>(alone.data()),
                                                              static_cast<unsigned>(alone.size()));
            ASSERT_TRUE(stream->stream().good());
            OXC oxc;
            CCfg cfg = callerConfig();
            oxc.configure(cfg);
            stream->stream() >> oxc;
            stream->close();

            ASSERT_TRUE(oxc.isGood());
            EXPECT_EQ(oxc.getVersion(), 50);
            EXPECT_EQ(oxc.size(), 2u);
            EXPECT_EQ(oxc.getType(), DatasetBase::kImageTargetType);
            EXPECT_EQ(oxc.getTargetsName(), (std::vector<std::string>{"target0", "target1"}));

            const CCfg& read = oxc.configuration();
            EXPECT_EQ(read.dir, "caller-dir");
            EXPECT_EQ(read.name, "collection");
            EXPECT_EQ(read.reserved0, 111);
            EXPECT_EQ(read.descriptorType, 6);
            EXPECT_EQ(read.octaves, 3);
            EXPECT_EQ(read.reserved1, 1.5f);
            EXPECT_EQ(read.reserved2, 222);
            EXPECT_EQ(read.numCandidates, 7);
            EXPECT_EQ(read.reserved3, 0.25f);
            EXPECT_EQ(read.reserved4, 0.125f);

            ASSERT_EQ(oxc.targets().size(), 2u);
            EXPECT_EQ(oxc.targets()[1].physicalHeight, 101);
            ASSERT_EQ(oxc.keypointRecords().size(), 2u);
            const KPD& record = oxc.keypointRecords()[0];
            EXPECT_EQ(record.width, 640);
            EXPECT_EQ(record.height, 480);
            ASSERT_EQ(record.keypoints.size(), 40u);
            const InterestPoint& k = record.keypoints[0];
            EXPECT_EQ(k.angle, 2.0);
            EXPECT_EQ(k.classId, 17);
            EXPECT_EQ(k.level, 2);
            EXPECT_EQ(k.coordsPixel[0], 100.0f);
            EXPECT_EQ(k.coordsPixel[1], 24.0f);
            EXPECT_EQ(k.response, 1.0);
            EXPECT_EQ(k.size, 10.0);
            EXPECT_EQ(k.coordsNormed[0], 0.0f);
            EXPECT_EQ(k.responses, (std::array<float, 5>{}));
            EXPECT_EQ(record.descriptorLayer.width, 64);
            EXPECT_EQ(record.descriptorLayer.height, 40);
            EXPECT_EQ(record.descriptorLayer.colorSpace, FrameColorSpace::Grey);
            EXPECT_TRUE(std::equal(contents.targets[0].record.descriptors.begin(), contents.targets[0].record.descriptors.end(),
                                   record.descriptorLayer.data));
            ASSERT_EQ(oxc.keypointRecords()[1].interestPoints.size(), 20u);
            const InterestPoint& p = oxc.keypointRecords()[1].interestPoints[1];
            EXPECT_EQ(p.angle, -2.0);
            EXPECT_EQ(p.level, 3);
            EXPECT_EQ(p.coordsPixel[0], 5.0f);
            EXPECT_EQ(p.coordsPixel[1], 6.0f);
            EXPECT_EQ(p.response, 0.5);
            EXPECT_EQ(p.responses, (std::array<float, 5>{1, 2, 3, 4, 5}));
            EXPECT_EQ(p.size, 2.5);
            EXPECT_EQ(p.classId, -1);

            const RandomForestOXMT& forest = *oxc.forest();
            EXPECT_EQ(forest.descriptorsSplit(), std::vector<unsigned>(contents.split.begin(), contents.split.end()));
            EXPECT_EQ(forest.forestArray(), std::vector<unsigned>(contents.forest.begin(), contents.forest.end()));
            EXPECT_EQ(forest.descriptorStore(), descriptorWords(contents));
            // The second target's own descriptors vote for it.
            const std::vector<unsigned char>& second = contents.targets[1].record.descriptors;
            const std::vector<float> votes = forest.classify(second.data(), 64, 40);
            ASSERT_EQ(votes.size(), 2u);
            EXPECT_GT(votes[1], votes[0]);

            ASSERT_EQ(oxc.images().size(), 2u);
            EXPECT_EQ(std::string(oxc.images()[1]->begin(), oxc.images()[1]->end()), contents.targets[1].image);

            CollectionInfo info;
            info.version = 77;
            info.targetProperties.emplace_back();
            info.targetProperties[0].name = "already there";
            oxc.getCollectionInfo(info);
            EXPECT_EQ(info.version, 77);
            EXPECT_EQ(info.targetCount, 2);
            ASSERT_EQ(info.targetProperties.size(), 3u);
            EXPECT_EQ(info.targetProperties[0].name, "already there");
            const TargetProperties& t1 = info.targetProperties[2];
            EXPECT_EQ(t1.name, "target1");
            EXPECT_EQ(t1.width, 641);
            EXPECT_EQ(t1.height, 479);
            EXPECT_EQ(t1.physicalHeight, 101);
            EXPECT_EQ(std::string(t1.imageBytes.begin(), t1.imageBytes.end()), contents.targets[1].image);
            EXPECT_EQ(t1.baseCircumference, 1.0);
        }
    }
}

std::uint32_t bitsOf(double value) {
    const float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return bits;
}

TEST(OXC, HalvesAreReadExactlyAndInfiniteResponsesCountDownFrom66000) {
    struct Half {
        std::uint16_t stored;
        std::uint32_t singleBits;  // the exact single
    };
    const std::vector<Half> halves = {
        {0x0001, 0x33800000},  // smallest subnormal, 2^-24
        {0x03FF, 0x387FC000},  // largest subnormal, 1023 x 2^-24
        {0x0400, 0x38800000},  // smallest normal, 2^-14
        {0x3C00, 0x3F800000},  // 1
        {0x7BFF, 0x477FE000},  // 65504
        {0x0000, 0x00000000},  // +0
        {0x8000, 0x80000000},  // -0
        {0xC000, 0xC0000000},  // -2
        {0x7C00, 0x7F800000},  // +inf
        {0xFC00, 0xFF800000},  // -inf
        {0x7E00, 0x7FC00000},  // NaN
        {0x7C01, 0x7F802000},  // signalling NaN, its mantissa kept
        {0xFE01, 0xFFC02000},  // negative NaN
    };
    CollectionContents contents = randomCollection(1, static_cast<int>(halves.size()), 2);
    std::vector<StoredKeypoint>& keypoints = contents.targets[0].record.keypoints;
    for (std::size_t i = 0; i < halves.size(); ++i) {
        keypoints[i].angle = keypoints[i].x = keypoints[i].size = halves[i].stored;
        keypoints[i].response = 0x3C00;
    }
    keypoints[0].response = 0x7C00;  // +inf
    keypoints[2].response = 0xFC00;  // -inf
    keypoints[3].response = 0x7E00;  // NaN stays
    OXC oxc;
    read(bareCollection(contents), oxc);
    ASSERT_TRUE(oxc.isGood());
    const std::vector<InterestPoint>& read = oxc.keypointRecords()[0].keypoints;
    for (std::size_t i = 0; i < halves.size(); ++i) {
        SCOPED_TRACE(i);
        // Widening a signalling NaN to a double field makes it quiet; its payload stays.
        const bool nan = (halves[i].singleBits & 0x7F800000) == 0x7F800000 && (halves[i].singleBits & 0x7FFFFF) != 0;
        const std::uint32_t widened = halves[i].singleBits | (nan ? 0x00400000u : 0u);
        EXPECT_EQ(bitsOf(read[i].angle), widened);
        EXPECT_EQ(bitsOf(read[i].size), widened);
        float x = read[i].coordsPixel[0];
        std::uint32_t xBits;
        std::memcpy(&xBits, &x, sizeof xBits);
        EXPECT_EQ(xBits, halves[i].singleBits);
    }
    EXPECT_EQ(read[0].response, 66000.0);
    EXPECT_EQ(read[1].response, 1.0);
    EXPECT_EQ(read[2].response, 65998.0);
    EXPECT_TRUE(std::isnan(read[3].response));
}

TEST(OXC, UnsupportedVersionsPrintTheirMessageAndLeaveTheCollectionEmpty) {
    struct Case {
        std::uint32_t magic;
        std::int32_t major, minor;
        const char* message;
        int version;
    };
    const char* tooNew =
        " error reading target collection: supplied oxc file has version number %s, this client supports oxc files "
        "only up to version number 5.0\n";
    const char* tooOld =
        " error reading target collection: supplied oxc file has version number %s, this client supports oxc files "
        "from version 5.0 onwards\n";
    const std::vector<Case> cases = {
        {kCollectionMagic, 5, 1, tooNew, 51},
        {kCollectionMagic, 6, 0, tooNew, 60},
        {kCollectionMagic, 4, 9, tooOld, 49},
        {kOldCollectionMagic, 5, 0, tooOld, 11},
    };
    const CollectionContents good = randomCollection(1, 5, 3);
    for (const Case& c : cases) {
        CollectionContents contents = good;
        contents.magic = c.magic;
        contents.major = c.major;
        contents.minor = c.minor;
        const int shownMajor = c.magic == kOldCollectionMagic ? 1 : c.major;
        const int shownMinor = c.magic == kOldCollectionMagic ? 1 : c.minor;
        SCOPED_TRACE(std::to_string(shownMajor) + "." + std::to_string(shownMinor));
        OXC oxc;
        read(tarCollection(good), oxc);
        ASSERT_TRUE(oxc.isGood());
        testing::internal::CaptureStdout();
        std::istringstream in(tarCollection(contents));
        in >> oxc;
        const std::string printed = testing::internal::GetCapturedStdout();
        char expected[300];
        std::snprintf(expected, sizeof expected, c.message,
                      (std::to_string(shownMajor) + "." + std::to_string(shownMinor)).c_str());
        EXPECT_EQ(printed, expected);
        EXPECT_FALSE(oxc.isGood());
        EXPECT_EQ(oxc.size(), 0u);
        EXPECT_TRUE(oxc.targets().empty());
        EXPECT_TRUE(oxc.images().empty());
        EXPECT_EQ(oxc.getVersion(), c.version);
    }
}

TEST(OXC, OnlyUstarAndOstarHeadersWrapACollection) {
    const CollectionContents contents = randomCollection(1, 5, 4);
    const std::string body = bodyBytes(contents);
    struct Case {
        const char* magic;
        bool read;
    };
    const Case cases[] = {{"ustar", true}, {"ostar", true}, {"ustar ", false}, {"USTAR", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.magic);
        std::string wrapped = tarHeader("c.dat", body.size(), c.magic) + body;
        wrapped += std::string((512 - body.size() % 512) % 512, '\0') + entriesOf(contents) + tarEnd();
        OXC oxc;
        testing::internal::CaptureStdout();
        read(wrapped, oxc);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(oxc.isGood(), c.read);
        // Not recognised: nothing is read and the collection keeps its state.
        EXPECT_EQ(oxc.getVersion(), c.read ? 50 : 0);
        EXPECT_EQ(oxc.configuration().name, c.read ? "collection" : "caller");
    }
}

TEST(OXC, HeadersInFrontOfTheBodyArePassedOverAndTheLastOneWrapsIt) {
    const CollectionContents contents = randomCollection(2, 8, 5);
    const std::string wrapped = tarHeader("dir/", 0) + tarHeader("empty", 0) + tarCollection(contents);
    OXC oxc;
    read(wrapped, oxc);
    EXPECT_TRUE(oxc.isGood());
    EXPECT_EQ(oxc.size(), 2u);
}

TEST(OXC, WhatAnEntryHoldsBehindItsBodyOrRecordIsPassedOver) {
    const CollectionContents contents = randomCollection(2, 6, 19);
    // The body's entry, and the first record's, declare 700 bytes more than they hold.
    const std::string body = bodyBytes(contents) + std::string(700, '\x7F');
    std::string entries = entriesOf(contents);
    const std::string record = keypointRecordBytes(contents.targets[0].record) + std::string(700, '\x7F');
    entries.replace(0, 512 + (record.size() - 700 + 511) / 512 * 512, tarEntry("target0.kpd", record));
    OXC oxc;
    read(tarEntry("c.dat", body) + entries + tarEnd(), oxc);
    ASSERT_TRUE(oxc.isGood());
    ASSERT_EQ(oxc.keypointRecords().size(), 2u);
    EXPECT_EQ(oxc.keypointRecords()[1].width, 641);
    EXPECT_EQ(oxc.images().size(), 2u);
}

TEST(OXC, RecordEntriesAreKnownByTheTextAfterTheLastDot) {
    CollectionContents contents = randomCollection(2, 6, 6);
    const std::string record0 = keypointRecordBytes(contents.targets[0].record);
    const std::string record1 = keypointRecordBytes(contents.targets[1].record);
    const std::string entries = tarEntry("x.KPD", record1) + tarEntry("kpd", record0) + tarEntry("kpd.txt", record1) +
                                tarEntry("a.b.kpd", record1) + tarEntry("picture.JPG", "not an image") +
                                tarEntry("jpg", "image bytes");
    OXC oxc;
    read(bodyBytes(contents) + entries + tarEnd(), oxc);
    ASSERT_TRUE(oxc.isGood());
    ASSERT_EQ(oxc.keypointRecords().size(), 2u);
    EXPECT_EQ(oxc.keypointRecords()[0].width, 640);
    EXPECT_EQ(oxc.keypointRecords()[1].width, 641);
    ASSERT_EQ(oxc.images().size(), 1u);
    EXPECT_EQ(std::string(oxc.images()[0]->begin(), oxc.images()[0]->end()), "image bytes");
}

TEST(OXC, AnEmptyCollectionNameKeepsTheCallersName) {
    CollectionContents contents = randomCollection(1, 4, 7);
    contents.name.clear();
    OXC oxc;
    read(tarCollection(contents), oxc);
    ASSERT_TRUE(oxc.isGood());
    EXPECT_EQ(oxc.configuration().name, "caller");
    // A name with a zero byte ends there.
    contents.name = std::string("short\0rest", 10);
    read(tarCollection(contents), oxc);
    EXPECT_EQ(oxc.configuration().name, "short");
}

TEST(OXC, PropertiesOfATargetAreThoseOfTheLastTargetOfThatName) {
    CollectionContents contents = randomCollection(3, 4, 8);
    contents.targets[0].name = "same";
    contents.targets[2].name = "same";
    OXC oxc;
    TargetProperties properties = oxc.getPropertiesForTarget("same");
    EXPECT_EQ(properties.physicalHeight, -1) << "not good yet";
    read(bareCollection(contents), oxc);
    ASSERT_TRUE(oxc.isGood());
    properties = oxc.getPropertiesForTarget("same");
    EXPECT_EQ(properties.physicalHeight, 102);
    EXPECT_EQ(properties.width, 642);
    EXPECT_EQ(properties.height, 478);
    EXPECT_EQ(properties.name, "");
    EXPECT_TRUE(properties.imageBytes.empty());
    const TargetProperties unknown = oxc.getPropertiesForTarget("nobody");
    EXPECT_EQ(unknown.width, -1);
    EXPECT_EQ(unknown.height, -1);
    EXPECT_EQ(unknown.physicalHeight, -1);
    EXPECT_EQ(unknown.baseCircumference, 1.0);
}

TEST(OXC, TargetsWithoutRecordOrImageAnswerDefaults) {
    // The second target has no keypoints; the file ends after the first target's entries.
    CollectionContents contents = randomCollection(2, 6, 9);
    contents.targets[1].record.keypoints.clear();
    contents.targets[1].record.descriptors.clear();
    contents.targets[1].record.interestPoints.clear();
    trainForest(contents);
    const std::string bytes = bodyBytes(contents) + tarEntry("target0.kpd", keypointRecordBytes(contents.targets[0].record)) +
                              tarEntry("target0.jpg", contents.targets[0].image);
    OXC oxc;
    read(bytes, oxc);
    ASSERT_TRUE(oxc.isGood());
    CollectionInfo info;
    oxc.getCollectionInfo(info);
    ASSERT_EQ(info.targetProperties.size(), 2u);
    EXPECT_EQ(info.targetProperties[1].name, "target1");
    EXPECT_EQ(info.targetProperties[1].width, -1);
    EXPECT_EQ(info.targetProperties[1].physicalHeight, 101);
    EXPECT_TRUE(info.targetProperties[1].imageBytes.empty());
    EXPECT_EQ(oxc.getPropertiesForTarget("target1").height, -1);

    // A record without its magic stands in for its target, empty.
    std::string withoutMagic = keypointRecordBytes(contents.targets[1].record);
    withoutMagic[0] = 'X';
    read(bytes + tarEntry("target1.kpd", withoutMagic) + tarEnd(), oxc);
    ASSERT_TRUE(oxc.isGood());
    ASSERT_EQ(oxc.keypointRecords().size(), 2u);
    EXPECT_EQ(oxc.keypointRecords()[1].width, 0);
}

TEST(OXC, ASecondReadReplacesTheFirstEntirely) {
    OXC oxc;
    read(tarCollection(randomCollection(3, 4, 10)), oxc);
    ASSERT_EQ(oxc.images().size(), 3u);
    const CollectionContents second = randomCollection(1, 4, 11);
    std::istringstream in(tarCollection(second));
    in >> oxc;
    ASSERT_TRUE(oxc.isGood());
    EXPECT_EQ(oxc.targets().size(), 1u);
    EXPECT_EQ(oxc.keypointRecords().size(), 1u);
    ASSERT_EQ(oxc.images().size(), 1u);
    EXPECT_EQ(std::string(oxc.images()[0]->begin(), oxc.images()[0]->end()), second.targets[0].image);
}

TEST(OXC, AnEmptyCollectionIsGoodWithNothingToReport) {
    CollectionContents contents;
    OXC oxc;
    read(bodyBytes(contents), oxc);
    ASSERT_TRUE(oxc.isGood());
    EXPECT_EQ(oxc.size(), 0u);
    CollectionInfo info;
    info.targetCount = 9;
    oxc.getCollectionInfo(info);
    EXPECT_EQ(info.targetCount, 9);
    EXPECT_TRUE(oxc.getTargetsName().empty());
}

// Collections that break the format: none is loaded.
struct Broken {
    const char* name;
    std::function<std::string(CollectionContents&)> make;
};

std::string withField(std::string bytes, std::size_t at, std::int32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[at + static_cast<std::size_t>(i)] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
    }
    return bytes;
}

// Offset in a bare body of the target count (behind the name).
std::size_t targetCountAt(const CollectionContents& contents) {
    return 12 + 32 + 4 + contents.name.size();
}

std::string recordEntries(const CollectionContents& contents, const std::function<void(std::string&)>& change) {
    std::string out;
    for (const TargetContents& t : contents.targets) {
        std::string record = keypointRecordBytes(t.record);
        change(record);
        out += tarEntry(t.name + ".kpd", record);
    }
    return out + tarEnd();
}

const std::vector<Broken>& brokenCollections() {
    static const std::vector<Broken> cases = {
        {"negative name length", [](CollectionContents& s) { return withField(bareCollection(s), 44, -1); }},
        {"negative target count", [](CollectionContents& s) { return withField(bareCollection(s), targetCountAt(s), -2); }},
        {"negative target name length",
         [](CollectionContents& s) { return withField(bareCollection(s), targetCountAt(s) + 4, -1); }},
        {"negative keypoint count",
         [](CollectionContents& s) { return bodyBytes(s) + recordEntries(s, [](std::string& r) { r = withField(r, 12, -1); }); }},
        {"negative descriptor width",
         [](CollectionContents& s) {
             const std::size_t at = 16 + 18 * s.targets[0].record.keypoints.size();
             return bodyBytes(s) + recordEntries(s, [at](std::string& r) { r = withField(r, at, -64); });
         }},
        {"negative interest point count",
         [](CollectionContents& s) {
             const std::size_t at = 4 + 24 * s.targets[0].record.interestPoints.size();
             return bodyBytes(s) + recordEntries(s, [at](std::string& r) { r = withField(r, r.size() - at, -1); });
         }},
        {"descriptors narrower than 64 bytes",
         [](CollectionContents& s) {
             for (TargetContents& t : s.targets) {
                 t.record.descriptorBytes = 32;
                 t.record.descriptors.resize(t.record.keypoints.size() * 32);
             }
             return bareCollection(s);
         }},
        {"a size that is no octal number",
         [](CollectionContents& s) {
             std::string bytes = tarCollection(s);
             bytes[124 + 5] = '9';
             return bytes;
         }},
        {"a record's size that is no octal number",
         [](CollectionContents& s) {
             std::string bytes = bareCollection(s);
             bytes[bodyBytes(s).size() + 124 + 10] = ' ';
             return bytes;
         }},
        {"a body longer than its entry",
         [](CollectionContents& s) {
             const std::string body = bodyBytes(s);
             return tarHeader("c.dat", body.size() - 8) + body + std::string((512 - body.size() % 512) % 512, '\0') +
                    entriesOf(s) + tarEnd();
         }},
        {"a record longer than its entry",
         [](CollectionContents& s) {
             const std::string record = keypointRecordBytes(s.targets[0].record);
             return bodyBytes(s) + tarHeader("target0.kpd", record.size() - 30) + record +
                    std::string((512 - record.size() % 512) % 512, '\0') + tarEnd();
         }},
        {"an image cut short",
         [](CollectionContents& s) {
             const std::string entries = entriesOf(s);
             return bodyBytes(s) + entries.substr(0, entries.size() - 512 - 100);
         }},
        {"a header cut short", [](CollectionContents& s) { return bodyBytes(s) + entriesOf(s) + std::string(100, '\0'); }},
        {"more forest counts than targets",
         [](CollectionContents& s) {
             s.targets.push_back(s.targets[0]);
             trainForest(s);
             s.targets.pop_back();
             return bareCollection(s);
         }},
        {"a keypoint fewer than the forest counts",
         [](CollectionContents& s) {
             KeypointRecordContents& r = s.targets[1].record;
             r.keypoints.pop_back();
             r.descriptors.resize(r.descriptors.size() - 64);
             return bareCollection(s);
         }},
        {"a keypoint record missing", [](CollectionContents& s) {
             return bodyBytes(s) + tarEntry("target0.kpd", keypointRecordBytes(s.targets[0].record)) + tarEnd();
         }},
        {"a forest of the other descriptor type",
         [](CollectionContents& s) {
             s.forestType = 8;
             return bareCollection(s);
         }},
        {"a forest cut short",
         [](CollectionContents& s) {
             const std::string body = bodyBytes(s);
             return body.substr(0, body.size() - 6);
         }},
        {"a body cut in its settings", [](CollectionContents& s) { return bodyBytes(s).substr(0, 30); }},
        {"a body of the version alone", [](CollectionContents& s) { return bodyBytes(s).substr(0, 12); }},
    };
    return cases;
}

TEST(OXC, CollectionsThatBreakTheFormatAreNotLoaded) {
    const CollectionContents base = randomCollection(2, 6, 12);
    for (const Broken& c : brokenCollections()) {
        SCOPED_TRACE(c.name);
        CollectionContents contents = base;
        const std::string bytes = c.make(contents);
        OXC oxc;
        read(bytes, oxc);
        EXPECT_FALSE(oxc.isGood());
        EXPECT_EQ(oxc.size(), 0u);
        EXPECT_TRUE(oxc.getTargetsName().empty());
        // The same bytes through a stream that cannot tell its size.
        ForwardOnly buffer(bytes);
        std::istream in(&buffer);
        OXC forward;
        CCfg cfg = callerConfig();
        forward.configure(cfg);
        in >> forward;
        EXPECT_FALSE(forward.isGood());
    }
    // The unbroken collection, both ways, for contrast.
    CollectionContents contents = base;
    OXC oxc;
    read(bareCollection(contents), oxc);
    EXPECT_TRUE(oxc.isGood());
    ForwardOnly buffer(tarCollection(contents));
    std::istream in(&buffer);
    OXC forward;
    CCfg cfg = callerConfig();
    forward.configure(cfg);
    in >> forward;
    EXPECT_TRUE(forward.isGood());
}

TEST(OXC, DataThatIsNoCollectionIsLeftUnreadAndTheCollectionAsItWas) {
    OXC oxc;
    read(tarCollection(randomCollection(1, 4, 13)), oxc);
    ASSERT_TRUE(oxc.isGood());
    for (const std::string& bytes : {std::string(), std::string("abc"), std::string(2000, 'x'), tarEnd()}) {
        std::istringstream in(bytes);
        in >> oxc;
        EXPECT_TRUE(oxc.isGood());
        EXPECT_EQ(oxc.size(), 1u);
    }
    OXC fresh;
    read(std::string(600, '\x01'), fresh);
    EXPECT_FALSE(fresh.isGood());
    EXPECT_EQ(fresh.getVersion(), 0);
    EXPECT_EQ(fresh.configuration().name, "caller");
}

TEST(OXC, HugeCountsFailWithoutReservingForThem) {
    constexpr std::int32_t kHuge = std::numeric_limits<std::int32_t>::max();
    CollectionContents base = randomCollection(2, 6, 14);
    const std::size_t recordAt = bodyBytes(base).size() + 512;
    const std::size_t forestAt = targetCountAt(base) + 4 + 2 * (4 + 7 + 4);
    const std::vector<std::pair<const char*, std::function<std::string()>>> cases = {
        {"name length", [&] { return withField(bareCollection(base), 44, kHuge); }},
        {"target count", [&] { return withField(bareCollection(base), targetCountAt(base), kHuge); }},
        {"target name length", [&] { return withField(bareCollection(base), targetCountAt(base) + 4, kHuge); }},
        {"forest counts", [&] { return withField(bareCollection(base), forestAt + 4, kHuge); }},
        {"forest words",
         [&] { return withField(bareCollection(base), forestAt + 8 + 4 * base.split.size(), kHuge); }},
        {"keypoint count", [&] { return withField(bareCollection(base), recordAt + 12, kHuge); }},
        {"descriptor width", [&] { return withField(bareCollection(base), recordAt + 16 + 18 * 6, kHuge); }},
        {"entry size", [&] {
             std::string bytes = bareCollection(base);
             bytes.replace(bodyBytes(base).size() + 124, 11, "77777777777");
             return bytes;
         }},
    };
    // A reservation for a count never reached is never touched, so only the bytes asked for
    // show it: a whole well-formed collection of this size reads with less than kBytes.
    constexpr long long kBytes = 1 << 20;
    for (const auto& [name, make] : cases) {
        SCOPED_TRACE(name);
        const std::string bytes = make();
        for (const bool seekable : {true, false}) {
            ForwardOnly buffer(bytes);
            std::istringstream seekableIn(bytes);
            std::istream forwardIn(&buffer);
            std::istream& in = seekable ? static_cast<std::istream&>(seekableIn) : forwardIn;
            OXC oxc;
            CCfg cfg = callerConfig();
            oxc.configure(cfg);
            AllocationCounter allocations;
            in >> oxc;
            EXPECT_FALSE(oxc.isGood());
            EXPECT_LT(allocations.count(), 400) << (seekable ? "seekable" : "forward only");
            EXPECT_LT(allocations.bytes(), kBytes) << (seekable ? "seekable" : "forward only");
        }
    }
}

// `prefix`, then `length` bytes more, made as they are read: a long stream that costs no memory
// and cannot tell its size.
class Lengthened : public std::streambuf {
public:
    Lengthened(std::string prefix, std::uint64_t length) : _prefix(std::move(prefix)), _left(length) {
        setg(_prefix.data(), _prefix.data(), _prefix.data() + _prefix.size());
    }

private:
    int_type underflow() override {
        if (_left == 0) {
            return traits_type::eof();
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(_left, _zeros.size()));
        _left -= n;
        setg(_zeros.data(), _zeros.data(), _zeros.data() + n);
        return traits_type::to_int_type(_zeros[0]);
    }

    std::string _prefix;
    std::uint64_t _left;
    std::string _zeros = std::string(1 << 16, '\0');
};

TEST(OXC, ACollectionLongerThanTheLargestTakenIsNotLoaded) {
    const CollectionContents contents = randomCollection(2, 6, 16);
    // A last entry that fills the collection up to the largest size taken, exactly; then one
    // block more.
    const std::string front = tarEntry("collection.dat", bodyBytes(contents)) + entriesOf(contents);
    const std::uint64_t padding = kLargestCollectionBytes - front.size() - 2 * 512;
    const std::string prefix = front + tarHeader("padding.bin", padding);
    for (const std::uint64_t extra : {std::uint64_t{0}, std::uint64_t{512}}) {
        SCOPED_TRACE(extra);
        Lengthened buffer(prefix, padding + 512 + extra);
        std::istream in(&buffer);
        OXC oxc;
        CCfg cfg = callerConfig();
        oxc.configure(cfg);
        in >> oxc;
        EXPECT_EQ(oxc.isGood(), extra == 0);
    }
}

TEST(OXC, EveryPrefixAndThousandsOfByteFlipsEndLoadedWithAFittingForestOrNotLoaded) {
    const CollectionContents contents = randomCollection(2, 12, 15, 300);
    // Flipped versions print their message; keep them out of the test's output.
    testing::internal::CaptureStdout();
    for (const Wrapping wrapping : {Wrapping::Bare, Wrapping::Ustar}) {
        SCOPED_TRACE(wrapping == Wrapping::Bare ? "bare" : "ustar");
        const std::string bytes = wrapping == Wrapping::Bare ? bareCollection(contents) : tarCollection(contents);
        // The last record ends one image entry and the closing blocks before the end.
        const std::size_t lastRecordEnd =
            bytes.size() - 1024 - 512 - ((contents.targets[1].image.size() + 511) / 512) * 512;
        std::size_t loadedPrefixes = 0;
        for (std::size_t length = 0; length <= bytes.size(); ++length) {
            OXC oxc;
            read(bytes.substr(0, length), oxc);
            if (oxc.isGood()) {
                ++loadedPrefixes;
                ASSERT_TRUE(forestFits(oxc)) << length;
                ASSERT_GE(length, lastRecordEnd) << "loaded without its records";
            }
        }
        // Cut at block boundaries behind the last record: right behind it, behind the last image
        // and behind each closing block (behind the image's header its data is missing).
        EXPECT_EQ(loadedPrefixes, 4u);

        std::mt19937 random(16);
        int loaded = 0;
        for (int trial = 0; trial < 3000; ++trial) {
            std::string flipped = bytes;
            const int flips = 1 + static_cast<int>(random() % 4);
            for (int f = 0; f < flips; ++f) {
                flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
            }
            OXC oxc;
            read(flipped, oxc);
            if (oxc.isGood()) {
                ++loaded;
                ASSERT_TRUE(forestFits(oxc)) << trial;
            }
        }
        // Flips in images, points and descriptors change values, not the structure.
        EXPECT_GT(loaded, 0);
    }
    testing::internal::GetCapturedStdout();
}

TEST(OXC, CompressedCollectionsCutOrFlippedNeverBreakTheReader) {
    const std::string alone = lzmaAlone(tarCollection(randomCollection(2, 12, 17, 300)));
    std::mt19937 random(18);
    testing::internal::CaptureStdout();
    const auto readCompressed = [](const std::string& data) {
        ilzmastream stream(reinterpret_cast<const unsigned char*>(data.data()), static_cast<unsigned>(data.size()));
        OXC oxc;
        CCfg cfg = callerConfig();
        oxc.configure(cfg);
        if (stream.stream().good()) {
            stream.stream() >> oxc;
        }
        stream.close();
        return !oxc.isGood() || forestFits(oxc);
    };
    for (std::size_t length = 0; length < alone.size(); length += 1 + length / 16) {
        ASSERT_TRUE(readCompressed(alone.substr(0, length))) << length;
    }
    for (int trial = 0; trial < 500; ++trial) {
        std::string flipped = alone;
        flipped[random() % flipped.size()] ^= static_cast<char>(1 + random() % 255);
        ASSERT_TRUE(readCompressed(flipped)) << trial;
    }
    testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace keldra
