// The OpenGL ES rendering parameters: the rendering API an OpenGL ES version gives, the EAGL
// context and its change handlers, the external system's destination, and the public facade.
#include "platform/compat/eagl/EAGL.h"
#include "platform/ios/rendering/gles/ExternalOpenGLESRenderingParametersInternal.h"
#include "platform/ios/rendering/gles/OpenGLESRenderingParameters.h"
#include "platform/ios/rendering/gles/OpenGLESRenderingParametersInternal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace ovrix::ios {
namespace {

using ovrix::sdk::OpenGLESRenderingAPI;
using ovrix::sdk::RenderingAPI;

// The cast lets the tests pass values beyond the enum's named ones, such as 7.
OpenGLESRenderingAPI glesApi(int value) {
    return static_cast<OpenGLESRenderingAPI>(value);
}

// In these cases 0 gives OpenGL ES 2 and 1 and 7 give OpenGL ES 3, both through the constructor
// and through `convertOpenGLESRenderingAPI`; a fresh instance has no EAGL context.
TEST(OpenGLESRenderingParametersInternal, AnyVersionButOpenGLES2DrawsWithOpenGLES3) {
    struct Case {
        int api;
        RenderingAPI active;
    };
    for (const Case& c : {Case{0, RenderingAPI::OpenGLES2}, Case{1, RenderingAPI::OpenGLES3},
                          Case{7, RenderingAPI::OpenGLES3}}) {
        SCOPED_TRACE("OpenGL ES API " + std::to_string(c.api));
        const OpenGLESRenderingParametersInternal made(glesApi(c.api));
        EXPECT_EQ(made.getOpenGLESRenderingAPI(), glesApi(c.api));
        EXPECT_EQ(made.getRenderingParametersInternal().getActiveRenderingAPI(), c.active);
        EXPECT_EQ(made.convertOpenGLESRenderingAPI(glesApi(c.api)), c.active);
        EXPECT_EQ(made.getEAGLContext(), nullptr);

        // The instance starts on the other version, so the setter has to change the active API.
        // For example, case 7 is built with 0 (OpenGL ES 2), set to 7, and must then report OpenGL
        // ES 3.
        OpenGLESRenderingParametersInternal changed(glesApi(c.api == 0 ? 1 : 0));
        changed.setOpenGLESRenderingAPI(glesApi(c.api));
        EXPECT_EQ(changed.getOpenGLESRenderingAPI(), glesApi(c.api));
        EXPECT_EQ(changed.getRenderingParametersInternal().getActiveRenderingAPI(), c.active);
    }
}

// Each set of the context calls every kept handler, even when the same context is set twice, and a
// second add under an id that is already taken leaves the first handler in place.
TEST(OpenGLESRenderingParametersInternal, EachContextSetReachesEveryHandlerKeptUnderItsId) {
    OpenGLESRenderingParametersInternal parameters(OpenGLESRenderingAPI::OpenGLES3);
    const auto context = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES3);
    std::vector<std::string> calls;
    parameters.addEAGLContextChangedHandler(1, [&](std::shared_ptr<EAGLContext> given) {
        calls.push_back(given == context ? "first: context" : "first: other");
    });
    // The expectations below contain no "replacement", so this add under id 1 must be ignored.
    parameters.addEAGLContextChangedHandler(1, [&](std::shared_ptr<EAGLContext>) { calls.push_back("replacement"); });
    parameters.addEAGLContextChangedHandler(2, [&](std::shared_ptr<EAGLContext> given) {
        calls.push_back(given ? "second: context" : "second: none");
    });

    parameters.setEAGLContext(context);
    parameters.setEAGLContext(context);
    EXPECT_EQ(parameters.getEAGLContext(), context);
    // The calls are sorted because the test does not rely on the order in which handlers with
    // different ids are called.
    std::sort(calls.begin(), calls.end());
    EXPECT_EQ(calls, (std::vector<std::string>{"first: context", "first: context", "second: context",
                                               "second: context"}));

    calls.clear();
    parameters.removeEAGLContextChangedHandler(1);
    // Removing an id that was never added is expected to change nothing.
    parameters.removeEAGLContextChangedHandler(99);
    // Setting a null context still notifies the remaining handler.
    parameters.setEAGLContext(nullptr);
    EXPECT_EQ(calls, std::vector<std::string>{"second: none"});
    EXPECT_EQ(parameters.getEAGLContext(), nullptr);
}

// Handler 1 removes itself and adds handler 3 while it is being called. The first set runs
// handlers 1 and 2 but not 3; the second set runs 2 and 3 and no longer 1.
TEST(OpenGLESRenderingParametersInternal, HandlersMayRemoveThemselvesAndAddOthersWhileCalled) {
    OpenGLESRenderingParametersInternal parameters(OpenGLESRenderingAPI::OpenGLES2);
    int selfRemoving = 0;
    int steady = 0;
    int added = 0;
    parameters.addEAGLContextChangedHandler(1, [&](std::shared_ptr<EAGLContext>) {
        ++selfRemoving;
        parameters.removeEAGLContextChangedHandler(1);
        parameters.addEAGLContextChangedHandler(3, [&](std::shared_ptr<EAGLContext>) { ++added; });
    });
    parameters.addEAGLContextChangedHandler(2, [&](std::shared_ptr<EAGLContext>) { ++steady; });

    parameters.setEAGLContext(nullptr);
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(steady, 1) << "a handler removed during the calls does not stop the others";
    EXPECT_EQ(added, 0) << "a handler added during the calls hears the next context";
    parameters.setEAGLContext(nullptr);
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(steady, 2);
    EXPECT_EQ(added, 1);
}

// An external system defaults to drawing into the current framebuffer with texture id 0, and its
// active API follows the version it was built with.
TEST(ExternalOpenGLESRenderingParametersInternal, DrawsIntoTheCurrentFramebufferUntilToldOtherwise) {
    ExternalOpenGLESRenderingParametersInternal parameters(OpenGLESRenderingAPI::OpenGLES2);
    EXPECT_EQ(parameters.getRenderDestination(), ovrix::sdk::ExternalOpenGLESRenderDestination::CurrentFramebuffer);
    EXPECT_EQ(parameters.getCameraFrameRenderingTargetTextureId(), 0U);
    EXPECT_EQ(parameters.getRenderingParametersInternal().getActiveRenderingAPI(), RenderingAPI::OpenGLES2);
    parameters.setRenderDestination(ovrix::sdk::ExternalOpenGLESRenderDestination::Texture);
    parameters.setCameraFrameRenderingTargetTextureId(42);
    EXPECT_EQ(parameters.getRenderDestination(), ovrix::sdk::ExternalOpenGLESRenderDestination::Texture);
    EXPECT_EQ(parameters.getCameraFrameRenderingTargetTextureId(), 42U);
}

// The facade reads the internal instance it was given, so a later change to the internal API shows
// through it, as does the default of 30 frames per second. Handlers registered through the facade
// fire on the internal `setEAGLContext`, and removing them through the facade stops them.
TEST(OpenGLESRenderingParameters, ShowsTheInternalParametersAndRegistersHandlersThere) {
    OpenGLESRenderingParametersInternal internal(OpenGLESRenderingAPI::OpenGLES2);
    OpenGLESRenderingParameters parameters(internal);
    // The values are read through the base `RenderingParameters` reference so the facade is
    // checked as plain parameters.
    const ovrix::sdk::RenderingParameters& plain = parameters;
    EXPECT_EQ(plain.getActiveRenderingAPI(), RenderingAPI::OpenGLES2);
    EXPECT_EQ(plain.getPreferredFramesPerSecond(), 30U);
    internal.setOpenGLESRenderingAPI(OpenGLESRenderingAPI::OpenGLES3);
    EXPECT_EQ(plain.getActiveRenderingAPI(), RenderingAPI::OpenGLES3);

    int heard = 0;
    parameters.addEAGLContextChangedHandler(5, [&](std::shared_ptr<EAGLContext>) { ++heard; });
    internal.setEAGLContext(nullptr);
    EXPECT_EQ(heard, 1);
    parameters.removeEAGLContextChangedHandler(5);
    internal.setEAGLContext(nullptr);
    EXPECT_EQ(heard, 1);
}

}  // namespace
}  // namespace ovrix::ios
