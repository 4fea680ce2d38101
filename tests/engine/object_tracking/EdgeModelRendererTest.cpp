/*
 * Exercises EdgeModelRenderer from its static helpers up to full draws. The helper tests fix the
 * texel encoding of coordinates, the number of point-texture rows and the projection matrix. The
 * failure and texture tests run set-up over device doubles built on NullRenderDevice; these record
 * uploads and draws into the namespace-scope Uploads, which each case resets. The draw tests call
 * setupRendering, render, readVisibleFlags and readPictures in that order and hold flags and
 * pictures against EdgeRenderReference, skipping when no OpenGL ES device is available.
 */
#include "engine/object_tracking/EdgeModelRenderer.h"

#include "engine/map/EdgeModel.h"
#include "engine/map/Mesh.h"
#include "engine/render/NullRenderDevice.h"
#include "engine/render/RenderDevice.h"
#include "tests/engine/object_tracking/support/EdgeRenderReference.h"
#include "tests/engine/object_tracking/support/RenderScene.h"
#include "tests/support/AllocationCounter.h"
#include "tests/support/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace keldra {
namespace {

using render::RenderDevice;

TEST(EdgeModelRendererCode, EncodesDigitsAndSign) {
    struct Case {
        float value;
        float scale;
        std::array<unsigned char, 4> bytes;
    };
    // 2.5 over a scale of 2.5 is 1, the top first digit 255; for -0.5, 0.5 * 255 = 127.5 truncates
    // to 127 and leaves the same remainder at each digit, and the last byte is 255 for the sign.
    const Case cases[] = {
        {2.5f, 2.5f, {255, 0, 0, 0}},        // the scale itself
        {-0.5f, 1.0f, {127, 127, 127, 255}},  // -0.5 in base 255: 127.5 = 127 + 127.5/255 ...
        {-0.0f, 1.0f, {0, 0, 0, 255}},       // the sign bit of -0 counts
        {0.0f, 1.0f, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        unsigned char texel[4];
        EdgeModelRenderer::encodeValue(c.value, c.scale, texel);
        EXPECT_EQ((std::array<unsigned char, 4>{texel[0], texel[1], texel[2], texel[3]}), c.bytes) << c.value;
    }
    const unsigned char half[4] = {127, 127, 127, 255};
    // Decoding sums 127/255 + 127/255^2 + 127/255^3, about 0.49999997 of the scale, and negates it
    // for the sign byte; the truncation shows as this shortfall from 0.5.
    EXPECT_FLOAT_EQ(EdgeModelRenderer::decodeValue(half, 1.0f), -0.49999997f);
}

TEST(EdgeModelRendererCode, RowsHoldThreeTexelsAPointWithASpareRowWhenFull) {
    // A row holds 340 points (1020 texels), and a spare row follows whenever the points fill rows
    // exactly: rows = n / 340 + 1, so 339 gives 1, 340 gives 2 and 680 gives 3.
    const std::pair<std::size_t, int> cases[] = {{0, 1}, {1, 1}, {339, 1}, {340, 2}, {341, 2}, {680, 3}};
    for (const auto& c : cases) {
        EXPECT_EQ(EdgeModelRenderer::pointTextureRows(c.first), c.second) << c.first;
    }
}

TEST(EdgeModelRendererCode, ScaleCoversEveryPointAndDirectionsAreShortenedAlongThemselves) {
    EdgeModel model;
    model.mesh = std::make_shared<Mesh>();
    model.mesh->meshScale.maxCoordValue = 0.5f;
    // The largest magnitude here is 0.75 (the first point's y), above the mesh's 0.5; the second
    // point's NaN x does not make the scale NaN.
    model.lineModel = {test::renderPoint(TooN::makeVector(0.25f, -0.75f, 0.1f), TooN::makeVector(0.0f, 3.0f, -1.5f)),
                       test::renderPoint(TooN::makeVector(NAN, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f))};
    // A point outside the mesh's extent widens the scale rather than overflowing its code.
    EXPECT_FLOAT_EQ(EdgeModelRenderer::positionScale(0.5f, model), 0.75f);
    EdgeModel empty;
    // No points and a zero extent give a scale of 1, not 0.
    EXPECT_FLOAT_EQ(EdgeModelRenderer::positionScale(0.0f, empty), 1.0f);

    // Over this device set-up fails, yet the point textures are still filled and can be read.
    EdgeModelRenderer renderer(+[]() -> std::unique_ptr<RenderDevice> {
        return std::make_unique<render::NullRenderDevice>("no GPU in this test");
    });
    const ovrix::test::LogCapture log;
    renderer.setupRendering(test::renderCamera(), {0.03f, 0.05f}, &model);
    const std::vector<unsigned char>& positions = renderer.positionData();
    const std::vector<unsigned char>& directions = renderer.directionData();
    // Two points need one row of 1020 RGBA texels.
    ASSERT_EQ(positions.size(), 1020u * 4u);
    // Point 0 occupies texels 0 to 2 as x, y and z, so texel 1 (bytes 4 to 7) holds its y.
    EXPECT_NEAR(EdgeModelRenderer::decodeValue(&positions[4], 0.75f), -0.75f, 1e-6f);
    // (0, 3, -1.5) becomes (0, 1, -0.5): the same line.
    EXPECT_NEAR(EdgeModelRenderer::decodeValue(&directions[4], 1.0f), 1.0f, 1e-6f);
    EXPECT_NEAR(EdgeModelRenderer::decodeValue(&directions[8], 1.0f), -0.5f, 1e-6f);
    // The point with a NaN keeps zero texels.
    for (std::size_t b = 12; b < 24; ++b) {
        // Bytes 12 to 23 are texels 3 to 5, the second point's x, y and z.
        EXPECT_EQ(positions[b], 0) << b;
    }
}

TEST(EdgeModelRendererCamera, ProjectsWithTheImageCentreAndDepthFromNearToFar) {
    EdgeModel model;
    EdgeModelRenderer renderer(+[]() -> std::unique_ptr<RenderDevice> {
        return std::make_unique<render::NullRenderDevice>("none");
    });
    CameraModel_<float> camera = test::renderCamera();
    // With a 90-degree angle the x scale comes out as 1.
    camera.angle = 90.0f;
    const ovrix::test::LogCapture log;
    renderer.setupRendering(camera, {0.03f, 0.05f}, &model);
    // Near 1 and far 3 give the depth row 1.5, -1.5: z = 1 maps to (1.5 - 1.5) / 1 = 0, and z = 3
    // maps to (4.5 - 1.5) / 3 = 1.
    const std::array<float, 16> p = renderer.setupCamera(1.0f, 3.0f);
    // y is scaled by -4/3, opposite in sign to x.
    const float rows[4][4] = {{1, 0, 0, 0}, {0, -1.3333334f, 0, 0}, {0, 0, 1.5f, -1.5f}, {0, 0, 1, 0}};
    for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
            // The matrix is column-major: row i, column j sits at 4 j + i.
            EXPECT_FLOAT_EQ(p[static_cast<std::size_t>(4 * j + i)], rows[i][j]) << i << ", " << j;
        }
    }
    // With 641 columns the x scale becomes 640/641 = 0.99844, a column-2 term of -1/641 = -0.00156
    // appears, and the translation column stays 0.
    camera.cameraWidth = 641;
    renderer.setupRendering(camera, {0.03f, 0.05f}, &model);
    const std::array<float, 16> odd = renderer.setupCamera(1.0f, 3.0f);
    EXPECT_FLOAT_EQ(odd[0], 0.99843994f);
    EXPECT_FLOAT_EQ(odd[4], 0.0f);
    EXPECT_NEAR(odd[8], -0.00156006f, 1e-8f);
    EXPECT_FLOAT_EQ(odd[12], 0.0f);
}

// A device that makes everything but programs: what a driver that refuses a text does.
class RefusingDevice : public render::NullRenderDevice {
public:
    RefusingDevice() : NullRenderDevice("refusing") {}
    bool systemReady() const override { return true; }
    int maxTextureSize() const override { return 4096; }
    // Returns handle 0 and sets an error text, which set-up must pass on in its status.
    Handle createProgram(const char*, const char*, const ProgramLayout&, std::string& error) override {
        error = "0:12(3): error: syntax error, unexpected '}'";
        return 0;
    }
};

TEST(EdgeModelRendererFailure, WithoutDeviceOrProgramEveryFlagIsFalseWithOneWarning) {
    struct Case {
        EdgeModelRenderer::DeviceFactory factory;
        const char* says;
    };
    // In each case, both the set-up status and the renderer's status must carry the text this
    // device gave: the null device's reason, or the refusing device's error.
    const Case cases[] = {
        {+[]() -> std::unique_ptr<RenderDevice> { return std::make_unique<render::NullRenderDevice>("no EGL display"); },
         "no EGL display"},
        {+[]() -> std::unique_ptr<RenderDevice> { return std::make_unique<RefusingDevice>(); },
         "unexpected '}'"},
    };
    for (const Case& c : cases) {
        EdgeModel model;
        model.mesh = test::CornerMesh{}.finish();
        model.lineModel = {test::renderPoint(TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f)),
                           test::renderPoint(TooN::makeVector(0.1f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f))};
        EdgeModelRenderer renderer(c.factory);
        const ovrix::test::LogCapture log;
        const EdgeModelRenderer::Status status = renderer.setupRendering(test::renderCamera(), {0.03f, 0.05f}, &model);
        EXPECT_FALSE(status.ok);
        EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
        EXPECT_NE(renderer.status().find(c.says), std::string::npos);
        EXPECT_TRUE(renderer.systemReady());
        // Render and read still run after the failed set-up; the single true flag is replaced by
        // one false per point.
        renderer.render(test::lookAtOrigin(TooN::makeVector(0.0f, 0.0f, 1.0f)));
        std::vector<bool> flags{true};
        renderer.readVisibleFlags(flags);
        EXPECT_EQ(flags, std::vector<bool>(2, false));
        // Set up again: still one warning for this renderer.
        renderer.setupRendering(test::renderCamera(), {0.03f, 0.05f}, &model);
        EXPECT_EQ(log.lines().size(), 1u);
    }
}

TEST(EdgeModelRendererFailure, NoMeshAndNoPointsAreReported) {
    // A model with neither a mesh nor points.
    EdgeModel model;
    EdgeModelRenderer renderer;
    const ovrix::test::LogCapture log;
    const EdgeModelRenderer::Status status = renderer.setupRendering(test::renderCamera(), {0.03f, 0.05f}, &model);
    EXPECT_FALSE(status.ok);
    EXPECT_NE(status.message.find("no mesh"), std::string::npos);
    std::vector<bool> flags{true};
    renderer.readVisibleFlags(flags);
    // Zero points, so the flags come back empty.
    EXPECT_TRUE(flags.empty());
    // The point texture keeps one row for zero points, matching pointTextureRows(0).
    EXPECT_EQ(renderer.pointRows(), 1);
}

// What the counting device saw: textures made with pixels (mesh textures, masks and the point
// textures) and textures of the R8 format (masks), by size; the textures the pass-1 draws used.
struct Uploads {
    // Returned as the device's maxTextureSize; the size test lowers it to 1024.
    int largest = 4096;
    std::map<std::pair<int, int>, int> rgba;
    std::map<std::pair<int, int>, int> masks;
    std::vector<RenderDevice::Handle> drawnTextures;
    std::vector<RenderDevice::Handle> drawnMasks;
    // Set to _next + 1, the handle createTexture is about to return, so a test can find the last
    // upload of each size among the draws.
    std::map<std::pair<int, int>, RenderDevice::Handle> lastRgba;  // by size
};
// Kept at namespace scope because countingDevice is a plain function pointer and the devices it
// makes write here.
Uploads uploads;

class CountingDevice : public render::NullRenderDevice {
public:
    CountingDevice() : NullRenderDevice("counting") {}
    bool systemReady() const override { return true; }
    int maxTextureSize() const override { return uploads.largest; }
    Handle createTexture(TextureFormat format, int width, int height, const void* pixels, std::size_t) override {
        // R8 textures count as masks; RGBA textures count only when created with pixels.
        if (format == TextureFormat::R8) {
            ++uploads.masks[{width, height}];
        } else if (format == TextureFormat::Rgba8 && pixels != nullptr) {
            ++uploads.rgba[{width, height}];
            uploads.lastRgba[{width, height}] = _next + 1;
        }
        return ++_next;
    }
    Handle createBuffer(const float*, std::size_t) override { return ++_next; }
    Handle createProgram(const char*, const char*, const ProgramLayout&, std::string&) override { return ++_next; }
    bool checkTarget(Handle, Handle, std::string&) override { return true; }
    using RenderDevice::submit;
    // For each draw of the first pass only, records the texture in slot 0 and the one in slot 1.
    void submit(const Pass* passes, std::size_t) override {
        for (std::size_t d = 0; d < passes[0].drawCount; ++d) {
            uploads.drawnTextures.push_back(passes[0].draws[d].textures[0].texture);
            uploads.drawnMasks.push_back(passes[0].draws[d].textures[1].texture);
        }
    }

private:
    Handle _next = 0;
};

std::unique_ptr<RenderDevice> countingDevice() {
    return std::make_unique<CountingDevice>();
}

// However many sub-meshes draw with one texture (naming its id, or ids the mesh lacks, which fall
// back to texture 0), it is uploaded once and every draw uses that upload; a mask likewise.
TEST(EdgeModelRendererTextures, EachTextureAndMaskIsUploadedOnce) {
    struct Case {
        const char* name;
        bool missingIds;
        bool masked;  // a 16 x 16 mask for texture 0
    };
    const Case cases[] = {
        {"256 sub-meshes naming texture 0", false, false},
        {"256 sub-meshes naming ids the mesh lacks", true, false},
        {"256 sub-meshes naming masked texture 0", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uploads = Uploads{};
        EdgeModel model;
        // A 1024 x 1024 texture drawn by 256 sub-meshes; missingIds makes them name ids the mesh
        // lacks.
        model.mesh = test::meshSharingOneTexture(1024, 256, c.missingIds);
        if (c.masked) {
            model.texIgnoreMap[0] = std::make_shared<Layer<bool>>(16, 16, nullptr, FrameColorSpace::Grey);
        }
        model.lineModel = {test::renderPoint(TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f))};
        EdgeModelRenderer renderer(&countingDevice);
        const EdgeModelRenderer::Status status = renderer.setupRendering(test::renderCamera(), {0.03f, 0.05f}, &model);
        ASSERT_TRUE(status.ok) << status.message;
        // Exactly one upload of the shared texture, however many sub-meshes draw it.
        EXPECT_EQ(uploads.rgba[std::make_pair(1024, 1024)], 1);
        const RenderDevice::Handle texture = uploads.lastRgba[std::make_pair(1024, 1024)];
        // The point textures besides; one mask, of the stored size or the empty one.
        EXPECT_EQ(uploads.rgba.size(), 2u);
        // One mask size, uploaded once: 16 x 16 from texIgnoreMap, or 8 x 8 when no mask is
        // stored.
        EXPECT_EQ(uploads.masks.size(), 1u);
        EXPECT_EQ(uploads.masks.begin()->second, 1);
        EXPECT_EQ(uploads.masks.begin()->first, c.masked ? std::make_pair(16, 16) : std::make_pair(8, 8));

        renderer.render(test::lookAtOrigin(TooN::makeVector(0.0f, 0.1f, 0.5f)));
        ASSERT_EQ(uploads.drawnTextures.size(), 256u);
        // All 256 draws bind that single upload.
        EXPECT_EQ(std::count(uploads.drawnTextures.begin(), uploads.drawnTextures.end(), texture), 256);
        // Every draw binds the same mask as the first draw.
        EXPECT_EQ(std::count(uploads.drawnMasks.begin(), uploads.drawnMasks.end(), uploads.drawnMasks[0]), 256);
    }
}

// Textures and masks the device cannot hold fail the set-up, naming them, before the copy that
// would have been uploaded is made (4 bytes a texel for a texture, 1 for a mask).
TEST(EdgeModelRendererTextures, ATextureOrMaskLargerThanTheDeviceTakesFailsBeforeItsCopy) {
    struct Case {
        const char* name;
        int textureSide;
        int maskSide;
        const char* says;
    };
    const Case cases[] = {
        {"texture", 2048, 0, "the texture 0 of 2048 x 2048 texels is larger than the device's 1024"},
        {"mask", 256, 2048, "the mask of texture 0 of 2048 x 2048 texels is larger than the device's 1024"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uploads = Uploads{};
        // Sides above 1024 fail; at 2048 x 2048 a copy would take 16 MiB as RGBA or 4 MiB as a
        // mask, far above the 1 MiB peak allowed below.
        uploads.largest = 1024;
        EdgeModel model;
        model.mesh = test::meshSharingOneTexture(c.textureSide, 4, false);
        if (c.maskSide > 0) {
            model.texIgnoreMap[0] = std::make_shared<Layer<bool>>(c.maskSide, c.maskSide, nullptr, FrameColorSpace::Grey);
        }
        model.lineModel = {test::renderPoint(TooN::makeVector(0.0f, 0.0f, 0.0f), TooN::makeVector(1.0f, 0.0f, 0.0f))};
        // Called before the counter starts, so the mesh's own rendering data do not count toward
        // the peak.
        model.mesh->getRenderingData();
        EdgeModelRenderer renderer(&countingDevice);
        const ovrix::test::LogCapture log;
        const ovrix::test::AllocationCounter heap;
        const EdgeModelRenderer::Status status = renderer.setupRendering(test::renderCamera(), {0.03f, 0.05f}, &model);
        // A peak under 1 MiB shows that the oversized copy was never made.
        EXPECT_LT(heap.peakBytes(), 1ll << 20);
        EXPECT_FALSE(status.ok);
        EXPECT_NE(status.message.find(c.says), std::string::npos) << status.message;
        // In the mask case the 256 x 256 texture is uploaded before the mask fails; in the texture
        // case the 2048 texture never is.
        EXPECT_EQ(uploads.rgba.count(std::make_pair(c.textureSide, c.textureSide)), c.maskSide > 0 ? 1u : 0u);
        std::vector<bool> flags;
        renderer.readVisibleFlags(flags);
        // One false flag for the single point after the failed set-up.
        EXPECT_EQ(flags, std::vector<bool>{false});
    }
}

// The tests below draw; without a GPU (or Mesa's software rasteriser) they have nothing to show.
bool haveDevice(EdgeModelRenderer& renderer) {
    // Anything but a status naming an OpenGL ES device counts as no device.
    if (renderer.status().find("OpenGL ES device") == std::string::npos) {
        return false;
    }
    return true;
}

// Renders `model` from `pose` and holds flags and pictures against the reference: pass 1 off
// 1 px around the triangle sides, pass 2 off 2 px more. Returns the flags.
std::vector<bool> renderAndCompare(const EdgeModel& model, const TooN::SE3<float>& pose, bool& skipped) {
    const EdgeModelRenderer::Config config{0.03f, 0.05f};
    EdgeModelRenderer renderer;
    const EdgeModelRenderer::Status status = renderer.setupRendering(test::renderCamera(), config, &model);
    // Skipped only when set-up failed and no device was found; a failed set-up on a real device is
    // still checked and fails.
    skipped = !status.ok && !haveDevice(renderer);
    if (skipped) {
        return {};
    }
    EXPECT_TRUE(status.ok) << status.message;
    renderer.render(pose);
    std::vector<bool> flags;
    renderer.readVisibleFlags(flags);
    std::vector<unsigned char> pass1, pass2, pass3;
    // The three passes' pictures, 4 bytes a pixel.
    EXPECT_TRUE(renderer.readPictures(pass1, pass2, pass3));

    test::EdgeRenderReference reference;
    // Computes reference flags and pictures for the same model, pose and config at 640 x 480.
    reference.run(model, renderer, pose, config, 640, 480);
    EXPECT_EQ(flags, reference.flags);
    // Pixels within 1.5 px and within 3.5 px of a triangle side, left out of the pass 1 and pass 2
    // comparisons.
    const std::vector<bool> near1 = reference.borders(model, 1.5f);
    const std::vector<bool> near2 = reference.borders(model, 3.5f);
    std::size_t differ1 = 0, differ2 = 0;
    for (std::size_t p = 0; p < near1.size(); ++p) {
        // Only the first three bytes of each pixel are compared; byte 3 is ignored.
        for (std::size_t k = 0; k < 3; ++k) {
            const int d1 = std::abs(int(pass1[4 * p + k]) - int(reference.pass1[4 * p + k]));
            const int d2 = std::abs(int(pass2[4 * p + k]) - int(reference.pass2[4 * p + k]));
            // Away from those borders, pass 1 may differ by 1 per channel and pass 2 by 2.
            differ1 += !near1[p] && d1 > 1 ? 1 : 0;
            differ2 += !near2[p] && d2 > 2 ? 1 : 0;
        }
    }
    EXPECT_EQ(differ1, 0u);
    EXPECT_EQ(differ2, 0u);
    return flags;
}

TEST(EdgeModelRendererDraw, CubeShowsItsNineNearEdgesOnly) {
    const float half = 0.1f;
    test::CornerMesh builder;
    builder.addGroup(test::boxCorners(TooN::makeVector(half, half, half)), 0);
    EdgeModel model;
    model.mesh = builder.finish();
    // A flat texture, so any edge found comes from the geometry.
    test::setFlatTexture(*model.mesh, 0.5f);
    // 0.6 from the origin along (1, 0.7, 0.45): the faces toward +x, +y and +z are in view.
    const TooN::Vector<3, float> eye = 0.6f * TooN::makeVector(1.0f, 0.7f, 0.45f) / TooN::norm(TooN::makeVector(1.0f, 0.7f, 0.45f));
    std::vector<bool> expected;
    for (const auto& edge : test::cubeEdges(half)) {
        model.lineModel.push_back(test::renderPoint(edge.first, edge.second));
    }
    // In cubeEdges' order, nine edges are expected visible and the three at positions 3 to 5
    // hidden.
    expected = {true, true, true, false, false, false, true, true, true, true, true, true};
    // An edge pointing at the camera, and a face centre where the picture has no edge.
    const TooN::Vector<3, float> corner = TooN::makeVector(half, 0.02f, 0.03f);
    // Its direction is the line of sight from the eye, so the edge projects to a single point.
    model.lineModel.push_back(test::renderPoint(corner, (corner - eye) / TooN::norm(corner - eye)));
    expected.push_back(false);
    // The centre of the +x face, where the flat texture leaves no edge.
    model.lineModel.push_back(test::renderPoint(TooN::makeVector(half, 0.0f, 0.0f), TooN::makeVector(0.0f, 1.0f, 0.0f)));
    expected.push_back(false);

    const ovrix::test::LogCapture log;
    bool skipped = false;
    const std::vector<bool> flags = renderAndCompare(model, test::lookAtOrigin(eye), skipped);
    if (skipped) {
        GTEST_SKIP() << "no OpenGL ES device";
    }
    EXPECT_EQ(flags, expected);
}

}  // namespace
}  // namespace keldra

namespace keldra {
namespace {

TEST(EdgeModelRendererDraw, PrismHidesItsBackEdges) {
    constexpr int kSides = 12;
    const float radius = 0.1f;
    test::CornerMesh builder;
    builder.addGroup(test::prismCorners(kSides, radius, 0.1f), 0);
    EdgeModel model;
    model.mesh = builder.finish();
    test::setFlatTexture(*model.mesh, 0.6f);
    const TooN::Vector<3, float> eye = TooN::makeVector(0.55f, 0.15f, 0.2f);
    std::vector<bool> back;
    // Edge k sits at k * 30 degrees; it counts as back when its xy dot the eye's xy is below -0.3
    // r |eye xy|, about -0.0171 for eye (0.55, 0.15). For example, k = 6 at (-0.1, 0) gives
    // -0.055.
    for (int k = 0; k < kSides; ++k) {
        const double angle = 2.0 * M_PI * k / kSides;
        const TooN::Vector<3, float> at =
            TooN::makeVector(radius * static_cast<float>(std::cos(angle)), radius * static_cast<float>(std::sin(angle)), 0.0f);
        model.lineModel.push_back(test::renderPoint(at, TooN::makeVector(0.0f, 0.0f, 1.0f)));
        // Behind the prism seen from the eye's side, by more than a side's width.
        back.push_back(at[0] * eye[0] + at[1] * eye[1] < -0.3f * radius * std::hypot(eye[0], eye[1]));
    }
    const ovrix::test::LogCapture log;
    bool skipped = false;
    const std::vector<bool> flags = renderAndCompare(model, test::lookAtOrigin(eye), skipped);
    if (skipped) {
        GTEST_SKIP() << "no OpenGL ES device";
    }
    ASSERT_EQ(flags.size(), back.size());
    // Only back edges are checked; the others may go either way.
    for (std::size_t k = 0; k < back.size(); ++k) {
        if (back[k]) {
            EXPECT_FALSE(flags[k]) << k;
        }
    }
}

// A 0.2 m box face-on at 0.347 m, so that its 256-texel texture spans 288 pixels; texture
// columns: grey, dark from 120, bright from 124, grey again from 128, and dark from 200.
struct StripedBox {
    EdgeModel model;
    // Looks down the z axis from 0.4472 with y up, 0.347 from the front face at z = 0.1.
    TooN::SE3<float> pose = test::lookAtOrigin(TooN::makeVector(0.0f, 0.0f, 0.4472f), TooN::makeVector(0.0f, 1.0f, 0.0f));

    StripedBox() {
        test::CornerMesh builder;
        builder.addGroup(test::boxCorners(TooN::makeVector(0.1f, 0.1f, 0.1f)), 0);
        model.mesh = builder.finish();
        // 256 x 4 texels, 3 bytes each as RGB.
        std::vector<unsigned char> pixels(256 * 4 * 3);
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 256; ++x) {
                unsigned char level = 128;
                if ((x >= 120 && x < 124) || x >= 200) {
                    level = 20;
                } else if (x >= 124 && x < 128) {
                    level = 240;
                }
                for (int k = 0; k < 3; ++k) {
                    pixels[static_cast<std::size_t>((y * 256 + x) * 3 + k)] = level;
                }
            }
        }
        model.mesh->getTexture(0).diffuseTexImage = Layer<unsigned char>(256, 4, pixels.data(), FrameColorSpace::RGB);
    }

    // A point on the front face (z = 0.1) at texture column `column`, running along y.
    void addPoint(float column, float y) {
        // x = -0.1 + 0.2 * column / 256, so column 200 lies at x = 0.05625.
        model.lineModel.push_back(test::renderPoint(TooN::makeVector(-0.1f + 0.2f * column / 256.0f, y, 0.1f),
                                                    TooN::makeVector(0.0f, 1.0f, 0.0f)));
    }
};

TEST(EdgeModelRendererDraw, TextureEdgesPassAloneAndFailBetweenTwoParallelOnes) {
    StripedBox box;
    box.addPoint(200.0f, 0.02f);   // a lone stripe edge
    box.addPoint(120.0f, -0.03f);  // a parallel edge 4.5 px on one side only
    box.addPoint(124.0f, 0.01f);   // parallel edges 4.5 px on both sides
    box.addPoint(160.0f, 0.0f);    // no edge
    const ovrix::test::LogCapture log;
    bool skipped = false;
    const std::vector<bool> flags = renderAndCompare(box.model, box.pose, skipped);
    if (skipped) {
        GTEST_SKIP() << "no OpenGL ES device";
    }
    // The lone edge and the one-sided pair pass; the edge flanked on both sides and the plain
    // column fail.
    EXPECT_EQ(flags, (std::vector<bool>{true, true, false, false}));
}

TEST(EdgeModelRendererDraw, MaskedTexelsGiveNoTextureEdge) {
    StripedBox box;
    box.addPoint(200.0f, 0.02f);
    // Both points lie on the lone edge at column 200 and differ only in y: v = (y + 0.1) / 0.2
    // gives 0.6 for y = 0.02 and 0.25 for y = -0.05.
    box.addPoint(200.0f, -0.05f);
    // The upper half of the texture's rows (v below 0.5) ignored: 256 x 4 texels, rows 0 and 1.
    std::unique_ptr<bool[]> ignored(new bool[256 * 4]());
    for (int i = 0; i < 256 * 2; ++i) {
        ignored[static_cast<std::size_t>(i)] = true;
    }
    // Keyed by texture id 0, the id the box's group uses.
    box.model.texIgnoreMap[0] = std::make_shared<Layer<bool>>(256, 4, ignored.get(), FrameColorSpace::Grey);
    const ovrix::test::LogCapture log;
    bool skipped = false;
    const std::vector<bool> flags = renderAndCompare(box.model, box.pose, skipped);
    if (skipped) {
        GTEST_SKIP() << "no OpenGL ES device";
    }
    // v runs with y on the front face: y = 0.02 lies at v = 0.6 (kept), y = -0.05 at v = 0.25.
    EXPECT_EQ(flags, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace keldra
