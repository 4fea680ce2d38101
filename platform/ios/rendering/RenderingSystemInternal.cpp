#include "platform/ios/rendering/RenderingSystemInternal.h"

#include "platform/ios/camera/textures/ManagedCameraFrameConverter.h"
#include "platform/ios/camera/textures/ManagedCameraFrameDataSource.h"

#include <stdexcept>
#include <utility>

namespace ovrix::apple {

namespace {

// Holds the converter before the data source's base is built over it.
struct ConverterHolder {
    std::shared_ptr<universal_sdk::ManagedCameraFrameConverter> converter;
};

// An input-plug-in data source that owns a share of its converter: the system replaces its
// converter when the next source is made, while this source may still be installed and draw.
class ConverterKeepingDataSource : private ConverterHolder, public universal_sdk::ManagedCameraFrameDataSource {
public:
    ConverterKeepingDataSource(std::shared_ptr<universal_sdk::ManagedCameraFrameConverter> converter,
                               universal_sdk::ManagedCameraFrameRingBuffer& ringBuffer,
                               sdk::RuntimeParameters& runtime, sdk::CameraParameters& camera)
        : ConverterHolder{std::move(converter)},
          ManagedCameraFrameDataSource(ringBuffer, *ConverterHolder::converter, runtime, camera) {}
};

}  // namespace

RenderingSystemInternal::RenderingSystemInternal(sdk::RenderingAPI renderingAPI) : _renderingAPI(renderingAPI) {}

RenderingSystemInternal::~RenderingSystemInternal() = default;

void RenderingSystemInternal::addOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule*) {
    throw std::logic_error(kRenderingPluginModuleMismatchMessage);
}

void RenderingSystemInternal::addMetalRenderingPluginModule(sdk::MetalRenderingPluginModule*) {
    throw std::logic_error(kRenderingPluginModuleMismatchMessage);
}

void RenderingSystemInternal::removeOpenGLESRenderingPluginModule(sdk::OpenGLESRenderingPluginModule*) {
    throw std::logic_error(kRenderingPluginModuleMismatchMessage);
}

void RenderingSystemInternal::removeMetalRenderingPluginModule(sdk::MetalRenderingPluginModule*) {
    throw std::logic_error(kRenderingPluginModuleMismatchMessage);
}

std::unique_ptr<universal_sdk::ManagedCameraFrameDataSource>
RenderingSystemInternal::createCameraFrameInputPluginModuleDataSource(sdk::RuntimeParameters& runtime,
                                                                      sdk::CameraParameters& camera) {
    _converter = createManagedCameraFrameConverter();
    return std::make_unique<ConverterKeepingDataSource>(_converter, _ringBuffer, runtime, camera);
}

}  // namespace ovrix::apple
