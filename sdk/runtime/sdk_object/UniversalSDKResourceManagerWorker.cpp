/*
 * Gives the resource manager its cache location from the platform metadata module; the resource
 * module is only stored.
 */
#include "sdk/runtime/sdk_object/UniversalSDKResourceManagerWorker.h"

#include "sdk/runtime/platform/PlatformMetadataModule.h"

namespace ovrix::sdk {

UniversalSDKResourceManagerWorker::UniversalSDKResourceManagerWorker(PlatformMetadataModule& metadataModule,
                                                                     PlatformResourceModule* resourceModule)
    : _metadataModule(metadataModule), _resourceModule(resourceModule) {}

// Asks the metadata module on each call and hands its temporary directory on unchanged, with
// nothing cached here.
std::string UniversalSDKResourceManagerWorker::getCacheDirectoryURL() {
    return _metadataModule.getTemporaryDirectory();
}

}  // namespace ovrix::sdk
