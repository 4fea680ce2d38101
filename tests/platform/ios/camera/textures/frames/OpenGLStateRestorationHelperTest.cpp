// The state saver around camera-frame drawing, on a real context: what store reads, load puts
// back, except that load never switches the depth test or face culling off.
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/camera/textures/frames/OpenGLStateRestorationHelper.h"
#include "tests/platform/ios/support/GlesContextFixture.h"

#include <gtest/gtest.h>

#include <array>

namespace ovrix::universal_sdk {
namespace {

using ovrix::compat::gles;

// The state the saver keeps, as the context reports it.
struct SavedState {
    // Load may only switch depthTest and cullFace on. Every other field here must come back after
    // load exactly as it was when store ran.
    bool depthTest = false;
    bool cullFace = false;
    GLint program = 0;
    std::array<GLint, 4> viewport{};
    GLint framebuffer = 0;
    GLint activeTexture = 0;
    GLint textureUnit0 = 0;
    GLint textureUnit1 = 0;
    std::array<GLfloat, 4> clearColor{};
    GLint arrayBuffer = 0;
    GLint elementArrayBuffer = 0;
};

// The value starts at 0, so a query that writes nothing gives 0 and not an uninitialised number.
GLint integerState(GLenum name) {
    GLint value = 0;
    gles().glGetIntegerv(name, &value);
    return value;
}

// This switches the active texture unit as a side effect. Callers must put the unit back, and
// readState does so after its two probes.
GLint textureOnUnit(GLenum unit) {
    gles().glActiveTexture(unit);
    return integerState(GL_TEXTURE_BINDING_2D);
}

// Reads the state without leaving a trace (the active unit is put back).
SavedState readState() {
    SavedState state;
    state.depthTest = gles().glIsEnabled(GL_DEPTH_TEST) == GL_TRUE;
    state.cullFace = gles().glIsEnabled(GL_CULL_FACE) == GL_TRUE;
    state.program = integerState(GL_CURRENT_PROGRAM);
    gles().glGetIntegerv(GL_VIEWPORT, state.viewport.data());
    state.framebuffer = integerState(GL_FRAMEBUFFER_BINDING);
    // The active unit is read before textureOnUnit changes it, so it can be reported as it was and
    // restored below.
    state.activeTexture = integerState(GL_ACTIVE_TEXTURE);
    state.textureUnit0 = textureOnUnit(GL_TEXTURE0);
    state.textureUnit1 = textureOnUnit(GL_TEXTURE1);
    // This puts back the unit read above. Without it, store would save GL_TEXTURE1, the last unit
    // probed, instead of the unit that apply chose.
    gles().glActiveTexture(static_cast<GLenum>(state.activeTexture));
    gles().glGetFloatv(GL_COLOR_CLEAR_VALUE, state.clearColor.data());
    state.arrayBuffer = integerState(GL_ARRAY_BUFFER_BINDING);
    state.elementArrayBuffer = integerState(GL_ELEMENT_ARRAY_BUFFER_BINDING);
    return state;
}

// Maps a bool onto glEnable or glDisable, so a case can set either switch either way.
void setSwitch(GLenum capability, bool on) {
    if (on) {
        gles().glEnable(capability);
    } else {
        gles().glDisable(capability);
    }
}

// GL objects to bind: two programs, framebuffers, textures and buffers each.
struct StateObjects {
    // Index i belongs to set i. Textures 0 and 1 back the two framebuffers, and textures 2 and 3
    // are only bound on unit 1. Buffers 0 and 1 are array buffers, and buffers 2 and 3 are element
    // buffers.
    std::array<GLuint, 2> programs{};
    std::array<GLuint, 2> framebuffers{};
    std::array<GLuint, 4> textures{};
    std::array<GLuint, 4> buffers{};

    StateObjects() {
        const char* vertex = "attribute vec4 p; void main() { gl_Position = p; }";
        const char* fragment = "void main() { gl_FragColor = vec4(1.0); }";
        for (GLuint& program : programs) {
            // Both programs are linked from the same two shaders, so glUseProgram can bind either
            // one. Each shader is deleted right after it is attached, so only the programs need
            // deleting later.
            program = gles().glCreateProgram();
            for (const auto& [kind, text] : {std::pair<GLenum, const char*>{GL_VERTEX_SHADER, vertex},
                                             std::pair<GLenum, const char*>{GL_FRAGMENT_SHADER, fragment}}) {
                const GLuint shader = gles().glCreateShader(kind);
                gles().glShaderSource(shader, 1, &text, nullptr);
                gles().glCompileShader(shader);
                gles().glAttachShader(program, shader);
                gles().glDeleteShader(shader);
            }
            gles().glLinkProgram(program);
        }
        gles().glGenFramebuffers(2, framebuffers.data());
        gles().glGenTextures(4, textures.data());
        gles().glGenBuffers(4, buffers.data());
        // Only textures 0 and 1 get storage, a 1 x 1 RGBA image each, attached as the colour
        // attachment of framebuffer i. Textures 2 and 3 are only ever bound by name.
        for (std::size_t i = 0; i < 2; ++i) {
            gles().glBindTexture(GL_TEXTURE_2D, textures[i]);
            gles().glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
            gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
            gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, textures[i], 0);
        }
    }
    // Unbinds before deleting, then resets the active unit and both switches to their defaults for
    // whatever runs next on this context.
    ~StateObjects() {
        gles().glUseProgram(0);
        gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
        gles().glBindBuffer(GL_ARRAY_BUFFER, 0);
        gles().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
        for (const GLuint program : programs) {
            gles().glDeleteProgram(program);
        }
        gles().glDeleteFramebuffers(2, framebuffers.data());
        gles().glDeleteTextures(4, textures.data());
        gles().glDeleteBuffers(4, buffers.data());
        gles().glActiveTexture(GL_TEXTURE0);
        gles().glDisable(GL_DEPTH_TEST);
        gles().glDisable(GL_CULL_FACE);
    }

    // Binds the objects of set `which` (0 or 1), with switches and values that differ by set.
    void apply(int which, bool depthTest, bool cullFace) const {
        const auto i = static_cast<std::size_t>(which);
        setSwitch(GL_DEPTH_TEST, depthTest);
        setSwitch(GL_CULL_FACE, cullFace);
        gles().glUseProgram(programs[i]);
        // Set 0 gives the viewport (1, 2, 30, 40) and set 1 gives (2, 3, 31, 41), so a viewport
        // that load fails to restore shows up as a mismatch.
        gles().glViewport(1 + which, 2 + which, 30 + which, 40 + which);
        gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffers[i]);
        // Unit 1 is bound before unit 0. Set 0 puts textures[2] on unit 1 and textures[0] on unit
        // 0, while set 1 uses textures[3] and textures[1].
        gles().glActiveTexture(GL_TEXTURE1);
        gles().glBindTexture(GL_TEXTURE_2D, textures[2 + i]);
        gles().glActiveTexture(GL_TEXTURE0);
        gles().glBindTexture(GL_TEXTURE_2D, textures[i]);
        // The active unit is left on unit 3 or unit 5, which neither set binds a texture to, so
        // the active unit after load can be told apart from the probed units.
        gles().glActiveTexture(which == 0 ? GL_TEXTURE3 : GL_TEXTURE5);
        // The red component is 0.25 for set 0 and 0.5 for set 1; the other components are the same
        // for both sets.
        gles().glClearColor(0.25f * static_cast<float>(which + 1), 0.5f, 0.75f, 1.0f);
        gles().glBindBuffer(GL_ARRAY_BUFFER, buffers[i]);
        gles().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, buffers[2 + i]);
    }
};

using OpenGLStateRestorationHelperTest = ovrix::test::GlesContextFixture;

TEST_F(OpenGLStateRestorationHelperTest, LoadPutsBackWhatStoreReadButSwitchesNothingOff) {
    struct Case {
        bool depthAtStore, cullAtStore, depthBeforeLoad, cullBeforeLoad;
    };
    const StateObjects objects;
    // Each switch is on at store only, before load only, or never, across these four cases. The
    // expected value after load is the OR of the two.
    for (const Case& c : {Case{false, true, true, false}, Case{true, false, false, true}, Case{true, true, false, false},
                          Case{false, false, false, false}}) {
        SCOPED_TRACE("depth " + std::to_string(c.depthAtStore) + ", culling " + std::to_string(c.cullAtStore) +
                     " at store; " + std::to_string(c.depthBeforeLoad) + ", " + std::to_string(c.cullBeforeLoad) +
                     " before load");
        objects.apply(0, c.depthAtStore, c.cullAtStore);
        // The reference is read before store, because store itself changes the active unit.
        const SavedState atStore = readState();
        OpenGLStateRestorationHelper helper;
        helper.storeCameraFrameRenderingOpenGLStates();
        EXPECT_EQ(integerState(GL_ACTIVE_TEXTURE), GL_TEXTURE1) << "store leaves unit 1 active";

        // Set 1 differs from set 0 in every saved value, so each check below fails if load skips
        // that value.
        objects.apply(1, c.depthBeforeLoad, c.cullBeforeLoad);
        helper.loadCameraFrameRenderingOpenGLStates();
        const SavedState loaded = readState();
        // Load never switches a test off. For example, depth off at store and on before load stays
        // on, since false || true is true.
        EXPECT_EQ(loaded.depthTest, c.depthAtStore || c.depthBeforeLoad);
        EXPECT_EQ(loaded.cullFace, c.cullAtStore || c.cullBeforeLoad);
        EXPECT_EQ(loaded.program, atStore.program);
        EXPECT_EQ(loaded.viewport, atStore.viewport);
        EXPECT_EQ(loaded.framebuffer, atStore.framebuffer);
        // Expects GL_TEXTURE3, the unit active when store ran, rather than GL_TEXTURE1, which
        // store left, or GL_TEXTURE5, which set 1 chose.
        EXPECT_EQ(loaded.activeTexture, GL_TEXTURE3);
        EXPECT_EQ(loaded.textureUnit0, atStore.textureUnit0);
        EXPECT_EQ(loaded.textureUnit1, atStore.textureUnit1);
        EXPECT_EQ(loaded.clearColor, atStore.clearColor);
        EXPECT_EQ(loaded.arrayBuffer, atStore.arrayBuffer);
        EXPECT_EQ(loaded.elementArrayBuffer, atStore.elementArrayBuffer);
        // These two checks rule out a pass where both reads are zero because nothing was ever
        // bound.
        EXPECT_NE(loaded.program, 0);
        EXPECT_NE(loaded.textureUnit1, loaded.textureUnit0);
    }
}

}  // namespace
}  // namespace ovrix::universal_sdk
