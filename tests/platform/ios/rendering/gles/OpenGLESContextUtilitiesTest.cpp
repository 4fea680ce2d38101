// The scoped switch of the current EAGL context and the OpenGL ES extension list, on real
// contexts.
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/ios/rendering/gles/CurrentEAGLContextHandler.h"
#include "platform/ios/rendering/gles/OXOpenGLESExtensionManager.h"
#include "tests/platform/ios/support/GlesContextFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>
#include <string>
#include <vector>

namespace ovrix::apple {
namespace {

using ovrix::compat::gles;

// The suite's OpenGL ES 3 context and a second one, OpenGL ES 2, in a share group of its own.
class OpenGLESContextUtilitiesTest : public ovrix::test::GlesContextFixture {
public:
    // The base fixture's set-up runs first, so the suite context exists before the OpenGL ES 2
    // context is made; that context can come back null, which is why every test using it asserts
    // it first.
    static void SetUpTestSuite() {
        GlesContextFixture::SetUpTestSuite();
        other() = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2);
    }
    // Teardown runs in the reverse order of set-up: the second context is released before the base
    // fixture tears down the suite context.
    static void TearDownTestSuite() {
        other() = nullptr;
        GlesContextFixture::TearDownTestSuite();
    }

protected:
    // A function-local static holds the second context across all the suite's tests and is
    // reachable from the static set-up and teardown hooks.
    static std::shared_ptr<EAGLContext>& other() {
        static std::shared_ptr<EAGLContext> context;
        return context;
    }
};

// Each case goes in with `before` current, opens a scope over `given` and checks both the EAGL
// view and the lower-level GLES current context once the scope ends, with and without flushing,
// for no context before, the same context given again, and no context given.
TEST_F(OpenGLESContextUtilitiesTest, AContextScopeMakesItsContextCurrentAndPutsTheOldOneBack) {
    ASSERT_NE(other(), nullptr);
    const std::shared_ptr<EAGLContext> a = suiteContext();
    const std::shared_ptr<EAGLContext>& b = other();
    struct Case {
        const char* name;
        std::shared_ptr<EAGLContext> before;
        std::shared_ptr<EAGLContext> given;
        bool flush;
    };
    for (const Case& c : {Case{"A current, B given", a, b, true}, Case{"A current, B given, no flush", a, b, false},
                          Case{"none current, A given", nullptr, a, true}, Case{"A current, A given", a, a, true},
                          Case{"A current, none given", a, nullptr, true}}) {
        SCOPED_TRACE(c.name);
        // The starting context is set afresh for each case, so the previous case's result cannot
        // leak into the next.
        ASSERT_TRUE(EAGLContext::setCurrentContext(c.before));
        // This records the GLES-level binding so that restoring it can be checked underneath EAGL
        // as well.
        const EGLContext boundBefore = gles().GetCurrentContext();
        {
            const CurrentEAGLContextHandler scope(c.given, c.flush);
            EXPECT_EQ(EAGLContext::currentContext(), c.given);
            if (c.given == c.before) {
                EXPECT_EQ(gles().GetCurrentContext(), boundBefore) << "a scope over the current context changes nothing";
            }
        }
        EXPECT_EQ(EAGLContext::currentContext(), c.before);
        EXPECT_EQ(gles().GetCurrentContext(), boundBefore);
    }
}

// The holder thread makes the second context current and then asks a scope for the suite context;
// the test expects that request to be refused, leaving the second context current both inside and
// after the scope.
TEST_F(OpenGLESContextUtilitiesTest, AContextScopeOverAContextCurrentElsewhereStaysInTheOldContext) {
    ASSERT_NE(other(), nullptr);
    bool heldElsewhere = false;
    std::thread holder([&] {
        heldElsewhere = EAGLContext::setCurrentContext(other());
        {
            const CurrentEAGLContextHandler scope(suiteContext(), true);
            EXPECT_EQ(EAGLContext::currentContext(), other()) << "the refused context is not current";
        }
        EXPECT_EQ(EAGLContext::currentContext(), other());
        // The context is cleared before the thread ends, so the second context is not left bound
        // to a finished thread.
        EAGLContext::setCurrentContext(nullptr);
    });
    holder.join();
    // The flag is read only after `join`, which orders it after the holder thread's write.
    EXPECT_TRUE(heldElsewhere);
}

// This test has no fixture, so no context is made; the assert guards against an earlier test
// leaving a context current on this thread.
TEST(OXOpenGLESExtensionManager, WithoutAContextNoNamedExtensionIsAvailable) {
    ASSERT_EQ(EAGLContext::currentContext(), nullptr);
    const auto manager = std::make_shared<OXOpenGLESExtensionManager>();
    EXPECT_FALSE(manager->hasReadOpenGLCapabilities());
    for (const char* name : {"GL_EXT_texture_rg", "GL_OES_vertex_array_object", "x"}) {
        EXPECT_FALSE(manager->isOpenGLESExtensionAvailable(name)) << name;
    }
    // With nothing read, the list is expected to hold a single empty entry rather than be empty.
    EXPECT_EQ(manager->openGLESExtension(), std::vector<std::string>{""});
    EXPECT_FALSE(manager->hasReadOpenGLCapabilities()) << "the manager never sets it itself";
}

TEST_F(OpenGLESContextUtilitiesTest, TheExtensionManagerReadsTheCurrentContextsExtensionsByWholeName) {
    const std::shared_ptr<EAGLContext>& context = other();
    ASSERT_NE(context, nullptr);
    ASSERT_TRUE(EAGLContext::setCurrentContext(context));
    const auto manager = std::make_shared<OXOpenGLESExtensionManager>();
    struct Case {
        const char* name;
        bool available;
    };
    // "GL_EXT_texture" is a prefix of a listed name and "EXT_texture_rg" a suffix of one; both
    // must fail, so matching is done by whole name only.
    for (const Case& c : {Case{"GL_EXT_texture_rg", true}, Case{"GL_OES_vertex_array_object", true},
                          Case{"GL_EXT_discard_framebuffer", true}, Case{"GL_EXT_texture", false},
                          Case{"EXT_texture_rg", false}}) {
        EXPECT_EQ(manager->isOpenGLESExtensionAvailable(c.name), c.available) << c.name;
    }

    // Read again at every query until the app says the list was read: then the kept list answers,
    // whatever context is current.
    ASSERT_TRUE(EAGLContext::setCurrentContext(nullptr));
    // The capabilities are not yet marked read, so this query reads again and, with no context
    // current, finds nothing.
    EXPECT_FALSE(manager->isOpenGLESExtensionAvailable("GL_EXT_texture_rg"));
    ASSERT_TRUE(EAGLContext::setCurrentContext(context));
    // The list is read while the context is current and only then marked read, so the query below
    // answers from that kept list.
    manager->readOpenGLESExtensions();
    manager->setHasReadOpenGLCapabilities(true);
    ASSERT_TRUE(EAGLContext::setCurrentContext(nullptr));
    EXPECT_TRUE(manager->isOpenGLESExtensionAvailable("GL_EXT_texture_rg"));
}

}  // namespace
}  // namespace ovrix::apple
