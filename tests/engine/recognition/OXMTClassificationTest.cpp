/*
 * Exercises OXMTClassification, which turns images from single files, zip archives, memory buffers
 * or a cloud stream into recognition targets; the tests check scaling bounds, naming, metadata
 * records, cylinder geometry, build limits and what a failed build leaves behind. The fixture
 * writes zip archives through Python's zipfile into a temporary directory, and a counter keeps
 * every archive name unique within a test. Tests that need several archives write them all in one
 * call. Configuration overrides are set before a dataset is constructed and the store is reset
 * afterwards, because a dataset keeps the settings in force when it was made. LogCapture objects
 * collect log lines from their construction onward, so the tests can count warnings.
 */
#include "engine/recognition/OXMTClassification.h"

#include "common/camera/CloudRecognitionData.h"
#include "engine/config/ConfigurationStore.h"
#include "engine/map/CollectionInfo.h"
#include "engine/recognition/RandomForestOXMT_HE.h"
#include "tests/engine/recognition/support/TargetPictures.h"
#include "tests/engine/support/PythonZip.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

using test::ZipEntry;
using Recognition = ConfigurationStore::Defaults<ImageRecognitionConfiguration>;

// Collects model names in order, so a whole build can be compared with one EXPECT_EQ; an empty
// input gives an empty vector.
std::vector<std::string> namesOf(const std::vector<Model2d>& models) {
    std::vector<std::string> names;
    for (const Model2d& model : models) {
        names.push_back(model->name);
    }
    return names;
}

// Owns a temporary directory for archives and loose files, plus a counter that survives between
// archive calls so that names never repeat within one test.
class OXMTClassificationTest : public test::FreeImageTest {
protected:
    // New archives, one per list of entries, written by one run of Python's zipfile.
    std::vector<std::string> archives(const std::vector<std::vector<ZipEntry>>& contents) {
        std::vector<test::ZipArchive> toWrite;
        std::vector<std::string> paths;
        for (const std::vector<ZipEntry>& entries : contents) {
            // The pre-increment makes the first archive targets-1.zip; later calls in the same
            // test continue with targets-2.zip and so on.
            paths.push_back(dir.file("targets-" + std::to_string(++archiveCount) + ".zip"));
            toWrite.push_back({paths.back(), entries});
        }
        // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
        // that returns a value. On failure the paths are still returned, and the loads that follow
        // fail.
        EXPECT_TRUE(test::writePythonZips(dir.path(), toWrite)) << "Python's zipfile failed";
        return paths;
    }
    // Convenience form for one archive: the front of a one-element result.
    std::string archive(const std::vector<ZipEntry>& entries) { return archives({entries}).front(); }

    // Encodes a squares picture of the given size under an entry name; the seed tells pictures
    // apart, and JPEG is the default format.
    static ZipEntry picture(const std::string& name, int width, int height, std::uint32_t seed,
                            FREE_IMAGE_FORMAT format = FIF_JPEG) {
        return {name, test::asString(test::squaresPicture(width, height, seed, format))};
    }

    ovrix::test::TempDir dir;
    int archiveCount = 0;
};

TEST_F(OXMTClassificationTest, ImagesAreScaledToTheFixedSizeUnlessTheirSidesDifferMoreThanTwice) {
    // Each case gives the input size, whether a model is made, and the expected scaled size.
    const struct {
        int width, height;
        bool made;
        int scaledWidth, scaledHeight;
    } cases[] = {
        {2000, 600, true, 1333, 400},  // ratio above two: the shorter side becomes 400
        {1200, 800, true, 640, 426},
        {800, 1200, true, 426, 640},
        {600, 2000, true, 400, 1333},
        {640, 640, true, 640, 640},
        {100, 50, true, 640, 320},  // small images grow
        {3, 1, true, 1200, 400},
        {8, 1, true, 3200, 400},  // the thinnest strip taken
        {1, 8, true, 400, 3200},
        {9, 1, false, 0, 0},  // thinner strips cannot be tracked
        {1, 26, false, 0, 0},  // would become 400 x 10400
        {10000, 10, false, 0, 0},
        {10, 5000, false, 0, 0},
    };
    // One dataset serves every case, so each result must depend only on the image passed in.
    // Worked example: 1200 x 800 has a ratio below two, so the longer side goes to 640 and the
    // shorter to 800 * 640 / 1200 = 426.67, truncated to 426. For 2000 x 600 the ratio is above
    // two, so the shorter side becomes 400 and the longer 2000 * 400 / 600 = 1333.
    OXMTClassification dataset;
    for (const auto& c : cases) {
        const test::Image8 image = test::texturedGrey(c.width, c.height);
        Model2d model;
        // ASSERT stops the test on a mismatch, since the later field checks would be meaningless
        // for a model that was never filled.
        ASSERT_EQ(dataset.processImage(image, "dir/target.jpg", model), c.made) << c.width << " x " << c.height;
        if (!c.made) {
            EXPECT_EQ(model->name, "") << "a skipped image leaves the model alone";
            continue;
        }
        EXPECT_EQ(model->width, c.scaledWidth) << c.width << " x " << c.height;
        EXPECT_EQ(model->height, c.scaledHeight) << c.width << " x " << c.height;
        EXPECT_EQ(model->targetImage.width, c.scaledWidth);
        EXPECT_EQ(model->targetImage.height, c.scaledHeight);
        // The model's target image is single-channel whatever the source.
        EXPECT_EQ(model->targetImage.channels, 1);
        // No physical height was supplied, so the model carries -1.
        EXPECT_EQ(model->physicalHeight, -1);
        // The name comes from the path "dir/target.jpg", with the directory and extension dropped.
        EXPECT_EQ(model->name, "target");
    }
}

TEST_F(OXMTClassificationTest, ImagesNotTakenForTheirShapeOrSizeAreLoggedAsWarnings) {
    OXMTClassification dataset;
    // Only a dataset constructed while FIX_SIZE is 4096 uses it; after the reset, every dataset
    // made later is back on the defaults.
    Recognition::FIX_SIZE.set(4096);
    OXMTClassification large;
    ConfigurationStore::reset();
    // Capture starts here, so only the three calls below can add lines.
    const ovrix::test::LogCapture log;
    Model2d model;
    // The newline in the path shows up as '?' in the logged name, as the first expectation checks.
    EXPECT_FALSE(dataset.processImage(test::texturedGrey(1, 26), "strips/one\nline.png", model));
    // At a fixed size of 4096, 1200 x 800 would become 4096 x 2730, and the dataset refuses it
    // with the "would be larger" warning.
    EXPECT_FALSE(large.processImage(test::texturedGrey(1200, 800), "poster.jpg", model));
    // An accepted image logs nothing, which leaves exactly two lines.
    EXPECT_TRUE(dataset.processImage(test::texturedGrey(1200, 800), "poster.jpg", model));
    ASSERT_EQ(log.lines().size(), 2u);
    EXPECT_NE(log.lines()[0].find("\"strips/one?line.png\" (1 x 26) skipped: its longer side is more than 8 times"),
              std::string::npos)
        << log.lines()[0];
    EXPECT_NE(log.lines()[1].find("\"poster.jpg\" (1200 x 800) skipped: scaled, it would be larger"), std::string::npos)
        << log.lines()[1];
}

// A zip of thin strips, each a hundred bytes stating a target of 400 x 10400: every strip is
// skipped before anything is scaled, and nothing is built.
TEST_F(OXMTClassificationTest, AnArchiveOfStripsBuildsNothing) {
    // A 1 x 26 PNG has a ratio of 26, above the limit of eight, so each copy is refused on its
    // shape alone.
    const std::vector<unsigned char> strip = test::squaresPicture(1, 26, 1, FIF_PNG);
    std::vector<ZipEntry> entries;
    for (int i = 0; i < 10; ++i) {
        entries.push_back({"strip" + std::to_string(i) + ".png", test::asString(strip)});
    }
    const std::string path = archive(entries);
    const ovrix::test::LogCapture log;
    OXMTClassification dataset;
    // With no model made, createDataset fails and the dataset stays empty.
    EXPECT_FALSE(dataset.createDataset(path, SDKVersion{1}));
    EXPECT_EQ(dataset.size(), 0u);
    // Each of the ten skipped strips is logged once.
    EXPECT_EQ(log.lines().size(), 10u);
}

// The name is the text after the last slash, cut at the last dot. So "a/b/c.d.png" keeps "c.d", a
// dot in "dir.v2" is ignored, and "/front." loses only its trailing dot.
TEST_F(OXMTClassificationTest, ModelNamesAreTheTextAfterTheLastSlashBeforeTheLastDot) {
    const struct {
        const char* given;
        const char* name;
    } cases[] = {
        {"images/poster.jpg", "poster"}, {"a/b/c.d.png", "c.d"},      {"noext", "noext"},
        {"/front.", "front"},           {"dir.v2/plain", "plain"},    {"", ""},
    };
    OXMTClassification dataset;
    const test::Image8 image = test::texturedGrey(64, 48);
    for (const auto& c : cases) {
        Model2d model;
        // A 64 x 48 image is always accepted, so only the name handling varies between cases.
        ASSERT_TRUE(dataset.processImage(image, c.given, model));
        EXPECT_EQ(model->name, c.name) << c.given;
    }
}

TEST_F(OXMTClassificationTest, AFourChannelImageKeepsItsScaledTransparency) {
    OXMTClassification dataset;
    std::vector<Model2d> models;
    const std::vector<unsigned char> rgba = test::squaresPicture(320, 200, 4, FIF_PNG, 32);
    const std::vector<unsigned char> rgb = test::squaresPicture(320, 200, 4, FIF_PNG, 24);
    // loadImageFromMemory appends to the vector, so models[0] is the RGBA picture and models[1]
    // the RGB one.
    ASSERT_TRUE(dataset.loadImageFromMemory(rgba.data(), static_cast<unsigned>(rgba.size()), "rgba", 320, 200, models));
    ASSERT_TRUE(dataset.loadImageFromMemory(rgb.data(), static_cast<unsigned>(rgb.size()), "rgb", 320, 200, models));
    const Image<unsigned char>& mask = models[0]->alphaMask;
    // 320 x 200 has a ratio of 1.6, so both sides double; the mask is scaled along with the
    // picture to 640 x 400.
    ASSERT_EQ(mask.width, 640);
    ASSERT_EQ(mask.height, 400);
    EXPECT_EQ(*mask.ptr(10, 200), 0) << "transparent left half";
    EXPECT_EQ(*mask.ptr(630, 200), 255);
    // A 24-bit picture has no alpha channel, and its mask stays empty.
    EXPECT_EQ(models[1]->alphaMask.data, nullptr);
}

TEST_F(OXMTClassificationTest, MetadataRecordsApplyToTheFirstModelNamedByTheirPath) {
    // Models in archive order: poster (60 x 80), cover (80 x 60), poster again (64 x 48). The
    // records name models whatever their size, so small pictures, which decode in a fraction of
    // the time, stand for real ones.
    const struct {
        // label names the case; names and heights list the expected values for the three models in
        // archive order.
        const char* label;
        std::string metadata;
        std::vector<std::string> names;
        // When a record applies without a height, the model's physical height becomes 1; a model
        // no record reached keeps -1.
        std::vector<int> heights;
    } cases[] = {
        {"path with another extension", R"({"targets":[{"path":"poster.png","name":"Poster","height":30}]})",
         {"Poster", "cover", "poster"}, {30, -1, -1}},
        {"path without extension", R"({"targets":[{"path":"poster","name":"P"}]})", {"P", "cover", "poster"}, {1, -1, -1}},
        {"path with directories", R"({"targets":[{"path":"x/y/cover.jpeg"}]})", {"poster", "", "poster"}, {-1, 1, -1}},
        {"a renamed model is not found again",
         R"({"targets":[{"path":"poster","name":"first"},{"path":"poster","name":"second"}]})",
         {"first", "cover", "second"}, {1, -1, 1}},
        {"a model keeping its name is found again",
         R"({"targets":[{"path":"poster","name":"poster","height":5},{"path":"poster","name":"second"}]})",
         {"second", "cover", "poster"}, {1, -1, -1}},
        {"a record without a model", R"({"targets":[{"path":"missing","name":"X"}]})", {"poster", "cover", "poster"},
         {-1, -1, -1}},
        {"a string height skips its record",
         R"({"targets":[{"path":"poster","name":"X","height":"12"},{"path":"cover","name":"C"}]})",
         {"poster", "C", "poster"}, {-1, 1, -1}},
        {"a fractional height", R"({"targets":[{"path":"poster","name":"X","height":1.5}]})",
         {"poster", "cover", "poster"}, {-1, -1, -1}},
        {"a number name", R"({"targets":[{"path":"poster","name":5}]})", {"poster", "cover", "poster"}, {-1, -1, -1}},
        {"a number path", R"({"targets":[{"path":7,"name":"X"}]})", {"poster", "cover", "poster"}, {-1, -1, -1}},
        {"a number type", R"({"targets":[{"path":"poster","name":"X","type":1}]})", {"poster", "cover", "poster"},
         {-1, -1, -1}},
        {"a circumference that is no object",
         R"({"targets":[{"path":"poster","name":"X","circumference":3}]})", {"poster", "cover", "poster"}, {-1, -1, -1}},
        {"a string base", R"({"targets":[{"path":"poster","name":"X","circumference":{"base":"2"}}]})",
         {"poster", "cover", "poster"}, {-1, -1, -1}},
        {"a target that is no object", R"({"targets":["poster",{"path":"cover","name":"C"}]})",
         {"poster", "C", "poster"}, {-1, 1, -1}},
        {"targets that are no array", R"({"targets":{"path":"poster","name":"X"}})", {"poster", "cover", "poster"},
         {-1, -1, -1}},
        {"text that is not JSON", "poster = Poster", {"poster", "cover", "poster"}, {-1, -1, -1}},
        {"comments", "// the poster\n{\"targets\":[{\"path\":\"poster\",\"name\":\"P\"}]}", {"P", "cover", "poster"},
         {1, -1, -1}},
    };
    const ZipEntry poster = picture("images/poster.jpg", 60, 80, 1);
    const ZipEntry cover = picture("cover.png", 80, 60, 2, FIF_PNG);
    const ZipEntry morePoster = picture("more/poster.png", 64, 48, 3, FIF_PNG);
    std::vector<std::vector<ZipEntry>> contents;
    // The .metadata entry sits second in every archive, yet it still reaches the poster read
    // before it and the models read after it.
    for (const auto& c : cases) {
        contents.push_back({poster, {".metadata", c.metadata}, cover, morePoster});
    }
    // All seventeen archives are written in a single Python run.
    const std::vector<std::string> paths = archives(contents);
    OXMTClassification dataset;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::vector<Model2d> models;
        // A bad or unusable description never makes the load fail: the images still load under
        // their own names. A record with a mistyped field is dropped whole, while the other
        // records still apply.
        ASSERT_TRUE(dataset.loadZipfile(paths[i], models)) << c.label;
        EXPECT_EQ(namesOf(models), c.names) << c.label;
        std::vector<int> heights;
        for (const Model2d& model : models) {
            heights.push_back(model->physicalHeight);
        }
        EXPECT_EQ(heights, c.heights) << c.label;
    }
}

TEST_F(OXMTClassificationTest, CylinderRecordsSetTheTypeAndCircumferencesScaledForUprightImages) {
    const struct {
        const char* record;
        int targetType;
        double base, top;
    } cases[] = {
        {R"({"path":"poster","type":"Cylinder"})", 1, 0.75, 0.75},  // 600 x 800: width / height
        {R"({"path":"poster","type":"Cylinder","circumference":{"base":2.0,"top":1}})", 1, 1.5, 0.75},
        {R"({"path":"cover","type":"Cylinder","circumference":{"base":2.0,"top":1.5}})", 1, 2.0, 1.5},
        {R"({"path":"poster","type":"cylinder"})", 0, 0.75, 0.75},  // the type is case-sensitive
        {R"({"path":"cover","type":"Plane"})", 0, 1.0, 1.0},
    };
    // 600 x 800 is upright and scales to 480 x 640, so circumferences are multiplied by 480 / 640
    // = 0.75; the landscape cover keeps the values as given. With no circumference given, 1
    // becomes 0.75.
    const ZipEntry poster = picture("poster.jpg", 600, 800, 1);
    const ZipEntry cover = picture("cover.jpg", 800, 600, 2);
    std::vector<std::vector<ZipEntry>> contents;
    for (const auto& c : cases) {
        // The description is found even inside a directory of the archive.
        contents.push_back({poster, cover, {"meta/.metadata", std::string(R"({"targets":[)") + c.record + "]}"}});
    }
    const std::vector<std::string> paths = archives(contents);
    OXMTClassification dataset;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        std::vector<Model2d> models;
        ASSERT_TRUE(dataset.loadZipfile(paths[i], models)) << c.record;
        // The record names either the poster, which is the first entry, or the cover, which is the
        // second.
        const bool poster = std::string(c.record).find("poster") != std::string::npos;
        const Model2dData& model = *models[poster ? 0 : 1];
        EXPECT_EQ(model.targetType, c.targetType) << c.record;
        EXPECT_DOUBLE_EQ(model.baseCircumference, c.base) << c.record;
        EXPECT_DOUBLE_EQ(model.topCircumference, c.top) << c.record;
    }
}

// 1e39 is above the largest float and -1e-46 is below the smallest nonzero float in magnitude, so
// both count like zero. -2, 1e30 and 1e-30 fit in a float and are accepted. Zero circumferences on
// a planar record are not checked.
TEST_F(OXMTClassificationTest, CylinderRecordsWhoseCircumferenceIsZeroOrBeyondSinglePrecisionAreSkippedWithAWarning) {
    // Each record is followed by one for the cover, which still applies.
    const struct {
        const char* record;
        bool skipped;
    } cases[] = {
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"base":0}})", true},
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"base":-0.0,"top":1}})", true},
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"top":0.0}})", true},
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"base":0,"top":0}})", true},
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"base":1e39}})", true},
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"top":-1e-46}})", true},
        {R"({"path":"poster","name":"P","circumference":{"base":0},"type":"Cylinder"})", true},
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"base":-2,"top":0.5}})", false},
        {R"({"path":"poster","name":"P","type":"Cylinder","circumference":{"base":1e30,"top":1e-30}})", false},
        {R"({"path":"poster","name":"P","circumference":{"base":0,"top":0}})", false},  // planar
    };
    const ZipEntry poster = picture("poster.jpg", 600, 800, 1);
    const ZipEntry cover = picture("cover.jpg", 800, 600, 2);
    std::vector<std::vector<ZipEntry>> contents;
    for (const auto& c : cases) {
        // The cover record after each case shows that skipping one record does not stop the next.
        const std::string metadata = std::string(R"({"targets":[)") + c.record + R"(,{"path":"cover","name":"C"}]})";
        contents.push_back({poster, cover, {".metadata", metadata}});
    }
    const std::vector<std::string> paths = archives(contents);
    OXMTClassification dataset;
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        // The capture is made per case, so the count covers only this load's warnings.
        ovrix::test::LogCapture warnings(static_cast<uint32_t>(ovrix::common_code::LoggerLevelTag::Warning));
        std::vector<Model2d> models;
        ASSERT_TRUE(dataset.loadZipfile(paths[i], models)) << c.record;
        // A skipped record loses its name as well, so the poster keeps "poster" rather than "P".
        EXPECT_EQ(namesOf(models), (std::vector<std::string>{c.skipped ? "poster" : "P", "C"})) << c.record;
        ASSERT_EQ(warnings.lines().size(), c.skipped ? 1u : 0u) << c.record;
        if (c.skipped) {
            // The warning names the record by its "name" field.
            EXPECT_NE(warnings.lines()[0].find("\"P\" skipped"), std::string::npos) << warnings.lines()[0];
        }
    }
}

TEST_F(OXMTClassificationTest, SdkVersionZeroStopsBuildingAtTheFirstCylinder) {
    const std::string metadata = R"({"targets":[{"path":"can","name":"can","type":"Cylinder"}]})";
    // The first archive has the cylinder in the middle; the second puts it first.
    const std::vector<std::string> paths =
        archives({{picture("a.jpg", 320, 240, 1), picture("can.jpg", 240, 320, 2), picture("c.jpg", 320, 240, 3),
                   {".metadata", metadata}},
                  {picture("can.jpg", 240, 320, 2), picture("a.jpg", 320, 240, 1), {".metadata", metadata}}});
    const std::string& mixed = paths[0];
    const std::string& cylinderFirst = paths[1];
    const struct {
        const std::string& path;
        int version;
        bool built;
        std::vector<std::string> names;
    } cases[] = {
        {mixed, 0, true, {"a"}},
        {mixed, 1, true, {"a", "can", "c"}},
        {cylinderFirst, 0, false, {}},
        {cylinderFirst, 7, true, {"can", "a"}},
    };
    for (const auto& c : cases) {
        // A fresh dataset per case keeps one version's build from leaking into the next.
        OXMTClassification dataset;
        // With version 0, building stops at the cylinder: the mixed archive keeps only "a", and
        // the archive that starts with the cylinder builds nothing and fails. Versions 1 and 7
        // build every target.
        EXPECT_EQ(dataset.createDataset(c.path, SDKVersion{c.version}), c.built) << c.version;
        EXPECT_EQ(dataset.getTargetsName(), c.names) << c.version;
        EXPECT_EQ(dataset.isGood(), c.built);
    }
}

TEST_F(OXMTClassificationTest, PathsWithoutADecodableImageBuildNothing) {
    const std::string text = dir.file("notes.txt");
    ovrix::test::writeFile(text, "not an image");
    const std::vector<std::string> paths =
        archives({{{".metadata", R"({"targets":[{"path":"notes","name":"N"}]})"}, {"notes.txt", "hello"}},
                  {},
                  {{"cut.jpg", test::asString(test::squaresPicture(200, 200, 1)).substr(0, 300)}}});
    const struct {
        const char* label;
        std::string path;
    } cases[] = {
        {"an archive with metadata and text only", paths[0]},
        {"an empty archive", paths[1]},
        {"an archive of a truncated image", paths[2]},
        {"a text file", text},
        {"a missing path", dir.file("missing.jpg")},
    };
    for (const auto& c : cases) {
        OXMTClassification dataset;
        EXPECT_FALSE(dataset.createDataset(c.path, SDKVersion{1})) << c.label;
        EXPECT_FALSE(dataset.isGood()) << c.label;
        EXPECT_EQ(dataset.size(), 0u) << c.label;
        // The version reported is 60 even when the build fails.
        EXPECT_EQ(dataset.getVersion(), 60) << c.label;
    }
}

TEST_F(OXMTClassificationTest, ADamagedEntrySpoilsItselfUnlessItIsTheArchivesLast) {
    const std::vector<ZipEntry> entries = {picture("a.jpg", 320, 240, 1), picture("b.jpg", 320, 240, 2)};
    const std::vector<std::string> paths = archives({entries, entries});
    for (const char* damaged : {"a.jpg", "b.jpg"}) {
        // Each damaged name gets its own copy of the archive, so the two damages never add up.
        const std::string& path = paths[damaged[0] == 'a' ? 0 : 1];
        std::string bytes = ovrix::test::readFile(path);
        // entryDataOffset finds where the entry's stored bytes begin; a nonpositive offset means
        // the entry was not found.
        const long offset = test::entryDataOffset(bytes, damaged);
        ASSERT_GT(offset, 0);
        for (long i = offset + 200; i < offset + 260; ++i) {
            // Complementing each byte changes all 60 bytes from 200 bytes into the entry onward.
            bytes[static_cast<std::size_t>(i)] = static_cast<char>(~bytes[static_cast<std::size_t>(i)]);
        }
        ovrix::test::writeFile(path, bytes);
        OXMTClassification dataset;
        std::vector<Model2d> models;
        const bool last = std::string(damaged) == "b.jpg";
        // Damage in a.jpg drops only a, and the load still succeeds with b. Damage in b.jpg, the
        // last entry, keeps a but makes the load report failure.
        EXPECT_EQ(dataset.loadZipfile(path, models), !last) << damaged;
        EXPECT_EQ(namesOf(models), last ? std::vector<std::string>{"a"} : std::vector<std::string>{"b"}) << damaged;
    }
}

TEST_F(OXMTClassificationTest, AnEntryBeyondTheReadLimitIsSkipped) {
    // One byte past kMaxEntryBytes is enough for the entry to be skipped without being read; the
    // picture after it still builds.
    const std::string path = archive({{"huge.png", std::string(OXMTClassification::kMaxEntryBytes + 1, '\0')},
                                      picture("a.jpg", 320, 240, 1)});
    OXMTClassification dataset;
    ASSERT_TRUE(dataset.createDataset(path, SDKVersion{1}));
    EXPECT_EQ(dataset.getTargetsName(), std::vector<std::string>{"a"});
}

// The models of one build hold at most kMaxBuildPixels. Here the list handed to the loader
// leaves room for a's 640 x 480 and then 250,000 pixels: b does not fit, and c, which would,
// is not even read since the build is closed; the description after them still applies.
TEST_F(OXMTClassificationTest, ImagesPastTheBuildsPixelBoundAreSkippedAndCounted) {
    const std::string path = archive({picture("a.jpg", 320, 240, 1), picture("b.jpg", 320, 240, 2),
                                      picture("c.jpg", 64, 32, 3),
                                      {".metadata", R"({"targets":[{"path":"a","name":"first"}]})"}});
    // The seeded model uses up all of kMaxBuildPixels except 640 * 480 + 250,000 pixels. a takes
    // 307,200 of them; b would need another 307,200 and does not fit, and c is never read, which
    // the log counts as two skipped images.
    std::vector<Model2d> models(1);
    models[0]->width = static_cast<int>(OXMTClassification::kMaxBuildPixels - 640 * 480 - 250000);
    models[0]->height = 1;
    const ovrix::test::LogCapture log;
    OXMTClassification dataset;
    ASSERT_TRUE(dataset.loadZipfile(path, models));
    ASSERT_EQ(models.size(), 2u);
    // The description at the end of the archive still renames a, even though the build was closed
    // before it.
    EXPECT_EQ(models[1]->name, "first");
    EXPECT_EQ(models[1]->width * models[1]->height, 640 * 480);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_NE(log.lines()[0].find("2 more images were skipped"), std::string::npos) << log.lines()[0];

    // Without the models before them, all three fit.
    std::vector<Model2d> alone;
    // The same dataset is reused with an empty vector; all three now fit, so the bound counts the
    // models handed in, not earlier loads.
    ASSERT_TRUE(dataset.loadZipfile(path, alone));
    EXPECT_EQ(namesOf(alone), (std::vector<std::string>{"first", "b", "c"}));
}

// What the bounds leave alone is built as it was: a zip of ordinary targets, strips of the
// largest ratio taken among them, gives the dataset its images give when each is decoded and
// made into a model on its own.
TEST_F(OXMTClassificationTest, AnArchiveOfOrdinaryTargetsBuildsWhatItsImagesBuildOneByOne) {
    // The banner at 800 x 100 and the column at 90 x 720 both have the largest accepted ratio of
    // eight.
    const std::vector<ZipEntry> entries = {picture("poster.jpg", 1200, 800, 1), picture("banner.jpg", 800, 100, 2),
                                           picture("label.png", 300, 500, 3, FIF_PNG),
                                           picture("column.jpg", 90, 720, 4)};
    OXMTClassification zipped;
    ASSERT_TRUE(zipped.createDataset(archive(entries), SDKVersion{1}));

    OXMTClassification oneByOne;
    std::vector<Model2d> models;
    for (const ZipEntry& entry : entries) {
        Image<unsigned char> image;
        Image<unsigned char>::fromStream(std::vector<unsigned char>(entry.bytes.begin(), entry.bytes.end()), image,
                                         false);
        Model2d model;
        ASSERT_TRUE(oneByOne.processImage(image, entry.name, model)) << entry.name;
        models.push_back(model);
    }
    // Building from the hand-made models must match the zip build model for model.
    ASSERT_TRUE(oneByOne.createTargetsFromModel2d(models, SDKVersion{1}));

    EXPECT_EQ(zipped.getTargetsName(), (std::vector<std::string>{"poster", "banner", "label", "column"}));
    ASSERT_EQ(zipped.size(), oneByOne.size());
    for (std::size_t i = 0; i < zipped.size(); ++i) {
        const OXCEntry& a = zipped.entries()[i];
        const OXCEntry& b = oneByOne.entries()[i];
        SCOPED_TRACE(a.model->name);
        EXPECT_EQ(a.model->width, b.model->width);
        EXPECT_EQ(a.model->height, b.model->height);
        ASSERT_EQ(a.keypoints.size(), b.keypoints.size());
        for (std::size_t k = 0; k < a.keypoints.size(); ++k) {
            EXPECT_EQ(a.keypoints[k].coordsPixel, b.keypoints[k].coordsPixel);
        }
        // The descriptor layer holds width * height bytes, and both builds must agree on every one
        // of them.
        EXPECT_TRUE(std::equal(a.descriptorLayer.data, a.descriptorLayer.data + a.descriptorLayer.width * a.descriptorLayer.height,
                               b.descriptorLayer.data));
        ASSERT_EQ(a.model->keypoints.size(), b.model->keypoints.size());
        // Each forest classifies the next entry's descriptors, with the last entry wrapping to the
        // first; both forests must give the same answer.
        const OXCEntry& frame = oneByOne.entries()[(i + 1) % oneByOne.size()];
        EXPECT_EQ(zipped.datasetForest()->classify(frame.descriptorLayer.data, frame.descriptorLayer.width,
                                                   frame.descriptorLayer.height),
                  oneByOne.datasetForest()->classify(frame.descriptorLayer.data, frame.descriptorLayer.width,
                                                     frame.descriptorLayer.height));
    }
}

TEST_F(OXMTClassificationTest, AnEntryNameIsReadUpTo255Characters) {
    // Reading stops at 255 characters, before ".jpg" is reached, so the name is 255 letters with
    // no extension to cut.
    const std::string path = archive({picture(std::string(300, 'a') + ".jpg", 320, 240, 1)});
    OXMTClassification dataset;
    std::vector<Model2d> models;
    ASSERT_TRUE(dataset.loadZipfile(path, models));
    EXPECT_EQ(namesOf(models), std::vector<std::string>{std::string(255, 'a')});
}

TEST_F(OXMTClassificationTest, APlanarTargetHasItsFeaturesForestsAndNormalisedModelPoints) {
    const std::string path = dir.file("poster.jpg");
    // A plain image file, not an archive, builds one target.
    ovrix::test::writeFile(path, test::asString(test::squaresPicture(1200, 800, 5)));
    OXMTClassification dataset;
    // A planar target builds even with SDK version 0.
    ASSERT_TRUE(dataset.createDataset(path, SDKVersion{0}));
    EXPECT_TRUE(dataset.isGood());
    EXPECT_EQ(dataset.size(), 1u);
    EXPECT_EQ(dataset.getVersion(), 60);
    EXPECT_EQ(dataset.getType(), DatasetBase::kImageTargetType);
    EXPECT_EQ(dataset.getTargetsName(), std::vector<std::string>{"poster"});

    const OXCEntry& entry = dataset.entries().at(0);
    ASSERT_FALSE(entry.keypoints.empty());
    // At most 1025 detected keypoints, each with a 32-byte descriptor row in the layer.
    EXPECT_LE(entry.keypoints.size(), 1025u) << "the rounded level shares may add one";
    EXPECT_EQ(entry.descriptorLayer.width, 32);
    EXPECT_EQ(entry.descriptorLayer.height, static_cast<int>(entry.keypoints.size()));
    EXPECT_TRUE(entry.cylinderPoints.empty());
    ASSERT_NE(entry.targetForest, nullptr);
    EXPECT_EQ(entry.targetForest->imageCount(), 1u);
    EXPECT_EQ(entry.targetForest->descriptorCount(), entry.keypoints.size());
    EXPECT_EQ(dataset.datasetForest()->imageCount(), 1u);

    const Model2dData& model = *entry.model;
    EXPECT_EQ(model.width, 640);
    EXPECT_EQ(model.height, 426);
    ASSERT_FALSE(model.keypoints.empty());
    // The model keeps a smaller set than the entry, at most 304 points.
    EXPECT_LE(model.keypoints.size(), 304u);
    ASSERT_EQ(model.modelPoints.size(), model.keypoints.size());
    // The longer side spans -0.5 .. 0.5 around the centre; the shorter one is scaled alike.
    const float halfHeight = static_cast<float>(0.5 * 426 / 640);
    for (std::size_t i = 0; i < model.keypoints.size(); ++i) {
        const InterestPoint& p = model.keypoints[i];
        const float u = static_cast<float>(p.coordsPixel[0] / 640.0) - 0.5f;
        const float v = static_cast<float>(p.coordsPixel[1] / 640.0) - halfHeight;
        EXPECT_EQ(p.coordsNormed[0], u) << i;
        EXPECT_EQ(p.coordsNormed[1], v) << i;
        EXPECT_TRUE(u >= -0.5f && u <= 0.5f && v >= -halfHeight && v <= halfHeight) << u << ", " << v;
        EXPECT_EQ(model.modelPoints[i][0], u);
        EXPECT_EQ(model.modelPoints[i][1], v);
        // Planar model points lie on the plane z = 1.
        EXPECT_EQ(model.modelPoints[i][2], 1.0f);
        // Fresh model points carry no class, and their five responses are all zero.
        EXPECT_EQ(p.classId, -1);
        EXPECT_EQ(p.responses, (std::array<float, 5>{}));
    }
}

TEST_F(OXMTClassificationTest, ACylinderWrapsItsModelPointsAroundTheAxisWithTheCentreFacingPlusY) {
    const std::string metadata =
        R"({"targets":[{"path":"can","name":"can","type":"Cylinder","circumference":{"base":2.0}}]})";
    // 600 x 800 scales to 480 x 640, so a base of 2.0 becomes 2.0 * 0.75 = 1.5, and r = 1.5 / 2π ≈
    // 0.239.
    const std::string path = archive({picture("can.jpg", 600, 800, 9), {".metadata", metadata}});
    OXMTClassification dataset;
    ASSERT_TRUE(dataset.createDataset(path, SDKVersion{1}));
    const OXCEntry& entry = dataset.entries().at(0);
    const Model2dData& model = *entry.model;
    ASSERT_EQ(model.width, 480);
    const double b = 2.0 * 480 / 640;  // scaled by width / height
    EXPECT_DOUBLE_EQ(model.baseCircumference, b);
    const double r = b / (2.0 * M_PI);
    ASSERT_FALSE(model.keypoints.empty());
    ASSERT_EQ(model.modelPoints.size(), model.keypoints.size());
    EXPECT_LE(model.keypoints.size(), 512u);
    // Column u lies at the arc length u from the centre column, which faces +y; the height is
    // measured from the image's bottom edge.
    for (std::size_t i = 0; i < model.keypoints.size(); ++i) {
        const double u = model.keypoints[i].coordsNormed[0];
        const double v = model.keypoints[i].coordsNormed[1];
        // u runs from -0.375 to 0.375, so the angle spans 2π * 0.75 / 1.5 = π. At u = 0 the point
        // is (0, r), facing +y.
        const double angle = 2.0 * M_PI * u / b;
        EXPECT_NEAR(model.modelPoints[i][0], -r * std::sin(angle), 1e-6) << i;
        EXPECT_NEAR(model.modelPoints[i][1], r * std::cos(angle), 1e-6) << i;
        // v runs from -0.5 at the top to 0.5 at the bottom, so the height goes from 1 down to 0.
        EXPECT_NEAR(model.modelPoints[i][2], 0.5 - v, 1e-6) << i;
    }
    ASSERT_FALSE(entry.keypoints.empty());
    ASSERT_EQ(entry.cylinderPoints.size(), entry.keypoints.size());
    for (std::size_t i = 0; i < entry.keypoints.size(); ++i) {
        // The entry's pixel coordinates are normalised in the same way, by 640 and offset by half
        // the width, 0.375; the looser tolerance covers the extra arithmetic.
        const double u = entry.keypoints[i].coordsPixel[0] / 640.0 - 0.5 * 480 / 640;
        // Every cylinder point lies on the cylinder's radius.
        EXPECT_NEAR(std::hypot(entry.cylinderPoints[i][0], entry.cylinderPoints[i][1]), r, 1e-6);
        EXPECT_NEAR(entry.cylinderPoints[i][0], -r * std::sin(2.0 * M_PI * u / b), 1e-5) << i;
    }
}

TEST_F(OXMTClassificationTest, BuildingAgainReplacesTheTargetsAndTheDatasetForest) {
    const std::vector<std::string> paths =
        archives({{picture("a.jpg", 320, 240, 1), picture("b.jpg", 320, 240, 2)}, {picture("c.jpg", 320, 240, 3)}});
    const std::string& two = paths[0];
    const std::string& one = paths[1];
    OXMTClassification dataset;
    ASSERT_TRUE(dataset.createDataset(two, SDKVersion{1}));
    ASSERT_EQ(dataset.datasetForest()->imageCount(), 2u);
    // A second build replaces both the target list and the dataset forest rather than adding to
    // them.
    ASSERT_TRUE(dataset.createDataset(one, SDKVersion{1}));
    EXPECT_EQ(dataset.getTargetsName(), std::vector<std::string>{"c"});
    EXPECT_EQ(dataset.datasetForest()->imageCount(), 1u);
    EXPECT_EQ(dataset.datasetForest()->descriptorCount(), dataset.entries()[0].keypoints.size());
    // A failed build also clears what was there: the dataset is no longer good and the forest
    // holds no images.
    EXPECT_FALSE(dataset.createDataset(dir.file("missing.zip"), SDKVersion{1}));
    EXPECT_FALSE(dataset.isGood());
    EXPECT_EQ(dataset.datasetForest()->imageCount(), 0u);
}

TEST_F(OXMTClassificationTest, CollectionInfoAppendsEveryTargetsProperties) {
    const std::string metadata = R"({"targets":[{"path":"b","name":"Bee","height":12}]})";
    OXMTClassification dataset;
    ASSERT_TRUE(dataset.createDataset(
        archive({picture("a.jpg", 320, 240, 1), picture("b.jpg", 240, 320, 2), {".metadata", metadata}}),
        SDKVersion{1}));
    CollectionInfo info;
    // A property already present must survive, since the call appends.
    info.targetProperties.resize(1);
    info.targetProperties[0].name = "earlier";
    dataset.getCollectionInfo(info);
    EXPECT_EQ(info.targetCount, 2);
    ASSERT_EQ(info.targetProperties.size(), 3u);
    EXPECT_EQ(info.targetProperties[0].name, "earlier");
    EXPECT_EQ(info.targetProperties[1].name, "a");
    // 320 x 240 doubles to 640 x 480, and with no record its physical height stays -1.
    EXPECT_EQ(info.targetProperties[1].width, 640);
    EXPECT_EQ(info.targetProperties[1].height, 480);
    EXPECT_EQ(info.targetProperties[1].physicalHeight, -1);
    EXPECT_EQ(info.targetProperties[2].name, "Bee");
    // b, at 240 x 320, scales to 480 x 640 and takes the record's name and height.
    EXPECT_EQ(info.targetProperties[2].width, 480);
    EXPECT_EQ(info.targetProperties[2].physicalHeight, 12);
}

TEST_F(OXMTClassificationTest, ImagesInMemoryAreRefusedAsAWholeBeforeAnyIsDecoded) {
    std::vector<unsigned char> jpeg = test::squaresPicture(320, 240, 1);
    unsigned char* p = jpeg.data();
    // Sizes far beyond the buffer: a decode would read past it.
    const unsigned huge = 1u << 30;
    using Dimensions = std::vector<std::pair<unsigned long, unsigned long>>;
    const struct {
        const char* label;
        std::vector<unsigned char*> images;
        std::vector<unsigned> sizes;
        std::vector<std::string> names;
        Dimensions dimensions;
    } cases[] = {
        {"three images, two names", {p, p, p}, {huge, huge, huge}, {"a", "b"}, Dimensions(3)},
        {"two sizes", {p, p, p}, {huge, huge}, {"a", "b", "c"}, Dimensions(3)},
        {"fewer dimensions", {p, p}, {huge, huge}, {"a", "b"}, Dimensions(1)},
        {"no images", {}, {}, {}, {}},
    };
    for (const auto& c : cases) {
        OXMTClassification dataset;
        EXPECT_FALSE(dataset.createDatasetFromImageMemory(c.images, c.sizes, c.names, c.dimensions, SDKVersion{1}))
            << c.label;
        EXPECT_FALSE(dataset.isGood()) << c.label;
    }
}

TEST_F(OXMTClassificationTest, ImagesInMemoryKeepTheirNamesAndRawPixelsNeedTheirDimensions) {
    std::vector<unsigned char> front = test::squaresPicture(320, 240, 1);
    std::vector<unsigned char> back = test::squaresPicture(240, 320, 2, FIF_PNG);
    // 15,000 bytes is exactly 100 * 50 * 3, matching the raw buffer's dimensions.
    std::vector<unsigned char> raw = test::noise(100 * 50 * 3, 7);
    const std::vector<unsigned> sizes = {static_cast<unsigned>(front.size()), static_cast<unsigned>(back.size()),
                                         static_cast<unsigned>(raw.size())};
    const std::vector<std::string> names = {"front", "v1.2", "raw"};
    OXMTClassification dataset;
    ASSERT_TRUE(dataset.createDatasetFromImageMemory({front.data(), back.data(), raw.data()}, sizes, names,
                                                     {{320, 240}, {240, 320}, {100, 50}}, SDKVersion{1}));
    // Names are taken as given: "v1.2" is not cut at its dot the way file paths are.
    EXPECT_EQ(dataset.getTargetsName(), names);
    EXPECT_EQ(dataset.entries()[2].model->width, 640);
    // The raw 100 x 50 has a ratio of exactly two and scales to 640 x 320.
    EXPECT_EQ(dataset.entries()[2].model->height, 320);

    // Raw pixels fewer than their dimensions need do not decode, which refuses the whole call.
    EXPECT_FALSE(dataset.createDatasetFromImageMemory({front.data(), raw.data()}, {sizes[0], sizes[2]},
                                                      {"front", "raw"}, {{320, 240}, {200, 50}}, SDKVersion{1}));
    EXPECT_FALSE(dataset.isGood());
    // A null buffer is refused as well.
    EXPECT_FALSE(dataset.createDatasetFromImageMemory({nullptr}, {10}, {"null"}, {{10, 10}}, SDKVersion{1}));
}

TEST_F(OXMTClassificationTest, ACloudImageIsReadFromTheStreamsPositionAndTakesTheGivenNameAndHeight) {
    const std::string jpeg = test::asString(test::squaresPicture(320, 240, 3));
    const struct {
        std::string name;
        int physicalHeight;
        std::string expectedName;
        int expectedHeight;
    } cases[] = {
        {"Cloud", 25, "Cloud", 25},
        {"", -1, "", -1},
    };
    for (const auto& c : cases) {
        std::stringstream stream("prefix" + jpeg);
        // Reading starts after the six characters of "prefix", where the JPEG begins.
        stream.seekg(6);
        const ovrix::universal_sdk::CloudRecognitionData data(stream, c.name, c.physicalHeight, "{}");
        OXMTClassification dataset;
        ASSERT_TRUE(dataset.createDatasetFromStream(data)) << c.name;
        // An empty name stays empty, and -1 stays -1, with nothing derived from the image.
        EXPECT_EQ(dataset.entries()[0].model->name, c.expectedName);
        EXPECT_EQ(dataset.entries()[0].model->physicalHeight, c.expectedHeight);
        EXPECT_EQ(dataset.entries()[0].model->width, 640);
    }
    std::stringstream text("no image here");
    const ovrix::universal_sdk::CloudRecognitionData bad(text, "x", 1, "");
    OXMTClassification dataset;
    // Text that is not an image builds nothing and leaves the dataset not good.
    EXPECT_FALSE(dataset.createDatasetFromStream(bad));
    EXPECT_FALSE(dataset.isGood());
}

TEST_F(OXMTClassificationTest, TheConfigurationInForceAtConstructionIsKept) {
    // before is built at 320 and after at the default, showing that a later reset does not reach
    // an existing dataset.
    Recognition::FIX_SIZE.set(320);
    OXMTClassification before;
    ConfigurationStore::reset();
    OXMTClassification after;
    const test::Image8 image = test::texturedGrey(1200, 800);
    Model2d small;
    Model2d large;
    ASSERT_TRUE(before.processImage(image, "a", small));
    ASSERT_TRUE(after.processImage(image, "a", large));
    EXPECT_EQ(small->width, 320);
    // 800 * 320 / 1200 = 213.3, truncated to 213.
    EXPECT_EQ(small->height, 213);
    EXPECT_EQ(large->width, 640);
}

// A printed board of little texture: a pale sheet with a dark frame and one dark square. Its
// target is built (the app may still track it once found) but the build says, once, that it
// will hardly ever be recognised; a picture full of corners is built without a word.
TEST_F(OXMTClassificationTest, ATargetWithTooFewFeaturesForRecognitionIsBuiltWithOneWarning) {
    // The board is 480 x 360: a 12-pixel dark frame and one 36 x 36 dark square on a pale sheet.
    const std::vector<unsigned char> board = encodePicture(480, 360, 24, FIF_PNG, [](int x, int y) {
        const bool frame = x < 12 || y < 12 || x >= 468 || y >= 348;
        const bool square = x >= 200 && x < 236 && y >= 150 && y < 186;
        const unsigned char g = frame || square ? 40 : 230;
        return std::vector<unsigned char>{g, g, g, 255};
    });
    const std::string boardFile = dir.file("board.png");
    ovrix::test::writeFile(boardFile, test::asString(board));
    const std::string texturedFile = dir.file("squares.png");
    ovrix::test::writeFile(texturedFile, test::asString(test::squaresPicture(480, 360, 3, FIF_PNG)));
    // Counts the lines that report features for the named target.
    const auto warnings = [](const std::vector<std::string>& lines, const std::string& name) {
        return std::count_if(lines.begin(), lines.end(), [&name](const std::string& line) {
            return line.find("target \"" + name + "\" has ") != std::string::npos;
        });
    };

    ovrix::test::LogCapture capture(static_cast<uint32_t>(ovrix::common_code::LoggerLevelTag::Warning));
    OXMTClassification dataset;
    ASSERT_TRUE(dataset.createDataset(boardFile, SDKVersion{1}));
    ASSERT_EQ(dataset.entries().size(), 1u);
    const std::size_t features = dataset.entries()[0].keypoints.size();
    // Ten for each of the six inliers a recognised pose needs.
    ASSERT_LT(features, 60u);
    const std::vector<std::string> lines = capture.lines();
    // The warning appears exactly once and states the actual feature count.
    ASSERT_EQ(warnings(lines, "board"), 1) << ::testing::PrintToString(lines);
    EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                           [&](const std::string& line) {
                               return line.find("target \"board\" has " + std::to_string(features) +
                                                " features, fewer than the 60 recognition needs") != std::string::npos;
                           }),
              lines.end());

    // Clearing the capture makes the textured build's check count only its own lines.
    capture.clear();
    OXMTClassification textured;
    ASSERT_TRUE(textured.createDataset(texturedFile, SDKVersion{1}));
    // A picture full of corners reaches 60 features and gets no warning.
    EXPECT_GE(textured.entries()[0].keypoints.size(), 60u);
    EXPECT_EQ(warnings(capture.lines(), "squares"), 0);
}

}  // namespace
}  // namespace keldra
