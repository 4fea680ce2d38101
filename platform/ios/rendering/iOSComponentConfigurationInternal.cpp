/*
 * Builds the rendering system the app chose, gives the app a facade over it, and keeps the system
 * as the component's selected one. Each create operation builds the system, then the facade from
 * it, and replaces the selection last. A constructor that throws therefore leaves the earlier
 * selection in place.
 */
#include "platform/ios/rendering/iOSComponentConfigurationInternal.h"

#include "platform/ios/rendering/ExternalMetalRenderingSystem.h"
#include "platform/ios/rendering/ExternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/ExternalOpenGLESRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalMetalRenderingSystem.h"
#include "platform/ios/rendering/InternalMetalRenderingSystemInternal.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystem.h"
#include "platform/ios/rendering/InternalOpenGLESRenderingSystemInternal.h"

#include <utility>

namespace ovrix::ios {

std::shared_ptr<sdk::ExternalMetalRenderingSystem> iOSComponentConfigurationInternal::createExternalMetalRenderingSystem(
    std::shared_ptr<sdk::ExternalMetalRenderingDataSource> dataSource) {
    auto system = std::make_shared<apple::ExternalMetalRenderingSystemInternal>(std::move(dataSource));
    auto facade = std::make_shared<sdk::ExternalMetalRenderingSystem>(system);
    // The system is moved only after the facade was made from it; moving first would hand the
    // facade an empty pointer.
    _selected = std::move(system);
    return facade;
}

std::shared_ptr<sdk::InternalMetalRenderingSystem> iOSComponentConfigurationInternal::createInternalMetalRenderingSystem(
    std::shared_ptr<sdk::InternalMetalRenderingDataSource> dataSource) {
    // Internal systems start at kDefaultPreferredFramesPerSecond, 30; the external ones are built
    // without a frame rate.
    auto system = std::make_shared<apple::InternalMetalRenderingSystemInternal>(kDefaultPreferredFramesPerSecond,
                                                                                std::move(dataSource));
    auto facade = std::make_shared<sdk::InternalMetalRenderingSystem>(system);
    _selected = std::move(system);
    return facade;
}

std::shared_ptr<sdk::ExternalOpenGLESRenderingSystem>
iOSComponentConfigurationInternal::createExternalOpenGLESRenderingSystem(
    sdk::OpenGLESRenderingAPI api, std::shared_ptr<sdk::ExternalOpenGLESRenderingDataSource> dataSource) {
    auto system = std::make_shared<ExternalOpenGLESRenderingSystemInternal>(api, std::move(dataSource));
    auto facade = std::make_shared<sdk::ExternalOpenGLESRenderingSystem>(system);
    // Assigning drops this object's reference to the system selected before, such as the one from
    // an earlier create call.
    _selected = std::move(system);
    return facade;
}

std::shared_ptr<sdk::InternalOpenGLESRenderingSystem>
iOSComponentConfigurationInternal::createInternalOpenGLESRenderingSystem(
    sdk::OpenGLESRenderingAPI api, std::shared_ptr<sdk::InternalOpenGLESRenderingDataSource> dataSource) {
    auto system = std::make_shared<InternalOpenGLESRenderingSystemInternal>(api, kDefaultPreferredFramesPerSecond,
                                                                            std::move(dataSource));
    auto facade = std::make_shared<sdk::InternalOpenGLESRenderingSystem>(system);
    _selected = std::move(system);
    return facade;
}

}  // namespace ovrix::ios
