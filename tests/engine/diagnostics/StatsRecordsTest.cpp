/*
 * Tests how the statistics record types turn into composites of Variant values and back. A
 * parametrized table checks the key names and value shapes that each default record writes. A
 * second table writes fully filled sample records and reads them into default records, both
 * directly through fromCompositeData and through the binary stream. Reading removes every key a
 * record consumes from the composite, so the keys left over show what each kind ignores. The
 * target kinds read only their identification and physical height and leave their histories
 * behind, which targetAsRead and targetUnread describe. The remaining single tests cover reading
 * edge cases: missing, empty, non-array and wrongly typed members.
 */
#include "engine/serialization/BinaryInputStream.h"
#include "engine/serialization/BinaryOutputStream.h"
#include "engine/serialization/SerializerCache.h"
#include "engine/diagnostics/StatsFrameDataEntry.h"
#include "engine/diagnostics/StatsPointCloudEvolutionEntry.h"
#include "engine/diagnostics/StatsRefInfoEntry.h"
#include "engine/serialization/Variant.h"
#include "tests/engine/diagnostics/StatsTreeText.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using keldra::InternalStats;
using keldra::test::compositeOf;
using keldra::test::recordText;
using keldra::test::treeText;

using Composite = std::map<std::string, Variant>;

// ---------------------------------------------------------------------------------------
// Serialized keys and value types of every record kind, as default records write them.

// A member's tag; arrays add their base template's shape ("A/I": an array of ints).
std::string shapeOf(const Variant& value) {
    // The variant's type tag becomes the first character. An array recurses into its base
    // template, so an array of arrays of doubles gives "A/A/D", while an array with no template
    // stays as its bare tag.
    std::string shape(1, static_cast<char>(value.getType()));
    if (value.getType() == Variant::Array && value.baseTemplate() != nullptr) {
        shape += "/" + shapeOf(*value.baseTemplate());
    }
    return shape;
}

// Any missing, extra or retyped member of the record changes this map, so one equality check
// catches all three.
std::map<std::string, std::string> shapesOf(const Serializable& record) {
    std::map<std::string, std::string> shapes;
    for (const auto& [key, value] : compositeOf(record)) {
        shapes[key] = shapeOf(value);
    }
    return shapes;
}

using ShapeGroups = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Flattens shape groups into key to shape. If a key appears in two groups, the later group's shape
// wins.
std::map<std::string, std::string> shapes(const ShapeGroups& groups) {
    std::map<std::string, std::string> result;
    for (const auto& [shape, keys] : groups) {
        for (const std::string& key : keys) {
            result[key] = shape;
        }
    }
    return result;
}

// Every target kind writes these seven keys, and targetWith appends each kind's own groups after
// them.
const ShapeGroups kTargetBase = {
    {"A/I", {"valid", "trackingQuality"}},
    {"A/A/D", {"pose"}},
    {"A/D", {"trackerRuntime"}},
    {"S", {"idString"}},
    {"I", {"uniqueID"}},
    {"D", {"physHeight"}},
};

// The own groups are placed after the base, so when shapes() flattens them a key that repeats a
// base key takes the derived shape.
ShapeGroups targetWith(ShapeGroups own) {
    ShapeGroups groups = kTargetBase;
    groups.insert(groups.end(), own.begin(), own.end());
    return groups;
}

// One row of the key table. keyCount is compared with the size of the written map on its own, as a
// second check beside the expected shapes.
struct KeyCase {
    std::string name;
    std::function<std::unique_ptr<Serializable>()> make;
    ShapeGroups expected;
    std::size_t keyCount;
};

template <typename R>
std::function<std::unique_ptr<Serializable>()> makeDefault() {
    return [] { return std::make_unique<R>(); };
}

// The target counts are the seven base keys plus each kind's own. For example TargetStats_3d has 7
// base keys, 14 int arrays and 1 double array, giving 22; TargetStats_2d has 7 + 8 + 2 + 2 + 1 =
// 20.
std::vector<KeyCase> keyCases() {
    return {
        {"Point_3d", makeDefault<InternalStats::Point_3d>(), {{"F", {"x", "y", "z"}}}, 3},
        {"Point_2d", makeDefault<InternalStats::Point_2d>(), {{"F", {"x", "y"}}, {"I", {"level"}}}, 3},
        {"TargetStats", makeDefault<InternalStats::TargetStats>(), kTargetBase, 7},
        {"TargetStats_3d", makeDefault<InternalStats::TargetStats_3d>(),
         targetWith({{"A/I",
                      {"numKeyFrames", "numPoints", "attemptedLvl0", "attemptedLvl1", "attemptedLvl2",
                       "attemptedLvl3", "foundLvl0", "foundLvl1", "foundLvl2", "foundLvl3", "inlierLvl0",
                       "inlierLvl1", "inlierLvl2", "inlierLvl3"}},
                     {"A/D", {"mappingRuntime"}}}),
         22},
        {"TargetStats_2d", makeDefault<InternalStats::TargetStats_2d>(),
         targetWith({{"A/I",
                      {"attemptedFine", "attemptedCoarse", "foundFine", "foundCoarse", "inlierFine",
                       "inlierCoarse", "iterationsCoarseESM", "iterationsFineESM"}},
                     {"A/D", {"rmseCoarseESM", "rmseFineESM"}},
                     {"A/B", {"coarseTrackingGood", "fineTrackingGood"}},
                     {"A/A/D", {"defaultCameraModel"}}}),
         20},
        {"TargetStats_Hybrid", makeDefault<InternalStats::TargetStats_Hybrid>(),
         targetWith({{"A/I",
                      {"iterations", "attempted", "found", "inlier", "attemptedFeature", "foundFeature",
                       "inlierFeature", "attemptedEdge", "foundEdge", "inlierEdge"}},
                     {"A/F", {"sigmaBegin", "sigmaEnd", "costBegin", "costEnd", "avgInlierCost"}}}),
         22},
        {"RecognitionStats", makeDefault<InternalStats::RecognitionStats>(),
         {{"A/D", {"recoRunTime", "inlierRatio", "matchesRatio"}},
          {"A/I", {"matches", "valid"}},
          {"A/A/D", {"pose"}},
          {"S", {"targetName"}}},
         7},
        {"FrameDataEntry", makeDefault<InternalStats::FrameDataEntry>(),
         {{"A/D", {"timeStamp", "totalProcessingTime"}},
          {"A/C", {"targets3d", "targets2d", "targetsHybrid", "recoStats"}}},
         6},
        {"RefInfoEntry_2d", makeDefault<InternalStats::RefInfoEntry_2d>(),
         {{"I", {"targetWidth", "targetHeight", "entryType"}}, {"A/C", {"points"}}}, 4},
        {"RefInfoEntry_3d", makeDefault<InternalStats::RefInfoEntry_3d>(), {{"I", {"nbOfKeyFrames", "nbOfPoints"}}}, 2},
        {"RefInfoEntry", makeDefault<InternalStats::RefInfoEntry>(),
         {{"S", {"idString"}}, {"C", {"refInfo_2d", "refInfo_3d"}}}, 3},
        {"KeyFrameStat", makeDefault<InternalStats::KeyFrameStat>(),
         {{"I", {"index", "nMeasurements"}},
          {"A/D", {"pose"}},
          {"D", {"fov", "reprojError"}},
          {"A/I", {"histogramLevel"}},
          {"C", {"projectionCenter"}}},
         7},
        {"AlignmentErrorStat", makeDefault<InternalStats::AlignmentErrorStat>(),
         {{"D", {"meanSE", "maxSE", "minSE", "stdDev"}}, {"B", {"valid"}}}, 5},
        {"PlaneStat", makeDefault<InternalStats::PlaneStat>(),
         {{"C", {"center", "axisX", "axisY", "axisZ"}},
          {"A/F", {"extensionX", "extensionY"}},
          {"A/C", {"points", "hullPoints", "hullPointsUVs"}},
          {"I", {"id", "type"}},
          {"D", {"confidence", "distMaxVert", "distMaxHoriz", "distMeanInliers"}}},
         15},
        {"PlanesStat", makeDefault<InternalStats::PlanesStat>(),
         {{"S", {"sceneTitle", "groundTruth"}},
          {"A/C", {"planes", "planesGroundTruth"}},
          {"A/F", {"gravity"}},
          {"D",
           {"knnDistMean", "inlierRatio", "distMeanInliers", "groundTruthDist", "groundTruthCoverage",
            "groundTruthDistThresh", "groundTruthCoverageThresh", "groundTruthInlierRatio", "time", "timeThresh"}},
          {"B", {"testValid"}},
          {"I",
           {"cntPointsValid", "cntPointsInitialized", "cntPointsValidParallax", "cntPointsValidMeasurements",
            "cntPointsValidInBB", "cntPointsTotal", "cntPlaneIds", "frameNbr"}}},
         24},
        {"PointCloudEvolutionEntry", makeDefault<InternalStats::PointCloudEvolutionEntry>(),
         {{"I", {"frameSyncIndex", "numberOfPoints"}},
          {"A/C", {"keyFrameStats"}},
          {"A/I", {"histogramMeasurements", "histogramReprojError"}},
          {"D", {"rmse", "runtime"}},
          {"C", {"planesStats", "alignmentError"}}},
         9},
    };
}

// gtest calls this to print a parameter, so failures show the record name instead of raw bytes.
void PrintTo(const KeyCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class RecordKeys : public ::testing::TestWithParam<KeyCase> {};

TEST_P(RecordKeys, DefaultRecordsWriteTheirKeysWithTheirTypes) {
    const KeyCase& testCase = GetParam();
    const auto record = testCase.make();
    const auto written = shapesOf(*record);
    // The map comparison checks key names and shapes together; the size check then confirms the
    // table's own count.
    EXPECT_EQ(written, shapes(testCase.expected));
    EXPECT_EQ(written.size(), testCase.keyCount);
}

// Each instance is named after its record kind, and these names contain only letters, digits and
// underscores as gtest requires.
INSTANTIATE_TEST_SUITE_P(AllRecords, RecordKeys, ::testing::ValuesIn(keyCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Round trips: a record with non-default values everywhere, written and read back into a
// default record, directly and through the binary stream.

InternalStats::Point_3d point3(float base) {
    // All three coordinates differ, so a swapped coordinate shows up. For example, base 1 gives
    // (1, 1.5, -1).
    return InternalStats::Point_3d(base, base + 0.5f, base - 2.0f);
}

// Every member is given a non-default value, and the id keeps planes in the same list apart.
InternalStats::PlaneStat samplePlane(int id) {
    InternalStats::PlaneStat plane;
    plane.center = point3(1.0f);
    plane.axisX = point3(2.0f);
    plane.axisY = point3(3.0f);
    plane.axisZ = point3(4.0f);
    plane.extensionX = {-1.0f, 1.5f};
    plane.extensionY = {-2.0f, 2.5f};
    plane.points = {point3(5.0f), point3(6.0f)};
    plane.hullPoints = {point3(7.0f)};
    plane.hullPointsUVs = {InternalStats::Point_2d(1, 2, 3)};
    plane.id = id;
    plane.type = 2;
    plane.confidence = 0.75;
    plane.distMaxVert = 0.125;
    plane.distMaxHoriz = 0.25;
    plane.distMeanInliers = 0.0625;
    return plane;
}

// Holds two planes and one ground-truth plane with different ids, and the counters run 11 to 16 so
// a mixed-up counter shows.
InternalStats::PlanesStat samplePlanes() {
    InternalStats::PlanesStat planes;
    planes.sceneTitle = "desk";
    planes.groundTruth = "desk-gt";
    planes.planes = {samplePlane(1), samplePlane(2)};
    planes.planesGroundTruth = {samplePlane(9)};
    planes.gravity = {0.0f, -9.5f, 0.25f};
    planes.knnDistMean = 1.5;
    planes.inlierRatio = 0.4;
    planes.distMeanInliers = 0.01;
    planes.groundTruthDist = 2.5;
    planes.groundTruthCoverage = 0.9;
    planes.groundTruthDistThresh = 0.05;
    planes.groundTruthCoverageThresh = 0.8;
    planes.groundTruthInlierRatio = 0.7;
    planes.time = 12.5;
    planes.timeThresh = 30.0;
    planes.testValid = true;
    planes.cntPointsValid = 11;
    planes.cntPointsInitialized = 12;
    planes.cntPointsValidParallax = 13;
    planes.cntPointsValidMeasurements = 14;
    planes.cntPointsValidInBB = 15;
    planes.cntPointsTotal = 16;
    planes.cntPlaneIds = 3;
    planes.frameNbr = 77;
    return planes;
}

// The pose has seven values and the histogram has four levels, and both must read back in order.
InternalStats::KeyFrameStat sampleKeyFrame(int index) {
    InternalStats::KeyFrameStat keyFrame;
    keyFrame.index = index;
    keyFrame.pose = {0.1, 0.2, 0.3, 1.0, 0.0, 0.0, 0.0};
    keyFrame.fov = 60.5;
    keyFrame.nMeasurements = 40;
    keyFrame.reprojError = 3.25;
    keyFrame.histogramLevel = {10, 20, 5, 5};
    keyFrame.projectionCenter = InternalStats::Point_2d(320, 240, 0);
    return keyFrame;
}

// Nests key frames, a full PlanesStat and an alignment error, so one round trip covers every
// nested and list member of the cloud entry.
InternalStats::PointCloudEvolutionEntry sampleCloud() {
    InternalStats::PointCloudEvolutionEntry entry;
    entry.frameSyncIndex = 4;
    entry.keyFrameStats = {sampleKeyFrame(3), sampleKeyFrame(8)};
    entry.histogramMeasurements = {0, 2, 5};
    entry.histogramReprojError = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    entry.numberOfPoints = 7;
    entry.rmse = 0.875;
    entry.planesStats = samplePlanes();
    entry.alignmentError.meanSE = 1.0;
    entry.alignmentError.maxSE = 2.0;
    entry.alignmentError.minSE = 0.5;
    entry.alignmentError.stdDev = 0.25;
    entry.alignmentError.valid = true;
    entry.runtime = 16.5;
    return entry;
}

// lineSegments is not among the three keys the key table lists for RefInfoEntry.
InternalStats::RefInfoEntry sampleRefInfo() {
    InternalStats::RefInfoEntry entry("poster");
    entry.refInfo_2d.targetWidth = 640;
    entry.refInfo_2d.targetHeight = 480;
    entry.refInfo_2d.entryType = 2;
    entry.refInfo_2d.points = {point3(1.0f), point3(-3.0f)};
    entry.refInfo_3d.nbOfKeyFrames = 12;
    entry.refInfo_3d.nbOfPoints = 900;
    entry.lineSegments = {{0, 0, 0, 1, 1, 1}};
    return entry;
}

// Fills the base statistics with histories, as an owner that collects frames would.
void fillTargetBase(InternalStats::TargetStats& stats) {
    stats.valid.history = {1, 0, 1};
    // The qualified name reaches the base member. TargetStats_3d declares its own trackingQuality,
    // which would otherwise hide it.
    stats.TargetStats::trackingQuality.history = {2};
    stats.pose.history = {{1, 2, 3, 1, 0, 0, 0}, {}};
    stats.trackerRuntime.history = {4.5, 5.5};
    stats.physHeight = 0.3;
}

InternalStats::TargetStats_3d sampleTarget3d() {
    InternalStats::TargetStats_3d stats("map", 3);
    fillTargetBase(stats);
    // This fills the 3d record's own trackingQuality, separate from the base one set by
    // fillTargetBase.
    stats.trackingQuality.history = {1, 2};
    stats.numKeyFrames.history = {5};
    stats.foundLvl[2].history = {17};
    return stats;
}

InternalStats::TargetStats_2d sampleTarget2d() {
    InternalStats::TargetStats_2d stats("poster", 1);
    fillTargetBase(stats);
    stats.coarseTrackingGood.history = {true, false};
    stats.rmseFineESM.history = {0.5};
    return stats;
}

InternalStats::TargetStats_Hybrid sampleTargetHybrid() {
    InternalStats::TargetStats_Hybrid stats("cup", 7);
    fillTargetBase(stats);
    stats.sigmaEnd.history = {1.25f};
    stats.inlierEdge.history = {30, 31};
    return stats;
}

// What reading a target record gives: only its identification and physical height.
template <typename R>
R targetAsRead(const R& written) {
    // Histories stay empty because reading leaves them in the composite; only the two
    // identification values and physHeight are carried over.
    R read(written.idString, written.uniqueID);
    read.physHeight = written.physHeight;
    return read;
}

InternalStats::RecognitionStats sampleRecognition() {
    InternalStats::RecognitionStats stats;
    stats.recoRunTime.history = {12.5, 13.0};
    stats.matches.history = {40};
    stats.inlierRatio.history = {0.5};
    stats.matchesRatio.history = {0.25};
    stats.valid.history = {1};
    stats.pose.history = {{1, 2, 3, 1, 0, 0, 0}};
    stats.targetName = "4_poster";
    return stats;
}

// Two 2d targets make the read-back list length part of the check.
InternalStats::FrameDataEntry sampleFrame() {
    InternalStats::FrameDataEntry frame;
    frame.timeStamp.history = {1.0};
    frame.totalProcessingTime.history = {2.0};
    frame.targets3d = {sampleTarget3d()};
    frame.targets2d = {sampleTarget2d(), sampleTarget2d()};
    frame.targetsHybrid = {sampleTargetHybrid()};
    frame.recoStats = {sampleRecognition()};
    return frame;
}

// The timeStamp and totalProcessingTime histories stay empty because FrameDataEntry leaves them
// unread. Each target shrinks to its read form, while recognition statistics are read in full.
InternalStats::FrameDataEntry frameAsRead() {
    InternalStats::FrameDataEntry frame;
    frame.targets3d = {targetAsRead(sampleTarget3d())};
    frame.targets2d = {targetAsRead(sampleTarget2d()), targetAsRead(sampleTarget2d())};
    frame.targetsHybrid = {targetAsRead(sampleTargetHybrid())};
    frame.recoStats = {sampleRecognition()};
    return frame;
}

// One round-trip row: sample is written out, fresh is the default record that reads it, and asRead
// is what fresh must then equal.
struct RoundTripCase {
    std::string name;
    std::function<std::unique_ptr<Serializable>()> sample;
    std::function<std::unique_ptr<Serializable>()> fresh;
    // What `fresh` holds after reading the sample's composite.
    std::function<std::unique_ptr<Serializable>()> asRead;
    // Keys the record leaves in the composite because it does not read them.
    std::set<std::string> unread;
};

template <typename R>
std::function<std::unique_ptr<Serializable>()> holding(std::function<R()> make) {
    // make is called on each invocation, so every call returns a newly built record.
    return [make] { return std::make_unique<R>(make()); };
}

template <typename R>
RoundTripCase symmetricCase(const std::string& name, std::function<R()> sample) {
    // Used for kinds that read every key they write: the expected record is the sample itself and
    // no key is left unread.
    return {name, holding<R>(sample), makeDefault<R>(), holding<R>(sample), {}};
}

// History keys that every target kind writes but never reads back.
const std::set<std::string> kTargetHistories = {"valid", "trackingQuality", "pose", "trackerRuntime"};

// The kind's own keys plus the base histories. idString, uniqueID and physHeight are absent from
// this set because they are read.
std::set<std::string> targetUnread(std::set<std::string> own) {
    own.insert(kTargetHistories.begin(), kTargetHistories.end());
    return own;
}

std::vector<RoundTripCase> roundTripCases() {
    return {
        symmetricCase<InternalStats::Point_3d>("Point_3d", [] { return point3(-1.25f); }),
        symmetricCase<InternalStats::Point_2d>("Point_2d", [] { return InternalStats::Point_2d(-3, 9, 2); }),
        symmetricCase<InternalStats::RecognitionStats>("RecognitionStats", sampleRecognition),
        symmetricCase<InternalStats::RefInfoEntry>("RefInfoEntry", sampleRefInfo),
        symmetricCase<InternalStats::KeyFrameStat>("KeyFrameStat", [] { return sampleKeyFrame(5); }),
        symmetricCase<InternalStats::PlaneStat>("PlaneStat", [] { return samplePlane(4); }),
        symmetricCase<InternalStats::PlanesStat>("PlanesStat", samplePlanes),
        symmetricCase<InternalStats::PointCloudEvolutionEntry>("PointCloudEvolutionEntry", sampleCloud),
        {"TargetStats_3d", holding<InternalStats::TargetStats_3d>(sampleTarget3d),
         makeDefault<InternalStats::TargetStats_3d>(),
         holding<InternalStats::TargetStats_3d>([] { return targetAsRead(sampleTarget3d()); }),
         targetUnread({"numKeyFrames", "numPoints", "mappingRuntime", "attemptedLvl0", "attemptedLvl1",
                       "attemptedLvl2", "attemptedLvl3", "foundLvl0", "foundLvl1", "foundLvl2", "foundLvl3",
                       "inlierLvl0", "inlierLvl1", "inlierLvl2", "inlierLvl3"})},
        {"TargetStats_2d", holding<InternalStats::TargetStats_2d>(sampleTarget2d),
         makeDefault<InternalStats::TargetStats_2d>(),
         holding<InternalStats::TargetStats_2d>([] { return targetAsRead(sampleTarget2d()); }),
         targetUnread({"attemptedFine", "attemptedCoarse", "foundFine", "foundCoarse", "inlierFine",
                       "inlierCoarse", "iterationsCoarseESM", "rmseCoarseESM", "iterationsFineESM", "rmseFineESM",
                       "coarseTrackingGood", "fineTrackingGood", "defaultCameraModel"})},
        {"TargetStats_Hybrid", holding<InternalStats::TargetStats_Hybrid>(sampleTargetHybrid),
         makeDefault<InternalStats::TargetStats_Hybrid>(),
         holding<InternalStats::TargetStats_Hybrid>([] { return targetAsRead(sampleTargetHybrid()); }),
         targetUnread({"iterations", "sigmaBegin", "sigmaEnd", "costBegin", "costEnd", "avgInlierCost",
                       "attempted", "found", "inlier", "attemptedFeature", "foundFeature", "inlierFeature",
                       "attemptedEdge", "foundEdge", "inlierEdge"})},
        {"FrameDataEntry", holding<InternalStats::FrameDataEntry>(sampleFrame),
         makeDefault<InternalStats::FrameDataEntry>(), holding<InternalStats::FrameDataEntry>(frameAsRead),
         {"timeStamp", "totalProcessingTime"}},
    };
}

void PrintTo(const RoundTripCase& testCase, std::ostream* out) {
    *out << testCase.name;
}

class RecordRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// The sample's composite gets one foreign key added before being read. Afterwards exactly the
// unread keys plus that foreign key must remain, showing that read keys are removed and unknown
// ones are left alone.
TEST_P(RecordRoundTrip, ReadsBackWhatItReadsAndLeavesTheRestInTheComposite) {
    const RoundTripCase& testCase = GetParam();
    const auto sample = testCase.sample();
    Composite composite = compositeOf(*sample);
    composite["notAMember"] = Variant(1);

    const auto read = testCase.fresh();
    SerializerCache cache;
    // A new cache is used for each read.
    read->fromCompositeData(composite, cache);

    // The two records are compared through their text form, which covers every key the record
    // writes.
    EXPECT_EQ(recordText(*read), recordText(*testCase.asRead()));
    std::set<std::string> left;
    for (const auto& member : composite) {
        left.insert(member.first);
    }
    std::set<std::string> expectedLeft = testCase.unread;
    expectedLeft.insert("notAMember");
    EXPECT_EQ(left, expectedLeft);
}

TEST_P(RecordRoundTrip, SurvivesTheBinaryStream) {
    const RoundTripCase& testCase = GetParam();
    std::ostringstream out;
    {
        BinaryOutputStream stream(out);
        stream << *testCase.sample();
        ASSERT_TRUE(stream.good());
    }
    const auto read = testCase.fresh();
    std::istringstream in(out.str());
    BinaryInputStream stream(in);
    stream >> *read;
    ASSERT_TRUE(stream.good());
    // The binary path must give the same record as the direct composite read, so the same asRead
    // row serves both tests.
    EXPECT_EQ(recordText(*read), recordText(*testCase.asRead()));
}

INSTANTIATE_TEST_SUITE_P(AllRecords, RecordRoundTrip, ::testing::ValuesIn(roundTripCases()),
                         [](const auto& info) { return info.param.name; });

// ---------------------------------------------------------------------------------------
// Target records.

TEST(TargetStats3d, ItsOwnTrackingQualityReplacesTheBaseOnesInTheComposite) {
    // The base history holds one value and the derived history holds two. The two-element array in
    // the composite shows the derived member owns the key, and "/I0" is the array's int template.
    InternalStats::TargetStats_3d stats;
    stats.TargetStats::trackingQuality.history = {1};
    stats.trackingQuality.history = {2, 2};
    EXPECT_EQ(treeText(compositeOf(stats).at("trackingQuality")), "[I2,I2]/I0");
}

TEST(TargetStats, DefaultRecordWritesEmptyHistoriesAndItsIdentification) {
    // A default target has uniqueID -1, physHeight -1 and an empty idString, and every array-typed
    // member (each history) is written empty.
    const Composite composite = compositeOf(InternalStats::TargetStats_3d());
    EXPECT_EQ(composite.at("uniqueID").as<int>(), -1);
    EXPECT_EQ(composite.at("physHeight").as<double>(), -1.0);
    EXPECT_EQ(composite.at("idString").as<std::string>(), "");
    for (const auto& [key, value] : composite) {
        if (value.getType() == Variant::Array) {
            EXPECT_TRUE(value.asArray().empty()) << key;
        }
    }
}

// The named constructors give each kind a seven-element pose of NaN, a NaN runtime, valid 0 and
// physHeight -1. The plain default keeps an empty id and -1.
TEST(TargetStats, ConstructorsSetIdentificationAndUnknownValues) {
    const InternalStats::TargetStats_2d image("poster", 4);
    const InternalStats::TargetStats_3d map("instant", 2);
    const InternalStats::TargetStats_Hybrid object("cup", 9);
    const InternalStats::TargetStats plain;

    for (const InternalStats::TargetStats* stats : std::vector<const InternalStats::TargetStats*>{&image, &map, &object}) {
        EXPECT_EQ(stats->physHeight, -1.0);
        ASSERT_EQ(stats->pose.current.size(), 7u);
        for (double value : stats->pose.current) {
            EXPECT_TRUE(std::isnan(value));
        }
        EXPECT_TRUE(std::isnan(stats->trackerRuntime.current));
        EXPECT_EQ(stats->valid.current, 0);
    }
    EXPECT_EQ(image.idString, "poster");
    EXPECT_EQ(image.uniqueID, 4);
    EXPECT_EQ(map.idString, "instant");
    EXPECT_EQ(object.uniqueID, 9);
    EXPECT_EQ(plain.idString, "");
    EXPECT_EQ(plain.uniqueID, -1);

    // The 2d kind starts its ESM errors at 0 and its camera model at nine zeros, while the 3d
    // mapping runtime and the hybrid float statistics start as NaN.
    EXPECT_EQ(image.rmseCoarseESM.current, 0.0);
    EXPECT_EQ(image.rmseFineESM.current, 0.0);
    EXPECT_EQ(image.defaultCameraModel.current, std::vector<double>(9, 0.0));
    EXPECT_FALSE(image.coarseTrackingGood.current);
    EXPECT_EQ(image.imageScale, 1.0f);
    EXPECT_TRUE(std::isnan(map.mappingRuntime.current));
    EXPECT_EQ(map.imageScale, 1.0f);
    for (float value : {object.sigmaBegin.current, object.sigmaEnd.current, object.costBegin.current,
                        object.costEnd.current, object.avgInlierCost.current}) {
        EXPECT_TRUE(std::isnan(value));
    }
    EXPECT_EQ(object.imageScale, 1.0f);
}

TEST(TargetStats, BitHistoriesBecomeArraysOfBools) {
    InternalStats::TargetStats_2d stats;
    stats.fineTrackingGood.history = {true, false};
    // Each bit becomes a B element, and the array's template is a false B0.
    EXPECT_EQ(treeText(compositeOf(stats).at("fineTrackingGood")), "[B1,B0]/B0");
}

// ---------------------------------------------------------------------------------------
// Lists of records.

TEST(RecordLists, AFrameEntryKeepsListsItsCompositeLacksAndEmptiesListsThatAreEmpty) {
    // Runs two reads into the same frame. First, recoStats is absent from the composite so the two
    // records stay, while the empty targets2d array clears that list. Second, a full default
    // composite with an empty recoStats array clears it.
    InternalStats::FrameDataEntry frame;
    frame.recoStats = {sampleRecognition(), sampleRecognition()};
    frame.targets2d = {sampleTarget2d()};

    Composite composite = compositeOf(InternalStats::FrameDataEntry());
    composite.erase("recoStats");
    SerializerCache cache;
    frame.fromCompositeData(composite, cache);
    EXPECT_EQ(frame.recoStats.size(), 2u);
    EXPECT_TRUE(frame.targets2d.empty());

    composite = compositeOf(InternalStats::FrameDataEntry());
    frame.fromCompositeData(composite, cache);
    EXPECT_TRUE(frame.recoStats.empty());
}

TEST(RecordLists, AnElementThatIsNoCompositeBecomesADefaultRecord) {
    InternalStats::RecognitionStats named;
    named.targetName = "2_cover";
    Composite composite = compositeOf(InternalStats::FrameDataEntry());
    // The array mixes an int, a RecognitionStats composite and a string, so each kind of element
    // is seen in its own position.
    Variant elements = Variant::makeArray({Variant(5), Variant::makeComposite(compositeOf(named)),
                                           Variant(std::string("junk"))});
    composite["recoStats"] = elements;

    InternalStats::FrameDataEntry frame;
    SerializerCache cache;
    frame.fromCompositeData(composite, cache);
    // Each element still yields one record, so the list keeps the array's length of 3 and the
    // composite keeps its place in the middle.
    ASSERT_EQ(frame.recoStats.size(), 3u);
    EXPECT_EQ(recordText(frame.recoStats[0]), recordText(InternalStats::RecognitionStats()));
    EXPECT_EQ(frame.recoStats[1].targetName, "2_cover");
    EXPECT_EQ(recordText(frame.recoStats[2]), recordText(InternalStats::RecognitionStats()));
}

TEST(RecordLists, ATransientPassWritesNoElementsButTheDefaultRecordsTemplate) {
    InternalStats::FrameDataEntry frame;
    frame.recoStats = {sampleRecognition(), sampleRecognition(), sampleRecognition()};
    Composite composite;
    SerializerCache cache;
    // With the cache disabled the list is written with no elements but still carries the default
    // record's composite as its template.
    cache.disable();
    frame.toCompositeData(composite, cache);

    const Variant& list = composite.at("recoStats");
    EXPECT_TRUE(list.asArray().empty());
    ASSERT_NE(list.baseTemplate(), nullptr);
    EXPECT_EQ(treeText(*list.baseTemplate()), recordText(InternalStats::RecognitionStats()));
}

TEST(RecordLists, AListThatIsNoArrayEndsEmpty) {
    // Starts from a plane whose points and hullPoints are filled, so both a cleared list and a
    // kept list can be seen.
    InternalStats::PlaneStat plane = samplePlane(1);
    Composite composite;
    composite["points"] = Variant(3.0);
    composite["hullPointsUVs"] = Variant::makeComposite();
    SerializerCache cache;
    plane.fromCompositeData(composite, cache);
    // A number for points and a composite for hullPointsUVs both empty their lists, while the
    // absent hullPoints keeps its single element.
    EXPECT_TRUE(plane.points.empty());
    EXPECT_TRUE(plane.hullPointsUVs.empty());
    EXPECT_EQ(plane.hullPoints.size(), 1u);
}

// ---------------------------------------------------------------------------------------
// Point-cloud records.

TEST(PointRecords, APointMadeFromIntegersWritesFloatsAndAnIntLevel) {
    // Integer arguments are written as float x and y with an int level, and the keys appear in the
    // composite's sorted order.
    EXPECT_EQ(recordText(InternalStats::Point_2d(3, 4, 1)), "{level=I1,x=F3,y=F4}");
}

TEST(PointCloudRecords, ADefaultEntryHasAnUnknownRmseAndDefaultNestedRecords) {
    const Composite composite = compositeOf(InternalStats::PointCloudEvolutionEntry());
    // The default rmse is NaN, and the nested alignment error writes zeros with valid false.
    EXPECT_TRUE(std::isnan(composite.at("rmse").as<double>()));
    EXPECT_EQ(treeText(composite.at("alignmentError")), "{maxSE=D0,meanSE=D0,minSE=D0,stdDev=D0,valid=B0}");
    EXPECT_EQ(treeText(composite.at("planesStats")), recordText(InternalStats::PlanesStat()));
    for (const char* key : {"keyFrameStats", "histogramMeasurements", "histogramReprojError"}) {
        EXPECT_TRUE(composite.at(key).asArray().empty()) << key;
    }
}

TEST(PointCloudRecords, AKeyFrameWritesItsProjectionCentreAsAPointComposite) {
    const Composite composite = compositeOf(sampleKeyFrame(1));
    // The centre (320, 240) is written as a nested point composite with level 0.
    EXPECT_EQ(treeText(composite.at("projectionCenter")), "{level=I0,x=F320,y=F240}");
}

// The plane starts with three points. The composite supplies two points and no hullPoints, so
// points becomes the stored two, with x 9 in the second, and hullPoints keeps its one element.
TEST(PointCloudRecords, APlaneKeepsListsItsCompositeLacksAndTakesTheLengthOfThoseItHas) {
    InternalStats::PlaneStat plane = samplePlane(1);
    plane.points = {point3(1.0f), point3(2.0f), point3(3.0f)};
    InternalStats::PlaneStat stored;
    stored.points = {point3(8.0f), point3(9.0f)};
    Composite composite = compositeOf(stored);
    composite.erase("hullPoints");

    SerializerCache cache;
    plane.fromCompositeData(composite, cache);
    EXPECT_EQ(plane.hullPoints.size(), 1u);
    ASSERT_EQ(plane.points.size(), 2u);
    EXPECT_EQ(plane.points[1].x, 9.0f);
}

// planesStats is an int and alignmentError an array, so neither nested record changes. Both keys
// are still removed, leaving the composite empty.
TEST(PointCloudRecords, ANestedRecordThatIsNoCompositeStaysAsItWas) {
    InternalStats::PointCloudEvolutionEntry entry = sampleCloud();
    Composite composite;
    composite["planesStats"] = Variant(1);
    composite["alignmentError"] = Variant::makeArray();
    SerializerCache cache;
    entry.fromCompositeData(composite, cache);
    EXPECT_EQ(recordText(entry), recordText(sampleCloud()));
    EXPECT_TRUE(composite.empty());
}

// ---------------------------------------------------------------------------------------
// Reference entries.

TEST(RefInfoEntry, MembersTheCompositeLacksKeepTheirValues) {
    // Starts from the filled sample so kept and overwritten values can be told apart.
    InternalStats::RefInfoEntry entry = sampleRefInfo();
    // The composite comes from a default entry named "other" with refInfo_3d removed. refInfo_2d
    // is overwritten with zero width and no points, while refInfo_3d keeps 12 and 900.
    Composite composite = compositeOf(InternalStats::RefInfoEntry("other"));
    composite.erase("refInfo_3d");
    SerializerCache cache;
    entry.fromCompositeData(composite, cache);

    EXPECT_EQ(entry.idString, "other");
    EXPECT_EQ(entry.refInfo_2d.targetWidth, 0);
    EXPECT_TRUE(entry.refInfo_2d.points.empty());
    EXPECT_EQ(entry.refInfo_3d.nbOfKeyFrames, 12);
    EXPECT_EQ(entry.refInfo_3d.nbOfPoints, 900);
    EXPECT_TRUE(composite.empty());
}

TEST(RefInfoEntry, MembersOfTheWrongTypeReadAsZeroOrStayAndAreStillRemoved) {
    InternalStats::RefInfoEntry entry = sampleRefInfo();
    // Each refInfo_2d member has the wrong type: a double for an int, a numeric string for an int,
    // and an int for the points list. entryType is absent.
    Composite part2d;
    part2d["targetWidth"] = Variant(1.5);
    part2d["targetHeight"] = Variant(std::string("480"));
    part2d["points"] = Variant(7);
    Composite composite;
    composite["idString"] = Variant(3);
    composite["refInfo_2d"] = Variant::makeComposite(part2d);
    composite["refInfo_3d"] = Variant(std::string("not a record"));

    SerializerCache cache;
    entry.fromCompositeData(composite, cache);
    // The wrongly typed scalars read as empty or zero, the absent entryType keeps 2, the non-array
    // points empties the list, and the string refInfo_3d leaves that record unchanged.
    EXPECT_EQ(entry.idString, "");
    EXPECT_EQ(entry.refInfo_2d.targetWidth, 0);
    EXPECT_EQ(entry.refInfo_2d.targetHeight, 0);
    EXPECT_EQ(entry.refInfo_2d.entryType, 2);
    EXPECT_TRUE(entry.refInfo_2d.points.empty());
    EXPECT_EQ(entry.refInfo_3d.nbOfPoints, 900);
    // Every key is removed even though none of them was read as a usable value.
    EXPECT_TRUE(composite.empty());
}

}  // namespace
