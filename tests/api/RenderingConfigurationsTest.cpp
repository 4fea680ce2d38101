/*
 * Tests the public rendering configurations and modes and the data source connectors that join an
 * app's rendering delegate to a rendering system, for external and internal OpenGL ES and Metal.
 * Scripted delegates record every sender and every handler they are given. SdkWithManager supplies
 * an SDK object and manager built without a rendering configuration, and ComponentConfiguration
 * supplies the component configuration into which a mode places the system it makes. A typical
 * path is createRenderingSystem, then a RenderingSystemRig connect, then finishInitialization,
 * validate and applyStartupConfiguration, and finally the handlers run as the app would run them.
 * Some tests change process-wide compat switches (the "hw.cputype" sysctl value, EAGL and Metal
 * availability) and set them back at the end, so tests that run later see the defaults.
 */
#include "api/ExternalMetalRenderingDataSourceConnector.h"
#include "api/ExternalOpenGLESRenderingDataSourceConnector.h"
#include "api/InternalMetalRenderingDataSourceConnector.h"
#include "api/InternalOpenGLESRenderingDataSourceConnector.h"
#include "api/OXExternalMetalRenderingMode.h"
#include "api/OXExternalOpenGLESRenderingMode.h"
#include "api/OXInternalMetalRenderingMode.h"
#include "api/OXInternalOpenGLESRenderingMode.h"
#include "api/OXMetalRenderingConfiguration.h"
#include "api/OXNativeSDKManager.h"
#include "api/OXOpenGLESRenderingConfiguration.h"
#include "api/OXNativeSDKStartupConfiguration.h"
#include "api/OXOvrixNativeSDK.h"
#include "platform/compat/eagl/EAGL.h"
#include "platform/compat/egl/GlesApi.h"
#include "platform/compat/foundation/NSDictionary.h"
#include "platform/compat/metal/MTLDevice.h"
#include "platform/compat/metal/MTLRenderCommandEncoder.h"
#include "platform/compat/sys/sysctl.h"
#include "platform/compat/uikit/UIView.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystem.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalMetalRenderingSystem.h"
#include "platform/ios/rendering/InternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/OXEAGLView.h"
#include "platform/ios/rendering/OXMetalView.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/iOSComponentConfiguration.h"
#include "tests/platform/ios/support/RenderingSystemRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

namespace {

// An app's external OpenGL ES delegate: a scripted view rectangle, contexts and texture, and a
// record of what it was sent (and with which sender).
class ExternalOpenGLESDelegate : public OXExternalOpenGLESRenderingProtocol {
public:
    // With withOptionals the two optional selectors are registered, so a connector may send them.
    // Without it the connector answers 0 or null and never calls those methods, as
    // OptionalAnswersComeOnlyFromDelegatesThatDeclareThem checks through the empty senders list.
    explicit ExternalOpenGLESDelegate(bool withOptionals = false) {
        if (withOptionals) {
            addSelector("eaglContextForVideoCameraToTextureRenderingInOvrixNativeSDK:");
            addSelector("cameraFrameRenderingTargetTextureId");
        }
    }

    // Every delegate call appends its sender, so a test can count the calls and see which SDK
    // object, or null, was passed. The rect is returned unchecked, including non-positive or NaN
    // sizes, so that validation and rounding can be exercised.
    CGRect eaglViewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return rect;
    }
    std::shared_ptr<EAGLContext> eaglContextForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return cameraContext;
    }
    // Reached only when the delegate was built withOptionals; it returns textureContext, which the
    // camera-to-texture rendering needs.
    std::shared_ptr<EAGLContext> eaglContextForVideoCameraToTextureRenderingInOvrixNativeSDK(
        OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return textureContext;
    }
    // Takes no SDK argument, so nothing is recorded here; 7 is the default name that the
    // optional-answer test expects to see.
    uint32_t cameraFrameRenderingTargetTextureId() override { return targetTexture; }
    // The handler is kept so that the test can run it later as the app would; events records the
    // order in which the handlers arrive, which the tests expect to be update, then draw.
    void ovrixNativeSDKDidCreateExternalOpenGLESUpdateHandler(OXOvrixNativeSDK* sdk,
                                                              std::function<void()> handler) override {
        senders.push_back(sdk);
        events.push_back("update");
        updateHandler = std::move(handler);
    }
    // A later validate replaces the stored handler, so the test holds only the newest one.
    void ovrixNativeSDKDidCreateExternalOpenGLESDrawHandler(OXOvrixNativeSDK* sdk,
                                                            std::function<void()> handler) override {
        senders.push_back(sdk);
        events.push_back("draw");
        drawHandler = std::move(handler);
    }

    // A positive default size lets validate succeed; the tests replace it to exercise refusal and
    // rounding.
    CGRect rect = CGRectMake(0, 0, 375, 667);
    // Fresh, unrelated contexts by default; the external OpenGL ES drawing test replaces both with
    // contexts in the app's share group.
    std::shared_ptr<EAGLContext> cameraContext = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
    std::shared_ptr<EAGLContext> textureContext = std::make_shared<EAGLContext>(kEAGLRenderingAPIOpenGLES2);
    uint32_t targetTexture = 7;
    // Kept as raw pointers only so they can be compared with the SDK object or null; they are
    // never dereferenced.
    std::vector<OXOvrixNativeSDK*> senders;
    std::vector<std::string> events;
    std::function<void()> updateHandler;
    std::function<void()> drawHandler;
};

// The external Metal delegate records senders and handlers the same way; it has no optional
// selectors.
class ExternalMetalDelegate : public OXExternalMetalRenderingProtocol {
public:
    CGRect viewSizeForExternalRenderingInOvrixNativeSDK(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return rect;
    }
    std::shared_ptr<MTLDevice> metalDeviceForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return device;
    }
    std::shared_ptr<MTLCommandQueue> metalCommandQueueForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return queue;
    }
    // A fixed format, so a connector test can check that it passes through unchanged.
    MTLPixelFormat metalPixelFormatForVideoCameraInOvrixNativeSDK(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return MTLPixelFormatBGRA8Unorm;
    }
    void ovrixNativeSDKDidCreateExternalMetalUpdateHandler(OXOvrixNativeSDK* sdk,
                                                           std::function<void()> handler) override {
        senders.push_back(sdk);
        events.push_back("update");
        updateHandler = std::move(handler);
    }
    void ovrixNativeSDKDidCreateExternalMetalDrawHandler(
        OXOvrixNativeSDK* sdk, std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> handler) override {
        senders.push_back(sdk);
        events.push_back("draw");
        drawHandler = std::move(handler);
    }

    CGRect rect = CGRectMake(0, 0, 375, 667);
    // This may be null where no default Metal device exists, and then the command queue is null
    // too.
    std::shared_ptr<MTLDevice> device = MTLCreateSystemDefaultDevice();
    std::shared_ptr<MTLCommandQueue> queue = device ? device->newCommandQueue() : nullptr;
    std::vector<OXOvrixNativeSDK*> senders;
    std::vector<std::string> events;
    std::function<void()> updateHandler;
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> drawHandler;
};

// Internal delegates hand out whatever blocks the test put in, recording the sender each time.
class InternalOpenGLESDelegate : public OXInternalOpenGLESRenderingProtocol {
public:
    // Returns whatever block the test holds at this moment, possibly an empty one, and records the
    // sender each time it is asked. This lets a test show that the handlers ask again on every
    // frame.
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESUpdateHandler(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return update;
    }
    std::function<void()> ovrixNativeSDKNeedsExternalOpenGLESDrawHandler(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return draw;
    }

    std::function<void()> update;
    std::function<void()> draw;
    std::vector<OXOvrixNativeSDK*> senders;
};

// The Metal counterpart; its draw block receives the frame's command encoder.
class InternalMetalDelegate : public OXInternalMetalRenderingProtocol {
public:
    std::function<void()> ovrixNativeSDKNeedsExternalMetalUpdateHandler(OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return update;
    }
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> ovrixNativeSDKNeedsExternalMetalDrawHandler(
        OXOvrixNativeSDK* sdk) override {
        senders.push_back(sdk);
        return draw;
    }

    std::function<void()> update;
    std::function<void(std::shared_ptr<MTLRenderCommandEncoder>)> draw;
    std::vector<OXOvrixNativeSDK*> senders;
};

// An SDK object with its manager, as the SDK object's initialiser leaves them.
// (Built without a rendering configuration: no platform component, no SDK core.)
struct SdkWithManager {
    // The SDK object is built with no rendering configuration, and the manager is then made over
    // it by hand. The sdk member is declared first, so it already exists when the manager's
    // initialiser receives it.
    std::shared_ptr<OXOvrixNativeSDK> sdk = OXOvrixNativeSDK::initWithRenderingConfiguration(nullptr, {});
    std::shared_ptr<OXNativeSDKManager> manager = OXNativeSDKManager::initWithNativeSDK(sdk, {}, nullptr);
};

// Versions 2 and 3 give a mode for both the external and the internal initialiser, and 0, 1 and 4
// give null for both. For a made mode, the version, the delegate and a connector are all set.
TEST(RenderingModes, OpenGLESModesAreMadeForVersionsTwoAndThreeOnly) {
    const auto external = std::make_shared<ExternalOpenGLESDelegate>();
    const auto internal = std::make_shared<InternalOpenGLESDelegate>();
    struct Case {
        NSUInteger version;
        bool made;
    };
    for (const Case c : {Case{2, true}, Case{3, true}, Case{0, false}, Case{1, false}, Case{4, false}}) {
        const auto externalMode = OXExternalOpenGLESRenderingMode::initWithDelegate(external, c.version);
        const auto internalMode = OXInternalOpenGLESRenderingMode::initWithDelegate(internal, c.version);
        // These are ASSERTs, so a wrong null stops the case before the dereferences below.
        ASSERT_EQ(externalMode != nullptr, c.made) << c.version;
        ASSERT_EQ(internalMode != nullptr, c.made) << c.version;
        if (c.made) {
            EXPECT_EQ(externalMode->version(), c.version);
            EXPECT_EQ(internalMode->version(), c.version);
            EXPECT_EQ(externalMode->delegate(), external);
            EXPECT_EQ(internalMode->delegate(), internal);
            EXPECT_NE(externalMode->dataSourceConnector(), nullptr);
            EXPECT_NE(internalMode->dataSourceConnector(), nullptr);
        }
    }
}

// Once the test drops its only references, both modes answer null from delegate(), so a mode never
// keeps its delegate alive. internalDelegate() is checked first to show that the delegate had been
// stored.
TEST(RenderingModes, ModesHoldTheirDelegatesWeakly) {
    auto external = std::make_shared<ExternalOpenGLESDelegate>();
    auto metal = std::make_shared<InternalMetalDelegate>();
    const auto glesMode = OXExternalOpenGLESRenderingMode::initWithDelegate(external, 2);
    const auto metalMode = OXInternalMetalRenderingMode::initWithDelegate(metal);
    EXPECT_EQ(metalMode->internalDelegate(), metal);
    external.reset();
    metal.reset();
    EXPECT_EQ(glesMode->delegate(), nullptr);
    EXPECT_EQ(metalMode->delegate(), nullptr);
}

// Only version 3 maps to the API whose underlying value is 1; 2, 7 and 0 all map to the one with
// value 0. The enum is cast to int32_t for the comparison.
TEST(RenderingModes, VersionThreeIsOpenGLESThreeAndAnyOtherTwo) {
    struct Case {
        NSUInteger version;
        int32_t api;
    };
    for (const Case c : {Case{3, 1}, Case{2, 0}, Case{7, 0}, Case{0, 0}}) {
        EXPECT_EQ(static_cast<int32_t>(OXOpenGLESRenderingMode::convertOpenGLESRenderingAPI(c.version)), c.api)
            << c.version;
    }
}

// A finite, positive frame duration gives its rate, rounded to whole frames: 1001/30000 s is about
// 29.97 fps and gives 30, and 2/45 s is 22.5 fps and gives 23. An infinite, invalid, zero or
// negative duration, or one with a zero timescale, falls back to an automatic rate chosen by
// hw.cputype: 60 for one cpu type value and 30 for the other.
TEST(RenderingModes, TargetFrameRateIsTheRateOfTheFrameDurationOrAutomatic) {
    struct Case {
        CMTime duration;
        int32_t cpuType;
        NSInteger framesPerSecond;
    };
    const Case cases[] = {
        {CMTimeMake(1, 60), 12, 60},
        {CMTimeMake(1, 30), 0x100000C, 30},
        {CMTimeMake(1001, 30000), 12, 30},
        {CMTimeMake(2, 45), 12, 23},
        {kCMTimePositiveInfinity, 0x100000C, 60},
        {kCMTimePositiveInfinity, 12, 30},
        {CMTime{5, 0, kCMTimeFlags_Valid, 0}, 0x100000C, 60},
        {kCMTimeInvalid, 12, 30},
        {CMTime{0, 30, kCMTimeFlags_Valid, 0}, 0x100000C, 60},
        {CMTime{-1, 30, kCMTimeFlags_Valid, 0}, 12, 30},
    };
    // The sysctl value is set before each case because the automatic fallback reads it, and it is
    // process-wide.
    for (const Case& c : cases) {
        ovrix::compat::setSysctlValue("hw.cputype", c.cpuType);
        EXPECT_EQ(OXOpenGLESRenderingMode::resolveTargetFrameRate(c.duration), c.framesPerSecond)
            << c.duration.value << "/" << c.duration.timescale << " on " << c.cpuType;
        // The Metal mode must resolve the same rate as the OpenGL ES mode for every case.
        EXPECT_EQ(OXMetalRenderingMode::resolveTargetFrameRate(c.duration), c.framesPerSecond);
    }
    // The cpu type is restored so that later tests see the default; EXPECT failures do not skip
    // this line.
    ovrix::compat::resetSysctlValues();
}

// A base configuration, configurations without a mode, and a configuration over a bare default
// mode neither render nor fail loudly. finishInitialization and applyStartupConfiguration(nullptr)
// must not crash, validate returns false without writing the error, and there is no view.
TEST(RenderingConfigurations, BasesAndConfigurationsWithoutAModeDoNothing) {
    SdkWithManager sdk;
    OXRenderingConfiguration base;
    OXOpenGLESRenderingMode bareGLES;
    OXMetalRenderingMode bareMetal;
    OXOpenGLESRenderingConfiguration noGLESMode(nullptr);
    OXMetalRenderingConfiguration noMetalMode(nullptr);
    // The mode here is default-constructed, with version 0 and no delegate.
    OXOpenGLESRenderingConfiguration overBareMode(std::make_shared<OXOpenGLESRenderingMode>());

    for (OXRenderingConfiguration* configuration :
         std::vector<OXRenderingConfiguration*>{&base, &noGLESMode, &noMetalMode, &overBareMode}) {
        // The error is pre-filled with code 1, so any write by validate would show up as a changed
        // code.
        NSError error("untouched", 1);
        configuration->finishInitialization(sdk.manager);
        configuration->applyStartupConfiguration(nullptr);
        EXPECT_FALSE(configuration->validate(sdk.manager, &error));
        EXPECT_EQ(error.code(), 1) << "no error for a configuration that renders nothing";
        EXPECT_EQ(configuration->view(), nullptr);
    }
    // overBareMode is left out of the availability checks; only the base and the two mode-less
    // configurations are required to be unavailable.
    EXPECT_FALSE(base.isAvailableForCurrentDevice());
    EXPECT_FALSE(noGLESMode.isAvailableForCurrentDevice()) << "no mode renders nothing";
    EXPECT_FALSE(noMetalMode.isAvailableForCurrentDevice());

    NSError error("untouched", 1);
    // A default mode has version 0, which the initialisers themselves would refuse.
    EXPECT_EQ(bareGLES.version(), 0u);
    EXPECT_FALSE(bareGLES.validate(sdk.manager, &error));
    EXPECT_FALSE(bareMetal.validate(sdk.manager, &error));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(bareGLES.eaglView(), nullptr);
    EXPECT_EQ(bareMetal.metalView(), nullptr);
}

// External modes never expose a view, even after finishInitialization, because the app renders
// into its own. An internal mode has no view before any SDK object exists.
TEST(RenderingConfigurations, ExternalAndNotYetStartedInternalModesHaveNoView) {
    SdkWithManager sdk;
    const auto gles = std::make_shared<ExternalOpenGLESDelegate>();
    const auto metal = std::make_shared<ExternalMetalDelegate>();
    OXOpenGLESRenderingConfiguration external(OXExternalOpenGLESRenderingMode::initWithDelegate(gles, 3));
    OXMetalRenderingConfiguration externalMetal(OXExternalMetalRenderingMode::initWithDelegate(metal));
    external.finishInitialization(sdk.manager);
    externalMetal.finishInitialization(sdk.manager);
    EXPECT_EQ(external.view(), nullptr);
    EXPECT_EQ(external.eaglView(), nullptr);
    EXPECT_EQ(externalMetal.view(), nullptr);
    EXPECT_EQ(externalMetal.metalView(), nullptr);

    OXOpenGLESRenderingConfiguration internal(
        OXInternalOpenGLESRenderingMode::initWithDelegate(std::make_shared<InternalOpenGLESDelegate>(), 2));
    EXPECT_EQ(internal.view(), nullptr) << "before the SDK object exists";
}

// Availability follows what the device can create: OpenGL ES 2 follows whether a context can be
// made, OpenGL ES 3 and Metal follow their compat switches, and turning 3 off leaves 2 as it was.
TEST(RenderingConfigurations, AvailabilityFollowsTheDevicesGraphics) {
    const auto gles = std::make_shared<ExternalOpenGLESDelegate>();
    const OXOpenGLESRenderingConfiguration es2(OXExternalOpenGLESRenderingMode::initWithDelegate(gles, 2));
    const OXOpenGLESRenderingConfiguration es3(
        OXInternalOpenGLESRenderingMode::initWithDelegate(std::make_shared<InternalOpenGLESDelegate>(), 3));
    const OXMetalRenderingConfiguration metal(
        OXInternalMetalRenderingMode::initWithDelegate(std::make_shared<InternalMetalDelegate>()));

    // Measured directly, so the test holds whether or not an OpenGL ES 2 context can be made here.
    const bool es2Here = EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES2) != nullptr;
    EXPECT_EQ(es2.isAvailableForCurrentDevice(), es2Here);
    EXPECT_TRUE(metal.isAvailableForCurrentDevice());

    // These switches are process-wide. The checks below use EXPECT, so the lines that turn them
    // back on always run.
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES3, false);
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(false);
    EXPECT_FALSE(es3.isAvailableForCurrentDevice());
    EXPECT_EQ(es2.isAvailableForCurrentDevice(), es2Here) << "OpenGL ES 2 does not need 3";
    EXPECT_FALSE(metal.isAvailableForCurrentDevice());
    ovrix::compat::setEAGLRenderingAPIAvailable(kEAGLRenderingAPIOpenGLES3, true);
    ovrix::compat::setSystemDefaultMetalDeviceAvailable(true);
}

// A zero, negative or NaN width or height makes validate fail for both APIs with the same domain
// and code 1092 and an API-specific message. No handlers are handed out, and the manager never
// receives a size.
TEST(RenderingConfigurations, ExternalModesRefuseAViewRectThatIsNotPositive) {
    SdkWithManager sdk;
    const std::string eagl =
        "The returned eagl view rect is not valid. The size has to have positive values for both dimensions.";
    const std::string metal =
        "The returned metal view rect is not valid. The size has to have positive values for both dimensions.";
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The non-zero origin in the third rect shows that only the size decides; CGRectZero covers
    // both sides being zero at once.
    const CGRect rects[] = {CGRectMake(0, 0, 0, 667), CGRectMake(0, 0, 375, -1), CGRectMake(10, 10, -375, -667),
                            CGRectMake(0, 0, nan, 667), CGRectZero};
    for (const CGRect& rect : rects) {
        const auto glesDelegate = std::make_shared<ExternalOpenGLESDelegate>();
        const auto metalDelegate = std::make_shared<ExternalMetalDelegate>();
        glesDelegate->rect = rect;
        metalDelegate->rect = rect;
        OXOpenGLESRenderingConfiguration gles(OXExternalOpenGLESRenderingMode::initWithDelegate(glesDelegate, 2));
        OXMetalRenderingConfiguration metalConfiguration(OXExternalMetalRenderingMode::initWithDelegate(metalDelegate));
        NSError glesError;
        NSError metalError;
        // The size is streamed so that a failure names the case.
        EXPECT_FALSE(gles.validate(sdk.manager, &glesError)) << rect.size.width << " x " << rect.size.height;
        EXPECT_FALSE(metalConfiguration.validate(sdk.manager, &metalError));
        // With no error pointer, validate still refuses and must not try to fill an error.
        EXPECT_FALSE(gles.validate(sdk.manager)) << "no error to fill";
        for (const NSError* error : {&glesError, &metalError}) {
            EXPECT_EQ(error->domain(), "com.ovrix.vistrel.PublicAPIUsage");
            EXPECT_EQ(error->code(), 1092);
        }
        EXPECT_EQ(glesError.localizedDescription(), eagl);
        EXPECT_EQ(metalError.localizedDescription(), metal);
        // Handlers are handed out only after the rect passes, so a refused view gets neither
        // block.
        EXPECT_TRUE(glesDelegate->events.empty()) << "no handlers for a view that cannot be rendered into";
        EXPECT_TRUE(metalDelegate->events.empty());
    }
    // Still zero because no validate call in the loop succeeded.
    EXPECT_EQ(sdk.manager->size().width, 0.0) << "the manager heard of no size";

    // A delegate that is gone answers no rectangle.
    auto gone = std::make_shared<ExternalMetalDelegate>();
    // The mode is made while the delegate is alive; once the delegate is gone the rect query has
    // nothing to ask, and validate fails with the same code.
    const auto mode = OXExternalMetalRenderingMode::initWithDelegate(gone);
    gone.reset();
    NSError error;
    EXPECT_FALSE(mode->validate(sdk.manager, &error));
    EXPECT_EQ(error.code(), 1092);
}

// A valid external mode asks for the rect once, then hands out the update and draw handlers, each
// with the SDK object as sender, so there are exactly three senders. It also passes the rect's
// size to the manager, and the error stays untouched on success.
TEST(RenderingConfigurations, AValidExternalModeHandsOverUpdateThenDrawThenTheViewSize) {
    SdkWithManager sdk;
    const auto glesDelegate = std::make_shared<ExternalOpenGLESDelegate>();
    const auto metalDelegate = std::make_shared<ExternalMetalDelegate>();
    auto gles = std::make_shared<OXOpenGLESRenderingConfiguration>(
        OXExternalOpenGLESRenderingMode::initWithDelegate(glesDelegate, 3));
    OXMetalRenderingConfiguration metal(OXExternalMetalRenderingMode::initWithDelegate(metalDelegate));

    NSError error("untouched", 1);
    ASSERT_TRUE(gles->validate(sdk.manager, &error));
    EXPECT_EQ(error.code(), 1);
    EXPECT_EQ(glesDelegate->events, (std::vector<std::string>{"update", "draw"}));
    EXPECT_EQ(glesDelegate->senders, (std::vector<OXOvrixNativeSDK*>(3, sdk.sdk.get())));
    EXPECT_TRUE(glesDelegate->updateHandler && glesDelegate->drawHandler);
    EXPECT_EQ(sdk.manager->size().width, 375.0);
    EXPECT_EQ(sdk.manager->size().height, 667.0);

    // The manager size is zeroed first, so the Metal check proves that validate writes the new 320
    // x 480 and does not leave the old 375 x 667. The (5, 5) origin plays no part.
    sdk.manager->shouldTransitionToSize(CGSizeZero, nullptr);
    metalDelegate->rect = CGRectMake(5, 5, 320, 480);
    ASSERT_TRUE(metal.validate(sdk.manager, &error));
    EXPECT_EQ(metalDelegate->events, (std::vector<std::string>{"update", "draw"}));
    EXPECT_EQ(sdk.manager->size().width, 320.0);
    EXPECT_EQ(sdk.manager->size().height, 480.0);

    // Every start hands out new handlers; the ones the app holds outlive a mode harmlessly.
    ASSERT_TRUE(gles->validate(sdk.manager, &error));
    EXPECT_EQ(glesDelegate->events.size(), 4u);
    // These copies outlive both modes: gles is destroyed and the Metal mode is removed, and
    // running the copies afterwards must not crash.
    std::function<void()> update = glesDelegate->updateHandler;
    auto draw = metalDelegate->drawHandler;
    gles.reset();
    metal.setMetalRenderingMode(nullptr);
    update();
    draw(std::make_shared<MTLRenderCommandEncoder>());
}

// A platform component's configuration while the component is built.
struct ComponentConfiguration {
    ovrix::ios::iOSComponentConfigurationInternal internal;
    ovrix::ios::iOSComponentConfiguration configuration{internal};
};

// For each of the five modes, createRenderingSystem makes a system of the matching kind and API
// and selects it in the component. Asking again with the same component returns that same system,
// a second component gets a new one, and a null component gets null.
TEST(RenderingConfigurations, AModeMakesItsMatchingSystemOncePerComponentConfiguration) {
    using ovrix::sdk::OpenGLESRenderingAPI;
    const auto externalGLES = std::make_shared<ExternalOpenGLESDelegate>();
    const auto internalGLES = std::make_shared<InternalOpenGLESDelegate>();
    const auto externalMetal = std::make_shared<ExternalMetalDelegate>();
    const auto internalMetal = std::make_shared<InternalMetalDelegate>();
    struct Case {
        const char* name;
        std::shared_ptr<OXRenderingConfiguration> configuration;
        std::function<bool(const std::shared_ptr<ovrix::sdk::RenderingSystem>&)> matches;
    };
    // glesOf builds a predicate that checks the OpenGL ES base type with the expected API as well
    // as the external or internal subtype, so a system with the right API but the wrong kind
    // fails.
    const auto glesOf = [](OpenGLESRenderingAPI api, bool external) {
        return [api, external](const std::shared_ptr<ovrix::sdk::RenderingSystem>& system) {
            const auto gles = std::dynamic_pointer_cast<ovrix::sdk::OpenGLESRenderingSystem>(system);
            const bool kind =
                external ? std::dynamic_pointer_cast<ovrix::sdk::ExternalOpenGLESRenderingSystem>(system) != nullptr
                         : std::dynamic_pointer_cast<ovrix::sdk::InternalOpenGLESRenderingSystem>(system) != nullptr;
            return gles && kind && gles->getOpenGLESRenderingAPI() == api;
        };
    };
    const Case cases[] = {
        {"external OpenGL ES 3",
         std::make_shared<OXOpenGLESRenderingConfiguration>(
             OXExternalOpenGLESRenderingMode::initWithDelegate(externalGLES, 3)),
         glesOf(OpenGLESRenderingAPI::OpenGLES3, true)},
        {"internal OpenGL ES 2",
         std::make_shared<OXOpenGLESRenderingConfiguration>(
             OXInternalOpenGLESRenderingMode::initWithDelegate(internalGLES, 2)),
         glesOf(OpenGLESRenderingAPI::OpenGLES2, false)},
        {"internal OpenGL ES 3",
         std::make_shared<OXOpenGLESRenderingConfiguration>(
             OXInternalOpenGLESRenderingMode::initWithDelegate(internalGLES, 3)),
         glesOf(OpenGLESRenderingAPI::OpenGLES3, false)},
        {"external Metal",
         std::make_shared<OXMetalRenderingConfiguration>(OXExternalMetalRenderingMode::initWithDelegate(externalMetal)),
         [](const std::shared_ptr<ovrix::sdk::RenderingSystem>& system) {
             return std::dynamic_pointer_cast<ovrix::sdk::ExternalMetalRenderingSystem>(system) != nullptr;
         }},
        {"internal Metal",
         std::make_shared<OXMetalRenderingConfiguration>(OXInternalMetalRenderingMode::initWithDelegate(internalMetal)),
         [](const std::shared_ptr<ovrix::sdk::RenderingSystem>& system) {
             return std::dynamic_pointer_cast<ovrix::sdk::InternalMetalRenderingSystem>(system) != nullptr;
         }},
    };
    for (const Case& c : cases) {
        ComponentConfiguration first;
        const auto system = c.configuration->createRenderingSystem(&first.configuration);
        ASSERT_TRUE(c.matches(system)) << c.name;
        EXPECT_NE(first.internal.getSelectedInternalRenderingSystem(), nullptr) << c.name << ": selected";
        // The same component configuration must not make a second system.
        EXPECT_EQ(c.configuration->createRenderingSystem(&first.configuration), system) << c.name << ": made once";

        // A second SDK object over the same configuration gets a system of its own.
        ComponentConfiguration second;
        const auto other = c.configuration->createRenderingSystem(&second.configuration);
        EXPECT_TRUE(c.matches(other)) << c.name;
        EXPECT_NE(other, system) << c.name;
        EXPECT_NE(second.internal.getSelectedInternalRenderingSystem(), nullptr) << c.name;
        // Without a component configuration, nothing is made.
        EXPECT_EQ(c.configuration->createRenderingSystem(nullptr), nullptr) << c.name;
    }

    // Configurations without a mode and bare modes make no system and leave the component with
    // nothing selected.
    ComponentConfiguration component;
    EXPECT_EQ(OXRenderingConfiguration().createRenderingSystem(&component.configuration), nullptr);
    EXPECT_EQ(OXOpenGLESRenderingConfiguration(nullptr).createRenderingSystem(&component.configuration), nullptr);
    EXPECT_EQ(OXMetalRenderingConfiguration(nullptr).createRenderingSystem(&component.configuration), nullptr);
    EXPECT_EQ(OXOpenGLESRenderingMode().createRenderingSystem(&component.configuration), nullptr);
    EXPECT_EQ(OXMetalRenderingMode().createRenderingSystem(&component.configuration), nullptr);
    EXPECT_EQ(component.internal.getSelectedInternalRenderingSystem(), nullptr) << "nothing selected";
}

// An SDK object made after another is gone may get its component configuration at the same
// address: the mode must not hand it the old component's system, which no longer draws.
TEST(RenderingConfigurations, AConfigurationAtTheAddressOfOneThatIsGoneGetsASystemOfItsOwn) {
    const auto delegate = std::make_shared<ExternalMetalDelegate>();
    OXMetalRenderingConfiguration metal(OXExternalMetalRenderingMode::initWithDelegate(delegate));
    // Raw aligned storage lets both component configurations occupy the same address one after the
    // other.
    alignas(ComponentConfiguration) unsigned char place[sizeof(ComponentConfiguration)];
    ComponentConfiguration* component = new (place) ComponentConfiguration;
    const auto first = metal.createRenderingSystem(&component->configuration);
    component->~ComponentConfiguration();
    ASSERT_NE(first, nullptr);

    component = new (place) ComponentConfiguration;
    const auto second = metal.createRenderingSystem(&component->configuration);
    // Read before the destructor runs, because the component's state is gone afterwards.
    const bool selected = component->internal.getSelectedInternalRenderingSystem() != nullptr;
    component->~ComponentConfiguration();
    ASSERT_NE(second, nullptr);
    // Even at a reused address, the mode makes a new system and does not return the first one.
    EXPECT_NE(second, first);
    EXPECT_TRUE(selected) << "selected in the new component";
}

// An internal mode passes the startup configuration's target frame rate to its system's preferred
// frames per second. An infinite rate falls back to the cpu-type default, and a null startup
// configuration leaves the last value in place.
TEST(RenderingConfigurations, InternalModesRunAtTheStartupConfigurationsFrameRate) {
    ComponentConfiguration glesComponent;
    ComponentConfiguration metalComponent;
    OXOpenGLESRenderingConfiguration gles(
        OXInternalOpenGLESRenderingMode::initWithDelegate(std::make_shared<InternalOpenGLESDelegate>(), 2));
    OXMetalRenderingConfiguration metal(
        OXInternalMetalRenderingMode::initWithDelegate(std::make_shared<InternalMetalDelegate>()));
    // Applied before any system exists, this has nothing to set and must not crash.
    gles.applyStartupConfiguration(std::make_shared<OXNativeSDKStartupConfiguration>()) /* no system yet */;
    gles.createRenderingSystem(&glesComponent.configuration);
    metal.createRenderingSystem(&metalComponent.configuration);
    // Cast to the internal system types, whose rendering parameters are readable.
    const auto glesSystem = std::dynamic_pointer_cast<ovrix::ios::InternalOpenGLESRenderingSystemInternal>(
        glesComponent.internal.getSelectedInternalRenderingSystem());
    const auto metalSystem = std::dynamic_pointer_cast<ovrix::apple::InternalMetalRenderingSystemInternal>(
        metalComponent.internal.getSelectedInternalRenderingSystem());
    ASSERT_NE(glesSystem, nullptr);
    ASSERT_NE(metalSystem, nullptr);

    struct Case {
        CMTime targetFrameRate;
        int32_t cpuType;
        unsigned framesPerSecond;
    };
    const Case cases[] = {{CMTimeMake(1, 60), 12, 60},
                          {CMTimeMake(1, 24), 12, 24},
                          {kCMTimePositiveInfinity, 12, 30},
                          {kCMTimePositiveInfinity, 0x100000C, 60}};
    for (const Case& c : cases) {
        ovrix::compat::setSysctlValue("hw.cputype", c.cpuType);
        const auto startup = std::make_shared<OXNativeSDKStartupConfiguration>();
        startup->setTargetFrameRate(c.targetFrameRate);
        gles.applyStartupConfiguration(startup);
        metal.applyStartupConfiguration(startup);
        EXPECT_EQ(glesSystem->getRenderingParametersInternal().getPreferredFramesPerSecond(), c.framesPerSecond);
        EXPECT_EQ(metalSystem->getRenderingParametersInternal().getPreferredFramesPerSecond(), c.framesPerSecond);
    }
    ovrix::compat::resetSysctlValues();
    gles.applyStartupConfiguration(nullptr);
    // 60 is the value left by the last case, whose cpu type gives 60 for an infinite rate, so a
    // null configuration changed nothing.
    EXPECT_EQ(glesSystem->getRenderingParametersInternal().getPreferredFramesPerSecond(), 60u) << "nil changes nothing";

    // Before the component connects its system there is no view to take.
    SdkWithManager sdk;
    // The system was made but never connected through a rig, so there is still no view to hand
    // out.
    gles.finishInitialization(sdk.manager);
    EXPECT_EQ(gles.view(), nullptr);
}

// The external Metal handlers drive the connected system: update runs the core update, and draw
// runs the modules with the app's own encoder and then the core draw. Once the mode is removed,
// the handlers the app still holds do nothing.
TEST(RenderingConfigurations, TheExternalMetalHandlersReachTheConnectedSystemWithTheAppsEncoder) {
    SdkWithManager sdk;
    const auto delegate = std::make_shared<ExternalMetalDelegate>();
    OXMetalRenderingConfiguration configuration(OXExternalMetalRenderingMode::initWithDelegate(delegate));
    ComponentConfiguration component;
    ASSERT_NE(configuration.createRenderingSystem(&component.configuration), nullptr);
    ovrix::test::RenderingSystemRig rig(component.internal.getSelectedInternalRenderingSystem());
    rig.connect();
    // Connecting asks for the device, the queue and the pixel format, possibly more than once, and
    // all of those calls pass a null sender because no SDK object is known yet.
    EXPECT_GE(delegate->senders.size(), 3u) << "device, queue and pixel format are asked for at connect";
    EXPECT_EQ(delegate->senders, std::vector<OXOvrixNativeSDK*>(delegate->senders.size(), nullptr))
        << "while the SDK object is being built";
    configuration.finishInitialization(sdk.manager);
    ASSERT_TRUE(configuration.validate(sdk.manager));

    std::shared_ptr<MTLRenderCommandEncoder> modulesEncoder;
    ovrix::test::RecordingMetalModule module(rig.log, "module");
    module.onStart = [&](const ovrix::sdk::MetalRenderingObjects& objects) {
        modulesEncoder = objects.getCommandEncoder();
    };
    // The selected system of an external Metal configuration is this internal type, so it is cast
    // in order to add a plugin module.
    auto& system = static_cast<ovrix::apple::ExternalMetalRenderingSystemInternal&>(*rig.system);
    system.addMetalRenderingPluginModule(&module);
    const auto encoder = std::make_shared<MTLRenderCommandEncoder>();
    // The log is cleared so that only calls caused by the two handlers are compared.
    rig.log.clear();
    delegate->updateHandler();
    delegate->drawHandler(encoder);
    EXPECT_EQ(rig.log.calls(), (std::vector<std::string>{"core update", "module start", "module end", "core draw"}));
    EXPECT_EQ(modulesEncoder, encoder);

    // Once the mode is gone the handlers the app still holds do nothing.
    configuration.setMetalRenderingMode(nullptr);
    rig.log.clear();
    delegate->updateHandler();
    delegate->drawHandler(encoder);
    EXPECT_TRUE(rig.log.calls().empty());
    // The system holds the module's address, so the module is removed before it goes out of scope.
    system.removeMetalRenderingPluginModule(&module);
}

// The app's side of an external OpenGL ES rendering: its context and the camera context in one share
// group, a 4 x 4 framebuffer of its own filled blue and a 4 x 4 texture filled red, both read back
// in its context.
class ExternalOpenGLESApp {
public:
    using Rgb = std::array<int, 3>;

    // All three contexts are OpenGL ES 3. The camera and texture contexts share the app context's
    // share group, so textures made in one are visible in the others. Without an app context the
    // rest is skipped and the GL names stay 0.
    ExternalOpenGLESApp()
        : context(EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3)),
          cameraContext(context ? EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, context->getSharegroup())
                                : nullptr),
          textureContext(context ? EAGLContext::initWithAPI(kEAGLRenderingAPIOpenGLES3, context->getSharegroup())
                                 : nullptr) {
        if (!context) {
            return;
        }
        // GL calls act on the current context, so the app's context is made current before any of
        // them.
        EAGLContext::setCurrentContext(context);
        framebufferTexture = filledTexture({0, 0, 255});
        targetTexture = filledTexture({255, 0, 0});
        ovrix::compat::gles().glGenFramebuffers(1, &framebuffer);
        // This leaves the app's framebuffer bound with its blue texture attached, which is the
        // state the camera drawing finds.
        bindFramebuffer(framebuffer, framebufferTexture);
    }
    // The current context is cleared so that no later test inherits it.
    ~ExternalOpenGLESApp() { EAGLContext::setCurrentContext(nullptr); }
    ExternalOpenGLESApp(const ExternalOpenGLESApp&) = delete;
    ExternalOpenGLESApp& operator=(const ExternalOpenGLESApp&) = delete;

    // The texture's pixels, read through a framebuffer of their own; the app's framebuffer bound after.
    std::vector<Rgb> pixelsOf(GLuint texture) const {
        const auto& gl = ovrix::compat::gles();
        GLuint reader = 0;
        gl.glGenFramebuffers(1, &reader);
        bindFramebuffer(reader, texture);
        // A 4 x 4 read gives 64 bytes; the loop below drops each alpha byte and leaves 16 RGB
        // values.
        std::vector<std::uint8_t> rgba(kSide * kSide * 4);
        gl.glReadPixels(0, 0, kSide, kSide, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        bindFramebuffer(framebuffer, framebufferTexture);
        gl.glDeleteFramebuffers(1, &reader);
        std::vector<Rgb> pixels;
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            pixels.push_back({rgba[i], rgba[i + 1], rgba[i + 2]});
        }
        return pixels;
    }
    // Each channel may be off by at most 2, allowing for rounding: 198 against 200 passes and 197
    // fails.
    static bool near(const Rgb& actual, const Rgb& expected) {
        for (std::size_t i = 0; i < 3; ++i) {
            if (std::abs(actual[i] - expected[i]) > 2) {
                return false;
            }
        }
        return true;
    }

    static constexpr int kSide = 4;
    const std::shared_ptr<EAGLContext> context;
    const std::shared_ptr<EAGLContext> cameraContext;
    const std::shared_ptr<EAGLContext> textureContext;
    GLuint framebuffer = 0;
    GLuint framebufferTexture = 0;
    GLuint targetTexture = 0;

private:
    // Builds kSide x kSide opaque pixels of one colour (16 pixels, 64 bytes) as level 0 of a new
    // texture. The default minifying filter in OpenGL ES uses mipmaps, which this texture lacks,
    // so it is set to GL_NEAREST to keep the texture complete. The texture is unbound afterwards
    // so that later binds cannot change it.
    static GLuint filledTexture(const Rgb& colour) {
        const auto& gl = ovrix::compat::gles();
        std::vector<std::uint8_t> rgba;
        for (int i = 0; i < kSide * kSide; ++i) {
            rgba.insert(rgba.end(), {static_cast<std::uint8_t>(colour[0]), static_cast<std::uint8_t>(colour[1]),
                                     static_cast<std::uint8_t>(colour[2]), 255});
        }
        GLuint name = 0;
        gl.glGenTextures(1, &name);
        gl.glBindTexture(GL_TEXTURE_2D, name);
        gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, kSide, kSide, 0, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
        gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        gl.glBindTexture(GL_TEXTURE_2D, 0);
        return name;
    }
    // Attaches level 0 of the texture as the colour attachment and sets a viewport covering the
    // whole 4 x 4 target.
    void bindFramebuffer(GLuint name, GLuint texture) const {
        const auto& gl = ovrix::compat::gles();
        gl.glBindFramebuffer(GL_FRAMEBUFFER, name);
        gl.glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        gl.glViewport(0, 0, kSide, kSide);
    }
};

// The three cases check where the grey camera image lands. Without a target texture it goes into
// the app's framebuffer, and the texture stays red. With a target texture and the optional
// camera-to-texture context it goes into that texture, and the framebuffer stays blue. With a
// target texture but no such context, nothing is drawn anywhere.
TEST(RenderingConfigurations, TheExternalOpenGLESHandlersDrawTheCameraWhereTheStartupConfigurationSends) {
    // Skipped where EAGL cannot run, giving the compat layer's reason.
    if (!ovrix::compat::eaglUnavailableReason().empty()) {
        GTEST_SKIP() << ovrix::compat::eaglUnavailableReason();
    }
    using Rgb = ExternalOpenGLESApp::Rgb;
    const Rgb camera{200, 200, 200};
    const Rgb appBlue{0, 0, 255};
    const Rgb appRed{255, 0, 0};
    struct Case {
        const char* name;
        bool delegateAnswersOptionals;
        bool startupNamesATexture;
        Rgb framebuffer;
        Rgb texture;
    };
    const Case cases[] = {
        {"no target texture: the app's framebuffer", true, false, camera, appRed},
        {"a target texture: the app's texture, its framebuffer untouched", true, true, appBlue, camera},
        {"a target texture but no camera-to-texture context: no camera image", false, true, appBlue, appRed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdkWithManager sdk;
        ExternalOpenGLESApp app;
        ASSERT_NE(app.cameraContext, nullptr);
        const auto delegate = std::make_shared<ExternalOpenGLESDelegate>(c.delegateAnswersOptionals);
        delegate->cameraContext = app.cameraContext;
        delegate->textureContext = app.textureContext;
        delegate->targetTexture = app.targetTexture;
        auto configuration = std::make_unique<OXOpenGLESRenderingConfiguration>(
            OXExternalOpenGLESRenderingMode::initWithDelegate(delegate, 3));
        ComponentConfiguration component;
        ASSERT_NE(configuration->createRenderingSystem(&component.configuration), nullptr);
        ovrix::test::RenderingSystemRig rig(component.internal.getSelectedInternalRenderingSystem());
        rig.connect();
        // The surface matches the app's 4 x 4 framebuffer, so every pixel read back was covered.
        rig.setSurface({ExternalOpenGLESApp::kSide, ExternalOpenGLESApp::kSide});
        configuration->finishInitialization(sdk.manager);
        ASSERT_TRUE(configuration->validate(sdk.manager));
        const auto startup = std::make_shared<OXNativeSDKStartupConfiguration>();
        // 0 names no target texture, which is the first case.
        startup->setCameraRenderingTargetTexture(c.startupNamesATexture ? app.targetTexture : 0);
        configuration->applyStartupConfiguration(startup);
        ovrix::test::RecordingOpenGLESModule module(rig.log, "module");
        auto& system = static_cast<ovrix::ios::ExternalOpenGLESRenderingSystemInternal&>(*rig.system);
        system.addOpenGLESRenderingPluginModule(&module);
        // The input frame is 4 x 4 and filled with 200, which the camera colour {200, 200, 200}
        // expects.
        rig.useInputPluginFrame({ExternalOpenGLESApp::kSide, ExternalOpenGLESApp::kSide}, 200);

        rig.log.clear();
        delegate->updateHandler();
        delegate->drawHandler();
        EXPECT_EQ(rig.log.calls(),
                  (std::vector<std::string>{"core update", "module start", "module end", "core draw"}));
        // Drawing switches to the SDK's camera contexts, and the app's context must be current
        // again afterwards so that the app's own GL calls go to it.
        EXPECT_EQ(EAGLContext::currentContext(), app.context) << "the app's context is current again";
        for (const Rgb& pixel : app.pixelsOf(app.framebufferTexture)) {
            ASSERT_TRUE(ExternalOpenGLESApp::near(pixel, c.framebuffer))
                << "framebuffer " << pixel[0] << ", " << pixel[1] << ", " << pixel[2];
        }
        for (const Rgb& pixel : app.pixelsOf(app.targetTexture)) {
            ASSERT_TRUE(ExternalOpenGLESApp::near(pixel, c.texture))
                << "texture " << pixel[0] << ", " << pixel[1] << ", " << pixel[2];
        }

        // Once the mode is gone (with its configuration) the handlers the app still holds do nothing.
        configuration.reset();
        rig.log.clear();
        delegate->updateHandler();
        delegate->drawHandler();
        EXPECT_TRUE(rig.log.calls().empty());
        system.removeOpenGLESRenderingPluginModule(&module);
    }
}

// Once the component has connected the system and finishInitialization has run, an internal
// configuration's typed view and its generic view() are both the connected system's own view;
// before finishInitialization view() is null.
TEST(RenderingConfigurations, AnInternalModesViewIsItsConnectedSystemsView) {
    // The configuration's typed view and the system's own, for either internal mode.
    struct Case {
        const char* name;
        std::shared_ptr<OXRenderingConfiguration> configuration;
        std::function<std::shared_ptr<UIView>()> configurationsView;
        std::function<std::shared_ptr<UIView>(ovrix::sdk::RenderingSystem&)> systemsView;
    };
    const auto gles = std::make_shared<OXOpenGLESRenderingConfiguration>(
        OXInternalOpenGLESRenderingMode::initWithDelegate(std::make_shared<InternalOpenGLESDelegate>(), 2));
    const auto metal = std::make_shared<OXMetalRenderingConfiguration>(
        OXInternalMetalRenderingMode::initWithDelegate(std::make_shared<InternalMetalDelegate>()));
    const Case cases[] = {
        {"OpenGL ES", gles, [&] { return std::shared_ptr<UIView>(gles->eaglView()); },
         [](ovrix::sdk::RenderingSystem& system) {
             auto& internal = dynamic_cast<ovrix::sdk::InternalOpenGLESRenderingSystem&>(system);
             return std::shared_ptr<UIView>(internal.getEAGLView());
         }},
        {"Metal", metal, [&] { return std::shared_ptr<UIView>(metal->metalView()); },
         [](ovrix::sdk::RenderingSystem& system) {
             auto& internal = dynamic_cast<ovrix::sdk::InternalMetalRenderingSystem&>(system);
             return std::shared_ptr<UIView>(internal.getMetalView());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SdkWithManager sdk;
        ComponentConfiguration component;
        const std::shared_ptr<ovrix::sdk::RenderingSystem> facade =
            c.configuration->createRenderingSystem(&component.configuration);
        ASSERT_NE(facade, nullptr);
        ovrix::test::RenderingSystemRig rig(component.internal.getSelectedInternalRenderingSystem());
        rig.connect();
        EXPECT_EQ(c.configuration->view(), nullptr) << "before the SDK object is finished";
        c.configuration->finishInitialization(sdk.manager);
        ASSERT_NE(c.configurationsView(), nullptr);
        EXPECT_EQ(c.configurationsView(), c.systemsView(*facade));
        EXPECT_EQ(c.configuration->view(), c.systemsView(*facade));
    }
}

TEST(RenderingConnectors, ViewSizesAreTheDelegatesRectInWholePoints) {
    struct Case {
        CGFloat width;
        CGFloat height;
        int expectedWidth;
        int expectedHeight;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {320, 480, 320, 480},
        {320.6, 480.4, 321, 480},
        {0.5, 2.49, 1, 2},
        {-2.5, 0, -3, 0},
        {nan, 480, 0, 480},
        {1e12, -1e12, 0, 0},
        {std::numeric_limits<double>::infinity(), 2147483647.0, 0, 2147483647},
    };
    for (const Case& c : cases) {
        const auto gles = std::make_shared<ExternalOpenGLESDelegate>();
        const auto metal = std::make_shared<ExternalMetalDelegate>();
        gles->rect = CGRectMake(3, 4, c.width, c.height);
        metal->rect = gles->rect;
        ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector glesConnector(gles);
        ovrix::ios::ExternalMetalRenderingDataSourceConnector metalConnector(metal);
        const ovrix::sdk::Size<int> expected{c.expectedWidth, c.expectedHeight};
        EXPECT_EQ(glesConnector.getEAGLRenderingViewSize(), expected) << c.width << " x " << c.height;
        EXPECT_EQ(metalConnector.getMetalRenderingViewSize(), expected) << c.width << " x " << c.height;
    }
    // A connector over an empty weak pointer answers a zero size, no context and texture 0.
    ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector noDelegate{std::weak_ptr<ExternalOpenGLESDelegate>()};
    EXPECT_EQ(noDelegate.getEAGLRenderingViewSize(), (ovrix::sdk::Size<int>{0, 0}));
    EXPECT_EQ(noDelegate.getEAGLContextForCameraRendering(), nullptr);
    EXPECT_EQ(noDelegate.getCameraFrameRenderingTargetTextureId(), 0u);
}

// Optional answers come only from a delegate that declares the optional selectors. The plain
// delegate is never sent them and is called only for the required camera context.
TEST(RenderingConnectors, OptionalAnswersComeOnlyFromDelegatesThatDeclareThem) {
    const auto plain = std::make_shared<ExternalOpenGLESDelegate>(false);
    const auto full = std::make_shared<ExternalOpenGLESDelegate>(true);
    ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector plainConnector(plain);
    ovrix::ios::ExternalOpenGLESRenderingDataSourceConnector fullConnector(full);

    EXPECT_EQ(plainConnector.getCameraFrameRenderingTargetTextureId(), 0u);
    EXPECT_EQ(plainConnector.getEAGLContextForCameraToTextureRendering(), nullptr);
    EXPECT_EQ(plain->senders.size(), 0u) << "optional selectors are not sent to a delegate without them";
    EXPECT_EQ(plainConnector.getEAGLContextForCameraRendering(), plain->cameraContext);

    EXPECT_EQ(fullConnector.getCameraFrameRenderingTargetTextureId(), 7u);
    EXPECT_EQ(fullConnector.getEAGLContextForCameraToTextureRendering(), full->textureContext);
    EXPECT_EQ(fullConnector.getEAGLContextForCameraRendering(), full->cameraContext);
}

// The sender passed to the delegate is null while the SDK object is unknown, the SDK object after
// finishInitialization, and null again once that object is destroyed or finishInitialization is
// given null.
TEST(RenderingConnectors, TheSenderIsTheSdkObjectOnceKnownAndNilOnceGone) {
    auto sdk = std::make_unique<SdkWithManager>();
    const auto metal = std::make_shared<ExternalMetalDelegate>();
    const auto mode = OXExternalMetalRenderingMode::initWithDelegate(metal);
    ovrix::ios::ExternalMetalRenderingDataSourceConnector& connector = *mode->dataSourceConnector();

    // The external Metal system connects while the SDK object is being built.
    EXPECT_EQ(connector.getMetalDevice(), metal->device);
    EXPECT_EQ(connector.getMetalCommandQueue(), metal->queue);
    EXPECT_EQ(connector.getMetalPixelFormat(), MTLPixelFormatBGRA8Unorm);
    // The three calls above all pass null because no manager has been given yet.
    EXPECT_EQ(metal->senders, (std::vector<OXOvrixNativeSDK*>(3, nullptr)));

    mode->finishInitialization(sdk->manager);
    // Called only to make the connector send a message whose sender can then be checked.
    connector.getMetalRenderingViewSize();
    EXPECT_EQ(metal->senders.back(), sdk->sdk.get());

    // Destroying the holder ends both the SDK object and its manager.
    sdk.reset();
    connector.getMetalPixelFormat();
    EXPECT_EQ(metal->senders.back(), nullptr);

    mode->finishInitialization(nullptr);
    connector.getMetalDevice();
    EXPECT_EQ(metal->senders.back(), nullptr);
}

// The internal handlers are fetched once and ask the delegate for its blocks again on every call.
// An empty block runs nothing, a replaced block is used from the next call on, and nothing runs
// once the delegate is gone. Validate succeeds for an internal mode and leaves the error
// untouched.
TEST(RenderingConnectors, InternalHandlersAskTheDelegateAnewEveryFrame) {
    SdkWithManager sdk;
    auto delegate = std::make_shared<InternalOpenGLESDelegate>();
    const auto mode = OXInternalOpenGLESRenderingMode::initWithDelegate(delegate, 2);
    mode->finishInitialization(sdk.manager);
    NSError error("untouched", 1);
    EXPECT_TRUE(mode->validate(sdk.manager, &error));
    EXPECT_EQ(error.code(), 1);

    const std::function<void()> update = mode->dataSourceConnector()->getInternalUpdateHandler();
    const std::function<void(double, double)> draw = mode->dataSourceConnector()->getInternalDrawHandler();
    // The blocks below capture calls by reference, and calls lives until the end of the test,
    // after the last handler run.
    std::vector<std::string> calls;
    update();
    draw(1.0, 0.016);
    EXPECT_TRUE(calls.empty()) << "a delegate without blocks gets nothing run";

    delegate->update = [&] { calls.push_back("update 1"); };
    delegate->draw = [&] { calls.push_back("draw 1"); };
    update();
    draw(1.0, 0.016);
    delegate->update = [&] { calls.push_back("update 2"); };
    update();
    EXPECT_EQ(calls, (std::vector<std::string>{"update 1", "draw 1", "update 2"}));
    // The sender is the SDK object, known through finishInitialization.
    EXPECT_EQ(delegate->senders.back(), sdk.sdk.get());

    delegate.reset();
    update();
    draw(2.0, 0.016);
    EXPECT_EQ(calls.size(), 3u) << "nothing while the delegate is gone";
}

// The internal Metal draw handler runs the delegate's block with the encoder of each call in turn.
// With no finishInitialization every sender is null, and the handlers do nothing once the mode is
// gone.
TEST(RenderingConnectors, InternalMetalDrawRunsTheDelegatesBlockWithTheFramesEncoder) {
    auto delegate = std::make_shared<InternalMetalDelegate>();
    auto mode = OXInternalMetalRenderingMode::initWithDelegate(delegate);
    const auto update = mode->dataSourceConnector()->getInternalUpdateHandler();
    const auto draw = mode->dataSourceConnector()->getInternalDrawHandler();

    int updates = 0;
    std::vector<MTLRenderCommandEncoder*> encoders;
    delegate->update = [&] { ++updates; };
    delegate->draw = [&](std::shared_ptr<MTLRenderCommandEncoder> encoder) { encoders.push_back(encoder.get()); };
    const auto first = std::make_shared<MTLRenderCommandEncoder>();
    const auto second = std::make_shared<MTLRenderCommandEncoder>();
    update();
    draw(first);
    draw(second);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(encoders, (std::vector<MTLRenderCommandEncoder*>{first.get(), second.get()}));
    // Three asks in all: one for the update and one for each of the two draws.
    EXPECT_EQ(delegate->senders, (std::vector<OXOvrixNativeSDK*>(3, nullptr))) << "no SDK object yet";

    // Handlers kept past their connector do nothing.
    mode.reset();
    // The mode and its connector are destroyed, so neither the count nor the encoder list may
    // grow.
    update();
    draw(first);
    EXPECT_EQ(updates, 1);
    EXPECT_EQ(encoders.size(), 2u);
}

}  // namespace
