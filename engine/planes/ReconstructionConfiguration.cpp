#include "engine/planes/ReconstructionConfiguration.h"

#include "engine/planes/Reconstruction.h"

#include <string>

namespace keldra {

namespace {

// Defined before the parameters and the hook below, which are set up in this order at load.
const std::string kReconstructionSectionName = "ReconstructionConfiguration";

using ReconstructionDefaults = ConfigurationStore::Defaults<ReconstructionConfiguration>;
using ReconstructionCurrent = ConfigurationStore::Current<ReconstructionConfiguration>;

}  // namespace

#define OVRIX_RECONSTRUCTION_PARAMETER_DEFINITION(type, name, compiledIn, presetType, preset) \
    ConfigurationParameter<type> ReconstructionDefaults::name(compiledIn, #name);
OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_PARAMETER_DEFINITION)
#undef OVRIX_RECONSTRUCTION_PARAMETER_DEFINITION

#define OVRIX_RECONSTRUCTION_CURRENT_DEFINITION(type, name, compiledIn, presetType, preset) \
    type ReconstructionCurrent::name = compiledIn;
OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_CURRENT_DEFINITION)
#undef OVRIX_RECONSTRUCTION_CURRENT_DEFINITION

#define OVRIX_RECONSTRUCTION_HOOK_KEY(type, name, compiledIn, presetType, preset) \
    {ReconstructionDefaults::name, ReconstructionCurrent::name},
ConfigurationHook ReconstructionDefaults::_hook(kReconstructionSectionName,
                                                {OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_HOOK_KEY)});
#undef OVRIX_RECONSTRUCTION_HOOK_KEY

ReconstructionConfiguration::ReconstructionConfiguration(bool externalPose) {
    {
        ConfigurationStore::Lock lock;
#define OVRIX_RECONSTRUCTION_COPY_CURRENT(type, name, compiledIn, presetType, preset) \
    name = ReconstructionCurrent::name;
        OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_COPY_CURRENT)
#undef OVRIX_RECONSTRUCTION_COPY_CURRENT
    }
    if (externalPose) {
#define OVRIX_RECONSTRUCTION_APPLY_PRESET(type, name, compiledIn, presetType, preset) \
    name = static_cast<type>(ExternalPose::name);
        OVRIX_RECONSTRUCTION_KEYS(OVRIX_RECONSTRUCTION_APPLY_PRESET)
#undef OVRIX_RECONSTRUCTION_APPLY_PRESET
    }
}

}  // namespace keldra

// The pipeline's shared configuration is built at load time from the section above, so it is
// defined after the section's parameters and hook: statics of one file are set up in order.
keldra::ReconstructionConfiguration recon::Reconstruction::_config(false);
