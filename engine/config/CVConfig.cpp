#include "engine/config/CVConfig.h"

namespace keldra {

// Defined before the parameter and the hook: all three are set up in this order at load.
const std::string CFG_NAME = "CVConfig";

ConfigurationParameter<unsigned int> ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP(0u, "MASKING_SCALE_EXP");
unsigned int ConfigurationStore::Current<CVConfig>::MASKING_SCALE_EXP = 0;
ConfigurationHook ConfigurationStore::Defaults<CVConfig>::_hook(
    CFG_NAME, {{ConfigurationStore::Defaults<CVConfig>::MASKING_SCALE_EXP,
                ConfigurationStore::Current<CVConfig>::MASKING_SCALE_EXP}});

CVConfig::CVConfig() {
    ConfigurationStore::Lock lock;
    ConfigurationStore::Defaults<CVConfig>::_hook.refresh();
    MASKING_SCALE_EXP = ConfigurationStore::Current<CVConfig>::MASKING_SCALE_EXP;
}

}  // namespace keldra
