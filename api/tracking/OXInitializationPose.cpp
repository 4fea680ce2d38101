/*
 * Makes a new pose with null matrices, then copies this pose's matrices into it.
 */
#include "api/tracking/OXInitializationPose.h"

std::shared_ptr<OXTarget> OXInitializationPose::copy() const {
    auto copy = std::make_shared<OXInitializationPose>(nullptr, nullptr, nullptr);
    copyMatricesTo(*copy);
    return copy;
}
