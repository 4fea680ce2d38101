#include "tests/platform/ios/support/GlesContextFixture.h"

#include "platform/compat/egl/GlesApi.h"

#include <string>

namespace ovrix::test {

namespace {

std::shared_ptr<EAGLContext>& suiteContextSlot() {
    static std::shared_ptr<EAGLContext> context;
    return context;
}

}  // namespace

void GlesContextFixture::SetUpTestSuite() {
    suiteContextSlot() = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3);
}

void GlesContextFixture::TearDownTestSuite() {
    suiteContextSlot() = nullptr;
}

void GlesContextFixture::SetUp() {
    if (!suiteContextSlot()) {
        GTEST_SKIP() << "no OpenGL ES 3 EAGL context can be made here: " << ovrix::compat::eaglUnavailableReason();
    }
    ASSERT_TRUE(EAGLContext::setCurrentContext(suiteContextSlot()));
    // The suite shares the context: an error an earlier test left (its read-back may use calls
    // the context lacks) is not this test's.
    for (int i = 0; i < 16 && ovrix::compat::gles().glGetError() != GL_NO_ERROR; ++i) {
    }
}

void GlesContextFixture::TearDown() {
    EAGLContext::setCurrentContext(nullptr);
}

const std::shared_ptr<EAGLContext>& GlesContextFixture::suiteContext() {
    return suiteContextSlot();
}

}  // namespace ovrix::test
