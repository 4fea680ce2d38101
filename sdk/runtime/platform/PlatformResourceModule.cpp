/*
 * Creates the owned inner part; the destructor is defined here, where the inner type is complete,
 * as std::unique_ptr's deletion needs.
 */
#include "sdk/runtime/platform/PlatformResourceModule.h"

#include "sdk/runtime/platform/PlatformResourceModuleInternal.h"

namespace ovrix::sdk {

PlatformResourceModule::PlatformResourceModule()
    : _internal(std::make_unique<universal_sdk::PlatformResourceModuleInternal>()) {}

PlatformResourceModule::~PlatformResourceModule() = default;

}  // namespace ovrix::sdk
