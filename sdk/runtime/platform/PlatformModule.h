#pragma once

namespace ovrix::sdk {

// Base of the modules through which a platform layer gives the SDK core what only the platform
// has. The platform component connects every module once the SDK object has handed each its
// core-side bridge, and disconnects them before the SDK object goes. A derived module's
// connect() calls its base's doConnect() and adds its own work; disconnect() likewise with
// doDisconnect().
class PlatformModule {
public:
    virtual ~PlatformModule() = default;

    virtual void connect() = 0;
    virtual void disconnect() = 0;
    // The base's part of connecting and disconnecting: nothing here; the module kinds install
    // their handlers into their bridges.
    virtual void doConnect() {}
    virtual void doDisconnect() {}
};

}  // namespace ovrix::sdk
