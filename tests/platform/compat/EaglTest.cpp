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
    gles().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    Texel texel{};
    gles().glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, texel.data());
    gles().glBindFramebuffer(GL_FRAMEBUFFER, 0);
    gles().glDeleteFramebuffers(1, &framebuffer);
    return texel;
}

// Makes a version available again when a test ends.
struct VersionSwitchedOff {
    explicit VersionSwitchedOff(EAGLRenderingAPI api) : api(api) { ovrix::compat::setEAGLRenderingAPIAvailable(api, false); }
    ~VersionSwitchedOff() { ovrix::compat::setEAGLRenderingAPIAvailable(api, true); }
    EAGLRenderingAPI api;
};

TEST(EAGLContext, EachThreadHasItsOwnCurrentContextAndRetainsIt) {
    SKIP_WITHOUT_EAGL();
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
    auto context = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3);
    EXPECT_EQ(context->getAPI(), kEAGLRenderingAPIOpenGLES3);
    std::weak_ptr<EAGLContext> made = context;
    EXPECT_TRUE(EAGLContext::setCurrentContext(std::move(context)));
    ASSERT_FALSE(made.expired()) << "the current context is retained";

    std::shared_ptr<EAGLContext> seenElsewhere = made.lock();
    std::thread other([&seenElsewhere] {
        seenElsewhere = EAGLContext::currentContext();
        EAGLContext::setCurrentContext(std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2));
    });
    other.join();
    EXPECT_EQ(seenElsewhere, nullptr);
    EXPECT_EQ(EAGLContext::currentContext(), made.lock()) << "another thread's change stays on that thread";

    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
    EXPECT_TRUE(made.expired()) << "making none current releases the context";
}

TEST(EAGLContext, KeepsTheVersionItWasMadeForAndDrawsWithOpenGLES) {
    SKIP_WITHOUT_EAGL();
    for (const EAGLRenderingAPI api : {kEAGLRenderingAPIOpenGLES2, kEAGLRenderingAPIOpenGLES3}) {
        const std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(api);
        ASSERT_NE(context, nullptr) << "API " << api;
        EXPECT_EQ(context->getAPI(), api);
        ASSERT_NE(context->getSharegroup(), nullptr);
        ASSERT_TRUE(EAGLContext::setCurrentContext(context));
        const auto* version = reinterpret_cast<const char*>(gles().glGetString(GL_VERSION));
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(std::string(version).rfind("OpenGL ES ", 0), 0U) << version;
        const GLuint texture = makeTexture();
        EXPECT_EQ(readTexel(texture), kShared);
        gles().glDeleteTextures(1, &texture);
        EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
    }
    EXPECT_NE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3)->getSharegroup(),
              EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3)->getSharegroup())
        << "a context made without a share group starts one of its own";
}

TEST(EAGLContext, ATextureFlushedInOneContextIsReadInAnotherOfItsShareGroupOnAnotherThread) {
    SKIP_WITHOUT_EAGL();
    const std::shared_ptr<EAGLContext> a = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    ASSERT_NE(a, nullptr);
    const std::shared_ptr<EAGLContext> b = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2, a->getSharegroup());
    const std::shared_ptr<EAGLContext> elsewhere = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    ASSERT_NE(b, nullptr);
    ASSERT_NE(elsewhere, nullptr);
    EXPECT_EQ(b->getSharegroup(), a->getSharegroup());

    GLuint texture = 0;
    std::thread maker([&] {
        ASSERT_TRUE(EAGLContext::setCurrentContext(a));
        texture = makeTexture();
        gles().glFlush();
        EAGLContext::setCurrentContext(nullptr);
    });
    maker.join();
    ASSERT_NE(texture, 0U);

    bool sharedInB = false;
    Texel readInB{};
    bool sharedElsewhere = true;
    std::thread reader([&] {
        ASSERT_TRUE(EAGLContext::setCurrentContext(b));
        sharedInB = gles().glIsTexture(texture) == GL_TRUE;
        readInB = readTexel(texture);
        ASSERT_TRUE(EAGLContext::setCurrentContext(elsewhere));
        sharedElsewhere = gles().glIsTexture(texture) == GL_TRUE;
        EAGLContext::setCurrentContext(nullptr);
    });
    reader.join();
    EXPECT_TRUE(sharedInB);
    EXPECT_EQ(readInB, kShared);
    EXPECT_FALSE(sharedElsewhere) << "another share group sees none of the group's textures";
}

TEST(EAGLContext, AContextCurrentOnOneThreadIsRefusedOnAnotherUntilLetGo) {
    SKIP_WITHOUT_EAGL();
    const std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    const std::shared_ptr<EAGLContext> own = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    ASSERT_NE(context, nullptr);
    ASSERT_NE(own, nullptr);
    ASSERT_TRUE(EAGLContext::setCurrentContext(context));

    bool refused = false;
    bool ownKept = false;
    std::thread other([&] {
        EAGLContext::setCurrentContext(own);
        refused = !EAGLContext::setCurrentContext(context);
        ownKept = EAGLContext::currentContext() == own;
        EAGLContext::setCurrentContext(nullptr);
    });
    other.join();
    EXPECT_TRUE(refused) << "one context is current on one thread at a time";
    EXPECT_TRUE(ownKept) << "a refused context leaves the thread's current context as it was";

    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
    bool takenOver = false;
    std::thread after([&] {
        takenOver = EAGLContext::setCurrentContext(context);
        EAGLContext::setCurrentContext(nullptr);
    });
    after.join();
    EXPECT_TRUE(takenOver);
}

TEST(EAGLContext, AThreadThatEndsLetsItsContextGo) {
    SKIP_WITHOUT_EAGL();
    const std::shared_ptr<EAGLContext> context = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    ASSERT_NE(context, nullptr);
    bool madeCurrent = false;
    std::thread ending([&] { madeCurrent = EAGLContext::setCurrentContext(context); });
    ending.join();
    ASSERT_TRUE(madeCurrent);
    EXPECT_TRUE(EAGLContext::setCurrentContext(context)) << "the ended thread still held the context";
    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
}

TEST(EAGLContext, AVersionSwitchedOffGivesNoContextAndNothingBecomesCurrent) {
    SKIP_WITHOUT_EAGL();
    const std::shared_ptr<EAGLContext> before = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
    ASSERT_NE(before, nullptr);
    ASSERT_TRUE(EAGLContext::setCurrentContext(before));
    {
        const VersionSwitchedOff off(kEAGLRenderingAPIOpenGLES2);
        EXPECT_EQ(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2), nullptr);
        EXPECT_EQ(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2, before->getSharegroup()), nullptr);
        const auto withoutContext = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
        EXPECT_EQ(withoutContext->getAPI(), kEAGLRenderingAPIOpenGLES2);
        EXPECT_FALSE(EAGLContext::setCurrentContext(withoutContext));
        EXPECT_EQ(EAGLContext::currentContext(), before) << "a context without OpenGL ES leaves the current one";
        EXPECT_NE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3), nullptr) << "the other version stays";
    }
    EXPECT_NE(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2), nullptr);
    EXPECT_TRUE(EAGLContext::setCurrentContext(nullptr));
}

}  // namespace
