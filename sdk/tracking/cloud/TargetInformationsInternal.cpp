/*
 * Stores a target's name, rating and physical height as given, moving the name in without checking
 * any value.
 */
#include "sdk/tracking/cloud/TargetInformationsInternal.h"

#include <utility>

namespace ovrix::universal_sdk {

TargetInformationsInternal::TargetInformationsInternal(std::string name, int rating, int physicalHeight)
    : _name(std::move(name)), _rating(rating), _physicalHeight(physicalHeight) {}

}  // namespace ovrix::universal_sdk
