/*
 * Checks ImageTargetInternal's derived values against numbers worked out by hand: the scale from
 * its pixel size, the model-view adjusted for camera side and angle, distances scaled by the
 * physical height, relative rotation and translation, the area projected to the screen, identity
 * and ordering, what a tracking update replaces or keeps, and handler lifetime. Targets come from
 * the fixtures' imageTarget and imageTargetState, built from an ImageTargetSetup the test edits.
 */
#include "sdk/tracking/targets/ImageTargetInternal.h"

#include "tests/sdk/tracking/support/ImageTargetFixtures.h"
#include "tests/sdk/tracking/support/PoseExpectations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::sdk::test {
namespace {

using universal_sdk::ImageTargetInternal;
using universal_sdk::RecognizedTarget;

// A setup whose model is a pure translation; a height of -1 means no physical height is known.
ImageTargetSetup at(float x, float y, float z, int height = -1) {
    ImageTargetSetup setup;
    setup.model = translation(x, y, z);
    setup.physicalHeight = height;
    return setup;
}

// Compares each component within 1e-4 by default, enough for angles in degrees after matrix round
// trips.
void expectVector(const Vector3& actual, float x, float y, float z, float tolerance = 1e-4f) {
    EXPECT_NEAR(actual.x, x, tolerance);
    EXPECT_NEAR(actual.y, y, tolerance);
    EXPECT_NEAR(actual.z, z, tolerance);
}

// The longer side maps to 1 and the other to its ratio: 400 x 200 gives x 1, y 0.5; a side of zero
// or below gives 1 x 1.
TEST(ImageTargetInternal, TheLongerSideHasScaleOne) {
    struct Case {
        Size<int> size;
        float x;
        float y;
    };
    for (const Case& c : {Case{{400, 200}, 1.0f, 0.5f}, Case{{200, 400}, 0.5f, 1.0f}, Case{{300, 300}, 1.0f, 1.0f},
                          Case{{0, 200}, 1.0f, 1.0f}, Case{{200, 0}, 1.0f, 1.0f}, Case{{-5, 200}, 1.0f, 1.0f}}) {
        ImageTargetSetup setup;
        setup.size = c.size;
        const Scale2D<float> scale = imageTarget(setup).getTargetScale();
        EXPECT_FLOAT_EQ(scale.x, c.x) << c.size.width << " x " << c.size.height;
        EXPECT_FLOAT_EQ(scale.y, c.y) << c.size.width << " x " << c.size.height;
    }
}

// Traced for the translation (1, 2, 3): the front camera flips y to give (1, -2, 3); turning by
// -90 about z maps (x, y) to (y, -x), so back gives (2, -1) and front, mirrored first, gives (-2,
// -1); z is untouched.
TEST(ImageTargetInternal, TheAdjustedModelViewMirrorsTheFrontCameraThenTurnsToTheSurface) {
    struct Case {
        float angle;
        CameraPosition camera;
        float x;
        float y;
        float z;
    };
    for (const Case& c : {Case{0.0f, CameraPosition::Back, 1, 2, 3}, Case{0.0f, CameraPosition::Front, 1, -2, 3},
                          Case{90.0f, CameraPosition::Back, 2, -1, 3}, Case{90.0f, CameraPosition::Front, -2, -1, 3}}) {
        ImageTargetSetup setup = at(1.0f, 2.0f, 3.0f);
        setup.parameters = {c.angle, c.camera};
        const Matrix4 adjusted = imageTarget(setup).getAdjustedModelViewMatrix();
        SCOPED_TRACE(::testing::Message() << "angle " << c.angle << ", camera " << c.camera);
        EXPECT_NEAR(adjusted(0, 3), c.x, 1e-5f);
        EXPECT_NEAR(adjusted(1, 3), c.y, 1e-5f);
        EXPECT_NEAR(adjusted(2, 3), c.z, 1e-5f);
    }

    universal_sdk::ImageTargetState state = imageTargetState(at(1.0f, 2.0f, 3.0f));
    state.viewMatrix = Matrix4().rotateX(20.0f).translate(0.0f, 0.5f, -2.0f);
    const ImageTargetInternal target(testImageTracker(), state, {30.0f, CameraPosition::Front});
    Matrix4 mirror;
    mirror[5] = -1.0f;
    // The composition the target must match: model, then view, then the mirror, then a turn by
    // minus the angle; getMatrix also adds a turn of -90 about x.
    const Matrix4 expected = Matrix4().rotateZ(-30.0f) * mirror * state.viewMatrix * state.modelMatrix;
    expectMatrixNear(target.getAdjustedModelViewMatrix(), expected);
    expectMatrixNear(target.getMatrix(), expected * Matrix4().rotateX(-90.0f));
}

// At (0.3, 0, 0.4) the pose is 0.5 away, and 0.5 times a height of 205 gives 102.5, reported as
// 102; a height of 0 or -1 gives -1.
TEST(ImageTargetInternal, DistanceToTheCameraNeedsAPhysicalHeight) {
    struct Case {
        int height;
        int distance;
    };
    for (const Case& c : {Case{205, 102}, Case{0, -1}, Case{-1, -1}}) {
        ImageTargetInternal target = imageTarget(at(0.3f, 0.0f, 0.4f, c.height));
        EXPECT_EQ(target.getDistanceToTarget(), -1) << "until calculated";
        target.calculateDistanceToTarget();
        EXPECT_EQ(target.getDistanceToTarget(), c.distance) << "height " << c.height;
    }
    ImageTargetInternal lost = imageTarget(at(std::nanf(""), 0.0f, 1.0f, 100));
    lost.calculateDistanceToTarget();
    EXPECT_EQ(lost.getDistanceToTarget(), -1) << "a pose that is not a number";
    // 1e7 times 2e9 is far above the int range, and the result is expected to be clamped to the
    // int maximum.
    ImageTargetInternal far = imageTarget(at(0.0f, 0.0f, 1e7f, 2000000000));
    far.calculateDistanceToTarget();
    EXPECT_EQ(far.getDistanceToTarget(), std::numeric_limits<int>::max());
}

// Both targets sit at z 2, 0.5 apart in the plane, and the result is again 0.5 times this target's
// height of 205.
TEST(ImageTargetInternal, DistanceToAnotherTarget) {
    const ImageTargetInternal a = imageTarget(at(0.0f, 0.0f, 2.0f, 205));
    const FakeImageTarget notAnImageTargetOfOurs;
    EXPECT_EQ(a.getDistanceTo(imageTarget(at(0.3f, 0.4f, 2.0f, 205))), 102);
    EXPECT_EQ(a.getDistanceTo(imageTarget(at(0.3f, 0.4f, 2.0f, 0))), 102) << "the other's height is not used";
    // Per these expectations, a target against itself gives -1, as does another target with height
    // -1.
    EXPECT_EQ(a.getDistanceTo(a), -1);
    EXPECT_EQ(a.getDistanceTo(imageTarget(at(0.3f, 0.4f, 2.0f, -1))), -1);
    EXPECT_EQ(a.getDistanceTo(notAnImageTargetOfOurs), -1) << "the fake reports no height";
    EXPECT_EQ(imageTarget(at(0.0f, 0.0f, 2.0f, 0)).getDistanceTo(imageTarget(at(0.3f, 0.4f, 2.0f, 205))), 0)
        << "a height of 0 measures 0";
    EXPECT_EQ(imageTarget(at(0.0f, 0.0f, 2.0f, -1)).getDistanceTo(imageTarget(at(0.3f, 0.4f, 2.0f, 205))), -1);
}

// Angles come back in degrees per axis; with the flag set, -100 is expected as 260, a positive
// angle for the same turn.
TEST(ImageTargetInternal, RotationToAnotherTarget) {
    ImageTargetSetup turned;
    turned.model = Matrix4().rotateZ(30.0f);
    const ImageTargetInternal identity = imageTarget(ImageTargetSetup{});
    expectVector(imageTarget(turned).getRotationTo(identity, false), 0.0f, 0.0f, 30.0f);
    turned.model = Matrix4().rotateX(-100.0f);
    expectVector(imageTarget(turned).getRotationTo(identity, false), -100.0f, 0.0f, 0.0f);
    expectVector(imageTarget(turned).getRotationTo(identity, true), 260.0f, 0.0f, 0.0f);
    expectVector(identity.getRotationTo(identity, true), 0.0f, 0.0f, 0.0f);
}

// b lies 1 above a in y; without the flag the offset reads (0, 1, 0), with it (0, 0, 1).
TEST(ImageTargetInternal, TranslationToAnotherTarget) {
    const ImageTargetInternal a = imageTarget(at(0.0f, 0.0f, 2.0f));
    const ImageTargetInternal b = imageTarget(at(0.0f, 1.0f, 2.0f));
    expectVector(a.getTranslationTo(b, false), 0.0f, 1.0f, 0.0f);
    expectVector(a.getTranslationTo(b, true), 0.0f, 0.0f, 1.0f);
    expectVector(a.getTranslationTo(a, true), 0.0f, 0.0f, 0.0f);

    // With physical heights the other's translation is measured in this target's size: the
    // longer side, 200 mm here against 100 mm.
    ImageTargetSetup wide = at(0.0f, 0.0f, 2.0f, 100);
    wide.size = {200, 100};
    ImageTargetSetup square = at(1.0f, 0.0f, 2.0f, 100);
    square.size = {100, 100};
    // The square's x offset of 1 reads as 0.5 once measured against the wide target's 200 mm
    // longer side.
    expectVector(imageTarget(wide).getTranslationTo(imageTarget(square), false), 0.5f, 0.0f, -1.0f);
    // A size without area counts as square rather than dividing by zero.
    square.size = {100, 0};
    expectVector(imageTarget(wide).getTranslationTo(imageTarget(square), false), 0.5f, 0.0f, -1.0f);
}

// With camera frame and screen both 640 x 480 the area comes back as it was, even under a
// projection scaled by 3.
TEST(ImageTargetInternal, AreaInScreenSpace) {
    universal_sdk::ImageTargetState state = imageTargetState(ImageTargetSetup{});
    state.targetAreaInCameraFrame = {10, 20, 100, 50};
    const ImageTargetInternal target(testImageTracker(), state, {});
    const Rectangle<int> area = target.getTargetAreaInScreenSpace({640, 480}, {640, 480}, Matrix4().scale(3.0f), 0.0f);
    EXPECT_NEAR(area.x, 10, 1);
    EXPECT_NEAR(area.y, 20, 1);
    EXPECT_NEAR(area.width, 100, 1);
    EXPECT_NEAR(area.height, 50, 1);
    // A screen twice the camera frame doubles the size: 100 x 50 becomes 200 x 100.
    const Rectangle<int> doubled = target.getTargetAreaInScreenSpace({640, 480}, {1280, 960}, Matrix4(), 0.0f);
    EXPECT_NEAR(doubled.width, 200, 1);
    EXPECT_NEAR(doubled.height, 100, 1);
}

// Equality ignores the pose but tells apart dataset ids and trackers.
TEST(ImageTargetInternal, SameTargetAndOrder) {
    const FakeImageTracker otherTracker;
    ImageTargetSetup setup;
    setup.name = "A";
    setup.uniqueId = 5;
    const ImageTargetInternal a = imageTarget(setup);
    ImageTargetSetup moved = setup;
    moved.model = translation(1.0f, 1.0f, 1.0f);
    ImageTargetSetup otherDataset = setup;
    otherDataset.datasetId = 2;
    EXPECT_TRUE(a == imageTarget(moved));
    EXPECT_FALSE(a == imageTarget(otherDataset));
    EXPECT_FALSE(a == imageTarget(setup, otherTracker));
    // A plain RecognizedTarget with the same state: the image target sees a different kind, while
    // the plain one, comparing names alone, sees a match.
    const RecognizedTarget plain(universal_sdk::CommonProperties{}, imageTargetState(setup));
    EXPECT_FALSE(a == plain) << "a recognized target of another kind";
    EXPECT_TRUE(plain == a) << "while the plain one compares names alone";
    const RecognizedTarget& asRecognized = imageTarget(moved);
    EXPECT_TRUE(a == asRecognized);

    struct Key {
        const char* name;
        long id;
    };
    auto target = [](Key key) {
        ImageTargetSetup s;
        s.name = key.name;
        s.uniqueId = key.id;
        return imageTarget(s);
    };
    // Ordering is by name first, then by unique id; a target is not less than itself.
    EXPECT_TRUE(target({"A", 5}) < target({"B", 1}));
    EXPECT_TRUE(target({"A", 1}) < target({"A", 2}));
    EXPECT_FALSE(target({"A", 2}) < target({"A", 2}));
    // "B" sorts before "a" because upper-case letters have lower byte values.
    EXPECT_TRUE(target({"B", 1}) < target({"a", 1})) << "byte order";
}

// The first target starts extended with quality 0; the newer one brings a new pose, view, camera
// side, area, quality 1, extended false, a new size and type, and a height of 300.
TEST(ImageTargetInternal, AnUpdateTakesTheFramesPoseAndKeepsTheTarget) {
    ImageTargetSetup setup = at(0.0f, 0.0f, 1.0f, 100);
    universal_sdk::ImageTargetState state = imageTargetState(setup);
    state.extended = true;
    state.extendedTrackingQuality = 0;
    ImageTargetInternal target(testImageTracker(), state, {0.0f, CameraPosition::Back});
    int calls = 0;
    target.setDistanceToTargetChangedHandler([&calls](int, ImageTarget&, ImageTarget&) { ++calls; });

    universal_sdk::ImageTargetState later = imageTargetState(at(0.0f, 0.6f, 0.8f, 300));
    later.viewMatrix = translation(0.0f, 0.0f, -1.0f);
    later.targetAreaInCameraFrame = {1, 2, 3, 4};
    later.extendedTrackingQuality = 1;
    later.extended = false;
    later.targetSize = {10, 10};
    later.imageTargetType = 1;
    ImageTargetInternal newer(testImageTracker(), later, {90.0f, CameraPosition::Front});
    newer.calculateDistanceToTarget();

    // Per the checks below, the update takes the pose, view, camera parameters, distance, area and
    // quality, moves the old quality into previousExtendedTrackingQuality, and keeps extended,
    // height, size and type.
    target.updateTrackingData(newer);
    expectMatrixNear(target.getModelMatrix(), translation(0.0f, 0.6f, 0.8f));
    expectMatrixNear(target.getViewMatrix(), translation(0.0f, 0.0f, -1.0f));
    EXPECT_EQ(target.getCameraRenderingParameters().cameraPosition, CameraPosition::Front);
    EXPECT_EQ(target.getDistanceToTarget(), newer.getDistanceToTarget());
    EXPECT_EQ(target.getTargetAreaInCameraFrame(), (Rectangle<int>{1, 2, 3, 4}));
    EXPECT_EQ(target.previousExtendedTrackingQuality, 0);
    EXPECT_EQ(target.extendedTrackingQuality, 1);
    EXPECT_TRUE(target.extended);
    EXPECT_EQ(target.getPhysicalTargetHeight(), 100);
    EXPECT_EQ(target.getTargetSize(), (Size<int>{640, 480}));
    EXPECT_EQ(target.getImageTargetType(), 0);
    target.distanceToTargetChanged(1, target, newer);
    EXPECT_EQ(calls, 1) << "the handler stays";
    EXPECT_EQ(newer.previousExtendedTrackingQuality, -2) << "a target first seen has no previous quality";
}

// Handlers are called as rotationToTargetChanged(values, self, other); the first one replaces
// itself with a handler that logs "second".
TEST(ImageTargetInternal, HandlersCanBeClearedAndReplaceThemselves) {
    ImageTargetInternal a = imageTarget(ImageTargetSetup{});
    ImageTargetInternal b = imageTarget(ImageTargetSetup{});
    std::vector<std::string> heard;
    // The closure is too large to sit inside the std::function, so a handler destroyed while it
    // runs would be read from freed memory.
    const std::string label = "first, with a label longer than a short string";
    a.setRotationToTargetChangedHandler([&heard, label](std::array<float, 3>, ImageTarget& self, ImageTarget&) {
        // Replacing its own handler from inside must not destroy the running one.
        static_cast<ImageTargetInternal&>(self).setRotationToTargetChangedHandler(
            [&heard](std::array<float, 3>, ImageTarget&, ImageTarget&) { heard.push_back("second"); });
        // Runs after the handler was replaced, so the captured label must still be alive here;
        // only "first" is logged.
        heard.push_back(label.substr(0, 5));
    });
    a.rotationToTargetChanged({}, a, b);
    a.rotationToTargetChanged({}, a, b);
    EXPECT_EQ(heard, (std::vector<std::string>{"first", "second"}));

    // The clone is taken after the replacement, so it carries the "second" handler.
    const std::unique_ptr<ImageTargetInternal> copy(a.clone());
    copy->rotationToTargetChanged({}, *copy, b);
    EXPECT_EQ(heard.back(), "second") << "a clone keeps the handlers";

    // Passing nullptr clears the handler; calling it afterwards logs nothing.
    a.setRotationToTargetChangedHandler(nullptr);
    a.rotationToTargetChanged({}, a, b);
    EXPECT_EQ(heard.size(), 3u);
    // Calls on handlers that were never set are expected to do nothing.
    a.translationToTargetChanged({}, a, b);  // never set
    a.distanceToTargetChanged(0, a, b);
}

}  // namespace
}  // namespace ovrix::sdk::test
