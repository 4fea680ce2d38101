#include "engine/planes/ReconstructionConfiguration.h"

#include "engine/planes/Reconstruction.h"

namespace keldra {

OVRIX_CONFIG_DEFINITIONS(ReconstructionConfiguration, "ReconstructionConfiguration", OVRIX_RECONSTRUCTION_KEYS)

ReconstructionConfiguration::ReconstructionConfiguration(bool externalPose) {
    ConfigurationStore::Current<ReconstructionConfiguration>::copyTo(*this);
    if (externalPose) {
        ExternalPose::applyTo(*this);
    }
}

}  // namespace keldra

// The pipeline's shared configuration is built at load time from the section above, so it is
// defined after the section's hook: statics of one file are set up in order.
keldra::ReconstructionConfiguration recon::Reconstruction::_config(false);
