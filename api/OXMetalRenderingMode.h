#pragma once

// A Metal rendering mode: who owns the render loop. A bare object does nothing; the external and
// internal modes do the work.

#include "platform/compat/coremedia/CMTime.h"
#include "platform/compat/foundation/NSError.h"
#include "platform/compat/foundation/NSObjCRuntime.h"
#include "platform/compat/foundation/NSObject.h"

#include <memory>

class OXMetalView;
class OXNativeSDKManager;
class OXNativeSDKStartupConfiguration;
namespace ovrix::ios {
class iOSComponentConfiguration;
}
namespace ovrix::sdk {
class RenderingSystem;
}

class OXMetalRenderingMode : public virtual NSObject {
public:
    OXMetalRenderingMode() = default;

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
    virtual std::shared_ptr<OXMetalView> metalView() const;

    // The render loop's frames per second for a startup configuration's frame duration.
    static NSInteger resolveTargetFrameRate(CMTime frameDuration);
};
