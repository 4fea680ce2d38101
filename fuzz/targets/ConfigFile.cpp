// The tracker configuration file: the input is the file, loaded into the configuration store
// with every section linked in; the store is reset afterwards.
#include "engine/config/CVConfig.h"
#include "engine/config/ConfigurationStore.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream file(std::string(reinterpret_cast<const char*>(data), size));
    std::string error;
    if (keldra::ConfigurationStore::loadConfiguration(file, error)) {
        const keldra::CVConfig section;
        (void)section;
    }
    keldra::ConfigurationStore::reset();
    return 0;
}
