#pragma once

// The component configuration as the app-side configuration callback sees it while the platform
// component is built: the four create operations of its internal object.

#include "platform/ios/rendering/iOSComponentConfigurationInternal.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace ovrix::ios {

class iOSComponentConfiguration {
public:
    explicit iOSComponentConfiguration(iOSComponentConfigurationInternal& internal)
        : _internal(internal), _identity(nextIdentity.fetch_add(1, std::memory_order_relaxed)) {}

    // Tells this configuration from every other of the process, also from one made later at the
    // same address once this one is gone (never 0).
    std::uint64_t identity() const { return _identity; }

    std::shared_ptr<sdk::ExternalMetalRenderingSystem> createExternalMetalRenderingSystem(
        std::shared_ptr<sdk::ExternalMetalRenderingDataSource> dataSource) {
        return _internal.createExternalMetalRenderingSystem(std::move(dataSource));
    }
    std::shared_ptr<sdk::InternalMetalRenderingSystem> createInternalMetalRenderingSystem(
        std::shared_ptr<sdk::InternalMetalRenderingDataSource> dataSource) {
        return _internal.createInternalMetalRenderingSystem(std::move(dataSource));
    }
    std::shared_ptr<sdk::ExternalOpenGLESRenderingSystem> createExternalOpenGLESRenderingSystem(
        sdk::OpenGLESRenderingAPI api, std::shared_ptr<sdk::ExternalOpenGLESRenderingDataSource> dataSource) {
        return _internal.createExternalOpenGLESRenderingSystem(api, std::move(dataSource));
    }
    std::shared_ptr<sdk::InternalOpenGLESRenderingSystem> createInternalOpenGLESRenderingSystem(
        sdk::OpenGLESRenderingAPI api, std::shared_ptr<sdk::InternalOpenGLESRenderingDataSource> dataSource) {
        return _internal.createInternalOpenGLESRenderingSystem(api, std::move(dataSource));
    }

private:
    static inline std::atomic<std::uint64_t> nextIdentity{1};

    iOSComponentConfigurationInternal& _internal;
    const std::uint64_t _identity;
};

}  // namespace ovrix::ios
