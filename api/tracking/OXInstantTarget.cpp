/*
 * Makes a new target with null matrices, then copies this one's matrices in.
 */
#include "api/tracking/OXInstantTarget.h"

std::shared_ptr<OXTarget> OXInstantTarget::copy() const {
    auto copy = std::make_shared<OXInstantTarget>(nullptr, nullptr, nullptr);
    copyMatricesTo(*copy);
    return copy;
}
