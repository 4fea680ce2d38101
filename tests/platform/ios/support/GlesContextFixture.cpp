#include "tests/platform/ios/support/GlesContextFixture.h"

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
}

void GlesContextFixture::TearDown() {
    EAGLContext::setCurrentContext(nullptr);
}

const std::shared_ptr<EAGLContext>& GlesContextFixture::suiteContext() {
    return suiteContextSlot();
}

}  // namespace ovrix::test
