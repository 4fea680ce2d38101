#pragma once

#include "engine/config/ConfigurationHook.h"
#include "engine/config/ConfigurationParameter.h"
#include "engine/config/ConfigurationStore.h"

#include <string>

namespace keldra {

// The section's name, in composite data and in configuration files: "CVConfig".
extern const std::string CFG_NAME;

// The computer-vision configuration section. Its one key, "MASKING_SCALE_EXP" (unsigned,
// default 0), is the power of two by which detection masks are stored smaller than the
// processed frame; the engine's frame preparation sets it at run time.
class CVConfig {
public:
    CVConfig();

    unsigned int MASKING_SCALE_EXP = 0;
};

template <>
struct ConfigurationStore::Defaults<CVConfig> {
    static ConfigurationParameter<unsigned int> MASKING_SCALE_EXP;
    static ConfigurationHook _hook;
    static void reset() { _hook.reset(); }
};

template <>
struct ConfigurationStore::Current<CVConfig> {
    static unsigned int MASKING_SCALE_EXP;
};

}  // namespace keldra
