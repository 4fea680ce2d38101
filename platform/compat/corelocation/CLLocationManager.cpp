/*
 * Keeps heading availability in one atomic flag, false at start; the query loads it and the setter
 * swaps it.
 */
#include "platform/compat/corelocation/CLLocationManager.h"

#include <atomic>

namespace {

std::atomic<bool>& headingAvailability() {
    static std::atomic<bool> available{false};
    return available;
}

}  // namespace

bool CLLocationManager::headingAvailable() {
    return headingAvailability().load();
}

namespace ovrix::compat {

bool setHeadingAvailable(bool available) {
    return headingAvailability().exchange(available);
}

}  // namespace ovrix::compat
