// EAGL contexts over EGL: the version a context was made for, share groups across threads, one
// thread per context, a version switched off, and a thread's context let go when it ends.
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <thread>

namespace {

using ovrix::compat::gles;

// The test is skipped, with the reason, whenever eaglUnavailableReason returns a non-empty string.
// The do/while makes the macro a single statement.
#define SKIP_WITHOUT_EAGL()                                                        \
    do {                                                                           \
        const std::string why = ovrix::compat::eaglUnavailableReason();           \
        if (!why.empty()) {                                                        \
            GTEST_SKIP() << "no EAGL context can be made here: " << why;           \
        }                                                                          \
    } while (false)

using Texel = std::array<unsigned char, 4>;
constexpr Texel kShared{12, 34, 56, 78};

// A 1 x 1 RGBA texture holding kShared, made in the current context.
GLuint makeTexture() {
    GLuint name = 0;
    // The texture is left bound to GL_TEXTURE_2D in the current context.
    gles().glGenTextures(1, &name);
    gles().glBindTexture(GL_TEXTURE_2D, name);
    gles().glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, 1, 1, 0, GL_RGBA, GL_UNSIGNED_BYTE, kShared.data());
    return name;
}

// The texel of `texture` as the current context reads it through a framebuffer of its own.
Texel readTexel(GLuint texture) {
    GLuint framebuffer = 0;
    gles().glGenFramebuffers(1, &framebuffer);
    gles().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    // The texture becomes colour attachment 0 of a new framebuffer, so glReadPixels at (0, 0)
    // reads its only texel.
    gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    Texel texel{};
    gles().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
    // Unbinding and deleting the framebuffer leaves the context's framebuffer binding as it was
    // before the read.
    gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gles().glDeleteFramebuffers(1, &framebuffer);
    return texel;
}

// Makes a version available again when a test ends.
struct VersionSwitchedOff {
    // The destructor turns the version back on even when an ASSERT leaves the test early.
    explicit VersionSwitchedOff(EAGLRenderingAPI api) : api(api) { ovrix::compat::setEAGLRenderingAPIAvailable(api, false); }
    ~VersionSwitchedOff() { ovrix::compat::setEAGLRenderingAPIAvailable(api, true); }
    EAGLRenderingAPI api;
};

// Three contexts for the suite (making one costs a good part of a second under the sanitizers):
// A (OpenGL ES 3), B (OpenGL ES 2, in A's share group) and C (OpenGL ES 3, a share group of its
// own). Each test leaves none current on any thread.
class EAGLContextTest : public ::testing::Test {
public:
    static void SetUpTestSuite() {
        // B and C are made only when A was. SetUp then fails every test on a null context instead
        // of crashing here.
        a() = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        if (a()) {
            b() = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2, a()->getSharegroup());
            c() = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
        }
    }
    static void TearDownTestSuite() {
        // Clearing the three statics drops the suite's references after its last test.
        a() = nullptr;
        b() = nullptr;
        c() = nullptr;
    }

protected:
    void SetUp() override {
        // The skip comes before the null checks, so where EAGL is unavailable the tests are
        // skipped instead of failing.
        SKIP_WITHOUT_EAGL();
        ASSERT_NE(a(), nullptr);
        ASSERT_NE(b(), nullptr);
        ASSERT_NE(c(), nullptr);
    }
    // Clears only the test thread's current context. Threads started by a test clear their own
    // before they end.
    void TearDown() override { EAGLContext::setCurrentContext(nullptr); }

    static std::shared_ptr<EAGLContext>& a() {
        // A function-local static gives every test in the suite the same context.
        static std::shared_ptr<EAGLContext> context;
        return context;
    }
    static std::shared_ptr<EAGLContext>& b() {
        static std::shared_ptr<EAGLContext> context;
        return context;
    }
    static std::shared_ptr<EAGLContext>& c() {
        static std::shared_ptr<EAGLContext> context;
        return context;
    }
};

TEST_F(EAGLContextTest, EachThreadHasItsOwnCurrentContextAndRetainsIt) {
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
    auto context = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3);
    EXPECT_EQ(context->getAPI(), kEAGLRenderingAPIOpenGLES3);
    std::weak_ptr<EAGLContext> made = context;
    // The context is moved in, so the current slot holds the only strong reference, and the
    // weak_ptr shows whether that slot retains it.
    EXPECT_TRUE(EAGLContext::setCurrentContext(std::move(context)));
    ASSERT_FALSE(made.expired()) << "the current context is retained";

    std::shared_ptr<EAGLContext> seenElsewhere = made.lock();
    std::thread other([&seenElsewhere] {
        seenElsewhere = EAGLContext::currentContext();
        // C made current on another thread does not show up on this one.
        EAGLContext::setCurrentContext(c());
    });
    other.join();
    EXPECT_EQ(seenElsewhere, nullptr);
    EXPECT_EQ(EAGLContext::currentContext(), made.lock()) << "another thread's change stays on that thread";

    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
    // Making none current drops the last reference, so the context is freed.
    EXPECT_TRUE(made.expired()) << "making none current releases the context";
}

TEST_F(EAGLContextTest, KeepsTheVersionItWasMadeForAndDrawsWithOpenGLES) {
    // A is OpenGL ES 3 and B is OpenGL ES 2. The same texture round trip must work on both.
    for (const auto& [context, api] : {std::pair<std::shared_ptr<EAGLContext>, EAGLRenderingAPI>{a(), kEAGLRenderingAPIOpenGLES3},
                                       {b(), kEAGLRenderingAPIOpenGLES2}}) {
        SCOPED_TRACE(api);
        EXPECT_EQ(context->getAPI(), api);
        ASSERT_TRUE(EAGLContext::setCurrentContext(context));
        const auto* version = reinterpret_cast<const char*>(gles().glGetString(GL_VERSION));
        ASSERT_NE(version, nullptr);
        // rfind at position 0 checks only that the string starts with "OpenGL ES ".
        EXPECT_EQ(std::string(version).rfind("OpenGL ES ", 0), 0U) << version;
        const GLuint texture = makeTexture();
        EXPECT_EQ(readTexel(texture), kShared);
        gles().glDeleteTextures(1, &texture);
    }
    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
    EXPECT_EQ(b()->getSharegroup(), a()->getSharegroup());
    EXPECT_NE(c()->getSharegroup(), a()->getSharegroup());
    ASSERT_NE(std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3)->getSharegroup(), nullptr);
    // Two fresh contexts, each made without a share group, get different groups.
    EXPECT_NE(std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3)->getSharegroup(),
              std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3)->getSharegroup())
        << "a context made without a share group starts one of its own";
}

TEST_F(EAGLContextTest, ATextureFlushedInOneContextIsReadInAnotherOfItsShareGroupOnAnotherThread) {
    GLuint texture = 0;
    std::thread maker([&] {
        ASSERT_TRUE(EAGLContext::setCurrentContext(a()));
        texture = makeTexture();
        // The flush makes the new texture visible to the other contexts of A's share group.
        // Clearing the current context then frees A for other threads.
        gles().glFlush();
        EAGLContext::setCurrentContext(nullptr);
    });
    maker.join();
    ASSERT_NE(texture, 0U);

    bool sharedInB = false;
    Texel readInB{};
    bool sharedElsewhere = true;
    std::thread reader([&] {
        ASSERT_TRUE(EAGLContext::setCurrentContext(b()));
        sharedInB = gles().glIsTexture(texture) == GL_TRUE;
        readInB = readTexel(texture);
        // C is outside A's share group, so the same name is not a texture there.
        ASSERT_TRUE(EAGLContext::setCurrentContext(c()));
        sharedElsewhere = gles().glIsTexture(texture) == GL_TRUE;
        // The texture is deleted from B, a member of its own share group, so later tests start
        // without it.
        ASSERT_TRUE(EAGLContext::setCurrentContext(b()));
        gles().glDeleteTextures(1, &texture);
        EAGLContext::setCurrentContext(nullptr);
    });
    reader.join();
    EXPECT_TRUE(sharedInB);
    EXPECT_EQ(readInB, kShared);
    EXPECT_FALSE(sharedElsewhere) << "another share group sees none of the group's textures";
}

TEST_F(EAGLContextTest, AContextCurrentOnOneThreadIsRefusedOnAnotherUntilLetGo) {
    ASSERT_TRUE(EAGLContext::setCurrentContext(a()));
    bool refused = false;
    bool ownKept = false;
    bool ownStillBound = false;
    std::thread other([&] {
        EAGLContext::setCurrentContext(c());
        // The EGL context bound for C is recorded so the test can check that the refused call did
        // not rebind it.
        const EGLContext bound = gles().GetCurrentContext();
        // A is still current on the test thread, so making it current here is refused.
        refused = !EAGLContext::setCurrentContext(a());
        ownKept = EAGLContext::currentContext() == c();
        ownStillBound = bound != EGL_NO_CONTEXT && gles().GetCurrentContext() == bound;
        EAGLContext::setCurrentContext(nullptr);
    });
    other.join();
    EXPECT_TRUE(refused) << "one context is current on one thread at a time";
    EXPECT_TRUE(ownKept) << "a refused context leaves the thread's current context as it was";
    EXPECT_TRUE(ownStillBound) << "and its OpenGL ES calls still go to that context";

    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
    bool takenOver = false;
    std::thread after([&] {
        // Once the test thread has let A go, another thread can make it current.
        takenOver = EAGLContext::setCurrentContext(a());
        EAGLContext::setCurrentContext(nullptr);
    });
    after.join();
    EXPECT_TRUE(takenOver);
}

TEST_F(EAGLContextTest, AThreadThatEndsLetsItsContextGo) {
    bool madeCurrent = false;
    // The thread ends with B still current, and nothing clears it explicitly.
    std::thread ending([&] { madeCurrent = EAGLContext::setCurrentContext(b()); });
    ending.join();
    ASSERT_TRUE(madeCurrent);
    // This succeeds only because the ended thread released B.
    EXPECT_TRUE(EAGLContext::setCurrentContext(b())) << "the ended thread still held the context";
    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
}

TEST_F(EAGLContextTest, AVersionSwitchedOffGivesNoContextAndNothingBecomesCurrent) {
    const std::shared_ptr<EAGLContext>& before = a();
    ASSERT_TRUE(EAGLContext::setCurrentContext(before));
    {
        const VersionSwitchedOff off(kEAGLRenderingAPIOpenGLES2);
        // With OpenGL ES 2 switched off, initWithAPI gives no context, with or without a share
        // group.
        EXPECT_EQ(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2), nullptr);
        EXPECT_EQ(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2, before->getSharegroup()), nullptr);
        // The constructor still returns an object, but that object has no OpenGL ES context behind
        // it.
        const auto withoutContext = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
        // Turning the version back on does not give the earlier context an OpenGL ES context.
        ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, true);
        EXPECT_FALSE(EAGLContext::setCurrentContext(withoutContext))
            << "a context made while its version was unavailable stays without OpenGL ES";
        // The version is switched off again so the rest of the scope runs in the state that
        // VersionSwitchedOff set up.
        ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES2, false);
        EXPECT_EQ(withoutContext->getAPI(), kEAGLRenderingAPIOpenGLES2);
        EXPECT_EQ(EAGLContext::currentContext(), before) << "a context without OpenGL ES leaves the current one";
        // Only OpenGL ES 2 is switched off, so a new OpenGL ES 3 context is made current.
        EXPECT_TRUE(EAGLContext::setCurrentContext(std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3)))
            << "the other version stays";
    }
    // Once VersionSwitchedOff has been destroyed, OpenGL ES 2 contexts can be made again.
    EXPECT_NE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2), nullptr);
    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
}

}  // namespace
