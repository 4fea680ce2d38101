/*
 * Checks the record types the recognizer hands back and one image helper. Defaults of Model2dData
 * and ClassifyResult are printed as text and compared in tables through expectFields, so each
 * mismatch names its field. Model2d copies are shown to be handles on one shared payload that
 * lives until the last handle drops it. A copied ClassifyResult shares its model but copies its
 * plain fields, std::greater orders results by inlier count alone, and ScaledSubImage reads clamp
 * to the mask's edges.
 */
#include "engine/foundation/Layer.h"
#include "engine/foundation/ScaledSubImage.h"
#include "engine/recognition/ClassifyResult.h"
#include "engine/recognition/Model2d.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace keldra {
namespace {

// A field's value as text, so that records of mixed field types compare in one table.
template <typename T>
std::string text(const T& value) {
    // Uses default stream formatting, so a bool prints as 0 or 1 and a float 1.0f as 1; the
    // expected strings in the tables depend on this.
    std::ostringstream out;
    out << value;
    return out.str();
}

// One row of a defaults table: the field's name for the failure message, its printed value, and
// the printed value it should have.
struct Field {
    const char* name;
    std::string value;
    std::string expected;
};

void expectFields(const std::vector<Field>& fields) {
    for (const Field& f : fields) {
        // EXPECT rather than ASSERT, so one run reports every wrong field, each tagged with its
        // name.
        EXPECT_EQ(f.value, f.expected) << f.name;
    }
}

TEST(Model2dData, Defaults) {
    const Model2dData d;
    // Container sizes are compared, so the check is that each starts empty; dimensions and
    // physicalHeight start at -1, both circumferences at 1.
    expectFields({
        {"keypoints", text(d.keypoints.size()), "0"},
        {"modelPoints", text(d.modelPoints.size()), "0"},
        {"width", text(d.width), "-1"},
        {"height", text(d.height), "-1"},
        {"extended", text(d.extended), "0"},
        {"colorInvariant", text(d.colorInvariant), "0"},
        {"physicalHeight", text(d.physicalHeight), "-1"},
        {"name", d.name, ""},
        {"imageBytes", text(d.imageBytes.size()), "0"},
        {"targetType", text(d.targetType), "0"},
        {"baseCircumference", text(d.baseCircumference), "1"},
        {"topCircumference", text(d.topCircumference), "1"},
        {"targetImage", text(d.targetImage.width) + "x" + text(d.targetImage.height), "0x0"},
        {"alphaMask", text(d.alphaMask.width) + "x" + text(d.alphaMask.height), "0x0"},
    });
}

TEST(ClassifyResult, Defaults) {
    const ClassifyResult r;
    // The pose is flattened row by row into nine rotation entries, then the translation after a
    // bar, so a default pose must read as the identity rotation with zero translation.
    const TooN::Matrix<3, 3, float> rotation = r.pose.get_rotation().get_matrix();
    const TooN::Vector<3, float> translation = r.pose.get_translation();
    std::string pose;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            pose += text(rotation(i, j)) + " ";
        }
    }
    pose += "| " + text(translation[0]) + " " + text(translation[1]) + " " + text(translation[2]);
    // A default result already holds a model payload (hasData prints 1) whose width is
    // Model2dData's default of -1, and holds no target image buffer.
    expectFields({
        {"verified", text(r.verified), "0"},
        {"model payload", text(r.model.hasData()) + " " + text(r.model->width), "1 -1"},
        {"targetName", r.targetName, ""},
        {"targetIndex", text(r.targetIndex), "-1"},
        {"scoreGap", text(r.scoreGap), "0"},
        {"score", text(r.score), "0"},
        {"bestEntryIndex", text(r.bestEntryIndex), "-1"},
        {"entryMatches", text(r.entryMatches), "0"},
        {"targetKeypoints", text(r.targetKeypoints.size()), "0"},
        {"targetImageData", text(r.targetImageData == nullptr), "1"},
        {"targetWidth", text(r.targetWidth), "-1"},
        {"targetHeight", text(r.targetHeight), "-1"},
        {"physicalHeight", text(r.physicalHeight), "-1"},
        {"pose", pose, "1 0 0 0 1 0 0 0 1 | 0 0 0"},
        {"numMatches", text(r.numMatches), "0"},
        {"numInliers", text(r.numInliers), "0"},
        {"numFrameKeypoints", text(r.numFrameKeypoints), "0"},
    });
}

TEST(Model2d, CopiesShareThePayload) {
    Model2d original;
    // Copying the handle copies no payload, so the writes made through copy are read back through
    // original.
    Model2d copy = original;
    copy->name = "poster";
    copy->keypoints.resize(3);
    EXPECT_EQ(original->name, "poster");
    EXPECT_EQ(original->keypoints.size(), 3u);
    EXPECT_EQ(original.getSharedData(), copy.getSharedData());

    // A separately constructed handle starts with its own payload; assigning original to it then
    // rebinds it to the shared one, so the width written through it shows in original.
    Model2d other;
    EXPECT_NE(other.getSharedData(), original.getSharedData());
    other = original;
    (*other).width = 640;
    EXPECT_EQ(original->width, 640);
    // The payload lives as long as a handle does.
    const std::weak_ptr<Model2dData> payload = original.getSharedData();
    // Three handles share the payload; after two are reset the weak_ptr still sees it, and only
    // resetting the third frees it.
    original = Model2d();
    copy = Model2d();
    EXPECT_FALSE(payload.expired());
    other = Model2d();
    EXPECT_TRUE(payload.expired());
}

TEST(ClassifyResult, CopiesShareTheModelAndCopyEverythingElse) {
    ClassifyResult source;
    source.targetName = "cup";
    source.numInliers = 12;
    source.targetImageData = std::make_shared<const std::vector<unsigned char>>(std::vector<unsigned char>{1, 2, 3});
    source.model->name = "cup";

    // The copy shares the model payload, so the height written through copy shows in source, while
    // targetName and numInliers are copied by value and keep source's values.
    ClassifyResult copy = source;
    copy.model->height = 480;
    copy.targetName = "mug";
    copy.numInliers = 3;
    EXPECT_EQ(source.model->height, 480);
    EXPECT_EQ(source.targetName, "cup");
    EXPECT_EQ(source.numInliers, 12u);

    ClassifyResult assigned;
    assigned = source;
    EXPECT_EQ(assigned.model.getSharedData(), source.model.getSharedData());
    EXPECT_EQ(assigned.targetName, "cup");

    // The encoded target image outlives whatever handed it over.
    const std::weak_ptr<const std::vector<unsigned char>> image = source.targetImageData;
    // targetImageData is a shared_ptr, so copy still holds the buffer after source and assigned
    // let go; ASSERT stops the test before the dereference below if it were gone.
    source = ClassifyResult();
    assigned = ClassifyResult();
    ASSERT_FALSE(image.expired());
    EXPECT_EQ(*copy.targetImageData, (std::vector<unsigned char>{1, 2, 3}));
}

TEST(ClassifyResult, TheGreaterRelationPutsMostInliersFirst) {
    // Holds duplicates (4 three times, 19 twice), zero and the largest 32-bit unsigned value, so
    // ties and the top of the range both go through the comparison.
    const unsigned inliers[] = {4, 19, 0, 4, 4294967295u, 7, 19};
    std::vector<ClassifyResult> results(std::size(inliers));
    for (std::size_t i = 0; i < results.size(); ++i) {
        results[i].numInliers = inliers[i];
        // targetIndex keeps each result's starting position, so the test can tell which one ends
        // up first.
        results[i].targetIndex = static_cast<int>(i);
    }
    // std::sort is not stable, so tied results such as the two 19s may come out in either order;
    // the checks look only at inlier counts and at the single maximum.
    std::sort(results.begin(), results.end(), std::greater<ClassifyResult>());
    std::vector<unsigned> order;
    for (const ClassifyResult& r : results) {
        order.push_back(r.numInliers);
    }
    EXPECT_EQ(order, (std::vector<unsigned>{4294967295u, 19, 19, 7, 4, 4, 0}));
    // The maximum started at position 4, so that result must lead.
    EXPECT_EQ(results[0].targetIndex, 4);
    // Only the inlier count counts.
    ClassifyResult a, b;
    // Equal inlier counts with very different score and numMatches: neither result is greater, so
    // those fields play no part in the ordering.
    a.numInliers = b.numInliers = 5;
    a.score = 100.0f;
    a.numMatches = 90;
    EXPECT_FALSE(a > b);
    EXPECT_FALSE(b > a);
}

// A detection mask read at a pyramid level through a scale: pixels asked for beyond the mask's
// last row or column give the last row or column, negative coordinates row or column 0.
TEST(ScaledSubImage, ClampsToTheMaskAtEveryScale) {
    constexpr int kWidth = 8;
    constexpr int kHeight = 6;
    std::vector<unsigned char> pixels(kWidth * kHeight);
    // Each pixel holds its own index, row * 8 + column (at most 47, which fits a byte), so the
    // value read tells which mask pixel the view landed on.
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        pixels[i] = static_cast<unsigned char>(i);
    }
    const Layer<unsigned char> mask(kWidth, kHeight, pixels.data(), FrameColorSpace::Grey);
    struct Probe {
        float scale;
        int x, y;
        int column, row;
    };
    // Each probe gives view coordinates at a scale and the mask column and row expected. The rows
    // show coordinates multiplied by the scale, truncated, then clamped: at 0.5, (16, 3) becomes
    // (8, 1.5) and reads (7, 1); at 2, (1, 3) becomes (2, 6) and reads (2, 5).
    const Probe probes[] = {
        {1.0f, 3, 2, 3, 2},   {1.0f, 8, 2, 7, 2},   {1.0f, 3, 6, 3, 5},   {1.0f, 50, 50, 7, 5}, {1.0f, -1, 2, 0, 2},
        {1.0f, 3, -7, 3, 0},  {1.0f, -9, -9, 0, 0}, {0.5f, 15, 11, 7, 5}, {0.5f, 16, 3, 7, 1},  {0.5f, 5, 12, 2, 5},
        {0.5f, -1, -1, 0, 0}, {2.0f, 3, 2, 6, 4},   {2.0f, 4, 2, 7, 4},   {2.0f, 1, 3, 2, 5},   {2.0f, -2, 1, 0, 2},
    };
    for (const Probe& p : probes) {
        // The view spans the whole mask in its own coordinates: 16 by 12 at scale 0.5 and 4 by 3
        // at scale 2.
        const int viewWidth = static_cast<int>(kWidth / p.scale);
        const int viewHeight = static_cast<int>(kHeight / p.scale);
        const ScaledSubImage<unsigned char> view(mask, p.scale, 0, 0, viewWidth, viewHeight);
        EXPECT_EQ(*view.ptr(p.x, p.y), pixels[static_cast<std::size_t>(p.row * kWidth + p.column)])
            << "scale " << p.scale << " at " << p.x << ", " << p.y;
    }
}

}  // namespace
}  // namespace keldra
