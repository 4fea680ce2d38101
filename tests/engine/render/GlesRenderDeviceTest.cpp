// The OpenGL ES device's submit of several passes at once: every draw reads its own uniforms,
// whichever pass it is in, also after a pass whose target is missing, and a later submit's values
// replace the earlier ones. The device borrows the calling thread's EGL binding for each call and
// leaves it as it found it.
#include "engine/render/GlesRenderDevice.h"

#include "engine/render/RenderDevice.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace keldra::render {
namespace {

const char* const kVertexText =
    "layout(location = 0) in vec3 position;\n"
    "void main() { gl_Position = deviceClip(vec4(position, 1.0)); }\n";
const char* const kFragmentText =
    "layout(std140) uniform Fill { vec4 colour; };\n"
    "out vec4 result;\n"
    "void main() { result = colour; }\n";

constexpr int kSide = 4;

// Two triangles over the x range [x0, x1] of the whole height.
std::array<float, 18> band(float x0, float x1) {
    return {x0, -1, 0, x0, 1, 0, x1, 1, 0, x0, -1, 0, x1, 1, 0, x1, -1, 0};
}

// A uniform block of one colour, exact in 8 bits.
std::array<float, 4> fill(int red, int green, int blue) {
    return {static_cast<float>(red) / 255.0f, static_cast<float>(green) / 255.0f, static_cast<float>(blue) / 255.0f,
            1.0f};
}

using Texel = std::array<unsigned char, 4>;

Texel texelAt(RenderDevice& device, RenderDevice::Handle target, int x) {
    Texel texel{};
    EXPECT_TRUE(device.readRegion(target, x, 1, 1, 1, texel.data()));
    return texel;
}

TEST(GlesRenderDevice, DrawsOfOneSubmitEachReadTheirOwnUniforms) {
    const std::unique_ptr<RenderDevice> device = GlesRenderDevice::open();
    if (device->status().find("OpenGL ES device") == std::string::npos) {
        GTEST_SKIP() << device->status();
    }
    RenderDevice::ProgramLayout layout;
    layout.uniformBlock = "Fill";
    std::string error;
    const RenderDevice::Handle program = device->createProgram(kVertexText, kFragmentText, layout, error);
    ASSERT_NE(program, 0U) << error;
    const std::array<float, 18> whole = band(-1, 1);
    const std::array<float, 18> left = band(-1, 0);
    const std::array<float, 18> right = band(0, 1);
    const RenderDevice::Handle wholeBuffer = device->createBuffer(whole.data(), whole.size());
    const RenderDevice::Handle leftBuffer = device->createBuffer(left.data(), left.size());
    const RenderDevice::Handle rightBuffer = device->createBuffer(right.data(), right.size());
    std::array<RenderDevice::Handle, 3> targets{};
    for (RenderDevice::Handle& target : targets) {
        target = device->createTexture(RenderDevice::TextureFormat::Rgba8, kSide, kSide, nullptr, 0);
        ASSERT_TRUE(device->checkTarget(target, 0, error)) << error;
    }

    // Five colours: target 0 whole; a pass whose target is missing; target 1 whole; target 2's
    // left and right halves by two draws of one pass.
    std::array<std::array<float, 4>, 5> colours{};
    std::array<RenderDevice::Draw, 5> draws{};
    const RenderDevice::Handle streams[] = {wholeBuffer, wholeBuffer, wholeBuffer, leftBuffer, rightBuffer};
    for (std::size_t i = 0; i < draws.size(); ++i) {
        draws[i].program = program;
        draws[i].vertices[0] = {streams[i], 3};
        draws[i].uniforms = colours[i].data();
        draws[i].uniformBytes = sizeof colours[i];
        draws[i].vertexCount = 6;
    }
    const RenderDevice::Handle missing = targets[2] + 100;
    std::array<RenderDevice::Pass, 4> passes{};
    const RenderDevice::Handle passTargets[] = {targets[0], missing, targets[1], targets[2]};
    const std::size_t firstDraw[] = {0, 1, 2, 3};
    const std::size_t drawCount[] = {1, 1, 1, 2};
    for (std::size_t p = 0; p < passes.size(); ++p) {
        passes[p].colorTarget = passTargets[p];
        passes[p].viewport = {0, 0, kSide, kSide};
        passes[p].draws = &draws[firstDraw[p]];
        passes[p].drawCount = drawCount[p];
    }

    struct Frame {
        std::array<std::array<float, 4>, 5> colours;
        std::array<Texel, 4> expected;  // target 0, target 1, target 2 left, target 2 right
    };
    const Frame frames[] = {
        {{fill(10, 20, 30), fill(40, 50, 60), fill(70, 80, 90), fill(100, 110, 120), fill(130, 140, 150)},
         {{{10, 20, 30, 255}, {70, 80, 90, 255}, {100, 110, 120, 255}, {130, 140, 150, 255}}}},
        // The next frame's uniforms replace the last ones in place.
        {{fill(200, 0, 0), fill(0, 200, 0), fill(0, 0, 200), fill(5, 6, 7), fill(250, 251, 252)},
         {{{200, 0, 0, 255}, {0, 0, 200, 255}, {5, 6, 7, 255}, {250, 251, 252, 255}}}},
    };
    for (const Frame& frame : frames) {
        colours = frame.colours;
        device->submit(passes.data(), passes.size());
        colours = {};  // the device copied them at submit
        EXPECT_EQ(texelAt(*device, targets[0], 1), frame.expected[0]);
        EXPECT_EQ(texelAt(*device, targets[1], 1), frame.expected[1]);
        EXPECT_EQ(texelAt(*device, targets[2], 0), frame.expected[2]);
        EXPECT_EQ(texelAt(*device, targets[2], kSide - 1), frame.expected[3]);
    }
}

// An app's context current on the thread (its render thread, where the engine's tick runs) stays
// current through the device's calls, and a thread without one is left without one.
TEST(GlesRenderDevice, LeavesTheThreadsCurrentContextAsItFoundIt) {
    const std::shared_ptr<EAGLContext> app = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    if (!app) {
        GTEST_SKIP() << "no EAGL context: " << ovrix::compat::eaglUnavailableReason();
    }
    const ovrix::compat::GlesApi& gl = ovrix::compat::gles();
    for (const bool appCurrent : {true, false}) {
        SCOPED_TRACE(appCurrent ? "the app's context current" : "no context current");
        ASSERT_TRUE(EAGLContext::setCurrentContext(appCurrent ? app : nullptr));
        const EGLContext before = gl.GetCurrentContext();
        ASSERT_EQ(before != EGL_NO_CONTEXT, appCurrent);
        std::unique_ptr<RenderDevice> device = GlesRenderDevice::open();
        if (device->status().find("OpenGL ES device") == std::string::npos) {
            EAGLContext::setCurrentContext(nullptr);
            GTEST_SKIP() << device->status();
        }
        EXPECT_EQ(gl.GetCurrentContext(), before) << "after opening";
        const RenderDevice::Handle texture =
            device->createTexture(RenderDevice::TextureFormat::Rgba8, kSide, kSide, nullptr, 0);
        EXPECT_NE(texture, 0U);
        EXPECT_EQ(gl.GetCurrentContext(), before) << "after a call";
        device.reset();
        EXPECT_EQ(gl.GetCurrentContext(), before) << "after closing";
    }
    EAGLContext::setCurrentContext(nullptr);
}

}  // namespace
}  // namespace keldra::render
