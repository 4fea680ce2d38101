#pragma once

// An OpenGL ES rendering mode: the OpenGL ES version and who owns the render loop. A bare object
// has version 0 and does nothing; the external and internal modes do the work.

#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"
#include "platform/ios/camera/textures/frames/OpenGLESRenderingAPI.h"

#include <memory>

class OXEAGLView;
class OXNativeSDKManager;
class OXNativeSDKStartupConfiguration;
namespace ovrix::ios {
class iOSComponentConfiguration;
}
namespace ovrix::sdk {
class RenderingSystem;
}

class OXOpenGLESRenderingMode : public virtual NSObject {
public:
    OXOpenGLESRenderingMode() = default;

    // The OpenGL ES major version: 2 or 3 (0 in a bare object).
    NSUInteger version() const { return _version; }

    // The SDK object exists: the mode learns it from its manager.
    virtual void finishInitialization(const std::shared_ptr<OXNativeSDKManager>& manager);
    // The mode's rendering system for the component being built with `configuration`: made once per
    // component configuration (the same one again gets the kept system; another, a new one). nil
    // for a bare object or a nil configuration.
    virtual std::shared_ptr<ovrix::sdk::RenderingSystem> createRenderingSystem(
        ovrix::ios::iOSComponentConfiguration* configuration);
    // At every start, before applyStartupConfiguration. NO with `error` filled when the mode
    // cannot start (a bare object answers NO without an error).
    virtual bool validate(const std::shared_ptr<OXNativeSDKManager>& manager, NSError* error = nullptr);
    // At every start, the app's startup configuration (nil allowed).
    virtual void applyStartupConfiguration(const std::shared_ptr<OXNativeSDKStartupConfiguration>& configuration);
    // The view the SDK renders into: an internal mode's, once the SDK object exists; else nil.
    virtual std::shared_ptr<OXEAGLView> eaglView() const;

    // Version 3 is OpenGL ES 3; every other version OpenGL ES 2.
    static ovrix::sdk::OpenGLESRenderingAPI convertOpenGLESRenderingAPI(NSUInteger version);
    // The render loop's frames per second for a startup configuration's frame duration.
    static NSInteger resolveTargetFrameRate(CMTime frameDuration);

protected:
    explicit OXOpenGLESRenderingMode(NSUInteger version) : _version(version) {}

    // Only versions 2 and 3 make a mode.
    static bool isSupportedVersion(NSUInteger version) { return version == 2 || version == 3; }

private:
    const NSUInteger _version = 0;
};
