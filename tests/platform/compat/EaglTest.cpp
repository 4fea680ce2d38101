#include "platform/compat/eagl/EAGL.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace {

TEST(EAGLContext, EachThreadHasItsOwnCurrentContextAndRetainsIt) {
    EXPECT_EQ(EAGLContext::currentContext(), nullptr);
    auto context = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3);
    EXPECT_EQ(context->getAPI(), kEAGLRenderingAPIOpenGLES3);
    std::weak_ptr<EAGLContext> made = context;
    EAGLContext::setCurrentContext(std::move(context));
    ASSERT_FALSE(made.expired()) << "the current context is retained";

    std::shared_ptr<EAGLContext> seenElsewhere = made.lock();
    std::thread other([&seenElsewhere] {
        seenElsewhere = EAGLContext::currentContext();
        EAGLContext::setCurrentContext(std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2));
    });
    other.join();
    EXPECT_EQ(seenElsewhere, nullptr);
    EXPECT_EQ(EAGLContext::currentContext(), made.lock()) << "another thread's change stays on that thread";

    EAGLContext::setCurrentContext(nullptr);
    EXPECT_TRUE(made.expired()) << "making none current releases the context";
}

}  // namespace
