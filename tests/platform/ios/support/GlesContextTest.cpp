/*
 * Shares one OpenGL ES 3 EAGL context across a test suite: SetUpTestSuite stores it in a
 * function-local static slot, and each test's SetUp skips with the reason when none could be made,
 * or else makes it current and fails if that fails. TearDown leaves no context current, and
 * TearDownTestSuite drops the shared pointer.
 */
#include "tests/platform/ios/support/GlesContextTest.h"

#include <string>

namespace ovrix::test {

namespace {

std::shared_ptr<EAGLContext>& suiteContextSlot() {
    static std::shared_ptr<EAGLContext> context;
    return context;
}

}  // namespace

void GlesContextTest::SetUpTestSuite() {
    suiteContextSlot() = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
}

void GlesContextTest::TearDownTestSuite() {
    suiteContextSlot() = nullptr;
}

void GlesContextTest::SetUp() {
    if (!suiteContextSlot()) {
        GTEST_SKIP() << "no OpenGL ES 3 EAGL context can be made here: " << ovrix::compat::eaglUnavailableReason();
    }
    ASSERT_TRUE(EAGLContext::setCurrentContext(suiteContextSlot()));
}

void GlesContextTest::TearDown() {
    EAGLContext::setCurrentContext(nullptr);
}

const std::shared_ptr<EAGLContext>& GlesContextTest::suiteContext() {
    return suiteContextSlot();
}

}  // namespace ovrix::test
